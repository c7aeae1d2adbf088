// The VGA's CRT controller (3D4h index, 3D5h data; 3B4h and 3B5h with the mono addresses): the
// horizontal and vertical timing in character clocks and scan lines, the character rows, the
// start address, the cursor, and how its address counter walks the video memory. The vertical
// line numbers have 10 bits: the ninth and tenth lie in Overflow and Maximum Scan Line.
#pragma once

#include <cstdint>

#include "vpc/vga_register_file.h"

namespace vpc {

class VgaCrtc : public IndexedRegisterFile<25, 0x1F> {
  public:
    // Register indices.
    static constexpr uint8_t kHorizontalTotal = 0x00;
    static constexpr uint8_t kEndHorizontalDisplay = 0x01;
    static constexpr uint8_t kStartHorizontalBlanking = 0x02;
    static constexpr uint8_t kEndHorizontalBlanking = 0x03;
    static constexpr uint8_t kStartHorizontalRetrace = 0x04;
    static constexpr uint8_t kEndHorizontalRetrace = 0x05;
    static constexpr uint8_t kVerticalTotal = 0x06;
    static constexpr uint8_t kOverflow = 0x07;
    static constexpr uint8_t kPresetRowScan = 0x08;
    static constexpr uint8_t kMaximumScanLine = 0x09;
    static constexpr uint8_t kCursorStart = 0x0A;
    static constexpr uint8_t kCursorEnd = 0x0B;
    static constexpr uint8_t kStartAddressHigh = 0x0C;
    static constexpr uint8_t kStartAddressLow = 0x0D;
    static constexpr uint8_t kCursorLocationHigh = 0x0E;
    static constexpr uint8_t kCursorLocationLow = 0x0F;
    static constexpr uint8_t kVerticalRetraceStart = 0x10;
    static constexpr uint8_t kVerticalRetraceEnd = 0x11;
    static constexpr uint8_t kVerticalDisplayEnd = 0x12;
    static constexpr uint8_t kOffset = 0x13;
    static constexpr uint8_t kUnderlineLocation = 0x14;
    static constexpr uint8_t kStartVerticalBlanking = 0x15;
    static constexpr uint8_t kEndVerticalBlanking = 0x16;
    static constexpr uint8_t kModeControl = 0x17;
    static constexpr uint8_t kLineCompare = 0x18;

    // End Horizontal Blanking bits 4-0 and End Horizontal Retrace bit 7: the blanking's end.
    static constexpr uint8_t kEndHorizontalBlankingLow = 0x1F;
    static constexpr uint8_t kEndHorizontalBlanking5 = 0x80;  // in End Horizontal Retrace
    // Overflow: bit 8 of the vertical values (bits 0-4), bit 9 of three of them (bits 5-7).
    static constexpr uint8_t kVerticalTotal8 = 0x01;
    static constexpr uint8_t kVerticalDisplayEnd8 = 0x02;
    static constexpr uint8_t kVerticalRetraceStart8 = 0x04;
    static constexpr uint8_t kStartVerticalBlanking8 = 0x08;
    static constexpr uint8_t kLineCompare8 = 0x10;
    static constexpr uint8_t kVerticalTotal9 = 0x20;
    static constexpr uint8_t kVerticalDisplayEnd9 = 0x40;
    static constexpr uint8_t kVerticalRetraceStart9 = 0x80;
    // Maximum Scan Line.
    static constexpr uint8_t kScanLines = 0x1F;  // the scan lines of a character row, less one
    static constexpr uint8_t kStartVerticalBlanking9 = 0x20;
    static constexpr uint8_t kLineCompare9 = 0x40;
    static constexpr uint8_t kScanDoubling = 0x80;  // SD: each scan line shown twice
    // Preset Row Scan bits 4-0, Cursor Start and Cursor End bits 4-0: scan lines in a row.
    static constexpr uint8_t kRowScan = 0x1F;
    static constexpr uint8_t kCursorDisable = 0x20;  // in Cursor Start
    // Vertical Retrace End.
    static constexpr uint8_t kVerticalRetraceEndLow = 0x0F;  // its line's four low bits
    static constexpr uint8_t kProtect = 0x80;  // 00h-07h not written, Overflow's bit 4 aside
    // Underline Location.
    static constexpr uint8_t kDoubleWordAddressing = 0x40;  // DW
    // Mode Control.
    static constexpr uint8_t kAddressWrap = 0x20;  // AW: word mode wraps bit 15, not 13
    static constexpr uint8_t kByteMode = 0x40;     // Word/Byte: byte mode, not word mode

