// The program from start to exit: the wave tables and the frame's steps against the figures and
// a double-precision evaluation, and whole runs on a board with a recording screen.
#include "roto13/program_flow.h"

#include <gtest/gtest.h>

#include "program_run.h"
#include "roto13_machine.h"
#include "roto13_reference.h"
#include "vpc/time.h"

namespace {

using roto13_test::Roto13Machine;
using roto13_test::ScratchDirectory;
namespace ref = roto13_reference;

// Each test gets a new fixture and so a directory of its own. Nothing is written to it here: a
// test that needs trel.raw writes it before the run, and the missing-file test relies on its
// absence.
class ProgramFlow : public ::testing::Test {
  protected:
    ScratchDirectory dir;
};

TEST_F(ProgramFlow, WaveTablesHoldTheWorkedValuesAndTheDoubleEvaluation) {
    Roto13Machine pc(dir.path());
    build_wave_tables();
    // 128 entries make a full turn, so entry 32 is the quarter turn. Values are truncated toward
    // zero: entry 1 is 65536 * sin(pi/64) = 3215.7, stored as 3215, and entry 65 is -3215.7,
    // stored as -3215 and not -3216.
    const std::pair<int, int32_t> sines[] = {{0, 0},  {1, 3215},   {16, 46340},  {32, 65536},
                                             {64, 0}, {65, -3215}, {96, -65536}, {127, -3215}};
    const std::pair<int, int32_t> cosines[] = {{0, 65536},   {1, 65457}, {32, 0},
                                               {64, -65536}, {96, 0},    {127, 65457}};
    for (auto [i, value] : sines) EXPECT_EQ(sin_table[i], value) << "sin_table[" << i << "]";
    for (auto [i, value] : cosines) EXPECT_EQ(cos_table[i], value) << "cos_table[" << i << "]";
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(sin_table[i], ref::wave_entry(true, i)) << "sin_table[" << i << "]";
        EXPECT_EQ(cos_table[i], ref::wave_entry(false, i)) << "cos_table[" << i << "]";
    }
}

TEST_F(ProgramFlow, FrameStepsAtTheWorkedAngles) {
    Roto13Machine pc(dir.path());
    // s is the expected sine step and c the cosine step, each scaled by 160,000. A full turn is
    // 1,024 angle units, so 128 is an eighth: 160000 * 0.70711 = 113137.08, truncated to 113137
    // for both.
    struct Case {
        Angle angle;
        Fixed16 s, c;
    };
    // At 768 and 1,024 the products are a little below zero: truncation gives 0, not -1.
    const Case cases[] = {{0, 0, 160000},
                          {2, 1963, 159987},
                          {128, 113137, 113137},
                          {256, 160000, 0},
                          {512, 0, -160000},
                          {768, -160000, 0},
                          {1024, 0, 160000},
                          // Off the exact quarter turns by the short pi: the extended product
                          // stays one unit inside, where double precision reaches 160,000.
                          {1536, 0, -159999},
                          {1792, -159999, 0},
                          {2048, 0, 159999},
                          {-32512, 159999, 0},
                          {-32768, 0, 159999}};
    for (const Case& c : cases) {
        EXPECT_EQ(scaled_sine(c.angle), c.s) << "angle " << c.angle;
        EXPECT_EQ(scaled_cosine(c.angle), c.c) << "angle " << c.angle;
    }
}

TEST_F(ProgramFlow, FrameStepsAtEveryAngleAgreeWithDoublePrecisionOffTheQuarterTurns) {
    Roto13Machine pc(dir.path());
    // The counter is an int, wider than the 16-bit range it sweeps, so that it can pass 32767 and
    // end the loop.
    for (int angle = -32768; angle <= 32767; ++angle) {
        int32_t s = scaled_sine(static_cast<Angle>(angle));
        int32_t c = scaled_cosine(static_cast<Angle>(angle));
        int32_t ds = ref::frame_step(true, angle), dc = ref::frame_step(false, angle);
        // A multiple of 256 is a quarter turn, for negative angles too, as the remainder is 0 on
        // either side of zero. From 1536 outward one unit of difference is allowed: the cosine at
        // 1536 is -159999 here and -160000 in double precision. Nearer zero, as at 1024, the two
        // must be equal.
        if (angle % 256 == 0 && std::abs(angle) >= 1536) {
            // The extended evaluation may land one unit inside where double gives +-160,000.
            ASSERT_LE(std::abs(s - ds), 1) << "angle " << angle;
            ASSERT_LE(std::abs(c - dc), 1) << "angle " << angle;
            ASSERT_LE(std::abs(s), 160000);
            ASSERT_LE(std::abs(c), 160000);
        } else {
            ASSERT_EQ(s, ds) << "angle " << angle;
            ASSERT_EQ(c, dc) << "angle " << angle;
        }
    }
}

