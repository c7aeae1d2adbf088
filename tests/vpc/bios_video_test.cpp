#include "vpc/bios_video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "standard_modes.h"
#include "vpc/vga.h"
#include "vpc/vga_font.h"

namespace vpc {
namespace {

class BiosVideoTest : public ::testing::Test {
  protected:
    BiosVideoTest() {
        vga.connect_bus();
        video.install();
    }

    Regs int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        Regs regs;
        regs.ax = ax;
        regs.bx = bx;
        regs.cx = cx;
        regs.dx = dx;
        m.software_interrupt(0x10, regs);
        return regs;
    }
    void set_mode(uint8_t mode) { int10(mode); }
    void print(const std::string& text) {
        for (char c : text) int10(static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(c)), 0x0007);
    }
    // The character and attribute of a cell of text page 0.
    uint8_t character(int row, int column) { return m.peek(0xB8000 + (row * 80 + column) * 2); }
    uint8_t attribute(int row, int column) { return m.peek(0xB8000 + (row * 80 + column) * 2 + 1); }
    std::string text_row(int row) {
        std::string text;
        for (int column = 0; column < 80; ++column)
            text += static_cast<char>(character(row, column));
        return text;
    }

    Machine m;
    Vga vga{m};
    BiosVideo video{m};
};

// A mode set's register table and the picture the scanout makes of it.
struct ModeSet {
    uint8_t mode;
    const vpc_test::ModeTables& registers;
    int width, height;
};

const ModeSet& mode_set(uint8_t mode) {
    static const ModeSet text{0x03, vpc_test::kMode03, 720, 400};
    static const ModeSet graphics{0x13, vpc_test::kMode13, 320, 200};
    return mode == 0x03 ? text : graphics;
}

void expect_registers(const Vga& vga, const ModeSet& set) {
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << int{set.mode});
    vpc_test::expect_mode_registers(vga, set.registers);
    // The palette given back to the display, the flip-flop left at "value" after the index.
    EXPECT_TRUE(vga.attribute_index() & 0x20);
    EXPECT_EQ(vga.pel_mask(), 0xFF);
    EXPECT_EQ(vga.geometry().width, set.width);
    EXPECT_EQ(vga.geometry().height, set.height);
}

// Each mode set leaves its table in the chip whatever came before: the text mode's table
// write-protects CRTC 00h-07h, so the next set must lift the protection first.
TEST_F(BiosVideoTest, ModeSetsLeaveTheirRegisterTables) {
    for (uint8_t mode : {0x03, 0x13, 0x03, 0x13, 0x13, 0x03}) {
        set_mode(mode);
        expect_registers(vga, mode_set(mode));
    }
}

// Both modes run at the VGA's 70 Hz: 449 lines of 900 dots at 28.322 MHz (text), of 800 dots
// at 25.175 MHz (mode 13h).
TEST_F(BiosVideoTest, ModeSetsGiveTheSeventyHertzTimings) {
    struct Case {
        uint8_t mode;
        double dot_hz;
        int dots_per_line;
    };
    for (Case c : {Case{0x03, 28.322e6, 900}, Case{0x13, 25.175e6, 800}}) {
        set_mode(c.mode);
        double want_ps = 449.0 * c.dots_per_line / c.dot_hz * 1e12;
        EXPECT_NEAR(static_cast<double>(vga.geometry().frame_period_ps()), want_ps, 1e3)
            << std::hex << int{c.mode};
    }
}

