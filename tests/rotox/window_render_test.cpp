// The renderer's step fields, row table and animation advance against the rules, on a machine
// with no display attached (the stores go nowhere; only the fields are looked at here), and its
// pixels through a bare four-plane memory with a Map Mask, against the reference renderer.
#include "rotox/window_render.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "pc/host/pc_host.h"
#include "program_reset.h"
#include "rotox/program_state.h"
#include "rotox_reference.h"
#include "vpc/machine.h"

namespace {

namespace ref = rotox_reference;

// The program's state as at load, with the wave table filled from the rule, as the program's
// start fills it before the first frame.
void reset_renderer_state() {
    program_reset::as_loaded();
    std::vector<int32_t> wave = ref::wave_samples();
    for (int i = 0; i < 128; ++i) wave_table[i] = wave[i];
}

class RendererFields : public ::testing::Test {
  protected:
    void SetUp() override {
        pc_host::attach(&machine);
        reset_renderer_state();
    }
    void TearDown() override { pc_host::attach(nullptr); }

    vpc::Machine machine;
};

TEST_F(RendererFields, StepFieldsAtTheQuarterTurns) {
    struct Case {
        uint16_t angle;
        int32_t wavy_cos, wavy_sin, plain_zoom, plain_cos, plain_sin;
    };
    const Case cases[] = {
        {0, 171069, 0, 544284, -544276, 0},
        {256, 0, 85534, 282144, 0, 282139},
        {512, -171070, 0, 20004, 20003, 0},
        {768, 0, -85535, 282144, 0, -282140},  // floor: -85,535, where 256 gives 85,534
    };
    for (const Case& c : cases) {
        angle = c.angle;
        render_frame();
        EXPECT_EQ(wavy_cos_step, c.wavy_cos) << "angle " << c.angle;
        EXPECT_EQ(wavy_sin_step, c.wavy_sin) << "angle " << c.angle;
        EXPECT_EQ(window_zoom, c.plain_zoom) << "angle " << c.angle;
        EXPECT_EQ(plain_cos_step, c.plain_cos) << "angle " << c.angle;
        EXPECT_EQ(plain_sin_step, c.plain_sin) << "angle " << c.angle;
        EXPECT_EQ(columns_left, 0) << "angle " << c.angle;
    }
    // The per-row u steps at angle 0: 668 in the wavy window, -2,127 in the plain one.
    angle = 0;
    render_frame();
    EXPECT_EQ(fixed8_of(wavy_cos_step), 668);
    EXPECT_EQ(static_cast<int16_t>(fixed8_of(plain_cos_step)), -2127);
}

TEST_F(RendererFields, StepFieldsAndRowTableFollowTheAngleAllRoundTheTurn) {
    for (uint32_t a : {1u, 100u, 255u, 257u, 405u, 511u, 513u, 619u, 767u, 769u, 1000u, 1023u,
                       1024u, 40000u, 65535u}) {
        angle = static_cast<Angle>(a);
        render_frame();
        ref::Steps steps = ref::steps_for(static_cast<uint16_t>(a));
        EXPECT_EQ(wavy_cos_step, steps.wavy_cos) << "angle " << a;
        EXPECT_EQ(wavy_sin_step, steps.wavy_sin) << "angle " << a;
        EXPECT_EQ(window_zoom, steps.plain_zoom) << "angle " << a;
        EXPECT_EQ(plain_cos_step, steps.plain_cos) << "angle " << a;
        EXPECT_EQ(plain_sin_step, steps.plain_sin) << "angle " << a;
        std::vector<int16_t> rows = ref::row_steps(steps);
        for (int i = 0; i < 110; ++i) ASSERT_EQ(row_step_table[i], rows[i]) << a << ", " << i;
        EXPECT_EQ(angle, static_cast<Angle>(a)) << "render_frame leaves the angle alone";
        EXPECT_EQ(wavy_u, 0);
        EXPECT_EQ(plain_v, 0);
    }
}

TEST_F(RendererFields, RowTableAtAngleZeroIsTheWaveItself) {
    render_frame();
    const int16_t first[] = {0, 12, 25, 37, 49};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(row_step_table[i], first[i]) << i;
    EXPECT_EQ(row_step_table[109], -206);
}

TEST_F(RendererFields, RowTableTakesTheDifferenceBeforeTheShift) {
    // At angle 256 the sine step is 85,534, whose low byte (1Eh) is not 0: shifting the two
    // terms apart would give a different entry wherever the wave sample's low byte is below it.
    angle = 256;
    render_frame();
    int differing = 0;
    for (int i = 0; i < 110; ++i) {
        int16_t apart = static_cast<int16_t>(ref::fixed8(wave_table[i]) - ref::fixed8(85534));
        differing += row_step_table[i] != apart;
        EXPECT_EQ(row_step_table[i], static_cast<int16_t>(ref::fixed8(wave_table[i] - 85534)));
    }
    EXPECT_GT(differing, 10);
}

TEST_F(RendererFields, AdvanceAnimationStepsEachFieldAndWraps) {
    // The first tick from the state at load: each field moves by its own step, the plain
    // window's v backwards, below 0, where its texel row wraps to the last one.
    advance_animation();
    const ref::State first = ref::state_after(1);
    EXPECT_EQ(angle, 1);
    EXPECT_EQ(wavy_u, first.wavy_u);
    EXPECT_EQ(wavy_v, first.wavy_v);
    EXPECT_EQ(plain_u, first.plain_u);
    EXPECT_EQ(plain_v, first.plain_v);
    EXPECT_LT(plain_v, 0);
    EXPECT_EQ(fixed8_of(plain_v), ref::fixed8(first.plain_v));
    EXPECT_EQ(fixed8_of(plain_v) >> 8, 255) << "texel row 255";

    reset_renderer_state();
    for (uint32_t ticks = 1; ticks <= 140000; ++ticks) {
        advance_animation();
        if (ticks % 7000 != 0 && ticks != 65536) continue;
        ref::State expected = ref::state_after(ticks);
        ASSERT_EQ(angle, expected.angle) << ticks;
        ASSERT_EQ(wavy_u, expected.wavy_u) << ticks;
        ASSERT_EQ(wavy_v, expected.wavy_v) << ticks;
        ASSERT_EQ(plain_u, expected.plain_u) << ticks;
        ASSERT_EQ(plain_v, expected.plain_v) << ticks;
    }
}

// The least of a planar VGA the renderer needs: the sequencer's index and Map Mask on ports
// 3C4h/3C5h and four 64 KiB planes behind the window at A0000h. It counts the Map Mask writes
// and the stores, so the column order and the one store per pixel can be checked.
class PlaneStore : public vpc::PortDevice, public vpc::VideoMemory {
  public:
    uint8_t port_read(uint16_t port) override { return port == 0x3C4 ? index_ : 0xFF; }
    void port_write(uint16_t port, uint8_t value) override {
        if (port == 0x3C4) index_ = value;
        if (port == 0x3C5 && index_ == 0x02) {
            map_mask = value & 0x0F;
            ++map_mask_writes;
        }
    }
    uint8_t video_read(uint32_t) override { return 0xFF; }
    void video_write(uint32_t address, uint8_t value) override {
        uint32_t offset = address - 0xA0000;
        if (offset > 0xFFFF) return;
        for (int plane = 0; plane < 4; ++plane)
            if (map_mask & (1 << plane)) planes[plane][offset] = value;
        ++stores;
    }

