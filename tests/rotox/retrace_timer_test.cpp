// The retrace-locked timer on the virtual PC, in the planar mode: the calibration against the
// frame that the VGA's timing gives, the tick's place at the start of every retrace over a long
// run, a tick taken late, the line estimate, and the timer given back. What the timer was told
// is read from the port trace; where the beam was, from the VGA itself.
#include "rotox/retrace_timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "program_board.h"
#include "rotox/planar_display.h"
#include "rotox/program_flow.h"
#include "vpc/bios.h"
#include "vpc/board.h"
#include "vpc/pit.h"
#include "vpc/vga.h"

namespace {

class RetraceTimer : public ProgramBoard {
  protected:
    void SetUp() override {
        ProgramBoard::SetUp();
        set_planar_mode();
        machine().set_port_trace([this](vpc::Time at, bool write, uint16_t port, uint16_t value,
                                        int) { record(at, write, port, value); });
    }
    void TearDown() override {
        machine().set_port_trace(nullptr);
        ProgramBoard::TearDown();
    }
    vpc::Vga& vga() { return board.vga(); }

    // One frame of the mode in force, as the VGA's timing registers make it.
    vpc::Time frame() { return vga().geometry().frame_period_ps(); }
    double frame_in_timer_clocks() {
        return static_cast<double>(frame()) * vpc::Pit::kInputHzNumerator /
               vpc::Pit::kInputHzDenominator / vpc::kSecond;
    }
    // The calibration sees each retrace start one status poll late at most and starts or latches
    // the count a few port accesses after it: the frame it measures is off by that much.
    double measuring_error() {
        return 6.0 * machine().costs().port_io * vpc::Pit::kInputHzNumerator /
                   vpc::Pit::kInputHzDenominator / vpc::kSecond +
               2;
    }
    bool in_retrace(vpc::Time at) {
        return (vga().input_status1_at(at) & vpc::Vga::kVerticalRetrace) != 0;
    }
    // The latest start of a vertical retrace at or before `at`.
    vpc::Time retrace_start_before(vpc::Time at) {
        vpc::Time start = vga().next_line_start(vga().geometry().vretrace_start, at - frame());
        return start > at ? start - frame() : start;
    }
    // Runs the machine in small steps until `done` holds.
    template <typename Done>
    void run_until(Done done, vpc::Time step = vpc::kMicrosecond / 2) {
        vpc::Time limit = machine().now() + 3 * frame();
        while (!done()) {
            ASSERT_LT(machine().now(), limit) << "never happened";
            machine().run_until(machine().now() + step);
        }
    }
    void run_to_tick() {
        uint16_t before = tick_count;
        run_until([&] { return tick_count != before; });
    }

    // A channel 0 programming seen on the bus: control word 34h and the two count bytes.
    struct Arm {
        vpc::Time at;  // the control word
        bool in_retrace;
        uint32_t count = 0;  // 1 .. 65,536
    };
    void record(vpc::Time at, bool write, uint16_t port, uint16_t value) {
        if (write && port == 0x43 && value == 0x34) {
            arms.push_back({at, in_retrace(at)});
            count_bytes = 0;
        } else if (write && port == 0x43 && value == 0x00) {
            latched.push_back(0);
            latch_bytes = 0;
        } else if (write && port == 0x40 && !arms.empty() && count_bytes < 2) {
            arms.back().count |= uint32_t{value} << (8 * count_bytes);
            if (++count_bytes == 2 && arms.back().count == 0) arms.back().count = 65536;
        } else if (!write && port == 0x40 && !latched.empty() && latch_bytes < 2) {
            latched.back() = static_cast<uint16_t>(latched.back() | (value << (8 * latch_bytes)));
            ++latch_bytes;
        } else if (write && port == 0x20 && value == 0x20) {
            end_of_interrupts.push_back(at);
        }
    }