TEST_F(BiosVideoTest, ModeSetFillsTheBiosDataArea) {
    struct Field {
        uint32_t address;
        int bytes;
        uint16_t text, graphics;
    };
    const Field fields[] = {
        {0x449, 1, 0x03, 0x13},      // mode
        {0x44A, 2, 80, 40},          // columns
        {0x44C, 2, 0x1000, 0x2000},  // page size
        {0x44E, 2, 0, 0},            // page start
        {0x462, 1, 0, 0},            // active page
        {0x463, 2, 0x3D4, 0x3D4},    // CRTC base
        {0x465, 1, 0x29, 0x09},      // mode control
        {0x484, 1, 24, 24},          // rows - 1
        {0x485, 2, 16, 8},           // character height
        {0x487, 1, 0x60, 0x60},      // memory cleared, 256 KiB
        {0x489, 1, 0x11, 0x11},      // VGA active, 400-line text
    };
    for (uint8_t mode : {0x13, 0x03}) {
        // Leftovers of an earlier mode, which the set must overwrite.
        for (uint32_t page = 0; page < 8; ++page) m.poke16(0x450 + 2 * page, 0x0B0C);
        m.poke(0x462, 3);
        set_mode(mode);
        for (const Field& f : fields) {
            uint16_t got = f.bytes == 1 ? m.peek(f.address) : m.peek16(f.address);
            EXPECT_EQ(got, mode == 0x03 ? f.text : f.graphics)
                << std::hex << "mode " << int{mode} << " at 0040:" << (f.address - 0x400);
        }
        for (uint32_t page = 0; page < 8; ++page) EXPECT_EQ(m.peek16(0x450 + 2 * page), 0);
    }
    EXPECT_EQ(m.peek16(0x460), 0x0607);  // the cursor shape, in CGA terms
}

TEST_F(BiosVideoTest, ModeSetIsChargedItsCost) {
    Time before = m.now();
    set_mode(0x03);
    EXPECT_EQ(m.now() - before, m.costs().bios_mode_set);
    // A mode this BIOS does not have changes nothing and costs nothing.
    before = m.now();
    int10(0x0012);
    EXPECT_EQ(m.now(), before);
    EXPECT_EQ(m.peek(0x449), 0x03);
}

// ---- the default palettes -------------------------------------------------------------------

struct DacEntry {
    int index;
    uint8_t r, g, b;
};

void expect_dac(const Vga& vga, const DacEntry& e, const char* what) {
    EXPECT_EQ(vga.dac(e.index, 0), e.r) << what << " entry " << e.index;
    EXPECT_EQ(vga.dac(e.index, 1), e.g) << what << " entry " << e.index;
    EXPECT_EQ(vga.dac(e.index, 2), e.b) << what << " entry " << e.index;
}

TEST_F(BiosVideoTest, Mode13hLoadsTheDefault256ColourPalette) {
    set_mode(0x13);
    const DacEntry entries[] = {
        // The 16 colours of the CGA.
        {0, 0, 0, 0},
        {1, 0, 0, 0x2A},
        {2, 0, 0x2A, 0},
        {4, 0x2A, 0, 0},
        {6, 0x2A, 0x15, 0},  // brown
        {7, 0x2A, 0x2A, 0x2A},
        {8, 0x15, 0x15, 0x15},
        {9, 0x15, 0x15, 0x3F},
        {14, 0x3F, 0x3F, 0x15},
        {15, 0x3F, 0x3F, 0x3F},
        // The grey ramp.
        {16, 0, 0, 0},
        {20, 0x0E, 0x0E, 0x0E},
        {24, 0x1C, 0x1C, 0x1C},
        {31, 0x3F, 0x3F, 0x3F},
        // Bright, saturated hues: blue, magenta, red, yellow, green, cyan, and between.
        {32, 0, 0, 0x3F},
        {33, 0x10, 0, 0x3F},
        {36, 0x3F, 0, 0x3F},
        {40, 0x3F, 0, 0},
        {42, 0x3F, 0x1F, 0},
        {44, 0x3F, 0x3F, 0},
        {48, 0, 0x3F, 0},
        {52, 0, 0x3F, 0x3F},
        {55, 0, 0x10, 0x3F},
        // Bright pastel and pale.
        {56, 0x1F, 0x1F, 0x3F},
        {64, 0x3F, 0x1F, 0x1F},
        {80, 0x2D, 0x2D, 0x3F},
        {93, 0x3A, 0x3F, 0x2D},
        // Dark and darkest.
        {104, 0, 0, 0x1C},
        {112, 0x1C, 0, 0},
        {128, 0x0E, 0x0E, 0x1C},
        {176, 0, 0, 0x10},
        {184, 0x10, 0, 0},
        {247, 0x0B, 0x0C, 0x10},
        // Black at the end.
        {248, 0, 0, 0},
        {255, 0, 0, 0},
    };
    for (const DacEntry& e : entries) expect_dac(vga, e, "mode 13h");
}

