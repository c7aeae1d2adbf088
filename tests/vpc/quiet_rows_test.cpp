// Columns that run on past the line starts of the rows a frame still has to compose: only where
// they miss the memory those rows read, so that every frame shows what it shows when each store
// takes the full path at its own time.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pc/host/pc_host.h"
#include "pc/pc.h"
#include "standard_modes.h"
#include "vpc/vga.h"

namespace {

using vpc::Machine;
using vpc::Vga;

// Mode 13h (its address counter counting doublewords), or mode 13h unchained with the counter
// counting bytes: 200 rows of 80 bytes a plane from the start address, as the two-page planar
// modes walk them.
struct Pc {
    Machine machine;
    Vga vga{machine};
    std::vector<vpc::Frame> frames;
    Pc(bool chain4, bool rows_on_demand) {
        vga.set_rows_on_demand(rows_on_demand);
        vga.connect_bus();
        vpc_test::program_mode(machine, vpc_test::kMode13);
        if (!chain4) {
            machine.port_poke16(0x3C4, 0x0604);  // unchained
            machine.port_poke16(0x3D4, 0x0014);  // no doubleword addressing
            machine.port_poke16(0x3D4, 0xE317);  // byte mode
        }
        for (uint32_t i = 0; i < Vga::kPlaneSize; ++i)
            for (int p = 0; p < 4; ++p)
                vga.set_plane_byte(p, i, static_cast<uint8_t>(i * 29 + p * 71 + (i >> 7)));
        vga.add_frame_sink([this](const vpc::Frame& frame) { frames.push_back(frame); });
        // Into a frame's rows.
        machine.run_until(machine.now() + 3 * vpc::kMillisecond);
    }
};

// A run of the program: groups of the four planes' columns at `target` and on, drawn at once or
// column by column in turns (in mode 13h, four neighbouring columns as roto13 draws them), with
// the case's change of the chip after the first third of them.
struct Case {
    const char* name;
    bool chain4;
    uint16_t target;
    std::function<void(bool through_layer)> change;
};

void out16_on(bool through_layer, uint16_t port, uint16_t value) {
    through_layer ? out16(port, value) : pc_host::full_out16(port, value);
}

void draw(Pc& pc, bool through_layer, const Case& c) {
    static BigBlock block;
    for (int i = 0; i < 65536; ++i) block.bytes[i] = static_cast<uint8_t>(i * 5 + (i >> 8) * 3);
    static uint16_t steps[120];
    for (int r = 0; r < 120; ++r) steps[r] = static_cast<uint16_t>(r * 91 - 700);
    pc_host::attach(&pc.machine);
    constexpr int kGroups = 400;
    for (int g = 0; g < kGroups; ++g) {
        if (g == kGroups / 3 && c.change) c.change(through_layer);
        uint16_t us[4], vs[4];
        for (int p = 0; p < 4; ++p) {
            us[p] = static_cast<uint16_t>(g * 0x0321 + p * 0x4000);
            vs[p] = static_cast<uint16_t>(g * 0x0177 - p * 0x1234);
        }
        if (c.chain4) {
            const uint16_t offset = static_cast<uint16_t>(c.target + (g * 3) % 20 * 4);
            if (through_layer) {
                video_texture_columns<4, 120, 320, 1>(block, offset, us, vs, 0x00C0, steps);
                continue;
            }
            for (int k = 0; k < 4; ++k) {
                uint16_t u = us[k], v = vs[k];
                for (int r = 0; r < 120; ++r) {
                    pc_host::full_video_write8(static_cast<uint16_t>(offset + k + r * 320),
                                               block.bytes[(v & 0xFF00) | (u >> 8)]);
                    u = static_cast<uint16_t>(u + 0x00C0);
                    v = static_cast<uint16_t>(v + steps[r]);
                }
            }
            continue;
        }
        const uint16_t offset = static_cast<uint16_t>(c.target + (g * 3) % 80);
        out16_on(through_layer, 0x3C4, 0x0102);
        // The four planes at once, or column by column.
        if (through_layer && g % 2 == 0) {
            video_texture_plane_columns<110, 80, 1>(block, offset, us, vs, 0x00C0, steps);
            continue;
        }
        if (through_layer) {
            for (int p = 0; p < 4; ++p) {
                if (p > 0) out16(0x3C4, static_cast<uint16_t>((1 << p) << 8 | 0x02));
                video_texture_column<110, 80, 1>(block, offset, us[p], vs[p], 0x00C0, steps);
            }
            continue;
        }
        for (int p = 0; p < 4; ++p) {
            if (p > 0) pc_host::full_out16(0x3C4, static_cast<uint16_t>((1 << p) << 8 | 0x02));
            uint16_t u = us[p], v = vs[p];
            for (int r = 0; r < 110; ++r) {
                pc_host::full_video_write8(static_cast<uint16_t>(offset + r * 80),
                                           block.bytes[(v & 0xFF00) | (u >> 8)]);
                u = static_cast<uint16_t>(u + 0x00C0);
                v = static_cast<uint16_t>(v + steps[r]);
            }
        }
    }
    pc_host::attach(nullptr);
}

// A native handler that stores into the shown rows without being charged for it, as the BIOS's
// services do once entered.
constexpr uint8_t kPokeVector = 0x60;
constexpr uint32_t kPokeHandler = 0xF000F600;

TEST(QuietRows, ColumnsPassOnlyTheLineStartsOfRowsThatReadOtherMemory) {
    // Unchained, the shown page is 0-3E7Fh and the hidden one starts at 3E80h. In mode 13h the
    // columns cross the rows the beam passes, in its upper or its lower rows.
    const Case cases[] = {
        {"on the hidden page", false, 0x4000, nullptr},
        {"on the shown page", false, 0x0800, nullptr},
        {"mode 13h, rows 20 to 139", true, 20 * 320, nullptr},
        {"mode 13h, rows 80 to 199", true, 80 * 320, nullptr},
        {"on the hidden page, which the rows read after the Offset doubles", false, 0x4000,
         [](bool layer) {
             // Index and data one byte at a time.
             for (auto [port, value] : {std::pair<uint16_t, uint8_t>{0x3D4, 0x13}, {0x3D5, 0x50}})
                 layer ? out8(port, value) : pc_host::machine().out8(port, value);
         }},
        {"on the hidden page, the screen turned off by a 16-bit write", false, 0x4000,
         [](bool layer) { out16_on(layer, 0x3C4, 0x2101); }},
        {"on the hidden page, which a split screen's lower rows read from address 0", false, 0x0000,
         [](bool layer) {
             out16_on(layer, 0x3D4, 0x400C);  // the shown page at 4000h from the next frame
             out16_on(layer, 0x3D4, 0x0F07);  // line compare bit 8 clear
             out16_on(layer, 0x3D4, 0x0109);  // bit 9 clear
             out16_on(layer, 0x3D4, 0x7518);  // the split after line 117
         }},
        {"on the hidden page, then a handler's store to the shown one", false, 0x4000,
         [](bool) {
             Machine& m = pc_host::machine();
             vpc::Regs regs;
             m.software_interrupt(kPokeVector, regs);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference composes each row at its line start.
        Pc fast(c.chain4, true), full(c.chain4, false);
        for (Pc* pc : {&fast, &full}) {
            Machine& m = pc->machine;
            m.set_vector(kPokeVector, kPokeHandler);
            m.register_handler(kPokeHandler, [&m](vpc::Regs&) {
                for (uint32_t x = 0; x < 0x3E80; x += 7) m.poke(0xA0000 + x, 0x5A);
            });
        }
        // Where the rows read other memory, the stores may pass their line starts.
        const vpc::DirectAccess& d = fast.machine.direct_access();
        EXPECT_GT(d.far_deadline, fast.machine.direct_deadline());
        draw(fast, true, c);
        draw(full, false, c);
        EXPECT_EQ(fast.machine.now(), full.machine.now());
        ASSERT_EQ(fast.frames.size(), full.frames.size());
        EXPECT_GE(fast.frames.size(), 3u);
        for (size_t f = 0; f < fast.frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            EXPECT_TRUE(fast.frames[f].index == full.frames[f].index);
            EXPECT_TRUE(fast.frames[f].line_palette == full.frames[f].line_palette);
        }
        // The rows still to come are composed alike too.
        for (Pc* pc : {&fast, &full})
            pc->machine.run_until(pc->machine.now() + 20 * vpc::kMillisecond);
        ASSERT_EQ(fast.frames.size(), full.frames.size());
        EXPECT_TRUE(fast.frames.back().index == full.frames.back().index);
    }
}

}  // namespace
