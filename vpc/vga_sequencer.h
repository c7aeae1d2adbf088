// The VGA's sequencer (3C4h index, 3C5h data): the reset, the character clock (8 or 9 dots, the
// dot clock halved, the screen off), which planes a processor write reaches, where the text
// mode's fonts lie in plane 2, and how the processor's addresses reach the planes.
#pragma once

#include <cstdint>

#include "vpc/vga_register_file.h"

namespace vpc {

class VgaSequencer : public IndexedRegisterFile<5, 0x07> {
  public:
    // Register indices.
    static constexpr uint8_t kReset = 0x00;
    static constexpr uint8_t kClockingMode = 0x01;
    static constexpr uint8_t kMapMask = 0x02;
    static constexpr uint8_t kCharacterMapSelect = 0x03;
    static constexpr uint8_t kMemoryMode = 0x04;

    // Reset: AR and SR; the sequencer runs with both set, and either clear resets it.
    static constexpr uint8_t kAsynchronousReset = 0x01;  // AR
    static constexpr uint8_t kSynchronousReset = 0x02;   // SR
    // Clocking Mode.
    static constexpr uint8_t kEightDotMode = 0x01;   // 9/8DM: 8-dot characters, not 9
    static constexpr uint8_t kDotClockRate = 0x08;   // DCR: the dot clock halved
    static constexpr uint8_t kScreenDisable = 0x20;  // SD
    // Map Mask: the memory plane write enables, bits 3-0.
    static constexpr uint8_t kPlanes = 0x0F;
    // Memory Mode.
    static constexpr uint8_t kExtendedMemory = 0x02;  // Ext. Mem: more than 64 KiB
    static constexpr uint8_t kOddEvenDisable = 0x04;  // O/E Dis.: host writes not odd/even
    static constexpr uint8_t kChain4 = 0x08;

    int dots_per_character() const { return (clocking_mode() & kEightDotMode) ? 8 : 9; }
    bool dot_clock_halved() const { return (clocking_mode() & kDotClockRate) != 0; }
    bool screen_disabled() const { return (clocking_mode() & kScreenDisable) != 0; }
    uint8_t map_mask() const { return registers_[kMapMask] & kPlanes; }
    bool chain4() const { return (registers_[kMemoryMode] & kChain4) != 0; }
    bool odd_even_writes() const { return (registers_[kMemoryMode] & kOddEvenDisable) == 0; }
    // Character Map Select: the font of map A (CSAS2, bit 5, and CSAS, bits 3-2; chosen by
    // attribute bit 3 set) and of map B (CSBS2, bit 4, and CSBS, bits 1-0), 0 to 7.
    int character_map_a() const {
        const uint8_t select = registers_[kCharacterMapSelect];
        return ((select >> 2) & 3) | ((select >> 3) & 4);
    }
    int character_map_b() const {
        const uint8_t select = registers_[kCharacterMapSelect];
        return (select & 3) | ((select >> 2) & 4);
    }

  private:
    uint8_t clocking_mode() const { return registers_[kClockingMode]; }
};

}  // namespace vpc