TEST_F(BiosVideoTest, TextModeLoadsTheEgaPalette) {
    set_mode(0x13);
    set_mode(0x03);
    // The 64 EGA colours: bits 2, 1, 0 red, green, blue at two thirds, bits 5, 4, 3 the same at
    // one third.
    for (int index = 0; index < 64; ++index) {
        auto level = [index](int high, int low) {
            return static_cast<uint8_t>(((index >> high) & 1) * 42 + ((index >> low) & 1) * 21);
        };
        expect_dac(vga, {index, level(2, 5), level(1, 4), level(0, 3)}, "text");
    }
    for (int index : {64, 100, 255}) expect_dac(vga, {index, 0, 0, 0}, "text");
    // Through the attribute palette, text colour 6 is brown and 8 dark grey.
    expect_dac(vga, {vga.attribute(6), 0x2A, 0x15, 0x00}, "text colour 6");
    expect_dac(vga, {vga.attribute(8), 0x15, 0x15, 0x15}, "text colour 8");
    expect_dac(vga, {vga.attribute(15), 0x3F, 0x3F, 0x3F}, "text colour 15");
}

// ---- memory ---------------------------------------------------------------------------------

TEST_F(BiosVideoTest, ModeSetsClearMemoryUnlessBit7AsksToKeepIt) {
    struct Case {
        uint8_t al;
        uint32_t first, last;  // the window the mode shows
        uint16_t cleared;      // the word a cleared cell holds
        bool kept;
    };
    const Case cases[] = {
        {0x03, 0xB8000, 0xBFFFE, 0x0720, false},
        {0x83, 0xB8000, 0xBFFFE, 0x0720, true},
        {0x13, 0xA0000, 0xAFFFE, 0x0000, false},
        {0x93, 0xA0000, 0xAFFFE, 0x0000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "AL = " << std::hex << int{c.al});
        set_mode(c.al & 0x7F);
        for (uint32_t address : {c.first, c.first + 0x1234, c.last}) m.poke16(address, 0x5AA5);
        int10(c.al);
        for (uint32_t address : {c.first, c.first + 0x1234, c.last})
            EXPECT_EQ(m.peek16(address), c.kept ? 0x5AA5 : c.cleared) << std::hex << address;
        EXPECT_EQ(m.peek(0x487) & 0x80, c.kept ? 0x80 : 0);
        EXPECT_EQ(int10(0x0F00).al(), c.al) << "function 0Fh reports bit 7 too";
    }
}

// ---- the font -------------------------------------------------------------------------------

// A glyph's 16 rows as the text mode's character generator holds them in plane 2.
std::array<uint8_t, 16> plane2_glyph(const Vga& vga, int code) {
    std::array<uint8_t, 16> rows{};
    for (int row = 0; row < 16; ++row) rows[row] = vga.plane_byte(2, code * 32 + row);
    return rows;
}

