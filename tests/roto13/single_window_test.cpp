// render_window against the pixel-by-pixel reference on a fixture texture, with the wave tables
// the rules give.
#include "roto13/single_window.h"

#include <gtest/gtest.h>

#include "roto13_machine.h"
#include "roto13_reference.h"

namespace {

using roto13_test::Roto13Machine;
using roto13_test::ScratchDirectory;
namespace ref = roto13_reference;

class RenderWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // A texture of scattered values: a texel from the wrong row or column shows.
        uint32_t state = 99;
        for (uint8_t& texel : texture.bytes) {
            state = state * 1664525u + 1013904223u;
            texel = static_cast<uint8_t>(state >> 24);
        }
        for (int i = 0; i < 128; ++i) {
            sin_table[i] = sines[i];
            cos_table[i] = cosines[i];
        }
    }

    std::vector<uint8_t> reference(int64_t col_du, int64_t col_dv, int64_t row_du,
                                   int64_t row_dv) const {
        return ref::render({texture.bytes, origin_u, origin_v, sines.data(), cosines.data(), col_du,
                            col_dv, row_du, row_dv});
    }
    uint8_t texel(int u, int v) const { return texture.bytes[(v << 8) | u]; }

    ScratchDirectory dir;
    Roto13Machine pc{dir.path()};
    std::array<int32_t, 128> sines = ref::wave_table(true);
    std::array<int32_t, 128> cosines = ref::wave_table(false);
};

TEST_F(RenderWindow, FirstFrameOfTheProgram) {
    render_window(160000, 0, 0, 160000);
    EXPECT_EQ(row_step_table[0], 625);
    EXPECT_EQ(row_step_table[1], 637);
    EXPECT_EQ(row_step_table[2], 650);
    EXPECT_EQ(row_step_table[3], 662);
    const roto13_test::ScreenRecorder& screen = pc.screen();
    // Column 0 from the top: texels (0, 0), (0, 2), (0, 4), (0, 7).
    EXPECT_EQ(screen.bytes[0 * 320], texel(0, 0));
    EXPECT_EQ(screen.bytes[1 * 320], texel(0, 2));
    EXPECT_EQ(screen.bytes[2 * 320], texel(0, 4));
    EXPECT_EQ(screen.bytes[3 * 320], texel(0, 7));
    // Columns 1 and 2 start at u = 881 and 1,761: texel columns 3 and 6.
    EXPECT_EQ(screen.bytes[1], texel(3, 0));
    EXPECT_EQ(screen.bytes[2], texel(6, 0));
    EXPECT_EQ(screen.window(), reference(160000, 0, 0, 160000));
}

TEST_F(RenderWindow, MatchesTheReferenceForTurnsOriginsAndNegativeSteps) {
    struct Case {
        int32_t origin_u, origin_v, col_du, col_dv, row_du, row_dv;
    };
    const Case cases[] = {
        {0, 0, 160000, 0, 0, 160000},
        {40096 * 7, 49088 * 7, 159987, 1963, -1963, 159987},           // angle 2, after 7 frames
        {0, 0, 113137, 113137, -113137, 113137},                       // an eighth of a turn
        {0, 0, 0, 160000, -160000, 0},                                 // a quarter
        {-12345, -999999, -160000, 0, 0, -160000},                     // a half, origin negative
        {0x7FFFFF00, -0x7FFFFF00, -113137, -113137, 113137, -113137},  // sums that wrap
        {123456789, 987654321, 70000, -250000, 301, -77},              // steps below one texel row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("origin " + std::to_string(c.origin_u) + ", " + std::to_string(c.origin_v) +
                     ", steps " + std::to_string(c.col_du) + ", " + std::to_string(c.col_dv) +
                     ", " + std::to_string(c.row_du) + ", " + std::to_string(c.row_dv));
        origin_u = c.origin_u;
        origin_v = c.origin_v;
        render_window(c.col_du, c.col_dv, c.row_du, c.row_dv);
        EXPECT_EQ(pc.screen().window(), reference(c.col_du, c.col_dv, c.row_du, c.row_dv));
        EXPECT_EQ(origin_u, c.origin_u) << "the origin is the program flow's to move";
        EXPECT_EQ(origin_v, c.origin_v);
    }
}

TEST_F(RenderWindow, NegativeSineEntriesAndStepsRoundDown) {
    // u = 0x0010 plus the row step 0xFF00 is 0xFF10: texel column 255 in row 1.
    origin_u = 0x1000;
    render_window(0, 0, -65536, 0);
    EXPECT_EQ(pc.screen().bytes[320], texel(255, fixed8_of(sines[0]) >> 8));
    // sin_table[65] = -3,215 contributes -13 (0xFFF3), not -12.
    ASSERT_EQ(sines[65], -3215);
    EXPECT_EQ(row_step_table[65], 0xFFF3);
    // A row step of -1 is 0xFFFF in Fixed8, and the two parts are cut apart: -3,215 - 1 gives
    // 0xFFF3 + 0xFFFF, not the cut of -3,216.
    render_window(0, 0, 0, -1);
    EXPECT_EQ(row_step_table[65], 0xFFF2);
}

TEST_F(RenderWindow, ColumnsFromOneHundredTwentyEightReuseTheFirstCosineOffsets) {
    // A cosine table that is zero but for entry 0: only columns 0 and 128 get the extra step.
    for (int i = 0; i < 128; ++i) cos_table[i] = cosines[i] = 0;
    cos_table[0] = cosines[0] = 50 * 65536;  // 50 texels
    render_window(256 * 256, 0, 0, 0);       // one texel per column otherwise
    const roto13_test::ScreenRecorder& screen = pc.screen();
    int v = fixed8_of(origin_v) >> 8;
    EXPECT_EQ(screen.bytes[1], texel(51, v));
    EXPECT_EQ(screen.bytes[128], texel(178, v));
    EXPECT_EQ(screen.bytes[129], texel(229, v)) << "column 128's step carries entry 0 again";
    EXPECT_EQ(screen.window(), reference(256 * 256, 0, 0, 0));
}

TEST_F(RenderWindow, WritesEachWindowPixelOnceColumnByColumnAndNothingElse) {
    render_window(159987, 1963, -1963, 159987);
    const roto13_test::ScreenRecorder& screen = pc.screen();
    ASSERT_EQ(screen.stores.size(), 160u * 120u);
    size_t k = 0;
    for (int x = 0; x < 160; ++x)
        for (int y = 0; y < 120; ++y, ++k)
            ASSERT_EQ(screen.stores[k], y * 320 + x) << "store " << k;
    for (int offset = 0; offset < 65536; ++offset) {
        int x = offset % 320, y = offset / 320;
        if (x < 160 && y < 120) continue;
        ASSERT_EQ(screen.bytes[offset], 0xEE) << "offset " << offset << " is outside the window";
    }
}

TEST_F(RenderWindow, SameArgumentsDrawTheSamePicture) {
    origin_u = 40096 * 100;
    origin_v = 49088 * 100;
    render_window(-70000, 140000, -140000, -70000);
    std::vector<uint8_t> first = pc.screen().window();
    render_window(160000, 0, 0, 160000);
    render_window(-70000, 140000, -140000, -70000);
    EXPECT_EQ(pc.screen().window(), first);
}

}  // namespace
