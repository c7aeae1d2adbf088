/*
 * Moves a virtual clock on as the program reads, writes and waits, letting device events and
 * interrupts in on the way. A costed memory or port access notes itself to the observer, spends
 * its cost, which runs the events then due, polls for interrupts and only then touches its target;
 * the peek and poke forms skip those steps. Interrupts go from the controller through the vector
 * table in memory to a native handler. Changes to events, interrupt state, video owner or observer
 * end in refresh_deadline, which sets how long the direct path may bypass the costed route.
 */
#include "vpc/machine.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vpc {

namespace {
std::string hex_address(uint32_t far_address) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", far_address >> 16, far_address & 0xFFFF);
    return text;
}
}  // namespace

// The trailing () zeroes the memory. The direct path gets its own copies of three costs, so they
// must be kept equal to costs_ if that ever changes after construction.
Machine::Machine(const CostModel& costs) : costs_(costs), ram_(new uint8_t[kMemorySize]()) {
    direct_.write_cost = costs_.video_write;
    direct_.read_cost = costs_.video_read;
    direct_.port_cost = costs_.port_io;
}

// spend() compares only with the cached next_event_, so the cache must be refreshed here: an event
// earlier than the cached time would otherwise run late.
Scheduler::EventId Machine::schedule(Time when, std::function<void()> action) {
    Scheduler::EventId id = scheduler_.schedule(when, std::move(action));
    update_next_event();
    return id;
}

void Machine::update_next_event() {
    next_event_ = next_event_time();
    refresh_deadline();
}

void Machine::attach_line_clock(LineTick tick, void* context) {
    line_clock_.tick = tick;
    line_clock_.context = context;
    disarm_line_clock();
}

// The sequence number comes from the scheduler's own counter, which makes the tick comparable with
// queued events of the same time. Without a tick function nothing is armed, so run_events never
// calls a null pointer.
void Machine::arm_line_clock(Time when) {
    if (!line_clock_.tick) return;
    line_clock_.when = when;
    line_clock_.sequence = scheduler_.take_sequence();
    line_clock_armed_ = true;
    update_next_event();
}

void Machine::disarm_line_clock() {
    line_clock_armed_ = false;
    update_next_event();
}

void Machine::refresh_deadline() {
    // A cancelled event leaves next_event_ early, never late: the deadlines err on the safe side.
    // The reads that touch no memory (a status port's) need only that nothing falls due.
    const Time events =
        (intr_ && interrupt_flag_) || watch_.observer() != nullptr ? 0 : next_event_;
    // request_stop sets its flag first and then stores 0. Storing here first and reading the flag
    // afterwards means that either this code sees the flag or the signal's 0 lands last.
    if (events != __atomic_load_n(&direct_.event_deadline, __ATOMIC_RELAXED)) {
        __atomic_store_n(&direct_.event_deadline, events, __ATOMIC_SEQ_CST);
        if (stop_requested_.load(std::memory_order_seq_cst))
            __atomic_store_n(&direct_.event_deadline, 0, __ATOMIC_SEQ_CST);
    }
    // With the next event at 1000 and quiet rows due at 600, deadline becomes 600 and far_deadline
    // 1000. A deadline of 0 closes both.
    Time deadline = std::min(next_event_, quiet_rows_.due);
    if ((intr_ && interrupt_flag_) || !direct_modelled_ || direct_owner_ == nullptr ||
        direct_owner_ != video_ || watch_.observer() != nullptr)
        deadline = 0;
    // Past the quiet rows' work, for what misses their words, to the next event.
    direct_.far_deadline = deadline == 0 ? 0 : next_event_;
    // Stored before the early return below, since the word range can change while the deadline
    // stays the same.
    direct_.quiet_first = quiet_rows_.first;
    direct_.quiet_end = quiet_rows_.end;
    // Unchanged, it stays as it is (a stop's 0 included).
    if (deadline == direct_deadline()) return;
    __atomic_store_n(&direct_.deadline, deadline, __ATOMIC_SEQ_CST);
    // A stop requested by a signal between the computation and the store must not be lost.
    if (stop_requested_.load(std::memory_order_seq_cst))
        __atomic_store_n(&direct_.deadline, 0, __ATOMIC_SEQ_CST);
}

// A Map Mask shortcut belongs to the owner that supplied it, so it is closed before another owner
// takes over.
void Machine::direct_state_changed(const VideoMemory* owner, bool modelled) {
    if (owner != direct_owner_) close_direct_map_mask();
    direct_owner_ = owner;
    direct_modelled_ = modelled;
    refresh_deadline();
}

void Machine::set_direct_status(const PortDevice* owner, const DirectStatus& run) {
    if (ports_[run.port] != owner || watch_.has_port_trace() || run.count == 0 ||
        run.count > DirectStatus::kValues) {
        close_direct_status();
        return;
    }
    direct_.status = run;
    direct_.status.at = 0;
}

