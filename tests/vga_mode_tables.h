// A VGA mode as the values of its registers, and the 320 x 240 planar mode's values written from
// the VGA's rules: each register formed from what the mode is (its timing in characters and
// lines, its memory layout, its colours) by the register's own encoding, the bits of the 9- and
// 10-bit line numbers spread over the Overflow and Maximum Scan Line registers as the CRT
// controller takes them. The tests that check a mode set or program one share these; the program
// keeps its own table.
#pragma once

#include <array>
#include <cstdint>

namespace vpc_test {

struct ModeTables {
    const char* name;
    uint8_t misc;                       // Miscellaneous Output
    std::array<uint8_t, 5> sequencer;   // indices 00h-04h
    std::array<uint8_t, 25> crtc;       // 00h-18h; 11h bit 7 write-protects 00h-07h
    std::array<uint8_t, 9> graphics;    // 00h-08h
    std::array<uint8_t, 21> attribute;  // 00h-14h
};

namespace vga_rules {

// Bit `from` of `value` moved to bit `to`.
constexpr uint8_t bit(int value, int from, int to) {
    return static_cast<uint8_t>(((value >> from) & 1) << to);
}

// A display's timing as the CRT controller counts it: character clocks along a line, scan lines
// down the frame. Every interval starts at the count given and ends at the first count after it
// whose low bits (6 for the horizontal blanking, 5 for the horizontal retrace, 8 for the vertical
// blanking, 4 for the vertical retrace) match the end's.
struct CrtcTiming {
    int chars_per_line, display_chars;
    int hblank_start, hblank_end;
    int hretrace_start, hretrace_end;
    int lines, display_lines;
    int vblank_start, vblank_end;
    int vretrace_start, vretrace_end;
    int scan_lines_per_row;  // each row of memory shown on this many lines
    int line_compare;        // the line at which the display restarts from address 0
    int row_bytes;           // bytes of memory per row, in byte mode
    uint16_t start_address;
    uint16_t cursor_location;
};

// Vertical Retrace End bit 5: no vertical retrace interrupt. Its bit 7, which would protect
// indices 00h-07h, is left clear.
inline constexpr uint8_t kNoRetraceInterrupt = 0x20;
// End Horizontal Blanking bit 7: set on a VGA (compatible read of the retrace registers).
inline constexpr uint8_t kCompatibleRead = 0x80;
// CRTC Mode Control: sync enabled, byte addressing, address wrap at 64 KiB, no CGA or Hercules
// substitution of address bits 13 and 14.
inline constexpr uint8_t kByteModeControl = 0x80 | 0x40 | 0x20 | 0x02 | 0x01;

constexpr std::array<uint8_t, 25> crtc_registers(const CrtcTiming& t) {
    const int total = t.lines - 2;  // Vertical Total counts two lines less
    const int display_end = t.display_lines - 1;
    const int vrs = t.vretrace_start, vbs = t.vblank_start, lc = t.line_compare;
    return {
        static_cast<uint8_t>(t.chars_per_line - 5),  // 00h Horizontal Total: five less
        static_cast<uint8_t>(t.display_chars - 1),   // 01h Horizontal Display End
        static_cast<uint8_t>(t.hblank_start),        // 02h Start Horizontal Blanking
        static_cast<uint8_t>(kCompatibleRead | (t.hblank_end & 0x1F)),  // 03h, end bits 0-4
        static_cast<uint8_t>(t.hretrace_start),                         // 04h
        static_cast<uint8_t>(bit(t.hblank_end, 5, 7) | (t.hretrace_end & 0x1F)),  // 05h
        static_cast<uint8_t>(total),                                              // 06h
        static_cast<uint8_t>(bit(total, 8, 0) | bit(display_end, 8, 1) | bit(vrs, 8, 2) |
                             bit(vbs, 8, 3) | bit(lc, 8, 4) | bit(total, 9, 5) |
                             bit(display_end, 9, 6) | bit(vrs, 9, 7)),  // 07h Overflow
        0x00,                                                           // 08h Preset Row Scan
        static_cast<uint8_t>(bit(lc, 9, 6) | bit(vbs, 9, 5) |
                             (t.scan_lines_per_row - 1)),  // 09h Maximum Scan Line
        0x00,                                              // 0Ah Cursor Start
        0x00,                                              // 0Bh Cursor End
        static_cast<uint8_t>(t.start_address >> 8),        // 0Ch
        static_cast<uint8_t>(t.start_address),             // 0Dh
        static_cast<uint8_t>(t.cursor_location >> 8),      // 0Eh
        static_cast<uint8_t>(t.cursor_location),           // 0Fh
        static_cast<uint8_t>(vrs),                         // 10h Vertical Retrace Start
        static_cast<uint8_t>(kNoRetraceInterrupt | (t.vretrace_end & 0x0F)),  // 11h
        static_cast<uint8_t>(display_end),                                    // 12h
        static_cast<uint8_t>(t.row_bytes / 2),  // 13h Offset: in words of the byte mode's rows
        0x00,                                   // 14h Underline Location: no doubleword mode
        static_cast<uint8_t>(vbs),              // 15h Start Vertical Blanking
        static_cast<uint8_t>(t.vblank_end),     // 16h End Vertical Blanking, bits 0-7
        kByteModeControl,                       // 17h
        static_cast<uint8_t>(lc),               // 18h Line Compare
    };
}

// The planar mode's timing: 640 x 480 at 25.175 MHz, 8 dots a character clock (800 dots, 100
// character clocks a line; 527 lines), each row of 80 bytes shown on two lines, the line compare
// beyond the frame.
inline constexpr CrtcTiming kPlanarTiming{
    .chars_per_line = 100,
    .display_chars = 80,
    .hblank_start = 80,
    .hblank_end = 98,
    .hretrace_start = 84,
    .hretrace_end = 96,
    .lines = 527,
    .display_lines = 480,
    .vblank_start = 487,
    .vblank_end = 518,
    .vretrace_start = 490,
    .vretrace_end = 492,
    .scan_lines_per_row = 2,
    .line_compare = 1023,
    .row_bytes = 80,
    .start_address = 0,
    .cursor_location = 0x03C0,
};

// Miscellaneous Output: CRTC and Input Status 1 at the colour addresses, memory enabled, the
// 25.175 MHz clock (bits 3-2 clear), the high odd/even page, negative horizontal and vertical
// sync (the monitor's 480-line mode).
inline constexpr uint8_t kPlanarMisc = 0x01 | 0x02 | 0x20 | 0x40 | 0x80;

// Sequencer: out of reset (bits 0 and 1), 8-dot characters with the screen on, all four planes
// written, character map 0, and the memory mode of separate planes: more than 64 KiB (bit 1),
// sequential addressing (odd/even off, bit 2), chain-4 off (bit 3 clear).
inline constexpr std::array<uint8_t, 5> kPlanarSequencer{0x01 | 0x02, 0x01, 0x0F, 0x00,
                                                         0x02 | 0x04};

// Graphics controller: no set/reset, no colour compare, data unrotated and unchanged, plane 0
// read, write and read mode 0 with the 256-colour shift (mode bit 6), graphics (bit 0) in the
// window A0000h-AFFFFh (memory map 01b, bits 3-2), every plane in the colour compare, every bit
// from the processor.
inline constexpr std::array<uint8_t, 9> kPlanarGraphics{0x00, 0x00,        0x00, 0x00, 0x00,
                                                        0x40, 0x01 | 0x04, 0x0F, 0xFF};

// Attribute controller: the sixteen palette registers each naming its own index, then Mode
// Control with graphics (bit 0) and 8-bit colour (bit 6), border 0, all four colour planes
// enabled, no panning, colour select 0.
constexpr std::array<uint8_t, 21> planar_attributes() {
    std::array<uint8_t, 21> registers{};
    for (int i = 0; i < 16; ++i) registers[i] = static_cast<uint8_t>(i);
    registers[0x10] = 0x01 | 0x40;
    registers[0x11] = 0x00;
    registers[0x12] = 0x0F;
    registers[0x13] = 0x00;
    registers[0x14] = 0x00;
    return registers;
}

}  // namespace vga_rules

// The 320 x 240 planar mode: 480 lines of 800 dots, each memory row shown twice, unchained.
inline constexpr ModeTables kPlanar{"planar 320x240",
                                    vga_rules::kPlanarMisc,
                                    vga_rules::kPlanarSequencer,
                                    vga_rules::crtc_registers(vga_rules::kPlanarTiming),
                                    vga_rules::kPlanarGraphics,
                                    vga_rules::planar_attributes()};

}  // namespace vpc_test
