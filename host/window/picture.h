// The picture's place in the window and its scaling into the window's pixels: pixels only, no
// display.
#pragma once

#include <cstdint>
#include <vector>

#include "vpc/frame.h"

namespace host {

// Every mode (320 x 200 with its tall pixels, 320 x 240, the 720 x 400 text mode) fills the same
// 4:3 area of the monitor's tube.
inline constexpr int kMonitorWidth = 320;
inline constexpr int kMonitorHeight = 240;

struct PictureRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PictureRect&) const = default;
};

// Where the picture goes in a window of the given size: the largest whole multiple of 320 x 240
// that fits, centred between black bars; in a window smaller than 320 x 240, the largest 4:3
// area that fits.
PictureRect picture_rect(int window_width, int window_height);

// Draws the frame scaled to `target_width` x `target_height` pixels of 0x00RRGGBB, nearest
// pixel: target pixel (x, y) shows frame pixel (x * frame.width / target_width,
// y * frame.height / target_height), each row through its own palette. Only the target pixels
// inside `region` are written. `target_pitch` is the distance between target rows, in pixels.
// A width that is a whole multiple of the frame's takes a fast path. The target is written with
// streaming stores (past the cache), as pixels that another reads: the X server, a texture upload.
void scale_picture(const vpc::Frame& frame, uint32_t* target, int target_pitch, int target_width,
                   int target_height, const PictureRect& region);

// The target pixels that show source pixels [x0, x1) x [y0, y1) under scale_picture.
PictureRect scaled_region(int source_width, int source_height, int target_width, int target_height,
                          int x0, int y0, int x1, int y1);

// The boxes of `now` that differ from `before` (the same size), in frame pixels: every pixel
// whose colour changed lies in one of them, and they share no column. Columns that changed are
// grouped where fewer than `kChangedBoxGap` unchanged columns part them, so two windows drawn
// side by side are two boxes and the still picture between them is not drawn again. A row shown
// through a palette that changed counts as changed whole.
inline constexpr int kChangedBoxGap = 16;
std::vector<PictureRect> changed_boxes(const vpc::Frame& now, const vpc::Frame& before);

}  // namespace host
