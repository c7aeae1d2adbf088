// The single window: 160 x 120 pixels at the top left of the 320 x 200 screen, the texture
// sampled along a rotated grid with a cosine wave across the columns and a sine wave down the
// rows, drawn straight into the visible screen memory.
#pragma once

#include "roto13/program_state.h"

// The per-row v steps, rebuilt by every call: entry r is the row's sine wave plus the row step.
typedef Fixed8 RowStepTable[256];
extern RowStepTable row_step_table;

// Bits 8 to 23 of a Fixed16 value: an arithmetic shift right by 8 (negative values round down).
inline Fixed8 fixed8_of(Fixed16 value) {
    return static_cast<Fixed8>(value >> 8);
}

// One frame, column by column from the left, each column from the top, starting at (origin_u,
// origin_v). From one column to the next the coordinates step by (col_du + the column's cosine
// wave, col_dv); from one row to the next by (row_du, row_dv + the row's sine wave), at Fixed8
// precision.
void render_window(Fixed16 col_du, Fixed16 col_dv, Fixed16 row_du, Fixed16 row_dv);
