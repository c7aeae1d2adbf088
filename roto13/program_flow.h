// roto13 from start to exit: the graphics mode, the image and its palette, the wave tables, then
// frame after frame until a key is waiting, and the text mode again.
#pragma once

#include "roto13/program_state.h"

// Interrupt 10h, function 00h: the 320 x 200 256-colour mode (the BIOS clears the screen to 0
// and loads its default palette) and the 80 x 25 colour text mode.
void set_mode_13h();
void set_text_mode();
// DAC entry `index` through the write index (3C8h) and three writes of the data port (3C9h);
// only the low bytes count.
void set_dac_entry(uint16_t index, uint16_t red, uint16_t green, uint16_t blue);

// sin_table and cos_table, entry i from i/128 of a turn.
void build_wave_tables();
// The frame's S and C: 160,000 times the sine and the cosine of `angle`, truncated toward zero.
Fixed16 scaled_sine(Angle angle);
Fixed16 scaled_cosine(Angle angle);
