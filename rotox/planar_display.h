// The planar display driver: the 320 × 240 256-colour mode with its video memory addressed as
// four planes and two display pages, the way in and back out to the text mode, and a few drawing
// operations on the draw page.
//
// Page layout: pixel (x, y) of the page that starts at byte P lies in plane x & 3, at byte
// P + 80 × y + (x >> 2) of the 64 KiB window at A000h; offsets are 16 bits and wrap.
#pragma once

#include "pc/pc.h"

// The 16-bit offset at which a page of 19,200 bytes per plane starts in the window.
typedef uint16_t DisplayPage;

inline constexpr DisplayPage kPageBytes = 19200;  // 240 rows of 80 bytes in each plane

// The mode's register values, one entry per register index.
extern const uint8_t sequencer_table[5];
extern const uint8_t crtc_table[25];
extern const uint8_t graphics_table[9];
extern const uint8_t attribute_table[5];  // indices 10h to 14h
extern const uint8_t misc_output;         // written at port 3C2h

// Driver variables.
extern uint8_t fill_colour;    // what the clears and fill_rect store; 0
extern DisplayPage draw_page;  // the page the drawing operations address; 0
extern uint16_t clip_x_min;    // put_pixel draws columns clip_x_min .. clip_x_max - 1
extern uint16_t clip_y_min;    // and rows clip_y_min .. clip_y_max - 1
extern uint16_t clip_x_max;
extern uint16_t clip_y_max;

void set_planar_mode();
void restore_text_mode();
void set_draw_page(DisplayPage page);
void show_page(DisplayPage page);
void clear_draw_page();
void clear_video_memory();
void fill_rect(uint16_t width, uint16_t height, uint16_t x, uint16_t y);
void put_pixel(uint8_t colour, uint16_t x, uint16_t y);
uint16_t get_pixel(uint16_t x, uint16_t y);