    std::vector<Arm> arms;
    std::vector<uint16_t> latched;
    std::vector<vpc::Time> end_of_interrupts;
    int count_bytes = 2, latch_bytes = 2;
};

TEST_F(RetraceTimer, CalibrationMeasuresTheFrameOfThePlanarMode) {
    const uint32_t system_timer = machine().vector(8);
    ASSERT_EQ(system_timer, vpc::Bios::kTimerHandler);
    const vpc::Time start = machine().now();
    install_retrace_timer();
    const vpc::Time took = machine().now() - start;

    // The one latch read of the calibration: the 65,536 count after one frame.
    ASSERT_EQ(latched.size(), 1u);
    const uint16_t elapsed = static_cast<uint16_t>(65536 - latched[0]);
    EXPECT_NEAR(elapsed, frame_in_timer_clocks(), measuring_error());
    EXPECT_EQ(tick_period, elapsed - elapsed / 128);
    EXPECT_NEAR(tick_period, frame_in_timer_clocks() * 127 / 128, measuring_error());

    // 65,536 at the start of a retrace, then the period at the start of a later one.
    ASSERT_EQ(arms.size(), 2u);
    EXPECT_EQ(arms[0].count, 65536u);
    EXPECT_EQ(arms[1].count, tick_period);
    for (const Arm& arm : arms) {
        EXPECT_TRUE(arm.in_retrace);
        EXPECT_LT(arm.at - retrace_start_before(arm.at), 10 * vpc::kMicrosecond);
    }
    EXPECT_TRUE(in_retrace(machine().now())) << "returns at the beginning of a retrace";
    EXPECT_GE(took, 2 * frame() - 20 * vpc::kMicrosecond);
    EXPECT_LE(took, 3 * frame() + 20 * vpc::kMicrosecond);

    EXPECT_EQ(machine().vector(8), handler_address(retrace_tick_handler));
    EXPECT_EQ(saved_timer_vector, system_timer);
    EXPECT_TRUE(machine().interrupt_flag());
}

TEST_F(RetraceTimer, TicksStayLockedToTheRetraceForTenThousandFrames) {
    install_retrace_timer();
    const uint16_t ticks_before = tick_count;
    const uint64_t frames_before = vga().frames_completed();
    arms.clear();
    end_of_interrupts.clear();
    constexpr int kFrames = 10000;
    machine().run_until(machine().now() + kFrames * frame() + frame() / 2);

    EXPECT_EQ(static_cast<uint16_t>(tick_count - ticks_before), kFrames);
    EXPECT_EQ(vga().frames_completed() - frames_before, uint64_t{kFrames});
    ASSERT_EQ(arms.size(), size_t{kFrames});
    ASSERT_EQ(end_of_interrupts.size(), size_t{kFrames});
    // The interrupt comes 1/128 of a frame ahead of the retrace (the handler's first access is
    // its end of interrupt) and the counter is re-armed as the retrace begins, every time.
    const vpc::Time lead = frame() / 128;
    vpc::Time worst_lead_error = 0, worst_arm_delay = 0;
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(testing::Message() << "tick " << i);
        ASSERT_TRUE(arms[i].in_retrace);
        ASSERT_EQ(arms[i].count, tick_period);
        vpc::Time retrace = retrace_start_before(arms[i].at);
        worst_arm_delay = std::max(worst_arm_delay, arms[i].at - retrace);
        worst_lead_error =
            std::max(worst_lead_error, std::abs((retrace - end_of_interrupts[i]) - lead));
    }
    EXPECT_LT(worst_arm_delay, 10 * vpc::kMicrosecond);
    EXPECT_LT(worst_lead_error, 10 * vpc::kMicrosecond);
}

// Interrupts stay disabled over a retrace, so its tick is taken only after that retrace has
// ended. The handler waits for the next retrace; the frame in between has no tick. The channel
// keeps running at the period meanwhile: if its next request comes while the late handler
// waits, that request is taken as soon as the handler enables interrupts, and the next retrace
// has both ticks; if it came before the late handler was entered, the two requests are one.
struct LateTick {
    const char* name;
    double held_frames;  // how long after the missed retrace's start interrupts stay disabled
    int ticks_at_next_retrace;
};
class RetraceTimerLate : public RetraceTimer, public ::testing::WithParamInterface<LateTick> {};

