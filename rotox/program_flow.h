// The rotox program itself: start-up, the animation loop paced by the retrace tick, the end, and
// the loader and the statistics that belong to them.
#pragma once

#include "pc/pc.h"
#include "rotox/palette_fade.h"

// Shared with the timer interrupt: raised by the loop after it has shown a page, cleared by the
// tick. Each is read and written whole.
extern volatile uint16_t frame_wait;
extern volatile uint16_t tick_count;  // calls of tick_hook; wraps from 65,535 to 0
extern uint16_t frames_drawn;         // passes through the animation loop; wraps
// The image file's palette, converted to 6-bit DAC values: the target of the fade-in.
extern Palette image_palette;

// Fills image_palette and the texture from "TREL.RAW". When the file cannot be opened, or DOS
// fails a read of it, it gives back what start-up has changed so far, reports the DOS error on
// standard error ("cannot open TREL.RAW: file not found", "cannot read TREL.RAW: read fault")
// and ends the program with status 1.
void load_image();
// frames_drawn in columns 1 to 5 and tick_count in columns 41 to 45 of the text screen's top row.
void print_stats();
// Five decimal digits of `value`, leading zeros written, into the text cells first_cell + 1 to
// first_cell + 5 (character bytes only).
void print_number(uint16_t value, uint16_t first_cell);
