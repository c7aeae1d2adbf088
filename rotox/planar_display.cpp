// The planar display driver.
#include "rotox/planar_display.h"

// VGA ports (colour addresses: Miscellaneous Output bit 0 is set).
static const uint16_t kAttributePort = 0x3C0;   // index and value to one port, by a flip-flop
static const uint16_t kMiscOutputPort = 0x3C2;  // write side
static const uint16_t kSequencerPort = 0x3C4;   // index; data at 3C5h
static const uint16_t kGraphicsPort = 0x3CE;    // index; data at 3CFh
static const uint16_t kCrtcPort = 0x3D4;        // index; data at 3D5h
static const uint16_t kInputStatus1 = 0x3DA;

static const uint8_t kVerticalRetrace = 0x08;  // Input Status 1 bit 3
static const uint8_t kDisplayDisabled = 0x01;  // Input Status 1 bit 0: horizontal or vertical blank

// Sequencer: reset off, 8-dot clock with the screen off, all planes, character map 0, and memory
// mode 06h (more than 64 KiB, odd/even off, chain-4 off: the planes are addressed separately).
const uint8_t sequencer_table[5] = {0x03, 0x21, 0x0F, 0x00, 0x06};

// CRT controller: 800 dots a line of which 640 shown, 525 lines of which 480 shown, each row of
// memory on two lines; vertical blanking from line 487, retrace 490 to 492; 80 bytes a row in
// byte mode; line compare beyond the frame. Index 11h has bit 7 clear, which lifts the write
// protection of indices 00h to 07h.
const uint8_t crtc_table[25] = {
    0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0D, 0x3E,  // 00h-07h
    0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x03, 0xC0,  // 08h-0Fh
    0xEA, 0x2C, 0xDF, 0x28, 0x00, 0xE7, 0x06, 0xE3,  // 10h-17h
    0xFF,                                            // 18h
};

// Graphics controller: processor data unchanged, write and read mode 0, 256-colour shift mode,
// graphics at A0000h-AFFFFh, all bits from the processor.
const uint8_t graphics_table[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF};

// Attribute controller 10h-14h: graphics with 8-bit colour, border 0, all planes enabled, no
// panning, colour select 0.
const uint8_t attribute_table[5] = {0x41, 0x00, 0x0F, 0x00, 0x00};

// Colour addresses, memory enabled, the 25.175 MHz clock, negative sync for 480 lines.
const uint8_t misc_output = 0xE3;

uint8_t fill_colour = 0;
DisplayPage draw_page = 0;
uint16_t clip_x_min = 1;
uint16_t clip_y_min = 1;
uint16_t clip_x_max = 319;
uint16_t clip_y_max = 239;

// One indexed register write as a single 16-bit OUT: the index in the low byte goes to the index
// port, the value in the high byte to the data port after it, so no interrupt can fall between.
static void write_indexed(uint16_t port, uint8_t index, uint8_t value) {
    out16(port, static_cast<uint16_t>(value << 8 | index));
}

static void set_map_mask(uint8_t planes) {
    write_indexed(kSequencerPort, 0x02, planes);
}

static void wait_for_retrace() {
    while ((in8(kInputStatus1) & kVerticalRetrace) == 0) {
    }
}

// Clocking Mode bit 5 (screen off): the sequencer stops fetching for the display.
static void blank_screen() {
    out8(kSequencerPort, 0x01);
    uint8_t clocking_mode = in8(kSequencerPort + 1);
    out8(kSequencerPort + 1, static_cast<uint8_t>(clocking_mode | 0x20));
}

// Stores fill_colour into `words` 16-bit words from `offset` on, in ascending order.
static void fill_words(uint16_t offset, uint16_t words) {
    uint16_t pair = static_cast<uint16_t>(fill_colour << 8 | fill_colour);
    for (uint16_t i = 0; i < words; ++i) {
        video_write16(offset, pair);
        offset = static_cast<uint16_t>(offset + 2);
    }
}

