#include "vpc/bios_video.h"

#include <array>

#include "vpc/vga.h"
#include "vpc/vga_font.h"
#include "vpc/vga_modes.h"

namespace vpc {

namespace {

using Sequencer = VgaSequencer;
using Crtc = VgaCrtc;
using GraphicsController = VgaGraphicsController;
using AttributeController = VgaAttributeController;

constexpr uint32_t kGraphicsWindow = 0xA0000;
constexpr uint32_t kTextWindow = 0xB8000;

uint32_t linear(uint32_t far_address) {
    return ((far_address >> 16) << 4) + (far_address & 0xFFFF);
}

}  // namespace

// One BIOS mode: its register table and the layout the BIOS data area describes.
struct BiosVideo::Mode {
    uint8_t number;
    bool text;
    uint8_t columns;
    uint8_t rows;
    uint8_t char_height;
    uint16_t page_size;
    uint8_t mode_control;  // what a CGA's mode register would hold
    uint8_t cga_palette;
    const VgaModeRegisters* registers;
};

const BiosVideo::Mode* BiosVideo::find_mode(uint8_t number) {
    static const Mode kModes[] = {
        {0x03, true, 80, 25, 16, 0x1000, 0x29, 0x30, &kVgaMode03},
        {0x13, false, 40, 25, 8, 0x2000, 0x09, 0x3F, &kVgaMode13},
    };
    for (const Mode& mode : kModes)
        if (mode.number == number) return &mode;
    return nullptr;
}

namespace {

using Rgb = std::array<uint8_t, 3>;

// The 64 colours of the EGA palette, as the DAC holds them for the 16-colour and text modes: the
// index is the EGA's 6-bit colour r'g'b'RGB, each primary bit worth 2Ah and each secondary
// (the lower-case, one third intensity) bit 15h.
Rgb ega_colour(int index) {
    auto component = [index](int primary, int secondary) {
        return static_cast<uint8_t>(((index >> primary) & 1) * 0x2A +
                                    ((index >> secondary) & 1) * 0x15);
    };
    return {component(2, 5), component(1, 4), component(0, 3)};
}

// The default palette of the 256-colour mode:
//  - 0-15, the 16 colours of the CGA (the same as the text mode shows them, brown included);
//  - 16-31, a ramp of 16 greys;
//  - 32-247, nine groups of 24 hues around the colour circle (blue, magenta, red, yellow, green,
//    cyan and back), for three brightnesses (top level 3Fh, 1Ch, 10h) at three saturations each.
//    Within a group one component sits at the group's top level, one at its bottom level, and
//    the third steps through the group's five levels between them;
//  - 248-255, black.
Rgb default_256_colour(int index) {
    static constexpr uint8_t kGreys[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                           0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
    // The five levels of each group: bottom, three steps, top.
    static constexpr uint8_t kLevels[9][5] = {
        {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F},
        {0x2D, 0x31, 0x36, 0x3A, 0x3F}, {0x00, 0x07, 0x0E, 0x15, 0x1C},
        {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
        {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0B, 0x0D, 0x10},
        {0x0B, 0x0C, 0x0D, 0x0F, 0x10},
    };
    if (index < 16) {
        // The CGA's colour i is the EGA colour with i's intensity bit as all three secondaries,
        // except brown (6), whose green is the half-intensity secondary alone.
        int ega = (index & 7) | ((index & 8) ? 0x38 : 0);
        if (index == 6) ega = 0x14;
        return ega_colour(ega);
    }
    if (index < 32) {
        uint8_t grey = kGreys[index - 16];
        return {grey, grey, grey};
    }
    if (index >= 248) return {0, 0, 0};
    const uint8_t* level = kLevels[(index - 32) / 24];
    int hue = (index - 32) % 24;
    int step = hue % 4;
    uint8_t low = level[0], high = level[4];
    switch (hue / 4) {
        case 0:  // blue to magenta: red rises
            return {level[step], low, high};
        case 1:  // magenta to red: blue falls
            return {high, low, level[4 - step]};
        case 2:  // red to yellow: green rises
            return {high, level[step], low};
        case 3:  // yellow to green: red falls
            return {level[4 - step], high, low};
        case 4:  // green to cyan: blue rises
            return {low, high, level[step]};
        default:  // cyan to blue: green falls
            return {low, level[4 - step], high};
    }
}

}  // namespace

BiosVideo::BiosVideo(Machine& machine) : machine_(machine) {}

void BiosVideo::install() {
    Machine& m = machine_;
    m.register_handler(kVideoService, [this](Regs& r) { service(r); });
    m.set_vector(0x10, kVideoService);

    // The character generators in the ROM (not writable through the bus, so put there directly).
    uint8_t* rom = m.ram();
    for (int code = 0; code < 256; ++code) {
        for (int row = 0; row < 16; ++row)
            rom[linear(kFont8x16Address) + code * 16 + row] = kFont8x16[code][row];
        for (int row = 0; row < 8; ++row)
            rom[linear(kFont8x8Address) + code * 8 + row] = kFont8x8[code][row];
    }
    m.set_vector(0x43, kFont8x8Address);
    m.set_vector(0x1F, kFont8x8Address + 128 * 8);

    // Colour display, 256 KiB of video memory, the VGA active with 400-line text modes, the
    // display combination "VGA with an analogue colour display".
    m.poke(kVideoControl, 0x60);
    m.poke(kSwitches, 0xF9);
    m.poke(kVgaFlags, 0x11);
    m.poke(kDisplayCombination, 0x0B);
    m.poke16(kCrtcBase, Vga::kCrtcIndexPort);
}

void BiosVideo::service(Regs& regs) {
    switch (regs.ah()) {
        case 0x00:
            set_mode(regs);
            break;
        case 0x01:
            set_cursor_shape(static_cast<uint8_t>(regs.cx >> 8), static_cast<uint8_t>(regs.cx));
            break;
        case 0x02:
            set_cursor_position(static_cast<uint8_t>(regs.bx >> 8),
                                static_cast<uint8_t>(regs.dx >> 8), static_cast<uint8_t>(regs.dx));
            break;
        case 0x03: {
            uint8_t page = static_cast<uint8_t>(regs.bx >> 8) & 7;
            regs.cx = machine_.peek16(kCursorShape);
            regs.dx = cursor(page);
            break;
        }
        case 0x05:
            select_page(regs.al());
            break;
        case 0x06:
        case 0x07:
            scroll(regs.ah() == 0x06, regs.al(), static_cast<uint8_t>(regs.bx >> 8),
                   static_cast<uint8_t>(regs.cx >> 8), static_cast<uint8_t>(regs.cx),
                   static_cast<uint8_t>(regs.dx >> 8), static_cast<uint8_t>(regs.dx));
            break;
        case 0x08: {
            uint8_t page = static_cast<uint8_t>(regs.bx >> 8) & 7;
            uint16_t position = cursor(page);
            regs.ax = text_mode() ? read_cell(page, position >> 8, position & 0xFF) : 0;
            break;
        }
        case 0x09:
        case 0x0A:
            write_characters(static_cast<uint8_t>(regs.bx >> 8), regs.al(),
                             static_cast<uint8_t>(regs.bx), regs.cx, regs.ah() == 0x09);
            break;
        case 0x0E:
            teletype(regs.al(), static_cast<uint8_t>(regs.bx));
            break;
        case 0x0F:
            regs.set_al(static_cast<uint8_t>(machine_.peek(kVideoMode) |
                                             (machine_.peek(kVideoControl) & 0x80)));
            regs.set_ah(static_cast<uint8_t>(columns()));
            regs.bx = static_cast<uint16_t>((regs.bx & 0x00FF) | (machine_.peek(kActivePage) << 8));
            break;
        case 0x10:
            palette_service(regs);
            break;
        case 0x12:
            if ((regs.bx & 0xFF) == 0x10) {
                regs.bx = 0x0003;  // colour, 256 KiB
                regs.cx = 0x0009;  // feature bits 0, switches 9 (the EGA's for a colour display)
            }
            break;
        case 0x1A:
            if (regs.al() == 0x00) {
                regs.set_al(0x1A);
                regs.bx = 0x0008;  // VGA with an analogue colour display, no second display
            }
            break;
        default:
            break;
    }
}

// ---- AH = 00h: set mode --------------------------------------------------------------------

void BiosVideo::set_mode(Regs& regs) {
    const Mode* mode = find_mode(regs.al() & 0x7F);
    if (!mode) return;
    bool keep_memory = regs.al() & 0x80;
    Machine& m = machine_;

    const VgaModeRegisters& registers = *mode->registers;

    // The display off while the registers change: the attribute controller's palette taken from
    // the display (index written with Palette Address Source clear).
    m.port_peek(Vga::kInputStatus1Port);
    m.port_poke(Vga::kAttributePort, 0x00);

    // Sequencer in synchronous reset (SR clear) while the clock changes, then running again.
    sequencer_write(Sequencer::kReset, Sequencer::kAsynchronousReset);
    for (uint8_t index = Sequencer::kClockingMode; index <= Sequencer::kMemoryMode; ++index)
        sequencer_write(index, registers.sequencer[index]);
    m.port_poke(Vga::kMiscWritePort, registers.misc_output);
    sequencer_write(Sequencer::kReset, registers.sequencer[Sequencer::kReset]);

    // CRT controller: the write protection of 00h-07h lifted first, then all in order (Vertical
    // Retrace End sets the protection again as the table has it).
    crtc_write(Crtc::kVerticalRetraceEnd,
               registers.crtc[Crtc::kVerticalRetraceEnd] & ~Crtc::kProtect);
    for (uint8_t index = 0; index < Crtc::kCount; ++index) crtc_write(index, registers.crtc[index]);

    for (uint8_t index = 0; index < GraphicsController::kCount; ++index)
        graphics_write(index, registers.graphics[index]);

    m.port_peek(Vga::kInputStatus1Port);  // the flip-flop to "index"
    for (uint8_t index = 0; index < AttributeController::kCount; ++index) {
        m.port_poke(Vga::kAttributePort, index);
        m.port_poke(Vga::kAttributePort, registers.attribute[index]);
    }

    if (!keep_memory) {
        if (mode->text) {
            // Blank cells, light grey on black, over all 32 KiB of the text window.
            for (uint32_t offset = 0; offset < 0x8000; offset += 2) {
                m.poke(kTextWindow + offset, 0x20);
                m.poke(kTextWindow + offset + 1, 0x07);
            }
        } else {
            for (uint32_t offset = 0; offset < 0x10000; ++offset)
                m.poke(kGraphicsWindow + offset, 0);
        }
    }

    if (mode->text) {
        // The character generator into plane 2: the planes addressed one by one at A0000h, the
        // 16 rows of each glyph at the start of its 32-byte slot, the rest of the slot zero.
        sequencer_write(Sequencer::kMapMask, 1 << 2);   // plane 2
        sequencer_write(Sequencer::kMemoryMode, 0x07);  // sequential, no chain-4
        graphics_write(GraphicsController::kReadMapSelect, 2);
        graphics_write(GraphicsController::kGraphicsMode, 0x00);  // write mode 0, no odd/even
        graphics_write(GraphicsController::kMiscellaneousGraphics,
                       GraphicsController::kA0000For64K << 2);  // no chaining
        for (int code = 0; code < 256; ++code)
            for (int row = 0; row < 32; ++row)
                m.poke(kGraphicsWindow + static_cast<uint32_t>(code * 32 + row),
                       row < 16 ? kFont8x16[code][row] : 0);
        for (uint8_t index : {Sequencer::kMapMask, Sequencer::kMemoryMode})
            sequencer_write(index, registers.sequencer[index]);
        for (uint8_t index : {GraphicsController::kReadMapSelect, GraphicsController::kGraphicsMode,
                              GraphicsController::kMiscellaneousGraphics})
            graphics_write(index, registers.graphics[index]);
    }

    // The default palette, unless the BIOS data area says not to load it (0040:0089 bit 3).
    if (!(m.peek(kVgaFlags) & 0x08)) {
        m.port_poke(Vga::kPelMaskPort, 0xFF);
        m.port_poke(Vga::kDacWriteIndexPort, 0);
        for (int index = 0; index < 256; ++index) {
            Rgb rgb = mode->text ? (index < 64 ? ega_colour(index) : Rgb{0, 0, 0})
                                 : default_256_colour(index);
            for (uint8_t component : rgb) m.port_poke(Vga::kDacDataPort, component);
        }
    }

    // The time the real code takes for the tables, the clear and the font, with the screen
    // blank; then the display back on.
    m.spend(m.costs().bios_mode_set);
    m.port_peek(Vga::kInputStatus1Port);
    m.port_poke(Vga::kAttributePort, AttributeController::kPaletteAddressSource);

    // The BIOS data area.
    m.poke(kVideoMode, mode->number);
    m.poke16(kColumns, mode->columns);
    m.poke16(kPageSize, mode->page_size);
    m.poke16(kPageStart, 0);
    for (uint32_t page = 0; page < 8; ++page) m.poke16(kCursorPositions + 2 * page, 0);
    if (mode->text) m.poke16(kCursorShape, 0x0607);
    m.poke(kActivePage, 0);
    m.poke16(kCrtcBase, Vga::kCrtcIndexPort);
    m.poke(kModeControl, mode->mode_control);
    m.poke(kCgaPalette, mode->cga_palette);
    m.poke(kRowsMinusOne, static_cast<uint8_t>(mode->rows - 1));
    m.poke16(kCharHeight, mode->char_height);
    m.poke(kVideoControl,
           static_cast<uint8_t>((m.peek(kVideoControl) & 0x7F) | (keep_memory ? 0x80 : 0)));
    if (!mode->text) m.set_vector(0x43, kFont8x8Address);
}

void BiosVideo::sequencer_write(uint8_t index, uint8_t value) {
    machine_.port_poke16(Vga::kSequencerIndexPort, static_cast<uint16_t>(index | (value << 8)));
}

void BiosVideo::crtc_write(uint8_t index, uint8_t value) {
    machine_.port_poke16(Vga::kCrtcIndexPort, static_cast<uint16_t>(index | (value << 8)));
}

void BiosVideo::graphics_write(uint8_t index, uint8_t value) {
    machine_.port_poke16(Vga::kGraphicsIndexPort, static_cast<uint16_t>(index | (value << 8)));
}

// ---- cursor and pages ----------------------------------------------------------------------

bool BiosVideo::text_mode() const {
    uint8_t mode = machine_.peek(kVideoMode) & 0x7F;
    return mode <= 0x03 || mode == 0x07;
}

int BiosVideo::columns() const {
    int value = machine_.peek16(kColumns);
    return value > 0 ? value : 80;
}

int BiosVideo::rows() const {
    return machine_.peek(kRowsMinusOne) + 1;
}

uint16_t BiosVideo::cursor(uint8_t page) const {
    return machine_.peek16(kCursorPositions + 2u * (page & 7));
}

void BiosVideo::set_cursor_shape(uint8_t start, uint8_t end) {
    machine_.poke16(kCursorShape, static_cast<uint16_t>((start << 8) | end));
    // Cursor emulation: a shape given in the 8 lines of a CGA character is moved into the
    // taller character, lines in the lower half keeping their distance from its last line but
    // one (so 6-7 becomes 13-14 of 16), lines 0-3 staying where they are.
    int height = machine_.peek16(kCharHeight);
    uint8_t hide = start & 0x60;  // bits 6-5 other than 00: no cursor
    start &= 0x1F;
    end &= 0x1F;
    bool emulate = !(machine_.peek(kVideoControl) & 0x01) && text_mode() && height > 8;
    if (emulate && start < 8 && end < 8) {
        int shift = height - 9;
        if (start > 3) start = static_cast<uint8_t>(start + shift);
        if (end > 3) end = static_cast<uint8_t>(end + shift);
    }
    crtc_write(Crtc::kCursorStart, static_cast<uint8_t>(start | hide));
    crtc_write(Crtc::kCursorEnd, end);
}

void BiosVideo::set_cursor_position(uint8_t page, uint8_t row, uint8_t column) {
    page &= 7;
    machine_.poke16(kCursorPositions + 2u * page, static_cast<uint16_t>((row << 8) | column));
    if (page != machine_.peek(kActivePage) || !text_mode()) return;
    uint16_t location =
        static_cast<uint16_t>(machine_.peek16(kPageStart) / 2 + row * columns() + column);
    crtc_write(Crtc::kCursorLocationHigh, static_cast<uint8_t>(location >> 8));
    crtc_write(Crtc::kCursorLocationLow, static_cast<uint8_t>(location));
}

void BiosVideo::select_page(uint8_t page) {
    if (!text_mode()) return;  // the 256-colour mode has one page
    page &= 7;
    uint16_t start = static_cast<uint16_t>(page * machine_.peek16(kPageSize));
    machine_.poke(kActivePage, page);
    machine_.poke16(kPageStart, start);
    crtc_write(Crtc::kStartAddressHigh, static_cast<uint8_t>((start / 2) >> 8));
    crtc_write(Crtc::kStartAddressLow, static_cast<uint8_t>(start / 2));
    uint16_t position = cursor(page);
    set_cursor_position(page, static_cast<uint8_t>(position >> 8), static_cast<uint8_t>(position));
}

// ---- text ----------------------------------------------------------------------------------

uint16_t BiosVideo::read_cell(uint8_t page, int row, int column) const {
    uint32_t address = kTextWindow + (page & 7) * uint32_t{machine_.peek16(kPageSize)} +
                       static_cast<uint32_t>((row * columns() + column) * 2);
    return machine_.peek16(address);
}

void BiosVideo::write_cell(uint8_t page, int row, int column, uint16_t cell) {
    uint32_t address = kTextWindow + (page & 7) * uint32_t{machine_.peek16(kPageSize)} +
                       static_cast<uint32_t>((row * columns() + column) * 2);
    machine_.poke16(address, cell);
}

void BiosVideo::draw_glyph(int row, int column, uint8_t character, uint8_t colour) {
    uint32_t base = kGraphicsWindow + static_cast<uint32_t>(row * 8 * 320 + column * 8);
    for (int y = 0; y < 8; ++y) {
        uint8_t bits = kFont8x8[character][y];
        for (int x = 0; x < 8; ++x) {
            uint32_t address = base + static_cast<uint32_t>(y * 320 + x);
            bool set = bits & (0x80 >> x);
            if (colour & 0x80) {  // bit 7: exclusive-or with what is there
                if (set) machine_.poke(address, machine_.peek(address) ^ (colour & 0x7F));
            } else {
                machine_.poke(address, set ? colour : 0);
            }
        }
    }
}

void BiosVideo::fill_cell_graphics(int row, int column, uint8_t colour) {
    uint32_t base = kGraphicsWindow + static_cast<uint32_t>(row * 8 * 320 + column * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            machine_.poke(base + static_cast<uint32_t>(y * 320 + x), colour);
}

void BiosVideo::copy_row_graphics(int from_row, int to_row, int left, int right) {
    for (int y = 0; y < 8; ++y)
        for (int x = left * 8; x < (right + 1) * 8; ++x)
            machine_.poke(kGraphicsWindow + static_cast<uint32_t>((to_row * 8 + y) * 320 + x),
                          machine_.peek(kGraphicsWindow +
                                        static_cast<uint32_t>((from_row * 8 + y) * 320 + x)));
}

void BiosVideo::scroll(bool up, uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                       uint8_t bottom, uint8_t right) {
    int last_row = rows() - 1, last_column = columns() - 1;
    if (bottom > last_row) bottom = static_cast<uint8_t>(last_row);
    if (right > last_column) right = static_cast<uint8_t>(last_column);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines == 0 || lines > height) lines = static_cast<uint8_t>(height);
    bool text = text_mode();
    uint8_t page = machine_.peek(kActivePage);
    for (int i = 0; i < height; ++i) {
        int row = up ? top + i : bottom - i;
        int from = up ? row + lines : row - lines;
        bool blank = up ? from > bottom : from < top;
        if (text) {
            for (int column = left; column <= right; ++column)
                write_cell(page, row, column,
                           blank ? static_cast<uint16_t>(0x20 | (attribute << 8))
                                 : read_cell(page, from, column));
        } else if (blank) {
            for (int column = left; column <= right; ++column)
                fill_cell_graphics(row, column, attribute);
        } else {
            copy_row_graphics(from, row, left, right);
        }
    }
}

void BiosVideo::write_characters(uint8_t page, uint8_t character, uint8_t attribute, uint16_t count,
                                 bool with_attribute) {
    page &= 7;
    uint16_t position = cursor(page);
    int row = position >> 8, column = position & 0xFF;
    int cells = columns() * rows() - (row * columns() + column);
    for (int i = 0; i < count && i < cells; ++i) {
        int r = row + (column + i) / columns(), c = (column + i) % columns();
        if (text_mode()) {
            uint16_t old = read_cell(page, r, c);
            uint8_t colour = with_attribute ? attribute : static_cast<uint8_t>(old >> 8);
            write_cell(page, r, c, static_cast<uint16_t>(character | (colour << 8)));
        } else {
            draw_glyph(r, c, character, attribute);
        }
    }
}

void BiosVideo::teletype(uint8_t character, uint8_t colour) {
    uint8_t page = machine_.peek(kActivePage);
    uint16_t position = cursor(page);
    int row = position >> 8, column = position & 0xFF;
    switch (character) {
        case 0x07:  // bell: the speaker is not modelled
            return;
        case 0x08:
            if (column > 0) --column;
            break;
        case 0x0A:
            ++row;
            break;
        case 0x0D:
            column = 0;
            break;
        default:
            if (text_mode()) {
                uint16_t old = read_cell(page, row, column);
                write_cell(page, row, column, static_cast<uint16_t>(character | (old & 0xFF00)));
            } else {
                draw_glyph(row, column, character, colour);
            }
            if (++column >= columns()) {
                column = 0;
                ++row;
            }
            break;
    }
    if (row >= rows()) {
        row = rows() - 1;
        // The new line takes the attribute of the cell the cursor comes to (text), colour 0
        // (graphics).
        uint8_t attribute =
            text_mode() ? static_cast<uint8_t>(read_cell(page, row, column) >> 8) : 0;
        scroll(true, 1, attribute, 0, 0, static_cast<uint8_t>(rows() - 1),
               static_cast<uint8_t>(columns() - 1));
    }
    set_cursor_position(page, static_cast<uint8_t>(row), static_cast<uint8_t>(column));
}

// ---- AH = 10h: palette registers -----------------------------------------------------------

void BiosVideo::palette_service(Regs& regs) {
    Machine& m = machine_;
    uint8_t bl = static_cast<uint8_t>(regs.bx), bh = static_cast<uint8_t>(regs.bx >> 8);
    auto attribute_write = [&m](uint8_t index, uint8_t value) {
        m.port_peek(Vga::kInputStatus1Port);
        m.port_poke(Vga::kAttributePort, index);
        m.port_poke(Vga::kAttributePort, value);
        m.port_poke(Vga::kAttributePort, AttributeController::kPaletteAddressSource);
    };
    switch (regs.al()) {
        case 0x00:  // one palette register
            if (bl < AttributeController::kPaletteRegisters) attribute_write(bl, bh);
            break;
        case 0x01:  // overscan colour
            attribute_write(AttributeController::kOverscanColor, bh);
            break;
        case 0x10:  // one DAC register: DH red, CH green, CL blue
            m.port_poke(Vga::kDacWriteIndexPort, bl);
            m.port_poke(Vga::kDacDataPort, static_cast<uint8_t>(regs.dx >> 8));
            m.port_poke(Vga::kDacDataPort, static_cast<uint8_t>(regs.cx >> 8));
            m.port_poke(Vga::kDacDataPort, static_cast<uint8_t>(regs.cx));
            break;
        case 0x15: {  // read one DAC register
            m.port_poke(Vga::kDacReadIndexPort, bl);
            uint8_t red = m.port_peek(Vga::kDacDataPort);
            uint8_t green = m.port_peek(Vga::kDacDataPort);
            uint8_t blue = m.port_peek(Vga::kDacDataPort);
            regs.dx = static_cast<uint16_t>((regs.dx & 0x00FF) | (red << 8));
            regs.cx = static_cast<uint16_t>((green << 8) | blue);
            break;
        }
        default:
            break;
    }
}

}  // namespace vpc
