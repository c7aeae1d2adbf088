// The machine core: virtual clock and scheduler, the processor model, the 1 MiB real-mode memory
// map and the I/O port bus, with the registry of native interrupt handlers (handler_registry.h)
// and the watch on the processor's accesses (access_watch.h) beside them.
//
// The processor model knows only its interrupt flag and what each access costs. The program runs
// as native code; at every access it makes (port, memory, wait loop, BIOS or DOS call) the clock
// moves on by the access's cost, device events that fall due run, and, with the interrupt flag
// set, the processor takes the highest pending request that the interrupt controller presents.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vpc/access_watch.h"
#include "vpc/cost_model.h"
#include "vpc/direct_access.h"
#include "vpc/handler_registry.h"
#include "vpc/port_claim.h"
#include "vpc/scheduler.h"
#include "vpc/time.h"

namespace vpc {

// The program ended through DOS (int 21h, AH = 4Ch, or the Ctrl-C default).
struct ProgramExit {
    int status;
    bool by_break = false;
};
// The host ended the run (time limit, window closed) before the program exited.
struct RunStopped {};

// The memory of a device mapped into the window A0000h-BFFFFh (the VGA).
class VideoMemory {
  public:
    virtual ~VideoMemory() = default;
    virtual uint8_t video_read(uint32_t address) = 0;  // physical address A0000h..BFFFFh
    virtual void video_write(uint32_t address, uint8_t value) = 0;
};

// The processor's INTR input and the interrupt acknowledge cycle (the 8259's side of them).
class InterruptController {
  public:
    virtual ~InterruptController() = default;
    // INTA: the vector of the highest-priority request, which becomes in service.
    virtual uint8_t acknowledge() = 0;
};

class Machine {
  public:
    static constexpr uint32_t kMemorySize = 1 << 20;
    static constexpr uint32_t kVideoFirst = 0xA0000;
    static constexpr uint32_t kVideoLast = 0xBFFFF;
    static constexpr uint32_t kRomFirst = 0xC0000;

    explicit Machine(const CostModel& costs = default_cost_model());
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // ---- time ----
    Time now() const { return direct_.now; }
    // Device events. Inside an action, due_time() is the time it was scheduled for.
    Scheduler::EventId schedule(Time when, std::function<void()> action);
    void cancel(Scheduler::EventId id) { scheduler_.cancel(id); }
    Time due_time() const { return due_; }
    Time next_event_time() const {
        return std::min(scheduler_.next_time(), line_clock_armed_ ? line_clock_.when : kNever);
    }
    static constexpr Time kNever = Scheduler::kNever;

    // The line clock: one device tick kept outside the event heap, a plain function and its
    // context (the VGA's scan line starts, tens of thousands a second). It takes its place among
    // the events due at the same time by the moment it was armed, as a scheduled event does.
    using LineTick = void (*)(void* context);
    // Gives the clock to `tick` (nullptr: to nobody), disarmed.
    void attach_line_clock(LineTick tick, void* context);
    // The next tick at `when`, in place of any pending one.
    void arm_line_clock(Time when);
    // Work a device does on demand between its events, when it is next accessed (the VGA's
    // picture rows, composed from the plane words [first, end) as the beam passed them): the
    // direct path's stores to those words stop at `due`, the first such work's time, while the
    // others, and the accesses that store nothing, go on to the next event.
    void set_quiet_rows(Time due, uint32_t first, uint32_t end) {
        quiet_rows_ = {due, first, end};
        refresh_deadline();
    }
    void clear_quiet_rows() { set_quiet_rows(kNever, 0, 0); }
    void disarm_line_clock();
    const CostModel& costs() const { return costs_; }

    // Lets `cost` of virtual time pass: events that fall due run at their own times.
    void spend(Time cost) {
        Time target = direct_.now + cost;
        if (target >= next_event_) run_events(target);
        direct_.now = target;
        if (stop_requested_.load(std::memory_order_relaxed)) throw RunStopped{};
    }
    // Runs the machine without a program access until `until` (for tests and idle hosts).
    void run_until(Time until);
    // A wait loop's pass: nothing the loop polls can change before the next device event, so
    // the clock moves on to that event (at least by the loop's cost), then interrupts are taken.
    void relax();