void Machine::set_direct_map_mask(const PortDevice* owner, const VideoMemory* memory,
                                  const DirectMapMask& shortcut) {
    const uint16_t port = shortcut.port;
    // The cast wraps port FFFFh to 0, which keeps the index inside ports_.
    if (ports_[port] != owner || ports_[static_cast<uint16_t>(port + 1)] != owner ||
        memory != direct_owner_ || watch_.has_port_trace()) {
        close_direct_map_mask();
        return;
    }
    direct_.map_mask = shortcut;
}

void Machine::run_events(Time until) {
    // Each event runs with the clock at its own due time; of two due at once, the one armed or
    // scheduled first.
    while (true) {
        const Time event = scheduler_.next_time();
        // At equal times the lower sequence number wins: a tick armed as number 7 runs before an
        // event scheduled as number 9.
        const bool tick =
            line_clock_armed_ &&
            (line_clock_.when < event ||
             (line_clock_.when == event && line_clock_.sequence < scheduler_.next_sequence()));
        const Time due = tick ? line_clock_.when : event;
        if (due > until) break;
        // An overdue event must not turn the clock back; due_ still gives its action the time it
        // was meant for.
        if (due > direct_.now) direct_.now = due;
        due_ = due;
        if (tick) {
            // Disarmed before the call, so that the tick can arm its successor from inside;
            // clearing the flag afterwards would lose that.
            line_clock_armed_ = false;
            line_clock_.tick(line_clock_.context);
        } else {
            scheduler_.run_one(until);
        }
    }
    update_next_event();
}

void Machine::run_until(Time until) {
    while (true) {
        Time next = next_event_time();
        if (next > until) break;
        // Stepping from event to event lets an interrupt raised by one be taken at that event's
        // time, not at `until`. An overdue event gives a step of 0, which still runs it.
        spend(std::max<Time>(0, next - direct_.now));
        poll_interrupts();
    }
    // Handlers spend time too and may already have carried the clock past `until`.
    if (until > direct_.now) spend(until - direct_.now);
    poll_interrupts();
}

void Machine::relax() {
    note_access(ActivityObserver::Access::kRelax);
    Time target = direct_.now + costs_.cpu_relax;
    Time next = next_event_time();
    // From 100 with a cost of 10, an event at 250 moves the target to 250, while one at 105 leaves
    // it at 110 and runs on the way. With no event pending only the cost passes, as kNever is no
    // time to jump to.
    if (next != Scheduler::kNever && next > target) target = next;
    spend(target - direct_.now);
    poll_interrupts();
}

void Machine::take_interrupts() {
    // Tested again after each handler, whose exit restores the flag, so further requests are
    // served before the program resumes. Each pass has a fresh register image, and what the
    // handler leaves in it is dropped.
    while (intr_ && interrupt_flag_ && pic_) {
        uint8_t number = pic_->acknowledge();
        Regs regs;
        if (ActivityObserver* observer = watch_.observer())
            observer->interrupt_taken(direct_.now, number);
        spend(costs_.interrupt_entry);
        enter_handler(vector(number), regs, number);
    }
}

// Needs neither the interrupt flag nor the controller, and charges no entry cost here. The handler
// works on the caller's own `regs`, which is how results come back.
void Machine::software_interrupt(uint8_t number, Regs& regs) {
    enter_handler(vector(number), regs, number);
}

void Machine::enter_handler(uint32_t far_address, Regs& regs, uint8_t number) {
    const NativeHandler* handler = find_handler(far_address);
    // Checked before the depth and the flag change, so this fault leaves nothing to undo.
    if (!handler) {
        char text[96];
        std::snprintf(text, sizeof text, "interrupt %02Xh: vector %s names no code", number,
                      hex_address(far_address).c_str());
        throw MachineFault(text);
    }
    // The flag and the depth come back however the handler is left: by its return, or by a
    // program end or a stop thrown through it.
    handlers_.enter(number);
    struct Entered {
        Machine& machine;
        bool saved_flag;
        uint8_t vector;
        ~Entered() {
            machine.handlers_.leave();
            if (ActivityObserver* observer = machine.watch_.observer())
                observer->handler_left(machine.now(), vector);
            machine.set_interrupt_flag(saved_flag);
        }
    } entered{*this, interrupt_flag_, number};
    // Must follow the construction of `entered`, which saves the flag's old value.
    set_interrupt_flag(false);
    if (ActivityObserver* observer = watch_.observer())
        observer->handler_entered(direct_.now, number);
    (*handler)(regs);
}

// Runs the handler as a plain call: depth and interrupt flag stay those of the handler that jumps,
// and control comes back to it afterwards.
void Machine::jump_to(uint32_t far_address, Regs& regs) {
    const NativeHandler* handler = find_handler(far_address);
    if (!handler) throw MachineFault("far jump to " + hex_address(far_address) + ": no code there");
    (*handler)(regs);
}

// Each entry takes four bytes, offset word first, then segment: vector 08h has its offset at 20h
// and its segment at 22h.
uint32_t Machine::vector(uint8_t number) const {
    uint32_t entry = uint32_t{number} * 4;
    return (uint32_t{peek16(entry + 2)} << 16) | peek16(entry);
}

