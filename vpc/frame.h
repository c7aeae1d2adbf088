// A finished frame as the display showed it: what the front-ends (window, capture) receive.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "vpc/time.h"

namespace vpc {

// The DAC's 256 entries as 8-bit channels (red, green, blue), made from its 6-bit values as
// (v << 2) | (v >> 4).
using Palette = std::array<std::array<uint8_t, 3>, 256>;

struct Frame {
    // The logical picture: 320 x 200 (mode 13h), 320 x 240 (the planar mode), 720 x 400 (text).
    int width = 0;
    int height = 0;
    // width * height DAC indices; row y shows them through palettes[line_palette[y]], the DAC as
    // it stood when the row was scanned (a change in mid-frame starts a new palette). Palette 0
    // is all black: rows of a screen turned off, or never scanned.
    std::vector<uint8_t> index;
    std::vector<uint16_t> line_palette;
    std::vector<Palette> palettes;
    Time start = 0;       // when the beam began the frame's first displayed line
    Time period = 0;      // the frame's exact length, from its start to the next frame's
    uint64_t number = 0;  // frames completed since power-on

    // A composed frame holds a picture; one the beam passed without composing has none.
    bool has_picture() const {
        return width > 0 && height > 0 && index.size() == static_cast<size_t>(width) * height &&
               line_palette.size() == static_cast<size_t>(height);
    }
    const Palette& palette_of_row(int y) const { return palettes[line_palette[y]]; }
    // Pixel (x, y) as red, green, blue.
    const uint8_t* rgb(int x, int y) const {
        return palette_of_row(y)[index[static_cast<size_t>(y) * width + x]].data();
    }
    // Row y as width * 3 bytes at `out`.
    void row_rgb(int y, uint8_t* out) const {
        const Palette& palette = palette_of_row(y);
        const uint8_t* in = &index[static_cast<size_t>(y) * width];
        for (int x = 0; x < width; ++x, out += 3) {
            const auto& c = palette[in[x]];
            out[0] = c[0], out[1] = c[1], out[2] = c[2];
        }
    }
    // The whole picture, width * height * 3 bytes (empty without one).
    std::vector<uint8_t> to_rgb() const {
        std::vector<uint8_t> out;
        if (!has_picture()) return out;
        out.resize(static_cast<size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y) row_rgb(y, &out[static_cast<size_t>(y) * width * 3]);
        return out;
    }
};

using FrameSink = std::function<void(const Frame&)>;

}  // namespace vpc