    // Asks the run to end: the program's next access throws RunStopped. Safe to call from a
    // signal handler (the flag and the direct path's deadline are lock-free atomics).
    void request_stop() {
        stop_requested_.store(true, std::memory_order_seq_cst);
        __atomic_store_n(&direct_.deadline, 0, __ATOMIC_SEQ_CST);
        __atomic_store_n(&direct_.event_deadline, 0, __ATOMIC_SEQ_CST);
    }
    bool stop_requested() const { return stop_requested_.load(std::memory_order_relaxed); }

    // ---- processor ----
    bool interrupt_flag() const { return interrupt_flag_; }
    void cli() { set_interrupt_flag(false); }
    void sti() { set_interrupt_flag(true); }
    // The interrupt controller's INTR output.
    void set_intr(bool level) {
        intr_ = level;
        refresh_deadline();
    }
    void attach_interrupt_controller(InterruptController* pic) { pic_ = pic; }
    // Takes pending interrupts while the flag is set (called at every access).
    void poll_interrupts() {
        if (intr_ && interrupt_flag_) take_interrupts();
    }
    // INT n with a register image: through the vector table, interrupts disabled on entry, the
    // flag restored on return.
    void software_interrupt(uint8_t vector, Regs& regs);
    // A far jump to the handler at `far_address` from inside a handler (vector chaining).
    void jump_to(uint32_t far_address, Regs& regs);
    // Nesting depth of interrupt handlers being run.
    int interrupt_depth() const { return handlers_.depth(); }

    // ---- the native handlers the vector table names
    HandlerRegistry& handlers() { return handlers_; }
    const HandlerRegistry& handlers() const { return handlers_; }
    // Makes `far_address` (segment << 16 | offset) name `handler`.
    void register_handler(uint32_t far_address, NativeHandler handler) {
        handlers_.add(far_address, std::move(handler));
    }
    const NativeHandler* find_handler(uint32_t far_address) const {
        return handlers_.find(far_address);
    }
    uint32_t vector(uint8_t number) const;  // the far address in the vector table
    void set_vector(uint8_t number, uint32_t far_address);

    // ---- the watch: the activity observer (the timeline) and the port trace (--trace)
    // While an observer is attached, every store takes the full path (the direct path's deadline
    // is 0), so that it sees them all.
    void set_activity_observer(ActivityObserver* observer) {
        watch_.set_observer(observer);
        refresh_deadline();
    }
    ActivityObserver* activity_observer() const { return watch_.observer(); }
    void set_port_trace(AccessWatch::PortTrace trace) {
        watch_.set_port_trace(std::move(trace));
        close_direct_status();    // the trace sees every read
        close_direct_map_mask();  // and every write
    }
    // An access about to be charged, for the observer.
    void note_access(ActivityObserver::Access kind, uint32_t where = 0, uint16_t value = 0,
                     int bits = 8) {
        watch_.access(direct_.now, kind, where, value, bits);
    }

    // ---- memory ----
    // Costed accesses, as the program makes them.
    uint8_t read8(uint32_t address);
    void write8(uint32_t address, uint8_t value);
    // Uncosted accesses for devices, the BIOS and tests. ROM (C0000h up) ignores writes.
    uint8_t peek(uint32_t address) const;
    void poke(uint32_t address, uint8_t value);
    uint16_t peek16(uint32_t address) const {
        return static_cast<uint16_t>(peek(address) | (peek(address + 1) << 8));
    }
    void poke16(uint32_t address, uint16_t value) {
        poke(address, static_cast<uint8_t>(value));
        poke(address + 1, static_cast<uint8_t>(value >> 8));
    }
    uint8_t* ram() { return ram_.get(); }
    void attach_video_memory(VideoMemory* video) {
        video_ = video;
        refresh_deadline();
    }
    VideoMemory* video_memory() const { return video_; }

