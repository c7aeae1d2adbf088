// Both programs in one executable: their globals and routines share names (texture,
// row_step_table, ...), so each program's sources are compiled into a namespace of its own
// (render_rotox.cpp and the wrappers bench/CMakeLists.txt generates). The layer's header comes
// first so that it stays global.
#pragma once

#include <stdint.h>

#include "pc/pc.h"

// One window of a program's texture walk in plain terms, for the plain kernel and pixman:
// column by column, Fixed8 coordinates within a column (16 bits, wrapping), Fixed16 from one
// column to the next.
struct Walk {
    int32_t u, v;                // Fixed16 at the first pixel
    int32_t col_du, col_dv;      // Fixed16 per column
    const int32_t* col_du_wave;  // 128 entries added to col_du by column, or null
    uint16_t row_du;             // Fixed8 per row
    uint16_t row_dv[256];        // Fixed8 per row
    int32_t row_du16, row_dv16;  // the rows' affine steps in Fixed16 (no wave), for pixman
    int columns, rows;
};

namespace rotox {
#include "rotox/fixed_math.h"
#include "rotox/planar_display.h"
#include "rotox/program_state.h"
#include "rotox/window_render.h"

// The two windows of the next frame as render_frame would draw them from the current state.
void frame_walks(Walk (&walks)[2]);
// The program's entry, in its namespace.
int program_main();
}  // namespace rotox

namespace roto13 {
#include "roto13/program_flow.h"
#include "roto13/program_state.h"
#include "roto13/single_window.h"
int program_main();
}  // namespace roto13
