#include "vpc/cost_model.h"

#include <array>

namespace vpc {

namespace {

constexpr Time us(double value) {
    return static_cast<Time>(value * kMicrosecond + 0.5);
}

// Columns as in the table of the header; see there for the sources.
// clang-format off
constexpr std::array<CostModel, 4> kPresets{{
    {"386sx-16", "Intel 386SX at 16 MHz, no coprocessor, 16-bit ISA VGA",
     /*port_io*/ us(1.5), /*video_write*/ us(2.4), /*video_read*/ us(2.4),
     /*memory_access*/ us(0.4), /*cpu_relax*/ us(0.6), /*interrupt_entry*/ us(3.7),
     /*bios_call*/ us(40), /*bios_mode_set*/ us(30000), /*dos_call*/ us(100),
     /*dos_byte*/ us(0.5), /*fp_function*/ us(3600), /*coprocessor*/ false},
    {"386dx-33", "Intel 386DX at 33 MHz with a 387, 16-bit ISA VGA",
     us(1.1), us(1.2), us(1.2), us(0.2), us(0.3), us(1.8),
     us(20), us(15000), us(50), us(0.2), us(15), true},
    {"486dx2-66", "Intel 486DX2 at 66 MHz, VESA local-bus VGA",
     us(1.0), us(0.30), us(0.30), us(0.06), us(0.1), us(0.7),
     us(8), us(6000), us(20), us(0.05), us(5), true},
    {"pentium-133", "Intel Pentium at 133 MHz, PCI VGA",
     us(0.5), us(0.13), us(0.13), us(0.03), us(0.03), us(0.2),
     us(3), us(3000), us(8), us(0.02), us(1), true},
}};
// clang-format on

}  // namespace

std::span<const CostModel> cost_presets() {
    return kPresets;
}

const CostModel& default_cost_model() {
    return kPresets[2];
}

std::optional<CostModel> find_cost_preset(std::string_view name) {
    for (const CostModel& preset : kPresets)
        if (preset.name == name) return preset;
    return std::nullopt;
}

}  // namespace vpc