    // ---- the direct path of the layer's per-pixel calls (pc/host/inline.h)
    // The chip behind the window says how a store or load goes straight to its planes, or, with
    // `modelled` false, that its state is one the direct path does not model. The path is open
    // only while `owner` is the attached video memory.
    void set_direct_video(const VideoMemory* owner, const DirectVideo& video, bool modelled) {
        direct_.video = video;
        if (owner != direct_owner_ || modelled != direct_modelled_)
            direct_state_changed(owner, modelled);
    }
    // Only the Map Mask moved since the owner's last set_direct_video: the fields it decides, each
    // stored as the layer loads it (a copy of the whole decode lands in wider stores, which a
    // narrower load straight after must wait out).
    void set_direct_planes(uint8_t* lane_base, uint32_t plane_bytes, bool single_lane) {
        direct_.video.lane_base = lane_base;
        direct_.video.plane_bytes = plane_bytes;
        direct_.video.single_lane = single_lane;
    }
    DirectAccess& direct_access() { return direct_; }
    // Bytes stored into the window through the memory map and the layer (DirectAccess).
    uint64_t video_writes() const { return direct_.video_writes; }
    // The deadline as the direct path sees it (0: closed).
    Time direct_deadline() const { return __atomic_load_n(&direct_.deadline, __ATOMIC_RELAXED); }

    // ---- the layer's port reads of a status port (DirectStatus)
    // The device behind `run.port` says what every read of it in [run.from, run.until) returns,
    // with no effect on the device. Taken only while `owner` answers the port and no port trace
    // watches the reads; closed again by close_direct_status() and by any change of the ports'
    // map.
    void set_direct_status(const PortDevice* owner, const DirectStatus& run);
    void close_direct_status() { direct_.status.until = 0; }

    // ---- the layer's Map Mask writes (DirectMapMask)
    // `owner` says how a 16-bit write to `shortcut.port` and the port after it lands. Taken only
    // while `owner` answers both ports and is the video memory behind the direct path, and no
    // port trace watches the writes; closed again by close_direct_map_mask(), by any change of
    // the ports' map and by another owner of the direct path.
    void set_direct_map_mask(const PortDevice* owner, const VideoMemory* memory,
                             const DirectMapMask& shortcut);
    void close_direct_map_mask() { direct_.map_mask.port = 0; }

    // ---- ports ----
    // Maps the ports of `range` to `device` until the claim is released.
    [[nodiscard]] PortClaim claim_ports(PortRange range, PortDevice* device);
    // Maps ports for good (nullptr: unmapped).
    void map_ports(uint16_t first, uint16_t last, PortDevice* device);
    // Costed port accesses, as the program makes them. An unmapped port reads FFh.
    uint8_t in8(uint16_t port);
    void out8(uint16_t port, uint8_t value);
    void out16(uint16_t port, uint16_t value);
    // Uncosted, for the BIOS and tests.
    uint8_t port_peek(uint16_t port);
    void port_poke(uint16_t port, uint8_t value);
    void port_poke16(uint16_t port, uint16_t value);

  private:
    friend class PortClaim;
    // The ports of `range` that still lead to `device` unmapped.
    void release_ports(PortRange range, const PortDevice* device);
    void run_events(Time until);
    void update_next_event();
    void set_interrupt_flag(bool flag) {
        interrupt_flag_ = flag;
        refresh_deadline();
    }
    // Recomputes the direct path's deadline after anything it stands for changed.
    void refresh_deadline();
    // The chip behind the direct path, or whether it models the chip's state, changed.
    void direct_state_changed(const VideoMemory* owner, bool modelled);
    void take_interrupts();
    void enter_handler(uint32_t far_address, Regs& regs, uint8_t vector);

    CostModel costs_;
    DirectAccess direct_;  // the clock lives here
    const VideoMemory* direct_owner_ = nullptr;
    bool direct_modelled_ = false;
    Time next_event_ = Scheduler::kNever;
    Time due_ = 0;
    Scheduler scheduler_;
    struct LineClock {
        LineTick tick = nullptr;
        void* context = nullptr;
        Time when = 0;
        uint64_t sequence = 0;
    } line_clock_;
    struct QuietRows {
        Time due = kNever;
        uint32_t first = 0, end = 0;
    } quiet_rows_;
    bool line_clock_armed_ = false;
    std::atomic<bool> stop_requested_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);

    bool interrupt_flag_ = true;
    bool intr_ = false;
    InterruptController* pic_ = nullptr;
    HandlerRegistry handlers_;
    AccessWatch watch_;

    std::unique_ptr<uint8_t[]> ram_;
    VideoMemory* video_ = nullptr;
    std::array<PortDevice*, 65536> ports_{};
};

}  // namespace vpc
