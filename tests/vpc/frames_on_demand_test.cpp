// Frames composed on demand: a VGA told which frames a consumer will take composes those exactly
// as one composing every frame does, and everything else it shows (Input Status 1, the start
// address taken up at the retrace, the frame counts, a sink call per refresh) is the same
// whatever it composes, through start address, palette, memory, timing and geometry changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "standard_modes.h"
#include "vpc/machine.h"
#include "vpc/vga.h"

namespace {

using vpc::Frame;
using vpc::kMillisecond;
using vpc::Machine;
using vpc::Time;
using vpc::Vga;

using vpc_test::program_mode;

// What a run shows besides the pictures, sampled at every step of the script.
struct Observed {
    std::vector<uint32_t> samples;
    std::map<uint64_t, Frame> composed;  // by frame number
    uint64_t sink_calls = 0;
    uint64_t uncomposed = 0;
};

struct Pc {
    Machine machine;
    Vga vga{machine};
    Observed seen;
    explicit Pc(Time wanted) {
        vga.connect_bus();
        vga.set_frames_wanted(wanted);
        // As a consumer does: once a frame completes after the time, it has what it wanted.
        vga.add_frame_sink([this, wanted](const Frame& frame) {
            ++seen.sink_calls;
            if (!frame.has_picture()) {
                ++seen.uncomposed;
                return;
            }
            seen.composed[frame.number] = frame;
            if (wanted != Vga::kEveryFrame && frame.start + frame.period > wanted)
                vga.set_frames_wanted(vpc::Scheduler::kNever);
        });
    }
    void observe() {
        seen.samples.push_back(vga.input_status1_at(machine.now()));
        seen.samples.push_back(vga.displayed_start());
        seen.samples.push_back(static_cast<uint32_t>(vga.frames_completed()));
        seen.samples.push_back(static_cast<uint32_t>(vga.beam_at(machine.now()).line));
    }
};

// 300 ms: mode 13h with the start address, the palette and memory changing every 1.3 ms, a
// switch to the text mode (another dot clock) in the middle of a frame at 100 ms, the retrace
// start and the display end moved (the same timing) at 160 ms, the Maximum Scan Line at 180 ms,
// and mode 13h again at 230 ms.
void run_script(Pc& pc) {
    Machine& m = pc.machine;
    program_mode(m, vpc_test::kMode13);
    for (int i = 1; i < 256; ++i) {
        m.port_poke(0x3C8, static_cast<uint8_t>(i));
        for (int c = 0; c < 3; ++c) m.port_poke(0x3C9, static_cast<uint8_t>((i * (c + 3)) & 63));
    }
    for (uint32_t o = 0; o < Vga::kPlaneSize; ++o)
        for (int p = 0; p < 4; ++p) pc.vga.set_plane_byte(p, o, static_cast<uint8_t>(o * 7 + p));
    int step = 0;
    for (Time t = 0; t < 300 * kMillisecond; t += 1'300'017'003) {
        m.run_until(t);
        ++step;
        m.port_poke16(0x3D4, static_cast<uint16_t>(0x0C | ((step * 3) & 0x3F) << 8));
        m.port_poke16(0x3D4, static_cast<uint16_t>(0x0D | ((step * 40) & 0xFF) << 8));
        m.port_poke(0x3C8, static_cast<uint8_t>(step));
        for (int c = 0; c < 3; ++c) m.port_poke(0x3C9, static_cast<uint8_t>((step * 5 + c) & 63));
        for (int i = 0; i < 64; ++i)
            pc.vga.set_plane_byte(i & 3, static_cast<uint32_t>(step * 997 + i * 13),
                                  static_cast<uint8_t>(step + i));
        if (t >= 100 * kMillisecond && t < 100 * kMillisecond + 1'300'017'003)
            program_mode(m, vpc_test::kMode03);
        if (t >= 160 * kMillisecond && t < 160 * kMillisecond + 1'300'017'003) {
            m.port_poke16(0x3D4, 0x7010);  // retrace start 370h (overflow bit 7 stays)
            m.port_poke16(0x3D4, 0x5012);  // display end 350h
        }
        if (t >= 180 * kMillisecond && t < 180 * kMillisecond + 1'300'017'003)
            m.port_poke16(0x3D4, 0x4309);
        if (t >= 230 * kMillisecond && t < 230 * kMillisecond + 1'300'017'003)
            program_mode(m, vpc_test::kMode13);
        pc.observe();
    }
    m.run_until(300 * kMillisecond);
    pc.observe();
}

// The frame a consumer takes for `at`: the last one completed at or before it.
uint64_t frame_for(const Observed& every, Time at) {
    uint64_t number = 0;
    for (const auto& [n, frame] : every.composed)
        if (frame.start + frame.period <= at) number = n;
    return number;
}

TEST(FramesOnDemand, WhatIsObservableIsTheSameAndTheWantedFrameIsComposedAsItWouldBe) {
    Pc reference(Vga::kEveryFrame);
    run_script(reference);
    const Observed& every = reference.seen;
    ASSERT_GT(every.composed.size(), 15u);
    EXPECT_EQ(every.uncomposed, 0u);

    struct Case {
        const char* name;
        Time wanted;
        size_t most_composed;  // of the frames in the run
    };
    const Case cases[] = {
        {"none", vpc::Scheduler::kNever, 0},
        {"every", Vga::kEveryFrame, every.composed.size()},
        {"in steady mode 13h", 50 * kMillisecond, 4},
        {"just after the switch to text", 101 * kMillisecond, 4},
        {"two frames after the switch", 130 * kMillisecond, 4},
        {"after the geometry changes", 190 * kMillisecond, 4},
        {"just before the switch back", 229 * kMillisecond, 4},
        {"at the end", 300 * kMillisecond, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pc pc(c.wanted);
        run_script(pc);
        EXPECT_EQ(pc.seen.samples, every.samples);
        EXPECT_EQ(pc.seen.sink_calls, every.sink_calls);
        EXPECT_EQ(pc.seen.composed.size() + pc.seen.uncomposed, every.sink_calls);
        // Every frame composed is the one composing every frame gives.
        for (const auto& [number, frame] : pc.seen.composed) {
            ASSERT_TRUE(every.composed.count(number)) << number;
            const Frame& expected = every.composed.at(number);
            EXPECT_EQ(frame.start, expected.start) << number;
            EXPECT_EQ(frame.period, expected.period) << number;
            EXPECT_TRUE(frame.to_rgb() == expected.to_rgb()) << number;
        }
        EXPECT_LE(pc.seen.composed.size(), c.most_composed);
        if (c.wanted >= 0 && c.wanted != vpc::Scheduler::kNever) {
            uint64_t wanted = frame_for(every, c.wanted);
            ASSERT_NE(wanted, 0u);
            EXPECT_TRUE(pc.seen.composed.count(wanted)) << "frame " << wanted;
            // And the one after it, whose completion tells the consumer the time has come.
            EXPECT_TRUE(pc.seen.composed.count(wanted + 1) || wanted + 1 > every.sink_calls);
        }
    }
}

}  // namespace