void Machine::set_vector(uint8_t number, uint32_t far_address) {
    uint32_t entry = uint32_t{number} * 4;
    poke16(entry, static_cast<uint16_t>(far_address));
    poke16(entry + 2, static_cast<uint16_t>(far_address >> 16));
}

uint8_t Machine::peek(uint32_t address) const {
    // Addresses wrap at 1 MiB, so 100010h reads 00010h.
    address &= kMemorySize - 1;
    if (address >= kVideoFirst && address <= kVideoLast)
        return video_ ? video_->video_read(address) : 0xFF;
    return ram_[address];
}

void Machine::poke(uint32_t address, uint8_t value) {
    address &= kMemorySize - 1;
    if (address >= kVideoFirst && address <= kVideoLast) {
        if (video_) {
            ++direct_.video_writes;
            video_->video_write(address, value);
        }
        return;
    }
    // Only poke refuses this range; code that fills it has to write through ram().
    if (address >= kRomFirst) return;
    ram_[address] = value;
}

uint8_t Machine::read8(uint32_t address) {
    note_access(ActivityObserver::Access::kMemoryRead, address);
    bool video =
        (address & (kMemorySize - 1)) >= kVideoFirst && (address & (kMemorySize - 1)) <= kVideoLast;
    // Time passes before the read, so the value includes what events and interrupt handlers
    // changed during the access.
    spend(video ? costs_.video_read : costs_.memory_access);
    poll_interrupts();
    return peek(address);
}

void Machine::write8(uint32_t address, uint8_t value) {
    note_access(ActivityObserver::Access::kMemoryWrite, address, value);
    bool video =
        (address & (kMemorySize - 1)) >= kVideoFirst && (address & (kMemorySize - 1)) <= kVideoLast;
    // A stop thrown from here leaves the byte unwritten, and a handler taken here runs before the
    // store.
    spend(video ? costs_.video_write : costs_.memory_access);
    poll_interrupts();
    poke(address, value);
}

void Machine::map_ports(uint16_t first, uint16_t last, PortDevice* device) {
    // The counter is wider than a port number: a 16-bit one would wrap at FFFFh and never end the
    // loop.
    for (uint32_t port = first; port <= last; ++port) ports_[port] = device;
    close_direct_status();
    close_direct_map_mask();
}

PortClaim Machine::claim_ports(PortRange range, PortDevice* device) {
    map_ports(range.first, range.last, device);
    return PortClaim(*this, range, device);
}

void Machine::release_ports(PortRange range, const PortDevice* device) {
    for (uint32_t port = range.first; port <= range.last; ++port)
        if (ports_[port] == device) ports_[port] = nullptr;
    close_direct_status();
    close_direct_map_mask();
}

// Free of cost but not of effects, since the device's real read runs: on the Pic it uses up a
// pending poll command.
uint8_t Machine::port_peek(uint16_t port) {
    PortDevice* device = ports_[port];
    return device ? device->port_read(port) : 0xFF;
}

void Machine::port_poke(uint16_t port, uint8_t value) {
    if (PortDevice* device = ports_[port]) device->port_write(port, value);
}

void Machine::port_poke16(uint16_t port, uint16_t value) {
    PortDevice* device = ports_[port];
    // One device behind both ports gets the word whole. Otherwise it is split low byte first:
    // 1234h sends 34h to `port` and 12h to the next.
    if (device && device == ports_[static_cast<uint16_t>(port + 1)]) {
        device->port_write16(port, value);
        return;
    }
    port_poke(port, static_cast<uint8_t>(value));
    port_poke(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

uint8_t Machine::in8(uint16_t port) {
    note_access(ActivityObserver::Access::kPortRead, port);
    spend(costs_.port_io);
    poll_interrupts();
    uint8_t value = port_peek(port);
    // Traced after the read because the trace needs the value; the time given includes the
    // access's cost and any handlers run.
    watch_.port(direct_.now, false, port, value, 8);
    return value;
}

void Machine::out8(uint16_t port, uint8_t value) {
    note_access(ActivityObserver::Access::kPortWrite, port, value, 8);
    spend(costs_.port_io);
    poll_interrupts();
    watch_.port(direct_.now, true, port, value, 8);
    port_poke(port, value);
}

void Machine::out16(uint16_t port, uint16_t value) {
    note_access(ActivityObserver::Access::kPortWrite, port, value, 16);
    // A word costs the same single port_io as a byte.
    spend(costs_.port_io);
    poll_interrupts();
    watch_.port(direct_.now, true, port, value, 16);
    // port_poke16's dispatch in line: a Map Mask write between two columns takes it.
    PortDevice* device = ports_[port];
    if (device && device == ports_[static_cast<uint16_t>(port + 1)])
        device->port_write16(port, value);
    else
        port_poke16(port, value);
}

}  // namespace vpc