    std::array<std::vector<uint8_t>, 4> planes;
    uint8_t map_mask = 0x0F;
    int map_mask_writes = 0;
    int stores = 0;

  private:
    uint8_t index_ = 0;
};

class RendererPixels : public ::testing::Test {
  protected:
    void SetUp() override {
        machine.map_ports(0x3C4, 0x3C5, &store);
        machine.attach_video_memory(&store);
        pc_host::attach(&machine);
        reset_renderer_state();
        texels = ref::distinct_texture(5);
        for (int i = 0; i < 65536; ++i) texture.bytes[i] = texels[i];
    }
    void TearDown() override { pc_host::attach(nullptr); }

    // Every byte of the four planes to a value that the renderer would not leave by chance in
    // all places (its offset mixed with the plane).
    void fill_planes() {
        for (int plane = 0; plane < 4; ++plane) {
            store.planes[plane].assign(65536, 0);
            for (int i = 0; i < 65536; ++i)
                store.planes[plane][i] = static_cast<uint8_t>(i * 13 + plane * 61 + (i >> 9));
        }
    }

    vpc::Machine machine;
    PlaneStore store;
    std::vector<uint8_t> texels;
};

TEST_F(RendererPixels, BothWindowsMatchTheReferenceAndNothingElseIsWritten) {
    for (DisplayPage page : {DisplayPage{0}, DisplayPage{19200}}) {
        for (uint64_t ticks : {0ull, 1ull, 255ull, 256ull, 513ull, 1023ull, 70000ull}) {
            ref::State state = ref::state_after(ticks);
            angle = state.angle;
            wavy_u = state.wavy_u;
            wavy_v = state.wavy_v;
            plain_u = state.plain_u;
            plain_v = state.plain_v;
            work_page = page;
            fill_planes();
            std::array<std::vector<uint8_t>, 4> before = store.planes;
            store.map_mask_writes = 0;
            store.stores = 0;

            render_frame();

            // What the page would show: the untouched bytes, with both windows drawn over them.
            std::vector<uint8_t> expected(ref::kWidth * ref::kHeight);
            for (int y = 0; y < ref::kHeight; ++y)
                for (int x = 0; x < ref::kWidth; ++x)
                    expected[y * ref::kWidth + x] = before[x & 3][page + y * 80 + (x >> 2)];
            ref::draw_windows(state, texels.data(), expected);
            int wrong = 0;
            for (int y = 0; y < ref::kHeight; ++y)
                for (int x = 0; x < ref::kWidth; ++x) {
                    uint8_t shown = store.planes[x & 3][page + y * 80 + (x >> 2)];
                    if (shown != expected[y * ref::kWidth + x] && ++wrong <= 5)
                        ADD_FAILURE() << "ticks " << ticks << ", page " << page << ": pixel (" << x
                                      << ", " << y << ") is " << int{shown} << ", not "
                                      << int{expected[y * ref::kWidth + x]};
                }
            EXPECT_EQ(wrong, 0) << "ticks " << ticks << ", page " << page;
            // Outside the page nothing changed either, in any plane.
            int outside = 0;
            for (int plane = 0; plane < 4; ++plane)
                for (int i = 0; i < 65536; ++i) {
                    bool in_page = i >= page && i < page + 19200;
                    outside += !in_page && store.planes[plane][i] != before[plane][i];
                }
            EXPECT_EQ(outside, 0) << "ticks " << ticks << ", page " << page;
            // Column by column: per window the first plane, then one Map Mask write after each
            // column (never per pixel), and one store per pixel.
            EXPECT_EQ(store.map_mask_writes, 2 * (1 + 110)) << "ticks " << ticks;
            EXPECT_EQ(store.stores, 2 * 110 * 110) << "ticks " << ticks;
            EXPECT_EQ(store.map_mask, 0x02) << "the last column's advance leaves plane 1";
        }
    }
}

}  // namespace