TEST_P(RetraceTimerLate, TickTakenAfterTheRetraceWaitsForTheNext) {
    install_retrace_timer();
    run_to_tick();
    const vpc::Time missed = retrace_start_before(machine().now()) + frame();
    // Which frame after the missed one a retrace start belongs to.
    auto frame_of = [&](vpc::Time retrace) {
        return static_cast<int>((retrace - missed + frame() / 2) / frame());
    };
    const uint16_t ticks_before = tick_count;
    arms.clear();
    machine().cli();
    machine().run_until(missed + static_cast<vpc::Time>(GetParam().held_frames * frame()));
    EXPECT_FALSE(in_retrace(machine().now()));
    EXPECT_EQ(tick_count, ticks_before);
    machine().sti();
    machine().poll_interrupts();
    ASSERT_EQ(arms.size(), static_cast<size_t>(GetParam().ticks_at_next_retrace));
    for (const Arm& arm : arms) {
        EXPECT_TRUE(arm.in_retrace);
        EXPECT_EQ(frame_of(retrace_start_before(arm.at)), 1);
    }
    EXPECT_EQ(tick_count, static_cast<uint16_t>(ticks_before + GetParam().ticks_at_next_retrace));

    // From there on, one tick per frame at the start of each retrace again.
    arms.clear();
    machine().run_until(machine().now() + 5 * frame() + frame() / 2);
    ASSERT_EQ(arms.size(), 5u);
    for (size_t i = 0; i < arms.size(); ++i) {
        EXPECT_TRUE(arms[i].in_retrace);
        EXPECT_LT(arms[i].at - retrace_start_before(arms[i].at), 10 * vpc::kMicrosecond);
        EXPECT_EQ(frame_of(retrace_start_before(arms[i].at)), static_cast<int>(i) + 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lateness, RetraceTimerLate,
    ::testing::Values(LateTick{"JustAfterTheRetrace", 1.0 / 8, 2},
                      LateTick{"JustBeforeTheNextRetrace", 1.0 - 1.0 / 512, 1}),
    [](const ::testing::TestParamInfo<LateTick>& info) { return std::string(info.param.name); });

TEST_F(RetraceTimer, TimerInterruptOfTheEarlierRateDuringCalibrationIsATick) {
    // Just after a retrace has begun, channel 0 is set to a rate whose first interrupt comes a
    // millisecond before the next retrace, while the calibration still waits for it.
    run_until([&] { return in_retrace(machine().now()); });
    const uint64_t early = static_cast<uint64_t>(frame_in_timer_clocks()) - 1200;
    machine().port_poke(0x43, 0x34);
    machine().port_poke(0x40, static_cast<uint8_t>(early));
    machine().port_poke(0x40, static_cast<uint8_t>(early >> 8));
    install_retrace_timer();

    EXPECT_EQ(tick_count, 1) << "tick_hook ran for the early interrupt";
    ASSERT_EQ(arms.size(), 3u);
    EXPECT_EQ(arms[0].count, 65536u) << "re-armed with the period not yet measured";
    EXPECT_TRUE(arms[0].in_retrace);
    // The frame is still measured from the mode's timing.
    ASSERT_EQ(latched.size(), 1u);
    EXPECT_NEAR(static_cast<uint16_t>(65536 - latched[0]), frame_in_timer_clocks(),
                measuring_error());
    EXPECT_EQ(arms[2].count, tick_period);
}

TEST_F(RetraceTimer, LineEstimateRunsFromMinus26AfterATickTo479BeforeTheNext) {
    install_retrace_timer();
    run_to_tick();
    EXPECT_EQ(raster_line(), -26);

    // Interrupts off while the count runs down to its last few clocks before the next tick.
    machine().cli();
    run_until([&] { return board.pit().count(0) <= 20; });
    EXPECT_EQ(raster_line(), 479);
    EXPECT_TRUE(machine().interrupt_flag()) << "interrupts enabled again";
}

TEST_F(RetraceTimer, WaitForALineReturnsWhenTheCountReachesIt) {
    install_retrace_timer();
    run_to_tick();
    // At the top of the period a wait for line -26 costs one latch and nothing more.
    vpc::Time before = machine().now();
    wait_raster_line(-26);
    EXPECT_LE(machine().now() - before, 4 * machine().costs().port_io);

    for (int16_t line : {0, 100, 240, 479}) {
        SCOPED_TRACE(testing::Message() << "line " << line);
        run_to_tick();
        wait_raster_line(line);
        // The count that stands for the line: the fraction (480 - line) / 506 of the period
        // still to run.
        const double limit = (480.0 - line) * tick_period / 506.0;
        const double count = board.pit().count(0);
        EXPECT_LE(count, std::floor(limit));
        EXPECT_GE(count, limit - 8) << "returned as soon as the count got there";
        EXPECT_TRUE(machine().interrupt_flag());
    }
}

TEST_F(RetraceTimer, RemovalGivesTheVectorBackAndRunsChannelZeroAt65536) {
    const uint32_t system_timer = machine().vector(8);
    install_retrace_timer();
    machine().run_until(machine().now() + 3 * frame());
    remove_retrace_timer();
    EXPECT_EQ(machine().vector(8), system_timer);
    EXPECT_TRUE(machine().interrupt_flag());
    EXPECT_EQ(board.pit().mode(0), 2);
    EXPECT_EQ(board.pit().reload(0), 65536u);

    // The system's handler counts the day again, at the rate of 65,536 clocks.
    const uint32_t bios_ticks = board.bios().tick_count();
    const uint16_t ticks = tick_count;
    machine().run_until(machine().now() + vpc::Pit::time_of_clock(10 * 65536 + 100));
    EXPECT_EQ(board.bios().tick_count() - bios_ticks, 10u);
    EXPECT_EQ(tick_count, ticks);
}

}  // namespace
