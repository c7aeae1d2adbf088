// The retrace-synchronised timer: channel 0 of the interval timer measures one frame of the
// display mode in force and is then re-armed at every tick from the vertical retrace, so that
// interrupt 8 arrives once per frame at the beginning of the retrace and never drifts from it.
#pragma once

#include "pc/pc.h"

// 127/128 of one measured frame in timer input clocks (0 until the calibration; written to the
// counter, 0 stands for 65,536).
extern volatile uint16_t tick_period;
// Vector 8 as it was when the timer was installed: segment in the high word, offset in the low.
extern uint32_t saved_timer_vector;

// Takes over interrupt 8, measures a frame and starts the tick. Called with interrupts enabled
// and the display mode set; returns at the beginning of a vertical retrace.
void install_retrace_timer();
// Gives interrupt 8 back and sets channel 0 to mode 2 with the count 65,536.
void remove_retrace_timer();
// The interrupt 8 handler; entered by the hardware only.
void retrace_tick_handler();
// Called once per tick with interrupts enabled; supplied by the program flow.
void tick_hook();
// Returns just after a vertical retrace has begun.
void wait_retrace_start();
// The scan line being displayed, estimated from the count: -26 right after a tick, up to 479.
// Only while the timer is running.
int16_t raster_line();
// Waits until the count has fallen to the point of `line` (-26 .. 479) in the tick period.
// Only while the timer is running.
void wait_raster_line(int16_t line);
