// A finished frame as the display showed it: what the front-ends (window, capture) receive.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vpc/time.h"

namespace vpc {

struct Frame {
    // The logical picture: 320 x 200 (mode 13h), 320 x 240 (the planar mode), 720 x 400 (text).
    int width = 0;
    int height = 0;
    // width * height pixels, 3 bytes each (red, green, blue), 8-bit channels made from the DAC's
    // 6-bit values as (v << 2) | (v >> 4).
    std::vector<uint8_t> rgb;
    Time start = 0;       // when the beam began the frame's first displayed line
    Time period = 0;      // the frame's exact length, from its start to the next frame's
    uint64_t number = 0;  // frames completed since power-on
};

using FrameSink = std::function<void(const Frame&)>;

}  // namespace vpc