TEST_F(BiosVideoTest, TextModeLoadsTheCodePage437FontIntoPlane2) {
    set_mode(0x13);
    set_mode(0x03);
    // The upper half of every 32-byte slot stays empty.
    for (int code = 0; code < 256; ++code)
        for (int row = 16; row < 32; ++row)
            ASSERT_EQ(vga.plane_byte(2, code * 32 + row), 0) << code << " row " << row;

    // The letter A of the VGA's 8 x 16 set.
    EXPECT_EQ(plane2_glyph(vga, 0x41),
              (std::array<uint8_t, 16>{0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6,
                                       0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00}));
    // Blank codes: NUL, the space and the no-break space.
    for (int code : {0x00, 0x20, 0xFF})
        EXPECT_EQ(plane2_glyph(vga, code), (std::array<uint8_t, 16>{})) << code;

    // The block elements, whose shapes the code page fixes: full, lower half, left half, right
    // half, upper half (which, in the VGA's set, leaves its eighth row empty).
    struct Block {
        int code;
        uint8_t top, bottom;  // rows 0-7 and 8-15
    };
    for (Block b : {Block{0xDB, 0xFF, 0xFF}, Block{0xDC, 0x00, 0xFF}, Block{0xDD, 0xF0, 0xF0},
                    Block{0xDE, 0x0F, 0x0F}, Block{0xDF, 0xFF, 0x00}}) {
        auto rows = plane2_glyph(vga, b.code);
        for (int row = 0; row < 16; ++row) {
            if (row == 7 && b.code == 0xDF) continue;
            EXPECT_EQ(rows[row], row < 8 ? b.top : b.bottom) << std::hex << b.code << " " << row;
        }
    }

    // Line drawing: the single horizontal line (C4h) is full-width rows and nothing else; the
    // single vertical line (B3h) is the same dots in every row; the cross (C5h) is both, and
    // the corners reach the edges they join.
    auto horizontal = plane2_glyph(vga, 0xC4);
    int full_rows = 0;
    for (uint8_t row : horizontal) {
        EXPECT_TRUE(row == 0x00 || row == 0xFF);
        full_rows += row == 0xFF;
    }
    EXPECT_GE(full_rows, 1);
    auto vertical = plane2_glyph(vga, 0xB3);
    EXPECT_NE(vertical[0], 0);
    for (uint8_t row : vertical) EXPECT_EQ(row, vertical[0]);
    auto cross = plane2_glyph(vga, 0xC5);
    for (int row = 0; row < 16; ++row)
        EXPECT_EQ(cross[row], horizontal[row] == 0xFF ? 0xFF : vertical[0]) << row;
    auto top_left = plane2_glyph(vga, 0xDA);  // right and down from the middle
    EXPECT_EQ(top_left[0], 0);
    EXPECT_EQ(top_left[15], vertical[0]);
    EXPECT_TRUE(top_left[std::distance(horizontal.begin(),
                                       std::find(horizontal.begin(), horizontal.end(), 0xFF))] &
                0x01);

    // The shades fill a quarter, half and three quarters of their cells.
    struct Shade {
        int code;
        int dots;
    };
    for (Shade s : {Shade{0xB0, 32}, Shade{0xB1, 64}, Shade{0xB2, 96}}) {
        int dots = 0;
        for (uint8_t row : plane2_glyph(vga, s.code)) dots += std::popcount(row);
        EXPECT_EQ(dots, s.dots) << std::hex << s.code;
    }

    // The graphic characters below 20h and at 7Fh all have shapes of their own.
    std::vector<std::array<uint8_t, 16>> seen;
    for (int code = 0x01; code < 0x20; ++code) seen.push_back(plane2_glyph(vga, code));
    seen.push_back(plane2_glyph(vga, 0x7F));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_NE(seen[i], (std::array<uint8_t, 16>{})) << i;
        for (size_t j = 0; j < i; ++j) EXPECT_NE(seen[i], seen[j]) << i << " " << j;
    }
    // Planes 0 and 1 hold the cleared cells, plane 3 nothing.
    EXPECT_EQ(vga.plane_byte(0, 0), 0x20);
    EXPECT_EQ(vga.plane_byte(1, 0), 0x07);
    EXPECT_EQ(vga.plane_byte(3, 0x41 * 32 + 5), 0);
}

// One glyph of a console font of the Debian package, read here on its own: the file unpacked
// by gzip, the PSF version 1 layout (magic 36h 04h, mode, bytes per glyph; the glyphs; then
// each glyph's characters as 16-bit words up to FFFFh) searched for the glyph whose own
// character (the first of its list) is `c`.
std::array<uint8_t, 16> psf_glyph(const std::string& font, char32_t c) {
    std::string command = "gzip -dc /usr/share/consolefonts/" + font + ".psf.gz";
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<uint8_t> data;
    if (pipe) {
        int byte;
        while ((byte = std::fgetc(pipe)) != EOF) data.push_back(static_cast<uint8_t>(byte));
        pclose(pipe);
    }
    std::array<uint8_t, 16> rows{};
    if (data.size() < 4 || data[0] != 0x36 || data[1] != 0x04 || data[3] != 16) {
        ADD_FAILURE() << font << " is no 8 x 16 PSF font";
        return rows;
    }
    size_t glyphs = (data[2] & 1) ? 512 : 256;
    size_t at = 4 + glyphs * 16;
    for (size_t glyph = 0; glyph < glyphs && at + 1 < data.size(); ++glyph) {
        bool first = true;
        for (; at + 1 < data.size(); at += 2) {
            char32_t word = data[at] | (data[at + 1] << 8);
            if (word == 0xFFFF) break;
            if (first && word == c) {
                std::copy_n(&data[4 + glyph * 16], 16, rows.begin());
                return rows;
            }
            first = false;
        }
        at += 2;
    }
    ADD_FAILURE() << font << " has no glyph of its own for U+" << std::hex << int(c);
    return rows;
}

