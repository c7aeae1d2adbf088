// The state that the program flow owns and the renderer reads: the two display pages, the
// texture and the wave table.
#pragma once

#include "pc/pc.h"
#include "rotox/fixed_math.h"
#include "rotox/planar_display.h"

// 256 rows of 256 colour indices; the texel at column u and row v is element (v << 8) | u. A
// block of its own: it does not fit in a 64 KiB data segment beside anything else.
typedef BigBlock Texture;

// One turn of the sine at 128 points: entry i = fix_sin(8 × i), entry 0 = 0.
typedef Fixed16 WaveTable[128];

extern DisplayPage work_page;   // the page render_frame draws into and that is shown next; 0
extern DisplayPage spare_page;  // the other page, on the screen while the loop runs; 19,200
extern Texture texture;
extern WaveTable wave_table;
