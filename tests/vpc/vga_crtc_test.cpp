// The CRT controller's values that lie in more than one register: each takes its bits from where
// the chip keeps them, and no other value takes them too.
#include "vpc/vga_crtc.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vpc {
namespace {

struct Field {
    const char* name;
    int (VgaCrtc::*value)() const;
    // The register with the low eight (or five) bits and a value for them, and the registers
    // and bits of the others.
    uint8_t low;
    uint8_t low_value;
    std::vector<std::pair<uint8_t, uint8_t>> high_bits;  // register, bit
    int high_value;                                      // what the high bits add
};

const std::vector<Field>& fields() {
    using C = VgaCrtc;
    static const std::vector<Field> all = {
        {"vertical total",
         &C::vertical_total,
         C::kVerticalTotal,
         0x5A,
         {{C::kOverflow, 0x01}, {C::kOverflow, 0x20}},
         0x300},
        {"vertical display end",
         &C::vertical_display_end,
         C::kVerticalDisplayEnd,
         0x5A,
         {{C::kOverflow, 0x02}, {C::kOverflow, 0x40}},
         0x300},
        {"vertical retrace start",
         &C::vertical_retrace_start,
         C::kVerticalRetraceStart,
         0x5A,
         {{C::kOverflow, 0x04}, {C::kOverflow, 0x80}},
         0x300},
        {"start vertical blanking",
         &C::start_vertical_blanking,
         C::kStartVerticalBlanking,
         0x5A,
         {{C::kOverflow, 0x08}, {C::kMaximumScanLine, 0x20}},
         0x300},
        {"line compare",
         &C::line_compare,
         C::kLineCompare,
         0x5A,
         {{C::kOverflow, 0x10}, {C::kMaximumScanLine, 0x40}},
         0x300},
        {"end horizontal blanking",
         &C::end_horizontal_blanking,
         C::kEndHorizontalBlanking,
         0x15,
         {{C::kEndHorizontalRetrace, 0x80}},
         0x20},
    };
    return all;
}

TEST(VgaCrtc, ValuesSpreadOverRegistersTakeTheirOwnBitsAndNoOthers) {
    for (const Field& f : fields()) {
        SCOPED_TRACE(f.name);
        VgaCrtc::Values registers{};
        registers[f.low] = f.low_value;
        for (auto [index, bit] : f.high_bits) registers[index] |= bit;
        VgaCrtc crtc;
        crtc.load(registers);
        EXPECT_EQ((crtc.*f.value)(), f.low_value + f.high_value);
        for (const Field& other : fields()) {
            if (&other == &f) continue;
            EXPECT_EQ((crtc.*other.value)(), 0) << other.name;
        }
    }
}

}  // namespace
}  // namespace vpc
