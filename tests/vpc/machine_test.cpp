/*
 * Checks the virtual machine's core from the bottom up: the conversion between clock counts and
 * time, the event scheduler alone, then a machine that joins events, a separate line clock, ports,
 * memory and interrupts. Simulated time moves only when a test runs or spends it or makes a timed
 * access, so events and interrupts fall at exact, repeatable moments. Handlers and events record
 * what they saw in local variables, which the test compares afterwards. The last part covers the
 * ownership of port ranges.
 */
#include "vpc/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vpc {
namespace {

TEST(Time, ClockEdgesComeFromAbsoluteCountsWithoutDrift) {
    // 24 hours of the timer's input clock: the edge times are the exact ceilings.
    constexpr uint64_t kPitHz = 1'193'182;
    uint64_t clocks_per_day = time_to_clocks(24 * 3600 * kSecond, kPitHz);
    EXPECT_EQ(clocks_per_day, 24ull * 3600 * kPitHz);
    EXPECT_EQ(clocks_to_time(kPitHz, kPitHz), kSecond);
    EXPECT_EQ(clocks_to_time(1, kPitHz), 838'096);  // 838,095.3 ps rounded up
    for (uint64_t n : {uint64_t{1}, uint64_t{65536}, uint64_t{123456789}, clocks_per_day - 1}) {
        // One conversion rounds up and the other down, so t is the first picosecond at which n
        // clocks have passed. For n = 1 that is 838,096, and one picosecond earlier still counts
        // 0.
        Time t = clocks_to_time(n, kPitHz);
        EXPECT_EQ(time_to_clocks(t, kPitHz), n);
        EXPECT_EQ(time_to_clocks(t - 1, kPitHz), n - 1);
    }
}

TEST(Scheduler, RunsEventsInTimeOrderAndTiesInScheduleOrder) {
    Scheduler scheduler;
    std::vector<int> order;
    scheduler.schedule(30, [&] { order.push_back(3); });
    scheduler.schedule(10, [&] { order.push_back(1); });
    scheduler.schedule(20, [&] { order.push_back(20); });
    scheduler.schedule(20, [&] { order.push_back(21); });
    // Due at 15, this would run between 1 and 20 if cancelling failed.
    Scheduler::EventId dropped = scheduler.schedule(15, [&] { order.push_back(99); });
    scheduler.cancel(dropped);
    // Runs one event per call until none is due by 25, which leaves the event at 30 pending.
    while (scheduler.run_one(25)) {
    }
    EXPECT_EQ(order, (std::vector<int>{1, 20, 21}));
    EXPECT_EQ(scheduler.next_time(), 30);
}

TEST(Machine, EventsRunAtTheirOwnTimeAndPeriodicEventsRearmFromTheirDueTime) {
    Machine machine;
    std::vector<Time> seen;
    std::function<void()> tick = [&] {
        seen.push_back(machine.now());
        // Counting from the due time rather than from now() keeps the period exact even if an
        // event is run late.
        machine.schedule(machine.due_time() + 7 * kMicrosecond, tick);
    };
    machine.schedule(7 * kMicrosecond, tick);
    machine.spend(20 * kMicrosecond);
    // The third tick is due at 21 microseconds, past the 20 spent, so only two are seen.
    EXPECT_EQ(seen, (std::vector<Time>{7 * kMicrosecond, 14 * kMicrosecond}));
    EXPECT_EQ(machine.now(), 20 * kMicrosecond);
}

// The line clock beside the event heap: a tick due with events at the same time runs in the
// order of arming and scheduling, a new arming replaces the pending tick, and due_time() and the
// next event time see it.
TEST(Machine, LineClockTakesItsPlaceAmongEventsDueAtTheSameTime) {
    struct Step {
        char what;  // 'e': schedule an event at `at`; 'a': arm the tick at `at`; 'd': disarm
        Time at;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<int> order;  // events by their step index; the tick as -1
    };
    const std::vector<Case> cases = {
        {"armed before an event at the same time", {{'a', 50}, {'e', 50}}, {-1, 1}},
        {"armed after an event at the same time", {{'e', 50}, {'a', 50}}, {0, -1}},
        {"between two events", {{'e', 50}, {'a', 50}, {'e', 50}}, {0, -1, 2}},
        {"earlier than the events", {{'e', 60}, {'a', 40}}, {-1, 0}},
        {"later than the events", {{'a', 70}, {'e', 60}}, {1, -1}},
        {"re-armed: the first arming is gone", {{'a', 30}, {'e', 50}, {'a', 50}}, {1, -1}},
        {"re-armed earlier", {{'a', 80}, {'e', 50}, {'a', 20}}, {-1, 1}},
        {"disarmed", {{'a', 30}, {'e', 50}, {'d', 0}}, {1}},
        {"beyond the run", {{'a', 120}, {'e', 50}}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        std::vector<int> order;
        std::vector<Time> due;
        struct Context {
            Machine* machine;
            std::vector<int>* order;
            std::vector<Time>* due;
        } context{&machine, &order, &due};
        // The callback captures nothing and reaches the test's state through the pointer handed
        // over with it, so context has to outlive the run.
        machine.attach_line_clock(
            [](void* p) {
                auto* ctx = static_cast<Context*>(p);
                ctx->order->push_back(-1);
                ctx->due->push_back(ctx->machine->due_time());
            },
            &context);
        // Collects the earliest plain event only. The tick may be due sooner, hence the check
        // below for at most this time rather than for equality.
        Time earliest = Machine::kNever;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            if (step.what == 'e') {
                machine.schedule(step.at, [&, i, at = step.at] {
                    order.push_back(static_cast<int>(i));
                    due.push_back(machine.due_time());
                    EXPECT_EQ(machine.now(), at);
                });
            } else if (step.what == 'a') {
                machine.arm_line_clock(step.at);
            } else {
                machine.disarm_line_clock();
            }
        }
        // A new arming replaces the old one, so the last 'a' step gives the time the tick must
        // report. In the disarmed case the value goes unused, as no -1 is recorded.
        Time tick_at = 0;
        for (const Step& step : c.steps) {
            if (step.what == 'e') earliest = std::min(earliest, step.at);
            if (step.what == 'a') tick_at = step.at;
        }
        EXPECT_LE(machine.next_event_time(), earliest);
        machine.run_until(100);
        EXPECT_EQ(order, c.order);
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(due[i], order[i] < 0 ? tick_at : c.steps[order[i]].at) << "position " << i;
        // What is left: a tick beyond the run, or nothing.
        EXPECT_EQ(machine.next_event_time(),
                  c.name == std::string("beyond the run") ? 120 : Machine::kNever);
    }
}

TEST(Machine, UnmappedPortsReadFFAndMemoryMapHonoursRom) {
    Machine machine;
    EXPECT_EQ(machine.in8(0x1234), 0xFF);
    machine.poke(0x00400, 0x12);
    machine.poke(0xF0000, 0x34);
    EXPECT_EQ(machine.peek(0x00400), 0x12);
    // The write to ROM is dropped without a fault, and the byte still reads as zero.
    EXPECT_EQ(machine.peek(0xF0000), 0x00);
    // Only the in8 has cost time; poke and peek are free.
    EXPECT_EQ(machine.now(), machine.costs().port_io);
}

// An interrupt controller with a single request. Acknowledging it drops the line, so the same
// request cannot be taken again at a later access, and names vector 8.
struct OneRequest : InterruptController {
    Machine& machine;
    int acknowledged = 0;
    explicit OneRequest(Machine& m) : machine(m) {}
    uint8_t acknowledge() override {
        ++acknowledged;
        machine.set_intr(false);
        return 0x08;
    }
};

// The request is raised while interrupts are off and has to stay pending through the first port
// read. After sti() it is taken by the end of the second read. The handler sees the flag clear,
// and the flag is set again once it returns.
TEST(Machine, TakesInterruptsAtAccessesOnlyWithTheFlagSetAndEntersWithItClear) {
    Machine machine;
    OneRequest pic(machine);
    machine.attach_interrupt_controller(&pic);
    bool flag_inside = true;
    int entered = 0;
    machine.register_handler(0xF000FEA5, [&](Regs&) {
        ++entered;
        flag_inside = machine.interrupt_flag();
    });
    machine.set_vector(8, 0xF000FEA5);

    machine.cli();
    machine.set_intr(true);
    machine.in8(0x80);
    EXPECT_EQ(entered, 0);
    machine.sti();
    machine.in8(0x80);
    EXPECT_EQ(entered, 1);
    EXPECT_FALSE(flag_inside);
    EXPECT_TRUE(machine.interrupt_flag());
}

// The vector can be set to an address without a handler; the fault comes only when the interrupt
// is called.
TEST(Machine, AVectorNamingNoCodeIsAFault) {
    Machine machine;
    Regs regs;
    machine.set_vector(0x21, 0x12345678);
    EXPECT_THROW(machine.software_interrupt(0x21, regs), MachineFault);
}

TEST(Machine, AProgramEndThrownThroughNestedHandlersGivesBackTheFlagAndTheDepth) {
    Machine machine;
    machine.register_handler(0xF000'0010, [&](Regs&) {
        Regs inner;
        machine.software_interrupt(0x21, inner);  // nested: DOS's terminate inside a handler
    });
    // Thrown two levels deep: vector 60h's handler has called 21h. The exception passes through
    // both entries, and each has to undo its own on the way out for the depth to return to 0.
    machine.register_handler(0xF000'0020, [](Regs&) { throw ProgramExit{3}; });
    machine.set_vector(0x60, 0xF000'0010);
    machine.set_vector(0x21, 0xF000'0020);
    machine.sti();
    Regs regs;
    EXPECT_THROW(machine.software_interrupt(0x60, regs), ProgramExit);
    EXPECT_TRUE(machine.interrupt_flag());
    EXPECT_EQ(machine.interrupt_depth(), 0);
}

}  // namespace
}  // namespace vpc

namespace vpc {
namespace {

// A device that answers every read with its own byte.
class Answering : public PortDevice {
  public:
    explicit Answering(uint8_t byte) : byte_(byte) {}
    uint8_t port_read(uint16_t) override { return byte_; }
    void port_write(uint16_t, uint8_t) override {}

  private:
    uint8_t byte_;
};

TEST(Machine, APortClaimGivesBackOnlyThePortsThatStillLeadToItsDevice) {
    Machine machine;
    Answering first(0x11), second(0x22);
    {
        // The claim covers four ports, 40h to 43h inclusive, and gives them back when it is
        // released or destroyed.
        PortClaim claim = machine.claim_ports({0x40, 0x43}, &first);
        EXPECT_EQ(machine.port_peek(0x40), 0x11);
        EXPECT_EQ(machine.port_peek(0x43), 0x11);
        machine.map_ports(0x42, 0x42, &second);  // taken over before the claim goes
        // Ownership passes to moved, so the release on the next line must leave port 41h
        // answering. The ports go back when moved is destroyed at the closing brace.
        PortClaim moved = std::move(claim);
        claim.release();  // the moved-from claim holds nothing
        EXPECT_EQ(machine.port_peek(0x41), 0x11);
    }
    EXPECT_EQ(machine.port_peek(0x40), 0xFF);
    EXPECT_EQ(machine.port_peek(0x41), 0xFF);
    // Port 42h led to the second device by the time the claim ended, so it is left alone, while
    // its neighbours read FFh as unmapped ports do.
    EXPECT_EQ(machine.port_peek(0x42), 0x22);
    EXPECT_EQ(machine.port_peek(0x43), 0xFF);
    EXPECT_EQ(machine.port_peek(0x44), 0xFF);
}

}  // namespace
}  // namespace vpc
