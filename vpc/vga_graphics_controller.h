// The VGA's graphics controller (3CEh index, 3CFh data): where the processor's window lies, how a
// write combines the processor's byte with set/reset, the latches and the bit mask (write modes
// 0-3, rotate, logical operation), and what a read returns (a plane's byte, or the colour
// compare of read mode 1).
#pragma once

#include <cstdint>

#include "vpc/vga_register_file.h"

namespace vpc {

class VgaGraphicsController : public IndexedRegisterFile<9, 0x0F> {
  public:
    // Register indices.
    static constexpr uint8_t kSetReset = 0x00;
    static constexpr uint8_t kEnableSetReset = 0x01;
    static constexpr uint8_t kColorCompare = 0x02;
    static constexpr uint8_t kDataRotate = 0x03;
    static constexpr uint8_t kReadMapSelect = 0x04;
    static constexpr uint8_t kGraphicsMode = 0x05;
    static constexpr uint8_t kMiscellaneousGraphics = 0x06;
    static constexpr uint8_t kColorDontCare = 0x07;
    static constexpr uint8_t kBitMask = 0x08;

    // Data Rotate: the Rotate Count (bits 2-0) and the Logical Operation (bits 4-3).
    static constexpr uint8_t kRotateCount = 0x07;
    enum LogicalOperation : uint8_t { kReplace = 0, kAnd = 1, kOr = 2, kXor = 3 };
    // Read Map Select bits 1-0.
    static constexpr uint8_t kReadMap = 0x03;
    // Graphics Mode.
    static constexpr uint8_t kWriteMode = 0x03;    // bits 1-0
    static constexpr uint8_t kReadMode = 0x08;     // read mode 1: colour compare
    static constexpr uint8_t kHostOddEven = 0x10;  // Host O/E
    // Miscellaneous Graphics: the Memory Map Select in bits 3-2.
    enum MemoryMap : uint8_t { kA0000For128K, kA0000For64K, kB0000For32K, kB8000For32K };

    uint8_t set_reset() const { return registers_[kSetReset]; }
    uint8_t enable_set_reset() const { return registers_[kEnableSetReset]; }
    uint8_t color_compare() const { return registers_[kColorCompare]; }
    int rotate_count() const { return registers_[kDataRotate] & kRotateCount; }
    int logical_operation() const { return (registers_[kDataRotate] >> 3) & 3; }
    int read_map() const { return registers_[kReadMapSelect] & kReadMap; }
    int write_mode() const { return registers_[kGraphicsMode] & kWriteMode; }
    bool read_mode_1() const { return (registers_[kGraphicsMode] & kReadMode) != 0; }
    bool host_odd_even() const { return (registers_[kGraphicsMode] & kHostOddEven) != 0; }
    MemoryMap memory_map() const {
        return static_cast<MemoryMap>((registers_[kMiscellaneousGraphics] >> 2) & 3);
    }
    uint8_t color_dont_care() const { return registers_[kColorDontCare]; }
    uint8_t bit_mask() const { return registers_[kBitMask]; }

    // Write mode 0 with every modifier at its neutral value: no set/reset, no rotation, the
    // logical operation "replace", every bit of the bit mask. A write then stores the byte.
    bool neutral_write() const {
        return write_mode() == 0 && enable_set_reset() == 0 && registers_[kDataRotate] == 0 &&
               bit_mask() == 0xFF;
    }
};

}  // namespace vpc