// A machine without a coprocessor computes in software: the same tables and steps as the
// coprocessor's at every entry and every angle, each sine or cosine charged the software cost.
TEST_F(ProgramFlow, WithoutACoprocessorTheTablesAndStepsAreTheCoprocessors) {
    const std::optional<vpc::CostModel> slow = vpc::find_cost_preset("386sx-16");
    ASSERT_TRUE(slow);
    ASSERT_FALSE(slow->coprocessor);
    ASSERT_TRUE(vpc::default_cost_model().coprocessor);
    {
        // A single sine must advance the clock by exactly one function's cost. The block ends this
        // machine's life before the sweeps below make their own.
        Roto13Machine pc(dir.path(), *slow);
        vpc::Time before = pc.machine().now();
        scaled_sine(2);
        EXPECT_EQ(pc.machine().now() - before, slow->fp_function);
    }
    // The list holds the sine table, the cosine table, then a sine and cosine pair for each angle
    // from -32768 up. With 128 entries a table, value 256 is the sine at -32768 and value 257 the
    // cosine there, which is how to read the index in a failure.
    auto everything = [&](const vpc::CostModel& costs) {
        Roto13Machine pc(dir.path(), costs);
        build_wave_tables();
        std::vector<int32_t> values(std::begin(sin_table), std::end(sin_table));
        values.insert(values.end(), std::begin(cos_table), std::end(cos_table));
        for (int angle = -32768; angle <= 32767; ++angle) {
            values.push_back(scaled_sine(static_cast<Angle>(angle)));
            values.push_back(scaled_cosine(static_cast<Angle>(angle)));
        }
        return values;
    };
    // The sweep at a microsecond a function, or the machine would run through a quarter of an
    // hour of virtual time.
    vpc::CostModel quick = *slow;
    // Just the charge is changed: the copy still has no coprocessor, so the sweep keeps to the
    // software path.
    quick.fp_function = vpc::kMicrosecond;
    std::vector<int32_t> software = everything(quick);
    std::vector<int32_t> coprocessor = everything(vpc::default_cost_model());
    ASSERT_EQ(software.size(), coprocessor.size());
    for (size_t i = 0; i < software.size(); ++i)
        ASSERT_EQ(software[i], coprocessor[i]) << "value " << i;
}

