// The VGA's attribute controller: one port for index and data (3C0h, with a flip-flop that says
// which the next write is; a read of Input Status 1 sets it to the index), its registers read at
// 3C1h. The sixteen palette registers turn a 4-bit colour into a 6-bit one; Attribute Mode
// Control says text or graphics, 16 or 256 colours, blink and line graphics; Color Select and
// Color Plane Enable complete the DAC index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vpc {

class VgaAttributeController {
  public:
    static constexpr int kCount = 21;
    using Values = std::array<uint8_t, kCount>;

    // Register indices: 00h-0Fh the palette registers, then these.
    static constexpr uint8_t kPaletteRegisters = 16;
    static constexpr uint8_t kModeControl = 0x10;
    static constexpr uint8_t kOverscanColor = 0x11;
    static constexpr uint8_t kColorPlaneEnable = 0x12;
    static constexpr uint8_t kHorizontalPixelPanning = 0x13;
    static constexpr uint8_t kColorSelect = 0x14;

    // The Attribute Address register (what a write in the index phase sets).
    static constexpr uint8_t kAddress = 0x1F;
    static constexpr uint8_t kPaletteAddressSource = 0x20;  // PAS: the display has the palette
    // A palette register's six bits.
    static constexpr uint8_t kPaletteIndex = 0x3F;
    // Attribute Mode Control.
    static constexpr uint8_t kGraphicsEnable = 0x01;       // ATGE: graphics, not text
    static constexpr uint8_t kLineGraphicsEnable = 0x04;   // LGE: C0h-DFh repeat their dot 8
    static constexpr uint8_t kBlinkEnable = 0x08;          // BLINK: attribute bit 7 blinks
    static constexpr uint8_t kEightBitColor = 0x40;        // 8BIT: two nibbles make a pixel
    static constexpr uint8_t kPaletteBits54Select = 0x80;  // P54S: bits 5-4 from Color Select
    // Color Plane Enable bits 3-0.
    static constexpr uint8_t kPlanes = 0x0F;
    // Color Select: bits 1-0 give the colour's bits 5-4 (with P54S), bits 3-2 its bits 7-6.
    static constexpr uint8_t kColorSelect54 = 0x03;
    static constexpr uint8_t kColorSelect76 = 0x0C;

    // 3C0h: a read gives the address; a write is an index or a value, as the flip-flop says.
    uint8_t address() const { return address_; }
    bool expects_index() const { return !flip_flop_; }
    void reset_flip_flop() { flip_flop_ = false; }
    // The register a value went to, or -1 (an index written, or one that names no register).
    int write(uint8_t value) {
        if (!flip_flop_) {
            address_ = value & (kAddress | kPaletteAddressSource);
            flip_flop_ = true;
            return -1;
        }
        flip_flop_ = false;
        const int index = address_ & kAddress;
        if (index >= kCount) return -1;
        registers_[static_cast<std::size_t>(index)] =
            index < kPaletteRegisters ? (value & kPaletteIndex) : value;
        return index;
    }
    // 3C1h: the register the address names (00h past the last one).
    uint8_t read() const {
        const int index = address_ & kAddress;
        return index < kCount ? registers_[static_cast<std::size_t>(index)] : 0x00;
    }

    uint8_t operator[](int index) const { return registers_[static_cast<std::size_t>(index)]; }
    void load(const Values& values, uint8_t address) {
        registers_ = values;
        address_ = address;
    }

    // With PAS clear the processor has the palette, and the display shows the overscan colour.
    bool palette_to_display() const { return (address_ & kPaletteAddressSource) != 0; }
    bool graphics() const { return (mode_control() & kGraphicsEnable) != 0; }
    bool line_graphics() const { return (mode_control() & kLineGraphicsEnable) != 0; }
    bool blink() const { return (mode_control() & kBlinkEnable) != 0; }
    bool eight_bit_color() const { return (mode_control() & kEightBitColor) != 0; }
    bool palette_bits_54_select() const { return (mode_control() & kPaletteBits54Select) != 0; }
    uint8_t overscan_color() const { return registers_[kOverscanColor]; }
    uint8_t color_plane_enable() const { return registers_[kColorPlaneEnable] & kPlanes; }
    uint8_t color_select() const { return registers_[kColorSelect]; }

  private:
    uint8_t mode_control() const { return registers_[kModeControl]; }

    Values registers_{};
    uint8_t address_ = 0;
    bool flip_flop_ = false;  // false: the next 3C0h write is an index
};

}  // namespace vpc
