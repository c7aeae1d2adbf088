// The timeline's strip beside the window's picture: the places worked by hand for rotox's strip
// of one refresh (235 x 527 pixels, 480 lines displayed) in windows of a few sizes, and its
// nearest-pixel scaling, clipped to the window.
#include "host/window/window_strip.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using host::PictureAndStrip;
using host::PictureRect;

TEST(WindowStrip, PictureAtTheLargestWholeMultipleThatLeavesRoomForTheStrip) {
    struct Case {
        int width, height;
        PictureAndStrip expected;
    };
    const Case cases[] = {
        // Three times would make the strip 720 * 527 / 480 = 790 rows tall: twice, 883 wide.
        {1024, 768, {{70, 120, 640, 480}, {718, 120, 235, 527}}},
        // Twice is 883 wide: once, 320 + 8 + 117 (240 * 235 / 480) by 263 rows.
        {640, 480, {{97, 108, 320, 240}, {425, 108, 117, 263}}},
        // Not even once: 161 rows are the most for which 214 + 8 + 78 fits 300.
        {300, 200, {{0, 12, 214, 161}, {222, 12, 78, 176}}},
    };
    for (const Case& c : cases) {
        const PictureAndStrip placed =
            host::place_picture_and_strip(c.width, c.height, 235, 527, 480);
        EXPECT_EQ(placed.picture, c.expected.picture) << c.width << " x " << c.height;
        EXPECT_EQ(placed.strip, c.expected.strip) << c.width << " x " << c.height;
    }
}

TEST(WindowStrip, ScaledByNearestPixelAndClipped) {
    host::RgbImage image(2, 2);
    image.fill(0, 0, 1, 1, {1, 2, 3});
    image.fill(1, 0, 1, 1, {4, 5, 6});
    image.fill(0, 1, 1, 1, {7, 8, 9});
    image.fill(1, 1, 1, 1, {10, 11, 12});
    // Twice its size at (3, 1) in a 6 x 4 target: its right column falls off the edge.
    std::vector<uint32_t> target(6 * 4, 0xFFFFFFFF);
    host::draw_scaled(image, target.data(), 6, 6, 4, PictureRect{3, 1, 4, 4});
    const uint32_t n = 0xFFFFFFFF, a = 0x010203, b = 0x040506, c = 0x070809, d = 0x0A0B0C;
    const std::vector<uint32_t> expected = {
        n, n, n, n, n, n,  //
        n, n, n, a, a, b,  //
        n, n, n, a, a, b,  //
        n, n, n, c, c, d,  //
    };
    EXPECT_EQ(target, expected);
    EXPECT_EQ(host::xrgb_words(image), (std::vector<uint32_t>{a, b, c, d}));
}

}  // namespace
