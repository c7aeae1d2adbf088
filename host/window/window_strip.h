// The timeline's strip in the window (F12 shows and hides it): where the picture and the strip
// go side by side, and the strip drawn into the window's pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "host/timeline_picture.h"
#include "host/window/picture.h"

namespace host {

struct PictureAndStrip {
    PictureRect picture;
    PictureRect strip;
    bool operator==(const PictureAndStrip&) const = default;
};

// The gap between the picture and the strip, in window pixels.
inline constexpr int kStripGap = 8;

// In a window of `width` x `height`: the picture at the largest whole multiple of 320 x 240 for
// which the strip fits beside it, scaled so that its `display_lines` are as tall as the picture
// (its `strip_width` x `strip_lines` pixels grown alike); when not even once 320 x 240 leaves
// room, both smaller, in proportion. The two are centred together, their tops level.
PictureAndStrip place_picture_and_strip(int width, int height, int strip_width, int strip_lines,
                                        int display_lines);

// `image` scaled to `rect` (nearest pixel) into `target`, 0x00RRGGBB words `pitch` apart a row,
// clipped to `target_width` x `target_height`.
void draw_scaled(const RgbImage& image, uint32_t* target, int pitch, int target_width,
                 int target_height, const PictureRect& rect);

// The image as 0x00RRGGBB words, row after row.
std::vector<uint32_t> xrgb_words(const RgbImage& image);

}  // namespace host