std::vector<uint8_t> demo_like_file() {
    std::vector<uint8_t> file(66336);
    uint32_t state = 7;
    for (uint8_t& b : file) {
        // The fixed seed makes the file the same in every run. The byte is taken from the top of
        // the state, since the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return file;
}

TEST_F(ProgramFlow, KeyWaitingBeforeTheLoopDrawsNoFrameAndLeavesTheKey) {
    dir.write("trel.raw", demo_like_file());
    Roto13Machine pc(dir.path());
    const uint8_t a_make[] = {0x1E};
    // The key is sent at time 0, so it arrives while the program is still loading and is there at
    // the loop's first key test.
    pc.board().keyboard().send_bytes(0, a_make);
    EXPECT_EQ(program_run::to_string(program_run::run_to_exit(pc.machine(), program_main)),
              "returned 0");

    std::vector<std::string> modes, video;
    for (const std::string& e : pc.events) {
        if (e.rfind("int10", 0) == 0) modes.push_back(e);
        if (e.rfind("video", 0) == 0) video.push_back(e);
    }
    EXPECT_EQ(modes, (std::vector<std::string>{"int10 0013", "int10 0003"}));
    EXPECT_TRUE(video.empty()) << "no frame is drawn";
    EXPECT_EQ(pc.events.back(), "int10 0003");
    EXPECT_EQ(pc.events[pc.events.size() - 2], "int21 0B") << "the key test comes last";
    // run_to_exit leaves the layer attached, so DOS can still be asked after the program has
    // returned. Function 0Bh reports a waiting key without taking it.
    EXPECT_TRUE(dos_input_waiting()) << "the key stays unread";
}

TEST_F(ProgramFlow, RunDrawsWholeFramesOfTheReferenceUntilAKeyIsWaiting) {
    std::vector<uint8_t> file = demo_like_file();
    dir.write("trel.raw", file);
    Roto13Machine pc(dir.path());
    pc.machine().schedule(30 * vpc::kMillisecond, [&pc] {
        const uint8_t space_make[] = {0x39};
        pc.board().keyboard().send_bytes(pc.machine().due_time(), space_make);
    });
    EXPECT_EQ(program_run::to_string(program_run::run_to_exit(pc.machine(), program_main)),
              "returned 0");

    // In order: the mode, the file, the palette, then key test and frame in turn, the last key
    // test finding the key, and the text mode.
    // The timer's interrupts come between any two accesses; their port writes are left out.
    std::vector<std::string> outline;
    long video_run = 0;
    for (const std::string& e : pc.events) {
        std::string kind;
        if (e.rfind("out 3C8", 0) == 0 || e.rfind("out 3C9", 0) == 0)
            kind = "dac";
        else if (e.rfind("int", 0) == 0)
            kind = e;
        else if (e.rfind("video ", 0) == 0)
            kind = "video";
        else
            continue;
        // An interrupt in mid-frame splits the frame's stores into several video events. Adjacent
        // ones are added up: 9000, a timer port write, then 10200 become one "video 19200", which
        // is 160 * 120 pixels.
        if (kind == "video") {
            long n = std::stol(e.substr(6));
            if (!outline.empty() && outline.back().rfind("video ", 0) == 0) {
                video_run += n;
                outline.back() = "video " + std::to_string(video_run);
            } else {
                video_run = n;
                outline.push_back("video " + std::to_string(n));
            }
            continue;
        }
        // Repeats of one kind collapse into one, so the three reads show as a single "int21 3F"
        // and the whole palette upload as a single "dac".
        if (outline.empty() || outline.back() != kind) outline.push_back(kind);
    }
    ASSERT_GE(outline.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(outline.begin(), outline.begin() + 8),
              (std::vector<std::string>{"int10 0013", "int21 3D", "int21 3F", "int21 3E", "dac",
                                        "int21 0B", "video 19200", "int21 0B"}));
    size_t frames = 0;
    // Entry 6 is the first frame, and each step passes a frame and the key test after it. With two
    // frames the outline has 11 entries: i is 6 and 8, and the bound stops before the closing mode
    // at 10.
    for (size_t i = 6; i + 2 < outline.size(); i += 2, ++frames) {
        ASSERT_EQ(outline[i], "video 19200") << "a whole frame between two key tests";
        ASSERT_EQ(outline[i + 1], "int21 0B");
    }
    EXPECT_EQ(outline.back(), "int10 0003");
    ASSERT_GE(frames, 2u) << "frames in 30 ms of emulated time";

    // Each frame equals the reference's frame of its number.
    const roto13_test::ScreenRecorder& screen = pc.screen();
    // Checked with ASSERT because the loops below index the recorded stores by frame and pixel.
    ASSERT_EQ(screen.values.size(), frames * 19200);
    std::vector<uint8_t> texels = ref::load(file).texture;
    for (size_t k = 0; k < frames; ++k) {
        std::vector<uint8_t> expected = ref::frame(static_cast<int>(k), texels);
        std::vector<uint8_t> drawn(160 * 120);
        for (size_t n = 0; n < 19200; ++n) {
            uint16_t offset = screen.stores[k * 19200 + n];
            // The screen is 320 bytes wide and the frame 160, so the offset is split into row and
            // column and packed again: 645 is row 2, column 5, and goes to 2 * 160 + 5 = 325.
            drawn[(offset / 320) * 160 + offset % 320] = screen.values[k * 19200 + n];
        }
        EXPECT_EQ(drawn, expected) << "frame " << k;
    }
    // The origin moves one step for each frame drawn. The product is made in 64 bits, so it cannot
    // overflow before it is narrowed to the program's type.
    EXPECT_EQ(origin_u, static_cast<Fixed16>(ref::kOriginStepU * static_cast<int64_t>(frames)));
    EXPECT_EQ(origin_v, static_cast<Fixed16>(ref::kOriginStepV * static_cast<int64_t>(frames)));
}

TEST_F(ProgramFlow, MissingImageFileEndsWithStatusOneInTextMode) {
    Roto13Machine pc(dir.path());
    EXPECT_EQ(program_run::to_string(program_run::run_to_exit(pc.machine(), program_main)),
              "exited 1");
    EXPECT_EQ(pc.standard_error(), "roto13: cannot open trel.raw: file not found\r\n");
    std::vector<std::string> modes;
    for (const std::string& e : pc.events)
        if (e.rfind("int10", 0) == 0) modes.push_back(e);
    // The graphics mode is set before the image is opened, so the failing path has to bring the
    // text mode back itself.
    EXPECT_EQ(modes, (std::vector<std::string>{"int10 0013", "int10 0003"}));
}

}  // namespace
