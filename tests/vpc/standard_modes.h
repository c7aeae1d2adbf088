// The register tables of the standard VGA modes 03h and 13h as the IBM VGA BIOS's video
// parameter table gives them, for tests that program a mode or check a mode set.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "vga_mode_tables.h"
#include "vpc/vga.h"

namespace vpc_test {

// Mode 03h: 80 x 25 colour text, 9-dot characters of 16 lines.
inline constexpr ModeTables kMode03{
    "mode 03h",
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00}};

// Mode 13h: 320 x 200, 256 colours, chain-4.
inline constexpr ModeTables kMode13{
    "mode 13h",
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00}};

// Every register of the table, read from the chip.
inline void expect_mode_registers(const vpc::Vga& vga, const ModeTables& want) {
    SCOPED_TRACE(want.name);
    EXPECT_EQ(vga.misc_output(), want.misc);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(vga.sequencer(i), want.sequencer[i]) << "seq " << i;
    for (int i = 0; i < 25; ++i) EXPECT_EQ(vga.crtc(i), want.crtc[i]) << "crtc " << i;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(vga.graphics(i), want.graphics[i]) << "gc " << i;
    for (int i = 0; i < 21; ++i) EXPECT_EQ(vga.attribute(i), want.attribute[i]) << "attr " << i;
}

// Programs a mode through the ports only, as a BIOS would.
inline void program_mode(vpc::Machine& m, const ModeTables& mode) {
    m.port_poke16(0x3C4, 0x0100);  // synchronous reset
    m.port_poke(0x3C2, mode.misc);
    for (int i = 1; i < 5; ++i)
        m.port_poke16(0x3C4, static_cast<uint16_t>(i | mode.sequencer[i] << 8));
    m.port_poke16(0x3C4, static_cast<uint16_t>(mode.sequencer[0] << 8));
    // CRTC 11h with bit 7 clear first: 00h-07h are written before 11h sets the protection again.
    m.port_poke16(0x3D4, static_cast<uint16_t>(0x11 | (mode.crtc[0x11] & 0x7F) << 8));
    for (int i = 0; i < 25; ++i) m.port_poke16(0x3D4, static_cast<uint16_t>(i | mode.crtc[i] << 8));
    for (int i = 0; i < 9; ++i)
        m.port_poke16(0x3CE, static_cast<uint16_t>(i | mode.graphics[i] << 8));
    m.port_peek(0x3DA);
    for (int i = 0; i < 21; ++i) {
        m.port_poke(0x3C0, static_cast<uint8_t>(i));
        m.port_poke(0x3C0, mode.attribute[i]);
    }
    m.port_poke(0x3C0, 0x20);  // palette back to the display
}

}  // namespace vpc_test