    // A data port write; with Protect set, 00h-07h take only Overflow's Line Compare bit 8.
    // False when the index selects no register.
    bool write(uint8_t value) {
        if (index_ >= kCount) return false;
        if ((registers_[kVerticalRetraceEnd] & kProtect) && index_ <= kOverflow) {
            if (index_ == kOverflow)
                at(kOverflow) = (registers_[kOverflow] & ~kLineCompare8) | (value & kLineCompare8);
            return true;
        }
        at(index_) = value;
        return true;
    }

    // The horizontal values, in character clocks.
    int horizontal_total() const { return registers_[kHorizontalTotal]; }
    int end_horizontal_display() const { return registers_[kEndHorizontalDisplay]; }
    int start_horizontal_blanking() const { return registers_[kStartHorizontalBlanking]; }
    int end_horizontal_blanking() const {
        return (registers_[kEndHorizontalBlanking] & kEndHorizontalBlankingLow) |
               ((registers_[kEndHorizontalRetrace] & kEndHorizontalBlanking5) >> 2);
    }
    // The vertical values, in scan lines.
    int vertical_total() const {
        return vertical(kVerticalTotal, kVerticalTotal8, kOverflow, kVerticalTotal9);
    }
    int vertical_display_end() const {
        return vertical(kVerticalDisplayEnd, kVerticalDisplayEnd8, kOverflow, kVerticalDisplayEnd9);
    }
    int vertical_retrace_start() const {
        return vertical(kVerticalRetraceStart, kVerticalRetraceStart8, kOverflow,
                        kVerticalRetraceStart9);
    }
    int vertical_retrace_end() const {
        return registers_[kVerticalRetraceEnd] & kVerticalRetraceEndLow;
    }
    int start_vertical_blanking() const {
        return vertical(kStartVerticalBlanking, kStartVerticalBlanking8, kMaximumScanLine,
                        kStartVerticalBlanking9);
    }
    int end_vertical_blanking() const { return registers_[kEndVerticalBlanking]; }
    int line_compare() const {
        return vertical(kLineCompare, kLineCompare8, kMaximumScanLine, kLineCompare9);
    }

    // The character rows.
    int character_height() const { return (registers_[kMaximumScanLine] & kScanLines) + 1; }
    // The scan lines that show one line of a character row: 2 with Scan Doubling, else 1.
    int scan_repeat() const { return (registers_[kMaximumScanLine] & kScanDoubling) ? 2 : 1; }
    // The scan lines a character row takes on the display.
    int lines_per_row() const { return character_height() * scan_repeat(); }
    int preset_row_scan() const { return registers_[kPresetRowScan] & kRowScan; }
    // The address counter's step from one character row to the next, in its own units.
    int offset() const { return registers_[kOffset]; }
    uint16_t start_address() const { return pair(kStartAddressHigh, kStartAddressLow); }

    // The cursor.
    int cursor_start() const { return registers_[kCursorStart] & kRowScan; }
    int cursor_end() const { return registers_[kCursorEnd] & kRowScan; }
    bool cursor_disabled() const { return (registers_[kCursorStart] & kCursorDisable) != 0; }
    uint16_t cursor_location() const { return pair(kCursorLocationHigh, kCursorLocationLow); }

    // How the address counter reaches the memory: doublewords, bytes or words (wrapping bit 15
    // or bit 13 round into bit 0).
    bool double_word_mode() const {
        return (registers_[kUnderlineLocation] & kDoubleWordAddressing) != 0;
    }
    bool byte_mode() const { return (registers_[kModeControl] & kByteMode) != 0; }
    int word_mode_wrap_bit() const { return (registers_[kModeControl] & kAddressWrap) ? 15 : 13; }

  private:
    // A vertical value: its register's eight bits, bit 8 from Overflow's `bit8` and bit 9 from
    // register `high`'s `bit9`.
    int vertical(uint8_t index, uint8_t bit8, uint8_t high, uint8_t bit9) const {
        return registers_[index] | ((registers_[kOverflow] & bit8) ? 0x100 : 0) |
               ((registers_[high] & bit9) ? 0x200 : 0);
    }
    uint16_t pair(uint8_t high, uint8_t low) const {
        return static_cast<uint16_t>((registers_[high] << 8) | registers_[low]);
    }
};

}  // namespace vpc