void set_planar_mode() {
    // Reading Input Status 1 here also leaves the attribute flip-flop expecting an index; no
    // other read of it may come before the last attribute write below.
    wait_for_retrace();
    blank_screen();
    // Attribute registers 14h down to 10h, index with bit 5 (palette address source) set.
    for (uint8_t index = 0x14; index >= 0x10; --index) {
        out8(kAttributePort, static_cast<uint8_t>(index | 0x20));
        out8(kAttributePort, attribute_table[index - 0x10]);
    }
    // The sixteen palette registers 0Fh down to 00h, each to its own number, bit 5 clear.
    for (int index = 0x0F; index >= 0; --index) {
        out8(kAttributePort, static_cast<uint8_t>(index));
        out8(kAttributePort, static_cast<uint8_t>(index));
    }
    // An index alone (10h with bit 5 set) gives the palette back to the display.
    out8(kAttributePort, 0x30);

    write_indexed(kSequencerPort, 0x04, 0x06);  // Memory Mode
    write_indexed(kSequencerPort, 0x00, 0x01);  // synchronous reset while the clock changes
    out8(kMiscOutputPort, misc_output);
    // Index 1 keeps the screen blank; index 0, written last, ends the reset.
    for (int index = 4; index >= 0; --index)
        write_indexed(kSequencerPort, static_cast<uint8_t>(index), sequencer_table[index]);
    // Descending, so index 11h lifts the protection of 00h-07h before they are written.
    for (int index = 0x18; index >= 0; --index)
        write_indexed(kCrtcPort, static_cast<uint8_t>(index), crtc_table[index]);
    for (int index = 8; index >= 0; --index)
        write_indexed(kGraphicsPort, static_cast<uint8_t>(index), graphics_table[index]);

    // All four planes: the 65,536 bytes of the window set all 256 KiB, both pages and the rest.
    set_map_mask(0x0F);
    fill_words(0, 32768);
    write_indexed(kSequencerPort, 0x01, 0x01);  // Clocking Mode: screen on, 8-dot clock
}

void restore_text_mode() {
    blank_screen();
    wait_for_retrace();
    // The program never sets a mode through the BIOS, so its mode byte in the data area still
    // names the mode that was active at the start.
    bios_set_video_mode(peek8(0x0040, 0x0049));
}

void set_draw_page(DisplayPage page) {
    draw_page = page;
}

void show_page(DisplayPage page) {
    // Wait for the shown part of a scan line, away from the blanking intervals.
    while (in8(kInputStatus1) & kDisplayDisabled) {
    }
    // The CRTC takes the start address up at the next vertical retrace, both halves together.
    write_indexed(kCrtcPort, 0x0D, static_cast<uint8_t>(page));       // Start Address Low
    write_indexed(kCrtcPort, 0x0C, static_cast<uint8_t>(page >> 8));  // Start Address High
}

void clear_draw_page() {
    set_map_mask(0x0F);
    fill_words(draw_page, kPageBytes / 2);
}

void clear_video_memory() {
    set_map_mask(0x0F);
    fill_words(0, 32768);
}

void fill_rect(uint16_t width, uint16_t height, uint16_t x, uint16_t y) {
    uint16_t offset = static_cast<uint16_t>(y * 80 + x + draw_page);
    set_map_mask(0x0F);
    for (uint16_t row = 0; row < height; ++row) {
        for (uint16_t i = 0; i < width; ++i) {
            video_write8(offset, fill_colour);
            offset = static_cast<uint16_t>(offset + 1);
        }
        offset = static_cast<uint16_t>(offset + 80 - width);
    }
}

void put_pixel(uint8_t colour, uint16_t x, uint16_t y) {
    // Unsigned compares: a negative coordinate arrives as a large one and is rejected.
    if (!(clip_y_min <= y && y < clip_y_max && clip_x_min <= x && x < clip_x_max)) return;
    set_map_mask(static_cast<uint8_t>(1 << (x & 3)));
    video_write8(static_cast<uint16_t>(y * 80 + (x >> 2) + draw_page), colour);
}

uint16_t get_pixel(uint16_t x, uint16_t y) {
    write_indexed(kGraphicsPort, 0x04, static_cast<uint8_t>(x & 3));  // Read Map Select
    return video_read8(static_cast<uint16_t>(y * 80 + (x >> 2) + draw_page));
}
