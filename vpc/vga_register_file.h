// An index/data register pair as the VGA's sequencer, CRT controller and graphics controller
// have them: a write to the index port selects a register (the index's unused high bits are
// not kept), and the data port reads and writes the register selected. An index past the last
// register reads FFh at the data port and takes no write.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vpc {

template <int Count, uint8_t IndexMask>
class IndexedRegisterFile {
  public:
    static constexpr int kCount = Count;
    using Values = std::array<uint8_t, Count>;

    // The index port.
    uint8_t index() const { return index_; }
    void select(uint8_t value) { index_ = index_of(value); }
    // The register a write of `value` to the index port selects.
    static constexpr uint8_t index_of(uint8_t value) { return value & IndexMask; }

    // The data port.
    uint8_t read() const { return index_ < Count ? registers_[index_] : 0xFF; }
    // False when the index selects no register.
    bool write(uint8_t value) {
        if (index_ >= Count) return false;
        registers_[index_] = value;
        return true;
    }

    uint8_t operator[](int index) const { return registers_[static_cast<std::size_t>(index)]; }
    void load(const Values& values) { registers_ = values; }

    // Where the index and a register are held, for a write that the layer makes straight into
    // them (DirectMapMask).
    uint8_t* index_storage() { return &index_; }
    uint8_t* register_storage(int index) { return &at(index); }

  protected:
    uint8_t& at(int index) { return registers_[static_cast<std::size_t>(index)]; }

    Values registers_{};
    uint8_t index_ = 0;
};

}  // namespace vpc
