// The timeline's view of single accesses: what each one is taken to be doing, from where it lands
// and what it reaches, against the layouts worked from the mode tables (mode 13h: rows of 320
// bytes, a page of 200 rows; the text mode: rows of 80 cells of two bytes, a page of 25 rows at
// B8000h); and that recording keeps the direct path closed only while it lasts.
#include "vpc/timeline.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "standard_modes.h"
#include "vpc/machine.h"
#include "vpc/vga.h"

namespace vpc {
namespace {

using Access = std::function<void(Machine&)>;

struct Case {
    std::string what;
    Access access;
    Activity expected;
};

class TimelineTest : public ::testing::Test {
  protected:
    TimelineTest() { vga.connect_bus(); }

    void expect(const vpc_test::ModeTables& mode, const std::vector<Case>& cases) {
        vpc_test::program_mode(machine, mode);
        timeline.start();
        for (const Case& c : cases) {
            const Time before = machine.now();
            c.access(machine);
            EXPECT_EQ(timeline.activity_at(before), c.expected)
                << mode.name << ", " << c.what << ": "
                << activity_name(timeline.activity_at(before));
        }
        timeline.stop();
    }

    Machine machine;
    Vga vga{machine};
    Timeline timeline{machine, vga};
};

Access store(uint32_t address) {
    return [address](Machine& m) { m.write8(address, 1); };
}

TEST_F(TimelineTest, StoresByPageAndHalfInMode13h) {
    expect(vpc_test::kMode13,
           {
               {"A0000h", store(0xA0000), Activity::kStorePage0Left},
               {"row 0, x 159", store(0xA0000 + 159), Activity::kStorePage0Left},
               {"row 0, x 160", store(0xA0000 + 160), Activity::kStorePage0Right},
               {"row 0, x 319", store(0xA0000 + 319), Activity::kStorePage0Right},
               {"row 1, x 0", store(0xA0000 + 320), Activity::kStorePage0Left},
               {"row 199, x 319", store(0xA0000 + 63999), Activity::kStorePage0Right},
               {"past 200 rows", store(0xA0000 + 64000), Activity::kStorePage1Left},
               {"past 200 rows, x 160", store(0xA0000 + 64160), Activity::kStorePage1Right},
               {"B8000h, outside the window", store(0xB8000), Activity::kStoreElsewhere},
               {"conventional memory", store(0x01000), Activity::kOther},
           });
}

TEST_F(TimelineTest, StoresByPageAndHalfInTheTextMode) {
    expect(vpc_test::kMode03,
           {
               {"B8000h", store(0xB8000), Activity::kStorePage0Left},
               {"column 40", store(0xB8000 + 80), Activity::kStorePage0Right},
               {"row 24, column 79", store(0xB8000 + 3999), Activity::kStorePage0Right},
               {"page 1", store(0xB8000 + 4000), Activity::kStorePage1Left},
               {"A0000h, outside the window", store(0xA0000), Activity::kStoreElsewhere},
           });
}

TEST_F(TimelineTest, PortAccessesByRegisterGroup) {
    auto out8 = [](uint16_t port, uint8_t value) {
        return [=](Machine& m) { m.out8(port, value); };
    };
    auto out16 = [](uint16_t port, uint16_t value) {
        return [=](Machine& m) { m.out16(port, value); };
    };
    auto in8 = [](uint16_t port) { return [=](Machine& m) { m.in8(port); }; };
    auto relax = [](Machine& m) { m.relax(); };
    expect(vpc_test::kMode13,
           {
               {"Map Mask as one word", out16(0x3C4, 0x0F02), Activity::kMapMask},
               {"Memory Mode as one word", out16(0x3C4, 0x0E04), Activity::kOtherPort},
               {"sequencer index 2", out8(0x3C4, 0x02), Activity::kOtherPort},
               {"sequencer data after index 2", out8(0x3C5, 0x0F), Activity::kMapMask},
               {"DAC write index", out8(0x3C8, 0x10), Activity::kDac},
               {"DAC data", out8(0x3C9, 0x3F), Activity::kDac},
               {"DAC data read", in8(0x3C9), Activity::kDac},
               {"start address high as one word", out16(0x3D4, 0x120C), Activity::kStartAddress},
               {"Offset as one word", out16(0x3D4, 0x2813), Activity::kOtherPort},
               {"CRTC index 0Dh", out8(0x3D4, 0x0D), Activity::kOtherPort},
               {"CRTC data after index 0Dh", out8(0x3D5, 0x00), Activity::kStartAddress},
               {"attribute controller", out8(0x3C0, 0x20), Activity::kAttribute},
               {"graphics controller", out16(0x3CE, 0x4005), Activity::kOtherPort},
               {"Input Status 1", in8(0x3DA), Activity::kStatusPoll},
               {"a wait loop's pass after it", relax, Activity::kStatusPoll},
               {"the keyboard controller", in8(0x60), Activity::kOtherPort},
               {"a wait loop's pass after that", relax, Activity::kIdle},
               {"the timer", out8(0x43, 0x34), Activity::kOtherPort},
           });
}

TEST_F(TimelineTest, TheCrtcAndInputStatusOneAreWhereMiscellaneousOutputPutsThem) {
    auto out8 = [](uint16_t port, uint8_t value) {
        return [=](Machine& m) { m.out8(port, value); };
    };
    auto out16 = [](uint16_t port, uint16_t value) {
        return [=](Machine& m) { m.out16(port, value); };
    };
    auto in8 = [](uint16_t port) { return [=](Machine& m) { m.in8(port); }; };
    expect(vpc_test::kMode13,
           {
               {"the mono addresses chosen", out8(0x3C2, 0x62), Activity::kOtherPort},
               {"start address at 3B4h", out16(0x3B4, 0x120C), Activity::kStartAddress},
               {"CRTC data at 3B5h, index 0Ch", out8(0x3B5, 0x00), Activity::kStartAddress},
               {"start address at 3D4h, unanswered", out16(0x3D4, 0x120C), Activity::kOtherPort},
               {"Input Status 1 at 3BAh", in8(0x3BA), Activity::kStatusPoll},
               {"3DAh, unanswered", in8(0x3DA), Activity::kOtherPort},
               {"the colour addresses again", out8(0x3C2, 0x63), Activity::kOtherPort},
               {"Input Status 1 at 3DAh", in8(0x3DA), Activity::kStatusPoll},
               {"3BAh, unanswered", in8(0x3BA), Activity::kOtherPort},
           });
}

TEST_F(TimelineTest, EverythingInsideAHandlerIsTheHandlers) {
    // A service whose body polls Input Status 1 and calls another service: all of it the
    // service's; the timer's vector the timer handler's, its hook too.
    std::vector<Time> inside;
    const uint32_t service = 0xF000'1000, hook = 0xF000'1010, timer = 0xF000'1020;
    machine.register_handler(service, [&](Regs&) {
        inside.push_back(machine.now());
        machine.in8(0x3DA);
        Regs regs;
        machine.software_interrupt(0x16, regs);
    });
    machine.register_handler(hook, [&](Regs&) {
        inside.push_back(machine.now());
        machine.out8(0x3C9, 0);
    });
    machine.register_handler(timer, [&](Regs&) {
        inside.push_back(machine.now());
        Regs regs;
        machine.software_interrupt(0x1C, regs);
    });
    machine.set_vector(0x21, service);
    machine.set_vector(0x16, hook);
    machine.set_vector(0x1C, hook);
    machine.set_vector(0x08, timer);
    timeline.start();
    Regs regs;
    machine.software_interrupt(0x21, regs);
    const Time between = machine.now();
    machine.in8(0x3DA);
    machine.software_interrupt(0x08, regs);
    timeline.stop();
    ASSERT_EQ(inside.size(), 4u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(timeline.activity_at(inside[i]), Activity::kService);
    EXPECT_EQ(timeline.activity_at(between), Activity::kStatusPoll);
    for (size_t i = 2; i < 4; ++i)
        EXPECT_EQ(timeline.activity_at(inside[i]), Activity::kTimerHandler);
}

TEST_F(TimelineTest, APictureIsDrawnOverTheRefreshesFromOnePageChangeToTheNext) {
    // A new start address written in every third refresh: each page is taken up at the retrace
    // of the refresh it was written in, so a frame is drawn over the three refreshes that end
    // with that one. With the address left alone, a frame's own refresh, or the one before while
    // the beam is still in it.
    vpc_test::program_mode(machine, vpc_test::kMode13);
    vga.set_frames_wanted(Scheduler::kNever);
    std::vector<Frame> frames;
    std::vector<std::vector<Timeline::Refresh>> at_display_end;
    vga.add_frame_sink([&](const Frame& frame) {
        timeline.frame_completed(frame);
        frames.push_back(frame);
        at_display_end.push_back(timeline.drawing_refreshes(frame));
    });
    timeline.start();
    auto numbers = [](const std::vector<Timeline::Refresh>& refreshes) {
        std::vector<uint64_t> out;
        for (const Timeline::Refresh& r : refreshes) out.push_back(r.number);
        return out;
    };
    const Time period = vga.geometry().frame_period_ps();
    machine.run_until(machine.now() + 2 * period);
    for (int k = 0; k < 10; ++k) {
        if (k % 3 == 0) machine.out16(0x3D4, static_cast<uint16_t>(((k + 1) << 8) | 0x0C));
        machine.run_until(machine.now() + period);
    }
    ASSERT_GE(frames.size(), 10u);
    // The changes were taken up in the refreshes under way at k = 0, 3, 6 and 9; the last frame
    // shows the page taken up at k = 6 (that of k = 9 shows from the next one), drawn over the
    // refreshes after k = 3's up to k = 6's.
    int changed_in[4] = {};
    int found = 0;
    for (const Frame& f : frames) {
        Timeline::Refresh r;
        r.number = f.number, r.start = f.start, r.period = f.period;
        r.dot_hz = vga.geometry().dot_hz, r.dots_per_line = vga.geometry().dots_per_line;
        r.lines = vga.geometry().lines;
        for (const Timeline::MarkAt& m : timeline.marks(r))
            if (m.mark == Mark::kStartTaken && found < 4)
                changed_in[found++] = static_cast<int>(f.number);
    }
    ASSERT_EQ(found, 4);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(changed_in[i] - changed_in[i - 1], 3);
    const Frame& last = frames.back();
    ASSERT_GT(last.number, static_cast<uint64_t>(changed_in[2]));
    ASSERT_LE(last.number, static_cast<uint64_t>(changed_in[3]));
    const uint64_t first = static_cast<uint64_t>(changed_in[1] + 1);
    EXPECT_EQ(numbers(timeline.drawing_refreshes(last)),
              (std::vector<uint64_t>{first, first + 1, first + 2}));
    timeline.stop();

    // No page change among the refreshes kept: the frame's own, whole, or the one before.
    for (int k = 0; k < static_cast<int>(Timeline::kKeptRefreshes) + 2; ++k)
        machine.run_until(machine.now() + period);
    const Frame still = frames.back();
    EXPECT_EQ(numbers(at_display_end.back()), std::vector<uint64_t>{still.number - 1});
    machine.run_until(still.start + still.period);
    ASSERT_EQ(frames.back().number, still.number);
    EXPECT_EQ(numbers(timeline.drawing_refreshes(still)), std::vector<uint64_t>{still.number});
}

TEST_F(TimelineTest, RecordingClosesTheDirectPathOnlyWhileItLasts) {
    vpc_test::program_mode(machine, vpc_test::kMode13);
    machine.run_until(machine.now() + kMicrosecond);
    ASSERT_GT(machine.direct_deadline(), 0);
    timeline.start();
    timeline.start();  // a second consumer
    EXPECT_EQ(machine.direct_deadline(), 0);
    timeline.stop();
    EXPECT_EQ(machine.direct_deadline(), 0) << "one consumer still wants it";
    timeline.stop();
    EXPECT_GT(machine.direct_deadline(), 0);
    EXPECT_EQ(machine.activity_observer(), nullptr);
}

}  // namespace
}  // namespace vpc
