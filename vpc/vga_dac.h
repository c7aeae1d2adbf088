// The VGA's DAC: 256 colours of three 6-bit components, written and read through one data port
// (3C9h) in red, green, blue order from the entry the write index (3C8h) or the read index (the
// DAC Address Read Mode register, a write of 3C7h) names, the index moving on after each blue.
// A read of 3C7h gives the DAC State (which of the two the last index write was); 3C6h is the
// PEL Mask, which every index passes on its way to the DAC. Each colour is also kept as the
// 8-bit channels the frames carry.
#pragma once

#include <array>
#include <cstdint>

#include "vpc/frame.h"

namespace vpc {

class VgaDac {
  public:
    // DAC State.
    static constexpr uint8_t kWriteMode = 0x00;
    static constexpr uint8_t kReadMode = 0x03;

    uint8_t pel_mask() const { return pel_mask_; }
    void set_pel_mask(uint8_t value) { pel_mask_ = value; }
    uint8_t state() const { return reading_ ? kReadMode : kWriteMode; }
    uint8_t write_index() const { return write_index_; }
    void set_read_index(uint8_t index) {
        read_index_ = index;
        component_ = 0;
        reading_ = true;
    }
    void set_write_index(uint8_t index) {
        write_index_ = index;
        component_ = 0;
        reading_ = false;
    }

    // The data port. A write is true when it changed the colour the frames see.
    bool write(uint8_t value) {
        const uint8_t entry = write_index_;
        entries_[entry][component_] = value & 0x3F;
        const bool changed = set_rgb(entry);
        if (++component_ == 3) {
            component_ = 0;
            ++write_index_;
        }
        return changed;
    }
    uint8_t read() {
        const uint8_t value = entries_[read_index_][component_];
        if (++component_ == 3) {
            component_ = 0;
            ++read_index_;
        }
        return value;
    }

    uint8_t entry(int index, int component) const { return entries_[index][component]; }
    // The colours with 8-bit channels.
    const Palette& rgb() const { return rgb_; }

  private:
    bool set_rgb(int entry) {
        bool changed = false;
        for (int c = 0; c < 3; ++c) {
            const uint8_t v = entries_[entry][c];
            const uint8_t eight = static_cast<uint8_t>((v << 2) | (v >> 4));
            changed |= rgb_[entry][c] != eight;
            rgb_[entry][c] = eight;
        }
        return changed;
    }

    std::array<std::array<uint8_t, 3>, 256> entries_{};
    Palette rgb_{};
    uint8_t pel_mask_ = 0xFF;
    uint8_t write_index_ = 0, read_index_ = 0;
    uint8_t component_ = 0;
    bool reading_ = false;
};

}  // namespace vpc