// Letters from the Uni2 set; the graphic characters, the double lines and the house that
// Uni2 lacks (or draws with another character's glyph) from the FullGreek set of the same
// design; the right-pointing pointer as the triangle that the font has.
TEST_F(BiosVideoTest, FontGlyphsAreTheConsoleFontsGlyphsInCodePage437Order) {
    set_mode(0x03);
    struct Case {
        int code;
        const char* font;
        char32_t character;
    };
    const Case cases[] = {
        {0x41, "Uni2-VGA16", U'A'},           {0x67, "Uni2-VGA16", U'g'},
        {0x9B, "Uni2-VGA16", U'\u00A2'},      {0xE1, "Uni2-VGA16", U'\u00DF'},
        {0xB0, "Uni2-VGA16", U'\u2591'},      {0xC4, "Uni2-VGA16", U'\u2500'},
        {0xFB, "Uni2-VGA16", U'\u221A'},      {0xCD, "FullGreek-VGA16", U'\u2550'},
        {0xBA, "FullGreek-VGA16", U'\u2551'}, {0x01, "FullGreek-VGA16", U'\u263A'},
        {0x7F, "FullGreek-VGA16", U'\u2302'}, {0x10, "FullGreek-VGA16", U'\u25B6'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plane2_glyph(vga, c.code), psf_glyph(c.font, c.character))
            << std::hex << "code " << c.code;
}

// ---- text output ----------------------------------------------------------------------------

TEST_F(BiosVideoTest, TeletypeWritesThePromptAndMovesTheCursor) {
    set_mode(0x03);
    print("C:\\>roto13\r\n");
    EXPECT_EQ(text_row(0).substr(0, 11), "C:\\>roto13 ");
    EXPECT_EQ(attribute(0, 0), 0x07);
    Regs cursor = int10(0x0300);
    EXPECT_EQ(cursor.dx, 0x0100);  // row 1, column 0
    EXPECT_EQ(cursor.cx, 0x0607);

    // Backspace moves back without erasing; the bell writes nothing; a line wraps.
    print("ab\bc\a");
    EXPECT_EQ(text_row(1).substr(0, 3), "ac ");
    EXPECT_EQ(int10(0x0300).dx, 0x0102);
    print("\b\b\b");  // stops at column 0
    EXPECT_EQ(int10(0x0300).dx, 0x0100);
    print(std::string(81, 'x'));
    EXPECT_EQ(int10(0x0300).dx, 0x0201);
    EXPECT_EQ(character(2, 0), 'x');

    // The hardware cursor follows: CRTC 0Eh/0Fh hold row * 80 + column.
    EXPECT_EQ((vga.crtc(0x0E) << 8) | vga.crtc(0x0F), 2 * 80 + 1);
}

TEST_F(BiosVideoTest, TeletypeScrollsAtTheBottomRow) {
    set_mode(0x03);
    for (int line = 0; line < 25; ++line) print("line " + std::to_string(line) + "\r\n");
    // 25 lines and the cursor on a 26th: one line scrolled off, the last row blank.
    EXPECT_EQ(text_row(0).substr(0, 7), "line 1 ");
    EXPECT_EQ(text_row(23).substr(0, 8), "line 24 ");
    EXPECT_EQ(text_row(24), std::string(80, ' '));
    EXPECT_EQ(attribute(24, 0), 0x07);
    EXPECT_EQ(int10(0x0300).dx, 0x1800);
}

TEST_F(BiosVideoTest, CursorPositionAndCharacterFunctions) {
    set_mode(0x03);
    int10(0x0200, 0x0000, 0, 0x0A05);  // row 10, column 5
    EXPECT_EQ(int10(0x0300).dx, 0x0A05);
    EXPECT_EQ((vga.crtc(0x0E) << 8) | vga.crtc(0x0F), 10 * 80 + 5);
    int10(0x0941, 0x001E, 3);  // three yellow-on-blue A's, the cursor staying
    EXPECT_EQ(character(10, 7), 'A');
    EXPECT_EQ(attribute(10, 7), 0x1E);
    EXPECT_EQ(character(10, 8), ' ');
    EXPECT_EQ(int10(0x0800).ax, 0x1E41);
    int10(0x0A42, 0x0000, 1);  // a B keeping the attribute
    EXPECT_EQ(int10(0x0800).ax, 0x1E42);
    EXPECT_EQ(int10(0x0300).dx, 0x0A05);

    Regs mode = int10(0x0F00);
    EXPECT_EQ(mode.al(), 0x03);
    EXPECT_EQ(mode.ah(), 80);
    EXPECT_EQ(mode.bx >> 8, 0);
    EXPECT_EQ(int10(0x1A00).bx & 0xFF, 0x08);  // VGA with a colour display
}

// Cursor shapes given in CGA lines (0-7) land in the 16-line character: the lower half keeps
// its distance from line 14, the upper half stays; bits 6-5 turn the cursor off.
TEST_F(BiosVideoTest, CursorShapeIsEmulatedInTheTallCharacter) {
    set_mode(0x03);
    struct Case {
        uint16_t cx;
        uint8_t start, end;
    };
    for (Case c : {Case{0x0607, 0x0D, 0x0E}, Case{0x0007, 0x00, 0x0E}, Case{0x0003, 0x00, 0x03},
                   Case{0x0407, 0x0B, 0x0E}, Case{0x010F, 0x01, 0x0F}, Case{0x2607, 0x2D, 0x0E}}) {
        int10(0x0100, 0, c.cx);
        EXPECT_EQ(vga.crtc(0x0A), c.start) << std::hex << c.cx;
        EXPECT_EQ(vga.crtc(0x0B), c.end) << std::hex << c.cx;
        EXPECT_EQ(int10(0x0300).cx, c.cx);  // reported as it was given
    }
}

TEST_F(BiosVideoTest, ScrollFunctionsMoveAWindow) {
    set_mode(0x03);
    for (int row = 0; row < 5; ++row) {
        int10(0x0200, 0, 0, static_cast<uint16_t>(row << 8));
        print(std::string(1, static_cast<char>('a' + row)) + "bc");
    }
    // Up by two in rows 1-3, columns 0-1, the new rows in attribute 4Fh.
    int10(0x0602, 0x4F00, 0x0100, 0x0301);
    EXPECT_EQ(text_row(1).substr(0, 3), "dbc");
    EXPECT_EQ(text_row(2).substr(0, 3), "  c");
    EXPECT_EQ(text_row(3).substr(0, 3), "  c");
    EXPECT_EQ(attribute(2, 1), 0x4F);
    EXPECT_EQ(attribute(2, 2), 0x07);
    EXPECT_EQ(text_row(4).substr(0, 3), "ebc");
    // Down by one over the whole screen; AL = 0 clears the window.
    int10(0x0701, 0x0700, 0x0000, 0x184F);
    EXPECT_EQ(text_row(0), std::string(80, ' '));
    EXPECT_EQ(text_row(1).substr(0, 3), "abc");
    int10(0x0600, 0x0700, 0x0000, 0x184F);
    for (int row = 0; row < 25; ++row) EXPECT_EQ(text_row(row), std::string(80, ' '));
}

// The text screen as the display shows it after the mode set: each cell's glyph from the
// VGA font, nine dots wide (the ninth repeats the eighth for the line-drawing codes C0h-DFh,
// background otherwise), in the colours of the EGA palette.
TEST_F(BiosVideoTest, TextScreenShowsTheFontPixelByPixel) {
    set_mode(0x03);
    int10(0x0100, 0, 0x2000);  // cursor off
    print("C:\\>roto13\r\n");
    print("\xC9\xCD\xCB\xBB \xC0\xC4\xC5\xD9 \xB0\xB1\xB2\xDB \x01\x02\x7F\xE1\xFB");
    int10(0x0200, 0, 0, 0x0502);  // row 5, column 2
    int10(0x0941, 0x001E, 2);     // AA, yellow on blue
    int10(0x0200, 0, 0, 0x184F);  // the last cell
    int10(0x09C4, 0x0040, 1);     // a line on red

    struct Cell {
        uint8_t character = ' ', attribute = 0x07;
    };
    std::vector<Cell> want(80 * 25);
    auto put = [&want](int row, int column, const std::string& text, uint8_t attribute) {
        for (size_t i = 0; i < text.size(); ++i)
            want[row * 80 + column + i] = {static_cast<uint8_t>(text[i]), attribute};
    };
    put(0, 0, "C:\\>roto13", 0x07);
    put(1, 0, "\xC9\xCD\xCB\xBB \xC0\xC4\xC5\xD9 \xB0\xB1\xB2\xDB \x01\x02\x7F\xE1\xFB", 0x07);
    put(5, 2, "AA", 0x1E);
    put(24, 79, "\xC4", 0x40);

    // Text colour c through the default attribute palette and the EGA DAC layout, widened to
    // 8 bits.
    auto rgb = [](int colour) {
        int ega = colour == 6 ? 0x14 : colour < 8 ? colour : (colour | 0x38);
        auto level = [ega](int high, int low) {
            int v = ((ega >> high) & 1) * 42 + ((ega >> low) & 1) * 21;
            return static_cast<uint8_t>((v << 2) | (v >> 4));
        };
        return std::array<uint8_t, 3>{level(2, 5), level(1, 4), level(0, 3)};
    };

    m.run_until(m.now() + 40 * kMillisecond);  // a whole frame composed after the writes
    const Frame& frame = vga.last_frame();
    ASSERT_EQ(frame.width, 720);
    ASSERT_EQ(frame.height, 400);
    int mismatches = 0;
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 80; ++column) {
            Cell cell = want[row * 80 + column];
            for (int line = 0; line < 16; ++line) {
                uint8_t bits = kFont8x16[cell.character][line];
                for (int dot = 0; dot < 9; ++dot) {
                    bool on =
                        dot < 8 ? (bits & (0x80 >> dot)) != 0
                                : cell.character >= 0xC0 && cell.character <= 0xDF && (bits & 0x01);
                    auto expected = rgb(on ? cell.attribute & 0x0F : cell.attribute >> 4);
                    const uint8_t* got = frame.rgb(column * 9 + dot, row * 16 + line);
                    if (std::equal(expected.begin(), expected.end(), got)) continue;
                    if (++mismatches <= 5)
                        ADD_FAILURE() << "cell " << row << "," << column << " line " << line
                                      << " dot " << dot;
                }
            }
        }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(BiosVideoTest, TeletypeDrawsGlyphsInMode13h) {
    set_mode(0x13);
    int10(0x0EDB, 0x000E);  // a full block in yellow
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(m.peek(0xA0000 + y * 320 + x), 0x0E) << x << y;
    EXPECT_EQ(m.peek(0xA0000 + 8), 0);
    EXPECT_EQ(int10(0x0300).dx, 0x0001);
}

TEST_F(BiosVideoTest, PaletteFunctionsReachTheDac) {
    set_mode(0x13);
    int10(0x1010, 0x0021, 0x0203, 0x0100);  // entry 21h = 1, 2, 3
    expect_dac(vga, {0x21, 1, 2, 3}, "set");
    Regs read = int10(0x1015, 0x0021);
    EXPECT_EQ(read.dx >> 8, 1);
    EXPECT_EQ(read.cx, 0x0203);
}

}  // namespace
}  // namespace vpc
