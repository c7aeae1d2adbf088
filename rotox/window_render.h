// The two-window renderer and its animation state: a wave-distorted window at (163, 80) and a
// plain one at (23, 40), 110 × 110 pixels each, rotated and zoomed from the texture into
// work_page, and the advance of the state once per retrace tick.
#pragma once

#include "rotox/fixed_math.h"

// The animation state. The origins are advanced by the timer interrupt (advance_animation
// through the tick hook) while the main flow draws, so they and the angle are volatile and each
// is read and written whole. The step fields, the zoom and the column count belong to the main
// flow alone and are formed anew in every frame.
extern volatile Fixed16 wavy_u;  // texture column at the wavy window's first pixel
extern volatile Fixed16 wavy_v;  // texture row there
extern Fixed16 wavy_cos_step;    // 2 · cos(angle) × the wavy zoom
extern Fixed16 wavy_sin_step;    // sin(angle) × the wavy zoom
extern volatile Fixed16 plain_u;
extern volatile Fixed16 plain_v;
extern Fixed16 plain_cos_step;  // −cos(angle) × the plain zoom
extern Fixed16 plain_sin_step;  // sin(angle) × the plain zoom
extern Fixed16 window_zoom;     // scratch: the zoom of the window whose steps are being formed
extern uint16_t columns_left;   // columns of the current window not yet finished
extern volatile Angle angle;    // used modulo 1024: a full turn every 1024 ticks

// The per-row v steps of the wavy window, Fixed8, rebuilt every frame.
typedef int16_t RowStepTable[110];
extern RowStepTable row_step_table;

void advance_animation();
void render_frame();
void draw_wavy_window();
void draw_plain_window();
