// The video BIOS of the VGA: the int 10h service that an IBM VGA (or a compatible card's option
// ROM at C000h) provides, for the two modes the machine's programs use, 80 x 25 colour text
// (mode 03h) and 320 x 200 with 256 colours (mode 13h).
//
// Like the real BIOS it programs the VGA only through its I/O ports and the memory window at
// A0000h-BFFFFh, so it works with any model of the chip behind those ports. A mode set writes the
// mode's register table (Miscellaneous Output, sequencer, CRT controller, graphics controller,
// attribute controller), clears video memory unless bit 7 of AL asks to keep it, loads the 8 x 16
// character generator into plane 2 for the text mode, loads the mode's default DAC palette and
// fills in the BIOS data area's video fields. Its time is charged as the cost model's
// `bios_mode_set`.
//
// Also provided, for the host's DOS prompt and for programs that write text through the BIOS:
// cursor shape, position and page (AH = 01h, 02h, 03h, 05h), scrolling (06h, 07h), reading and
// writing characters (08h, 09h, 0Ah), teletype output (0Eh), the current mode (0Fh), single DAC
// and attribute registers (10h), the EGA information (12h, BL = 10h) and the display
// combination (1Ah).
//
// Not modelled: the other BIOS modes (a request for one leaves the machine as it was), light pen,
// pixel read and write (0Ch, 0Dh), the character generator functions (11h), the state save and
// restore functions, and the text-mode scan line selection (12h, BL = 30h).
#pragma once

#include <cstdint>

#include "vpc/machine.h"

namespace vpc {

class BiosVideo {
  public:
    // The service's entry point, in the VGA's option ROM segment.
    static constexpr uint32_t kVideoService = 0xC0000130;
    // Where the ROM keeps its character generators (vectors 43h and 1Fh name the 8 x 8 one).
    static constexpr uint32_t kFont8x16Address = 0xC0004000;
    static constexpr uint32_t kFont8x8Address = 0xC0005000;

    // The BIOS data area's video fields, as linear addresses (segment 0040h).
    static constexpr uint32_t kVideoMode = 0x449;           // byte: current mode
    static constexpr uint32_t kColumns = 0x44A;             // word: character columns
    static constexpr uint32_t kPageSize = 0x44C;            // word: bytes of one display page
    static constexpr uint32_t kPageStart = 0x44E;           // word: offset of the active page
    static constexpr uint32_t kCursorPositions = 0x450;     // 8 words, row << 8 | column
    static constexpr uint32_t kCursorShape = 0x460;         // word, start line << 8 | end line
    static constexpr uint32_t kActivePage = 0x462;          // byte
    static constexpr uint32_t kCrtcBase = 0x463;            // word: 3D4h (colour) or 3B4h
    static constexpr uint32_t kModeControl = 0x465;         // byte: the CGA mode register's value
    static constexpr uint32_t kCgaPalette = 0x466;          // byte: the CGA colour register's value
    static constexpr uint32_t kRowsMinusOne = 0x484;        // byte
    static constexpr uint32_t kCharHeight = 0x485;          // word: scan lines per character
    static constexpr uint32_t kVideoControl = 0x487;        // byte: bit 7 = memory kept at the
                                                            // last mode set; bits 6-5 = 256 KiB
    static constexpr uint32_t kSwitches = 0x488;            // byte: the EGA feature switches
    static constexpr uint32_t kVgaFlags = 0x489;            // byte: bit 4 = 400-line text,
                                                            // bit 3 = no default palette load,
                                                            // bit 0 = VGA active
    static constexpr uint32_t kDisplayCombination = 0x48A;  // byte: index of the combination

    explicit BiosVideo(Machine& machine);
    BiosVideo(const BiosVideo&) = delete;
    BiosVideo& operator=(const BiosVideo&) = delete;

    // What the option ROM's initialisation leaves: the service registered and in vector 10h,
    // the character generators in the ROM and vectors 43h (8 x 16, for the text mode) and 1Fh
    // (the upper half of the 8 x 8 set), the VGA fields of the BIOS data area. It sets no mode.
    void install();

    // int 10h.
    void service(Regs& regs);

  private:
    struct Mode;
    static const Mode* find_mode(uint8_t number);

    void set_mode(Regs& regs);
    void set_cursor_shape(uint8_t start, uint8_t end);
    void set_cursor_position(uint8_t page, uint8_t row, uint8_t column);
    void select_page(uint8_t page);
    void scroll(bool up, uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                uint8_t bottom, uint8_t right);
    void write_characters(uint8_t page, uint8_t character, uint8_t attribute, uint16_t count,
                          bool with_attribute);
    void teletype(uint8_t character, uint8_t colour);
    void palette_service(Regs& regs);

    // The current mode's layout, from the BIOS data area.
    bool text_mode() const;
    int columns() const;
    int rows() const;
    uint16_t cursor(uint8_t page) const;
    // A text cell (character | attribute << 8) of a page.
    uint16_t read_cell(uint8_t page, int row, int column) const;
    void write_cell(uint8_t page, int row, int column, uint16_t cell);
    // A character cell of the 256-colour mode: 8 x 8 pixels.
    void draw_glyph(int row, int column, uint8_t character, uint8_t colour);
    void fill_cell_graphics(int row, int column, uint8_t colour);
    void copy_row_graphics(int from_row, int to_row, int left, int right);

    // One register of an index/data pair, written as one 16-bit cycle.
    void sequencer_write(uint8_t index, uint8_t value);
    void crtc_write(uint8_t index, uint8_t value);
    void graphics_write(uint8_t index, uint8_t value);

    Machine& machine_;
};

}  // namespace vpc
