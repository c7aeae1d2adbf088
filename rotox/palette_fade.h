// Palette operations: single DAC entries, runs of entries, and fades of a run of entries towards
// a target palette, one step per write, each write made while a vertical retrace is in progress.
#pragma once

#include "pc/pc.h"

// 256 entries of red, green, blue, entry e at bytes 3e to 3e + 2, each a 6-bit DAC value 0..63.
struct Palette {
    uint8_t bytes[768];
};

// The working copy of the entries being faded, each at its own position.
extern Palette dac_shadow;
extern const Palette black_palette;  // 768 bytes of 0
extern const Palette white_palette;  // 768 bytes of 63

// Writes one entry at once, wherever the beam is.
void set_dac_entry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
// Writes `count` entries from `first` on from `data` (red, green, blue per entry), begun while a
// vertical retrace is in progress.
void set_dac_block(uint8_t first, uint16_t count, const uint8_t* data);
// Moves entries first .. first + count - 1 towards the same entries of `target` by `step` per
// write, one write per pass that changed something, each begun during a vertical retrace.
// Limits: 1 <= count, first + count <= 256, 1 <= step <= 127, target values 0..63.
void fade_palette(uint8_t first, uint8_t step, uint16_t count, const Palette& target);
