/*
 * Draws a fixed test picture and writes it as an image file. demo_picture builds the palette from
 * kRamps and asks texel for the palette index of each position; texel picks a ramp and a shade,
 * which colour packs into one byte. The palette layout is therefore shared: colour and the palette
 * loop must both place a shade at ramp * kShades + shade. add_demo_command draws the picture only
 * when the command is run.
 */
#include "tools/rawimage/demo.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>

namespace rawimage {

namespace {

// The order matches the rows of kRamps, and kRed to kPurple must stay consecutive, since the discs
// choose among them by adding 0 to 3 to kRed.
enum Ramp { kGrey, kNavy, kTeal, kRed, kOrange, kGreen, kPurple, kGold };
constexpr int kShades = 32;

struct Rgb {
    int r, g, b;
};
struct RampColours {
    Rgb dark, bright;
};
constexpr RampColours kRamps[8] = {
    {{0, 0, 0}, {255, 255, 255}},   {{8, 12, 48}, {96, 144, 255}},  {{0, 40, 40}, {96, 248, 216}},
    {{56, 0, 0}, {255, 96, 72}},    {{64, 24, 0}, {255, 208, 64}},  {{0, 40, 0}, {160, 255, 88}},
    {{40, 0, 56}, {232, 128, 255}}, {{72, 56, 0}, {255, 248, 160}},
};

constexpr uint8_t colour(Ramp ramp, int shade) {
    // Clamping keeps a shade from spilling into the neighbouring ramp. Teal with shade 5 is 2 * 32
    // + 5 = 69.
    shade = shade < 0 ? 0 : shade >= kShades ? kShades - 1 : shade;
    return static_cast<uint8_t>(ramp * kShades + shade);
}

// The distance from `x` to the nearest multiple of `period` (a power of two), signed.
constexpr int wrapped_offset(int x, int period) {
    // The result runs from -period / 2 to period / 2 - 1: with a period of 64, 63 gives -1 and 32
    // gives -32.
    return ((x + period / 2) & (period - 1)) - period / 2;
}

// The first shape that matches returns, so the order of the tests is the order of stacking, with
// the discs on top and the checkerboard at the bottom.
uint8_t texel(int x, int y) {
    // Discs on the checkerboard's corners, with their arrows.
    constexpr int kDiscRadius = 21, kOutline = 3;
    int dx = wrapped_offset(x, 64), dy = wrapped_offset(y, 64);
    int r2 = dx * dx + dy * dy;
    if (r2 < kDiscRadius * kDiscRadius) {
        // The column and row of the nearest corner, taken modulo 4 so that a disc cut by the edge
        // continues on the opposite side: x = 230 gives 262 >> 6 = 4, which wraps to column 0.
        int ci = ((x + 32) >> 6) & 3, cj = ((y + 32) >> 6) & 3;
        bool up = ((ci + cj) & 1) != 0;
        // The arrow along its own axis: `a` forward, `b` across.
        int a = up ? -dy : dx, b = up ? dx : dy;
        int across = b < 0 ? -b : b;
        bool shaft = a >= -14 && a < 2 && across <= 3;
        // The head narrows from 9 texels either side of the axis at a = 2 to the single tip texel
        // at a = 16.
        bool head = a >= 2 && a <= 16 && across * 3 <= (16 - a) * 2 + 1;
        if (shaft || head) return colour(kGrey, 31);
        Ramp ramp = static_cast<Ramp>(kRed + ((ci + 2 * cj) & 3));
        return colour(ramp, 31 - r2 * 22 / (kDiscRadius * kDiscRadius));
    }
    if (r2 < (kDiscRadius + kOutline) * (kDiscRadius + kOutline)) return colour(kGrey, 0);

    // Small squares between the discs.
    if ((x & 31) >= 14 && (x & 31) < 18 && (y & 31) >= 14 && (y & 31) < 18)
        return colour(kGrey, 28);

    // The large ring, wholly inside the square.
    int cx = x - 128, cy = y - 128;
    int c2 = cx * cx + cy * cy;
    if (c2 >= 92 * 92 && c2 < 104 * 104) return colour(kPurple, 6 + x / 11);

    // The two diagonal bands (x + y and x - y taken modulo 256 repeat with the tile).
    int diagonal = (x + y) & 255, anti = (x - y) & 255;
    // The 40 steps across the band map to shades 8 to 31: the last, 39 * 23 / 39, adds exactly 23.
    if (diagonal >= 96 && diagonal < 136) return colour(kGold, 8 + (diagonal - 96) * 23 / 39);
    if (anti < 20) return colour(kGrey, 14 + anti / 2);

    // The checkerboard with its grid lines.
    Ramp square = (((x >> 6) + (y >> 6)) & 1) ? kTeal : kNavy;
    if ((x & 15) == 0 || (y & 15) == 0) return colour(square, 2);
    return colour(square, 6 + ((x & 63) + (y & 63)) / 8);
}

}  // namespace

RawImage demo_picture() {
    RawImage image;
    const char kHeader[] = "rotozoom demo picture 256x256";
    std::memcpy(image.header.data(), kHeader, sizeof kHeader - 1);
    for (int ramp = 0; ramp < 8; ++ramp) {
        const RampColours& c = kRamps[ramp];
        for (int shade = 0; shade < kShades; ++shade) {
            size_t entry = static_cast<size_t>(ramp * kShades + shade) * 3;
            auto mix = [shade](int dark, int bright) {
                // Dividing by kShades - 1 makes shade 0 exactly the dark colour and shade 31
                // exactly the bright one.
                return static_cast<uint8_t>(dark + (bright - dark) * shade / (kShades - 1));
            };
            image.palette[entry] = mix(c.dark.r, c.bright.r);
            image.palette[entry + 1] = mix(c.dark.g, c.bright.g);
            image.palette[entry + 2] = mix(c.dark.b, c.bright.b);
        }
    }
    for (int v = 0; v < kSide; ++v)
        for (int u = 0; u < kSide; ++u) image.texels[(v << 8) | u] = texel(u, v);
    return image;
}

void add_demo_command(CLI::App& tool, int& status) {
    CLI::App* command = tool.add_subcommand("demo", "Write the demo picture as an image file");
    auto file = std::make_shared<std::string>();
    command->add_option("FILE", *file, "The image file to write (66,336 bytes)")->required();
    command->callback([file, &status] {
        std::string error;
        if (!write_raw(*file, demo_picture(), error)) {
            std::fprintf(stderr, "rawimage demo: %s\n", error.c_str());
            status = 3;
            return;
        }
        status = 0;
    });
}

}  // namespace rawimage
