#include "vpc/vga.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "pc/host/pc_host.h"
#include "pc/pc.h"
#include "standard_modes.h"
#include "vpc/board.h"

namespace vpc {
namespace {

// ---- mode register tables: the standard modes and the 320 x 240 planar mode

using vpc_test::kMode03;
using vpc_test::kMode13;
using vpc_test::kPlanar;
using vpc_test::ModeTables;
using vpc_test::program_mode;

void set_dac(Machine& m, int entry, uint8_t r, uint8_t g, uint8_t b) {
    m.port_poke(0x3C8, static_cast<uint8_t>(entry));
    m.port_poke(0x3C9, r);
    m.port_poke(0x3C9, g);
    m.port_poke(0x3C9, b);
}

constexpr uint8_t eight_bit(uint8_t v) {
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

class VgaTest : public ::testing::Test {
  protected:
    VgaTest() : vga(machine) {
        vga.connect_bus();
        vga.add_frame_sink([this](const Frame& f) { frames.push_back(f); });
    }
    // The planar mode with the page at 0 all red (colour 1) and the page at 19,200 all green
    // (colour 2).
    void planar_mode_with_two_pages() {
        program_mode(machine, kPlanar);
        set_dac(machine, 1, 63, 0, 0);
        set_dac(machine, 2, 0, 63, 0);
        for (uint32_t o = 0; o < 19200; ++o)
            for (int p = 0; p < 4; ++p) {
                vga.set_plane_byte(p, o, 1);
                vga.set_plane_byte(p, o + 19200, 2);
            }
    }
    // The time of the first start of `line` at or after `after`.
    Time line_start(int line, Time after) { return vga.next_line_start(line, after); }
    const Frame* first_frame_after(Time t) const {
        for (const Frame& f : frames)
            if (f.start > t) return &f;
        return nullptr;
    }
    const uint8_t* pixel(const Frame& f, int x, int y) const { return f.rgb(x, y); }

    Machine machine;
    Vga vga;
    std::vector<Frame> frames;
};

// ---- registers --------------------------------------------------------------------------------

TEST_F(VgaTest, IndexedRegistersReadBackThroughTheirDataPorts) {
    struct Case {
        uint16_t index_port;
        uint8_t index;
        uint8_t value;
    };
    const Case cases[] = {
        {0x3C4, 0x02, 0x05}, {0x3C4, 0x04, 0x06}, {0x3CE, 0x04, 0x03}, {0x3CE, 0x08, 0x5A},
        {0x3D4, 0x0C, 0x4B}, {0x3D4, 0x13, 0x28}, {0x3D4, 0x11, 0x0E}, {0x3D4, 0x00, 0x61},
    };
    for (const Case& c : cases) {
        // One 16-bit cycle: index in the low byte, value in the high byte.
        machine.out16(c.index_port, static_cast<uint16_t>(c.index | c.value << 8));
        EXPECT_EQ(machine.in8(c.index_port), c.index) << std::hex << c.index_port;
        EXPECT_EQ(machine.in8(static_cast<uint16_t>(c.index_port + 1)), c.value)
            << std::hex << c.index_port << " index " << int{c.index};
    }
    EXPECT_EQ(vga.sequencer(2), 0x05);
    EXPECT_EQ(vga.graphics(8), 0x5A);
    EXPECT_EQ(vga.crtc(0x0C), 0x4B);
    machine.out8(0x3C2, 0xE3);
    EXPECT_EQ(machine.in8(0x3CC), 0xE3);
    // Miscellaneous Output bit 0 moves the CRT controller between 3Dxh and 3Bxh.
    machine.out8(0x3C2, 0xE2);
    EXPECT_EQ(machine.in8(0x3D5), 0xFF);
    machine.out16(0x3B4, 0x3313);
    EXPECT_EQ(vga.crtc(0x13), 0x33);
    EXPECT_EQ(machine.in8(0x3B5), 0x33);
}

TEST_F(VgaTest, CrtcIndicesZeroToSevenAreProtectedByBitSevenOfVerticalRetraceEnd) {
    machine.out16(0x3D4, 0x8E11);  // protect
    for (uint8_t i = 0; i <= 7; ++i) machine.out16(0x3D4, static_cast<uint16_t>(i | 0xEE00));
    machine.out16(0x3D4, 0x7708);  // index 08h is outside the protected range
    for (int i = 0; i <= 6; ++i) EXPECT_EQ(vga.crtc(i), kMode03.crtc[i]) << i;
    // The line compare bit of the Overflow register stays writable.
    EXPECT_EQ(vga.crtc(7), (kMode03.crtc[7] & ~0x10) | (0xEE & 0x10));
    EXPECT_EQ(vga.crtc(8), 0x77);
    machine.out16(0x3D4, 0x0E11);  // unprotect
    machine.out16(0x3D4, 0x5900);
    EXPECT_EQ(vga.crtc(0), 0x59);
}

// Each table lands whole whatever came before, the protected CRTC 00h-07h included.
TEST_F(VgaTest, ModesProgrammedThroughThePortsHoldTheirTables) {
    for (const ModeTables* mode : {&kMode13, &kMode03, &kPlanar, &kMode13, &kMode13, &kMode03}) {
        program_mode(machine, *mode);
        vpc_test::expect_mode_registers(vga, *mode);
    }
}

TEST_F(VgaTest, AttributeFlipFlopAlternatesAndEveryInputStatusReadResetsIt) {
    machine.in8(0x3DA);
    machine.out8(0x3C0, 0x05);  // index 05h, palette to the processor
    machine.out8(0x3C0, 0x2A);  // value
    EXPECT_EQ(vga.attribute(5), 0x2A);
    EXPECT_TRUE(vga.attribute_expects_index());
    machine.out8(0x3C0, 0x33);  // index 13h with the palette address source set
    EXPECT_EQ(machine.in8(0x3C0), 0x33);
    EXPECT_FALSE(vga.attribute_expects_index());
    machine.in8(0x3DA);  // back to the index
    machine.out8(0x3C0, 0x34);
    machine.out8(0x3C0, 0x0C);
    EXPECT_EQ(vga.attribute(0x14), 0x0C);
    EXPECT_EQ(vga.attribute(0x13), kMode03.attribute[0x13]);
    EXPECT_EQ(machine.in8(0x3C1), 0x0C);
    EXPECT_EQ(vga.attribute_index() & 0x20, 0x20);
}

TEST_F(VgaTest, DacTakesRedGreenBlueAndMovesOnAfterBlue) {
    machine.out8(0x3C8, 0x10);
    const uint8_t bytes[] = {1, 2, 3, 0xFF, 0x40, 0x3F};
    for (uint8_t b : bytes) machine.out8(0x3C9, b);
    EXPECT_EQ(machine.in8(0x3C8), 0x12);
    EXPECT_EQ(vga.dac(0x10, 0), 1);
    EXPECT_EQ(vga.dac(0x10, 2), 3);
    EXPECT_EQ(vga.dac(0x11, 0), 0x3F);  // six bits kept
    EXPECT_EQ(vga.dac(0x11, 1), 0x00);
    machine.out8(0x3C7, 0x10);
    const uint8_t expected[] = {1, 2, 3, 0x3F, 0x00, 0x3F};
    for (uint8_t e : expected) EXPECT_EQ(machine.in8(0x3C9), e);
    EXPECT_EQ(machine.in8(0x3C7), 0x03);  // read state
}

// ---- memory -----------------------------------------------------------------------------------

TEST_F(VgaTest, ChainFourAndPlanarWritesReachThePlanesTheAddressingNames) {
    program_mode(machine, kMode13);
    // Chain-4: the address's two low bits pick the plane, the byte lies at address & ~3.
    for (uint32_t address : {0u, 1u, 2u, 3u, 801u, 63999u}) {
        machine.poke(0xA0000 + address, static_cast<uint8_t>(address * 7 + 1));
        EXPECT_EQ(vga.plane_byte(address & 3, address & ~3u), static_cast<uint8_t>(address * 7 + 1))
            << address;
        EXPECT_EQ(machine.peek(0xA0000 + address), static_cast<uint8_t>(address * 7 + 1));
    }
    EXPECT_EQ(vga.plane_byte(1, 801), 0);  // not at the plain address

    program_mode(machine, kPlanar);
    // Planar: one address, the planes the Map Mask enables; reads from the Read Map Select.
    struct Case {
        uint8_t map_mask;
        uint32_t offset;
        uint8_t value;
    };
    for (const Case& c : {Case{0x02, 801, 0x5C}, Case{0x0F, 410, 0x21}, Case{0x09, 65535, 0x77}}) {
        uint8_t before[4];
        for (int p = 0; p < 4; ++p) before[p] = vga.plane_byte(p, c.offset);
        machine.out16(0x3C4, static_cast<uint16_t>(0x02 | c.map_mask << 8));
        machine.poke(0xA0000 + c.offset, c.value);
        for (int p = 0; p < 4; ++p) {
            uint8_t want = (c.map_mask >> p) & 1 ? c.value : before[p];
            EXPECT_EQ(vga.plane_byte(p, c.offset), want) << c.offset << " plane " << p;
            machine.out16(0x3CE, static_cast<uint16_t>(0x04 | p << 8));
            EXPECT_EQ(machine.peek(0xA0000 + c.offset), want);
        }
    }
}

TEST_F(VgaTest, TextModeOddEvenPutsCharactersInPlaneZeroAndAttributesInPlaneOne) {
    program_mode(machine, kMode03);
    machine.poke16(0xB8000 + 2 * 81, 0x1F41);
    EXPECT_EQ(vga.plane_byte(0, 162), 0x41);
    EXPECT_EQ(vga.plane_byte(1, 162), 0x1F);
    EXPECT_EQ(vga.plane_byte(0, 163), 0x00);
    EXPECT_EQ(machine.peek16(0xB8000 + 2 * 81), 0x1F41);
    // The text window is B8000h-BFFFFh only.
    machine.poke(0xA0000, 0x99);
    EXPECT_EQ(vga.plane_byte(0, 0), 0x00);
    EXPECT_EQ(machine.peek(0xA0000), 0xFF);
}

TEST_F(VgaTest, WindowDecodeFollowsGraphicsMiscellaneousBitsThreeAndTwo) {
    struct Case {
        uint8_t misc;
        uint32_t first, last;
    };
    for (const Case& c : {Case{0x01, 0xA0000, 0xBFFFF}, Case{0x05, 0xA0000, 0xAFFFF},
                          Case{0x09, 0xB0000, 0xB7FFF}, Case{0x0D, 0xB8000, 0xBFFFF}}) {
        program_mode(machine, kPlanar);
        machine.out16(0x3CE, static_cast<uint16_t>(0x06 | c.misc << 8));
        for (uint32_t address = 0xA0000; address <= 0xBFFFF; address += 0x4000) {
            machine.poke(address, 0x00);  // clear what an earlier case left
        }
        for (uint32_t probe : {0xA0000u, 0xAFFFFu, 0xB0000u, 0xB7FFFu, 0xB8000u, 0xBFFFFu}) {
            bool inside = probe >= c.first && probe <= c.last;
            uint32_t offset = (probe - c.first) & 0xFFFF;
            uint8_t before = vga.plane_byte(0, offset);
            machine.poke(probe, 0xA5);
            EXPECT_EQ(vga.plane_byte(0, offset) == 0xA5 && before != 0xA5, inside)
                << std::hex << int{c.misc} << " " << probe;
            machine.poke(probe, 0x00);
        }
    }
}

struct LatchedPlanes {
    std::array<uint8_t, 4> bytes;
};
constexpr LatchedPlanes kLatchSource{{0x0F, 0xF0, 0xAA, 0x55}};

TEST_F(VgaTest, GraphicsControllerWriteModesCombineDataLatchesAndBitMask) {
    struct Case {
        const char* what;
        uint8_t mode, set_reset, enable, rotate, bit_mask, data;
        std::array<uint8_t, 4> planes;  // worked by hand from the latches 0F, F0, AA, 55
    };
    const Case cases[] = {
        {"neutral", 0x00, 0x00, 0x00, 0x00, 0xFF, 0x3C, {0x3C, 0x3C, 0x3C, 0x3C}},
        {"set/reset, xor, bit mask", 0x00, 0x01, 0x05, 0x18, 0xF0, 0x3C, {0xFF, 0xC0, 0xAA, 0x65}},
        {"rotate by one", 0x00, 0x00, 0x00, 0x01, 0xFF, 0x81, {0xC0, 0xC0, 0xC0, 0xC0}},
        {"and", 0x00, 0x00, 0x00, 0x08, 0xFF, 0x3C, {0x0C, 0x30, 0x28, 0x14}},
        {"or", 0x00, 0x00, 0x00, 0x10, 0xFF, 0x3C, {0x3F, 0xFC, 0xBE, 0x7D}},
        {"mode 1 copies the latches", 0x01, 0x00, 0x00, 0x00, 0xFF, 0x00, {0x0F, 0xF0, 0xAA, 0x55}},
        {"mode 2 spreads the colour", 0x02, 0x00, 0x00, 0x00, 0xFF, 0x05, {0xFF, 0x00, 0xFF, 0x00}},
        {"mode 3 masks set/reset", 0x03, 0x0A, 0x00, 0x00, 0xFF, 0xF0, {0x0F, 0xF0, 0x0A, 0xF5}},
    };
    program_mode(machine, kPlanar);
    for (int p = 0; p < 4; ++p) vga.set_plane_byte(p, 100, kLatchSource.bytes[p]);
    for (const Case& c : cases) {
        machine.port_poke16(0x3CE, 0x0005);
        machine.port_poke16(0x3CE, 0xFF08);
        machine.port_poke16(0x3CE, 0x0003);
        machine.peek(0xA0000 + 100);  // loads the latches
        machine.port_poke16(0x3CE, static_cast<uint16_t>(0x00 | c.set_reset << 8));
        machine.port_poke16(0x3CE, static_cast<uint16_t>(0x01 | c.enable << 8));
        machine.port_poke16(0x3CE, static_cast<uint16_t>(0x03 | c.rotate << 8));
        machine.port_poke16(0x3CE, static_cast<uint16_t>(0x08 | c.bit_mask << 8));
        machine.port_poke16(0x3CE, static_cast<uint16_t>(0x05 | c.mode << 8));
        machine.poke(0xA0000 + 200, c.data);
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(vga.plane_byte(p, 200), c.planes[p]) << c.what << " plane " << p;
    }
}

TEST_F(VgaTest, ReadModeOneComparesEveryPlaneWithTheColour) {
    program_mode(machine, kPlanar);
    for (int p = 0; p < 4; ++p) vga.set_plane_byte(p, 7, kLatchSource.bytes[p]);
    machine.port_poke16(0x3CE, 0x0805);  // read mode 1
    machine.port_poke16(0x3CE, 0x0502);  // Color Compare: planes 0 and 2 set
    machine.port_poke16(0x3CE, 0x0F07);
    EXPECT_EQ(machine.peek(0xA0000 + 7), 0x0A);
    machine.port_poke16(0x3CE, 0x0107);  // only plane 0 counts
    EXPECT_EQ(machine.peek(0xA0000 + 7), 0x0F);
}

TEST_F(VgaTest, RowStrideFollowsTheOffsetInByteWordAndDoublewordModes) {
    struct Case {
        const char* what;
        uint8_t underline, mode_control;  // CRTC 14h and 17h
        uint8_t offset;                   // CRTC 13h
        uint32_t row_bytes;               // bytes from one memory row to the next
        uint32_t char_bytes;              // bytes from one character clock to the next
    };
    const Case cases[] = {
        {"byte", 0x00, 0xE3, 0x28, 80, 1},
        {"byte, wider", 0x00, 0xE3, 0x30, 96, 1},
        {"word", 0x00, 0xA3, 0x14, 80, 2},
        {"doubleword", 0x40, 0xA3, 0x0A, 80, 4},
    };
    // Every plane byte names its own address and plane; the DAC turns it back into a number.
    for (int i = 0; i < 256; ++i)
        set_dac(machine, i, static_cast<uint8_t>(i >> 2), static_cast<uint8_t>((i & 3) << 4), 0);
    auto tag = [](uint32_t address, int plane) {
        return static_cast<uint8_t>(address * 5 + plane * 64);
    };
    for (const Case& c : cases) {
        program_mode(machine, kPlanar);
        for (uint32_t a = 0; a < 65536; ++a)
            for (int p = 0; p < 4; ++p) vga.set_plane_byte(p, a, tag(a, p));
        machine.out16(0x3D4, static_cast<uint16_t>(0x14 | c.underline << 8));
        machine.out16(0x3D4, static_cast<uint16_t>(0x17 | c.mode_control << 8));
        machine.out16(0x3D4, static_cast<uint16_t>(0x13 | c.offset << 8));
        frames.clear();
        machine.run_until(machine.now() + 40 * kMillisecond);
        ASSERT_FALSE(frames.empty());
        const Frame& f = frames.back();
        for (int y : {0, 1, 2, 100, 239})
            for (int x : {0, 1, 2, 3, 4, 7, 319}) {
                uint32_t address = y * c.row_bytes + (x >> 2) * c.char_bytes;
                uint8_t want = tag(address, x & 3);
                const uint8_t* px = pixel(f, x, y);
                EXPECT_EQ(px[0], eight_bit(want >> 2)) << c.what << " " << x << "," << y;
                EXPECT_EQ(px[1], eight_bit((want & 3) << 4)) << c.what << " " << x << "," << y;
            }
    }
}

// ---- timing -----------------------------------------------------------------------------------

TEST_F(VgaTest, FramePeriodsAndRatesOfTheThreeModes) {
    struct Case {
        const ModeTables* mode;
        int width, height;
        double period_us;  // dots per frame / dot clock
        double rate_hz;
    };
    const Case cases[] = {
        {&kMode13, 320, 200, 800.0 * 449 / 25.175, 70.09},
        {&kMode03, 720, 400, 900.0 * 449 / 28.322, 70.09},
        {&kPlanar, 320, 240, 800.0 * 527 / 25.175, 59.71},
    };
    for (const Case& c : cases) {
        program_mode(machine, *c.mode);
        frames.clear();
        machine.run_until(machine.now() + 200 * kMillisecond);
        ASSERT_GE(frames.size(), 5u) << c.mode->name;
        // Skip the frame the mode change cut short.
        for (size_t i = 2; i < frames.size(); ++i) {
            const Frame& f = frames[i];
            EXPECT_EQ(f.width, c.width) << c.mode->name;
            EXPECT_EQ(f.height, c.height) << c.mode->name;
            EXPECT_TRUE(f.has_picture()) << c.mode->name;
            double measured = double(f.start - frames[i - 1].start) / kMicrosecond;
            EXPECT_NEAR(measured, c.period_us, 0.001) << c.mode->name;
            EXPECT_NEAR(double(f.period) / kMicrosecond, c.period_us, 0.001) << c.mode->name;
            EXPECT_NEAR(1e6 / measured, c.rate_hz, 0.005) << c.mode->name;
        }
    }
}

// A CRTC write takes the timing where the registers then put it, whichever register it is (the
// chip leaves the beam alone for those the timing does not read): the same as a chip given the
// same registers with a timing register written last, which recomputes it from all of them.
TEST_F(VgaTest, EveryCrtcWriteLeavesTheTimingTheRegistersGive) {
    const uint8_t values[] = {0x00, 0x55, 0xAA, 0xFF};  // each bit set and clear
    for (const ModeTables* mode : {&kMode13, &kPlanar}) {
        for (uint8_t index = 0; index < Vga::Crtc::kCount; ++index) {
            for (uint8_t value : values) {
                SCOPED_TRACE(testing::Message()
                             << mode->name << ", CRTC " << int{index} << " = " << int{value});
                Machine m;
                Vga chip(m);
                chip.connect_bus();
                program_mode(m, *mode);
                m.port_poke16(0x3D4, 0x0E11);  // indices 00h-07h writable
                m.port_poke16(0x3D4, static_cast<uint16_t>(value << 8 | index));

                Machine fresh_machine;
                Vga fresh(fresh_machine);
                fresh.connect_bus();
                program_mode(fresh_machine, *mode);
                fresh_machine.port_poke16(0x3D4, 0x0E11);
                for (uint8_t i = 0; i < Vga::Crtc::kCount; ++i)
                    if (i != Vga::Crtc::kVerticalRetraceEnd)
                        fresh_machine.port_poke16(0x3D4,
                                                  static_cast<uint16_t>(chip.crtc(i) << 8 | i));
                fresh_machine.port_poke16(
                    0x3D4, static_cast<uint16_t>(chip.crtc(Vga::Crtc::kVerticalRetraceEnd) << 8 |
                                                 Vga::Crtc::kVerticalRetraceEnd));
                ASSERT_EQ(chip.crtc(index), fresh.crtc(index));
                EXPECT_TRUE(chip.geometry() == fresh.geometry());
            }
        }
    }
}

TEST_F(VgaTest, ModeSetFromInsideAFrameSinkKeepsOneBeam) {
    program_mode(machine, kPlanar);
    int calls = 0;
    vga.add_frame_sink([&](const Frame&) {
        if (++calls == 3) program_mode(machine, kMode13);
    });
    machine.run_until(machine.now() + 250 * kMillisecond);
    ASSERT_GE(frames.size(), 12u);
    // The switch came at the end of the third frame's display, at scan line 480, beyond the new
    // total of 449 lines: the beam starts the next frame one dot later.
    EXPECT_NEAR(double(frames[3].start - frames[2].start) / kMicrosecond, (480 * 800 + 1) / 25.175,
                0.001);
    for (size_t i = 4; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].height, 200);
        EXPECT_NEAR(double(frames[i].start - frames[i - 1].start) / kMicrosecond,
                    800.0 * 449 / 25.175, 0.001);
    }
}

TEST_F(VgaTest, InputStatusOneFollowsTheBeamThroughThePlanarFrame) {
    program_mode(machine, kPlanar);
    // From the tables: 800 dots a line, 640 shown, blanking from character 80 to 98; 480 lines
    // shown, vertical blanking 487-517, vertical retrace 490-491.
    const double dot_ps = 1e12 / 25.175e6;
    Time frame0 = line_start(0, machine.now() + kMillisecond);
    struct Probe {
        int line, dot;
        uint8_t status;
    };
    const Probe probes[] = {
        {0, 0, 0x00},     {0, 639, 0x00},   {0, 640, 0x01},   {0, 799, 0x01}, {100, 320, 0x00},
        {479, 639, 0x00}, {480, 0, 0x01},   {489, 799, 0x01}, {490, 0, 0x09}, {491, 799, 0x09},
        {492, 0, 0x01},   {526, 799, 0x01}, {527, 0, 0x00},  // the next frame's first line
    };
    for (const Probe& p : probes) {
        // A quarter of a dot into the dot, so rounding cannot move it.
        Time at = frame0 + static_cast<Time>((p.line * 800.0 + p.dot + 0.25) * dot_ps);
        machine.run_until(at);
        EXPECT_EQ(machine.port_peek(0x3DA) & 0x09, p.status)
            << "line " << p.line << " dot " << p.dot;
    }
}

// A wait loop reads the port at every access: the values polled in time order are those read
// one at a time, across every boundary of the frame, and a timing change shows at once.
TEST_F(VgaTest, InputStatusOnePolledInTimeOrderIsReadAfreshAtEveryBoundary) {
    for (const ModeTables* mode : {&kPlanar, &kMode13, &kMode03}) {
        SCOPED_TRACE(mode->name);
        program_mode(machine, *mode);
        const Time start = line_start(0, machine.now() + kMillisecond);
        const Time frame = vga.geometry().frame_period_ps();
        std::vector<Time> times;
        for (Time t = start; t < start + frame + frame / 7; t += 6'173) times.push_back(t);
        // Backwards first: each read is computed anew.
        std::vector<uint8_t> polled, read;
        for (auto t = times.rbegin(); t != times.rend(); ++t)
            read.push_back(vga.input_status1_at(*t));
        std::reverse(read.begin(), read.end());
        for (Time t : times) polled.push_back(vga.input_status1_at(t));
        EXPECT_EQ(polled, read);
        EXPECT_NE(std::count(polled.begin(), polled.end(), 0x09), 0);
        EXPECT_NE(std::count(polled.begin(), polled.end(), 0x00), 0);
    }
    // Inside the displayed characters of a line, then the display end moved before the beam:
    // disabled at once.
    program_mode(machine, kMode13);
    machine.run_until(line_start(100, machine.now() + kMillisecond) + 2 * kMicrosecond);
    EXPECT_EQ(machine.port_peek(0x3DA) & 0x01, 0);
    machine.port_poke16(0x3D4, 0x0E11);  // unprotect CRTC 00h-07h
    machine.port_poke16(0x3D4, 0x0301);  // display end after 4 characters; the beam is at 6
    EXPECT_EQ(machine.port_peek(0x3DA) & 0x01, 0x01);
}

TEST_F(VgaTest, RetraceStartsPolledFromThePortComeOncePerFrame) {
    program_mode(machine, kMode13);
    machine.run_until(machine.now() + 30 * kMillisecond);
    std::vector<Time> starts;
    bool was = (machine.in8(0x3DA) & 8) != 0;
    Time end = machine.now() + 100 * kMillisecond;
    while (machine.now() < end) {
        bool now = (machine.in8(0x3DA) & 8) != 0;  // each read costs a port access
        if (now && !was) starts.push_back(machine.now());
        was = now;
    }
    ASSERT_GE(starts.size(), 6u);
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_NEAR(double(starts[i] - starts[i - 1]) / kMicrosecond, 800.0 * 449 / 25.175, 2.0);
}

// ---- scanout ----------------------------------------------------------------------------------

TEST_F(VgaTest, StartAddressIsTakenUpAtTheStartOfTheVerticalRetrace) {
    planar_mode_with_two_pages();
    struct Case {
        Time offset_from_retrace;  // when the new start address is written
        int frames_later;          // the frame after that retrace that first shows it
    };
    for (const Case& c : {Case{-kNanosecond, 1}, Case{+kNanosecond, 2}}) {
        machine.out16(0x3D4, 0x000C);
        machine.out16(0x3D4, 0x000D);
        Time retrace = line_start(490, machine.now() + 20 * kMillisecond);
        machine.run_until(retrace + c.offset_from_retrace);
        machine.port_poke16(0x3D4, 0x4B0C);  // page at 19,200
        frames.clear();
        machine.run_until(retrace + 3 * 17 * kMillisecond);
        // The frames that begin after that retrace, in order.
        std::vector<const Frame*> after;
        for (const Frame& f : frames)
            if (f.start > retrace) after.push_back(&f);
        ASSERT_GE(after.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            bool shows_new = pixel(*after[i], 10, 10)[1] == 255;
            EXPECT_EQ(shows_new, i + 1 >= c.frames_later)
                << "written " << c.offset_from_retrace << " ps from the retrace, frame " << i;
        }
    }
}

TEST_F(VgaTest, DacChangeDuringAFrameShowsFromTheNextScanLine) {
    program_mode(machine, kMode13);
    for (uint32_t a = 0; a < 64000; ++a) machine.poke(0xA0000 + a, 1);
    struct Case {
        int line;           // the scan line the beam is in when the DAC entry changes
        int first_new_row;  // the first picture row that shows it (two scan lines a row)
    };
    const double dot_ps = 1e12 / 25.175e6;
    for (const Case& c : {Case{0, 1}, Case{200, 101}, Case{201, 101}, Case{399, 200}}) {
        set_dac(machine, 1, 63, 0, 0);
        Time frame = line_start(0, machine.now() + kMillisecond);
        machine.run_until(frame + static_cast<Time>((c.line * 800.0 + 300) * dot_ps));
        set_dac(machine, 1, 0, 0, 63);
        frames.clear();
        machine.run_until(frame + 15 * kMillisecond);
        ASSERT_EQ(frames.size(), 1u);
        const Frame& f = frames[0];
        EXPECT_EQ(f.start, frame);
        for (int y = 0; y < 200; ++y) {
            const uint8_t* px = pixel(f, 160, y);
            bool is_new = px[2] == 255 && px[0] == 0;
            ASSERT_EQ(is_new, y >= c.first_new_row)
                << "changed in line " << c.line << ", row " << y;
        }
    }
}

// The frame holds DAC entries; a row takes the DAC as it stood when scanned, and a palette is
// added only when the DAC changed since the last row that took one.
TEST_F(VgaTest, IndexedFrameKeepsTheDacOfEachRowAndSharesUnchangedOnes) {
    program_mode(machine, kMode13);
    for (uint32_t a = 0; a < 64000; ++a) machine.poke(0xA0000 + a, 1);
    struct Case {
        int line;           // the scan line the DAC entry is written in (-1: not written)
        uint8_t red, blue;  // what entry 1 becomes (red 63, blue 0 before)
        size_t palettes;    // in the frame, with the black one
        int first_new_row;  // the first row under the second palette (200: none)
    };
    const double dot_ps = 1e12 / 25.175e6;
    for (const Case& c :
         {Case{-1, 0, 0, 2, 200}, Case{200, 63, 0, 2, 200}, Case{200, 0, 63, 3, 101},
          Case{0, 0, 63, 3, 1}, Case{399, 0, 63, 2, 200}}) {
        SCOPED_TRACE("line " + std::to_string(c.line));
        set_dac(machine, 1, 63, 0, 0);
        Time frame = line_start(0, machine.now() + kMillisecond);
        machine.run_until(frame + static_cast<Time>((std::max(c.line, 0) * 800.0 + 300) * dot_ps));
        if (c.line >= 0) set_dac(machine, 1, c.red, 0, c.blue);
        frames.clear();
        machine.run_until(frame + 15 * kMillisecond);
        ASSERT_EQ(frames.size(), 1u);
        const Frame& f = frames[0];
        ASSERT_TRUE(f.has_picture());
        ASSERT_EQ(f.palettes.size(), c.palettes);
        for (const auto& entry : f.palettes[0]) {
            ASSERT_EQ(entry, (std::array<uint8_t, 3>{}));
        }
        EXPECT_EQ(f.palettes[1][1], (std::array<uint8_t, 3>{255, 0, 0}));
        if (c.palettes > 2) {
            EXPECT_EQ(f.palettes[2][1], (std::array<uint8_t, 3>{0, 0, 255}));
        }
        for (int y = 0; y < 200; ++y) {
            ASSERT_EQ(f.line_palette[static_cast<size_t>(y)], y < c.first_new_row ? 1 : 2)
                << "row " << y;
        }
        for (uint8_t index : f.index) ASSERT_EQ(index, 1);
    }
}

TEST_F(VgaTest, LineCompareRestartsTheDisplayFromAddressZero) {
    planar_mode_with_two_pages();
    machine.out16(0x3D4, 0x4B0C);  // the page at 19,200 on top
    machine.out16(0x3D4, 0x2E07);  // line compare bit 8 clear
    machine.out16(0x3D4, 0x0109);  // bit 9 clear
    machine.out16(0x3D4, 0x6318);  // split after scan line 99
    frames.clear();
    machine.run_until(machine.now() + 50 * kMillisecond);
    ASSERT_FALSE(frames.empty());
    const Frame& f = frames.back();
    for (int y = 0; y < 240; ++y)
        ASSERT_EQ(pixel(f, 100, y)[1] == 255, y < 50) << "row " << y;  // two scan lines a row
}

TEST_F(VgaTest, ScreenOffShowsBlack) {
    program_mode(machine, kMode13);
    set_dac(machine, 1, 63, 63, 63);
    for (uint32_t a = 0; a < 64000; ++a) machine.poke(0xA0000 + a, 1);
    machine.out16(0x3C4, 0x2101);
    frames.clear();
    machine.run_until(machine.now() + 50 * kMillisecond);
    ASSERT_GE(frames.size(), 2u);
    const Frame& f = frames.back();
    for (uint8_t b : f.to_rgb()) ASSERT_EQ(b, 0);
    for (uint16_t id : f.line_palette) ASSERT_EQ(id, 0);  // the black palette, not the DAC's
}

// The reference text renderer, straight from the rules: 9-dot cells of 16 scan lines; dots 0-7
// from the font byte (bit 7 first), dot 8 repeats dot 7 for C0h-DFh and is background otherwise;
// with blinking enabled the background takes three bits.
TEST_F(VgaTest, TextScreenIsComposedFromTheFontInPlaneTwo) {
    program_mode(machine, kMode03);
    machine.out16(0x3D4, 0x200A);  // cursor off
    for (int i = 0; i < 64; ++i)
        set_dac(machine, i, static_cast<uint8_t>(i), static_cast<uint8_t>(63 - i),
                static_cast<uint8_t>(i / 2));
    auto font_byte = [](int ch, int scan) {
        return static_cast<uint8_t>((ch * 37 + scan * 11 + (ch >> 3)) ^ (scan << 4));
    };
    for (int ch = 0; ch < 256; ++ch)
        for (int scan = 0; scan < 16; ++scan)
            vga.set_plane_byte(2, ch * 32 + scan, font_byte(ch, scan));
    auto cell = [](int col, int row) {
        int ch = (col * 7 + row * 3 + 0xB8) & 0xFF;  // runs through the line-graphics range
        int at = (col + row * 5) & 0x7F;
        return std::pair<int, int>{ch, at};
    };
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) {
            auto [ch, at] = cell(col, row);
            machine.poke16(0xB8000 + 2 * (row * 80 + col), static_cast<uint16_t>(ch | at << 8));
        }
    frames.clear();
    machine.run_until(machine.now() + 40 * kMillisecond);
    ASSERT_GE(frames.size(), 2u);
    const Frame& f = frames.back();
    ASSERT_EQ(f.width, 720);
    ASSERT_EQ(f.height, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 720; ++x) {
            auto [ch, at] = cell(x / 9, y / 16);
            uint8_t bits = font_byte(ch, y % 16);
            int dot = x % 9;
            bool on =
                dot < 8 ? ((bits >> (7 - dot)) & 1) : (ch >= 0xC0 && ch <= 0xDF && (bits & 1));
            int colour = on ? (at & 0x0F) : ((at >> 4) & 0x07);
            int dac = kMode03.attribute[colour];
            const uint8_t* px = pixel(f, x, y);
            ASSERT_EQ(px[0], eight_bit(static_cast<uint8_t>(dac))) << x << "," << y;
            ASSERT_EQ(px[1], eight_bit(static_cast<uint8_t>(63 - dac))) << x << "," << y;
            ASSERT_EQ(px[2], eight_bit(static_cast<uint8_t>(dac / 2))) << x << "," << y;
        }
}

TEST_F(VgaTest, CursorCoversItsScanLinesAndBlinks) {
    program_mode(machine, kMode03);
    set_dac(machine, 7, 63, 63, 63);
    for (int i = 0; i < 2000; ++i) machine.poke16(0xB8000 + 2 * i, 0x0700);  // blank cells
    machine.out16(0x3D4, 0x0D0A);                                            // rows 13-14
    machine.out16(0x3D4, 0x0E0B);
    machine.out16(0x3D4, 0x000E);
    machine.out16(0x3D4, 0xA30F);  // cell 163: row 2, column 3
    frames.clear();
    machine.run_until(machine.now() + 20 * 15 * kMillisecond);
    ASSERT_GE(frames.size(), 18u);
    int shown = 0;
    for (const Frame& f : frames) {
        bool on = pixel(f, 3 * 9 + 4, 2 * 16 + 13)[0] == 255;
        EXPECT_EQ(pixel(f, 3 * 9 + 4, 2 * 16 + 14)[0] == 255, on);
        EXPECT_EQ(pixel(f, 3 * 9 + 4, 2 * 16 + 12)[0], 0);
        EXPECT_EQ(pixel(f, 3 * 9 + 4, 2 * 16 + 15)[0], 0);
        EXPECT_EQ(pixel(f, 4 * 9 + 4, 2 * 16 + 13)[0], 0);
        shown += on;
    }
    // Half the frames, in runs of eight.
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, static_cast<int>(frames.size()));
}

// ---- the planar mode through the hardware-access layer ------------------------------------------

TEST(VgaBoardTest, PlanarModeFromTheLayerGivesAFrameEvery16747Microseconds) {
    Board board;
    pc_host::attach(&board.machine());
    // The register sequence of the planar mode, written port by port.
    while (!(in8(0x3DA) & 8)) {
    }
    out8(0x3C4, 1);
    out8(0x3C5, in8(0x3C5) | 0x20);
    const uint8_t attribute_stream[] = {0x34, 0x00, 0x33, 0x00, 0x32, 0x0F, 0x31, 0x00, 0x30, 0x41};
    for (uint8_t b : attribute_stream) out8(0x3C0, b);
    for (int i = 15; i >= 0; --i) {
        out8(0x3C0, static_cast<uint8_t>(i));
        out8(0x3C0, static_cast<uint8_t>(i));
    }
    out8(0x3C0, 0x30);
    out16(0x3C4, 0x0604);
    out16(0x3C4, 0x0100);
    out8(0x3C2, 0xE3);
    const uint8_t sequencer_order[] = {4, 3, 2, 1, 0};
    for (uint8_t i : sequencer_order)
        out16(0x3C4, static_cast<uint16_t>(i | kPlanar.sequencer[i] << 8));
    for (int i = 0x18; i >= 0; --i) out16(0x3D4, static_cast<uint16_t>(i | kPlanar.crtc[i] << 8));
    for (int i = 8; i >= 0; --i) out16(0x3CE, static_cast<uint16_t>(i | kPlanar.graphics[i] << 8));
    out16(0x3C4, 0x0F02);
    for (uint32_t o = 0; o < 65536; o += 2) video_write16(static_cast<uint16_t>(o), 0x0000);
    out16(0x3C4, 0x0101);
    // A palette, and pixels through the Map Mask where the page layout puts them: pixel (x, y)
    // of the page at P in plane x & 3, at byte P + 80 y + (x >> 2).
    out8(0x3C8, 0);
    for (int i = 0; i < 256; ++i) {
        out8(0x3C9, static_cast<uint8_t>(i & 63));
        out8(0x3C9, static_cast<uint8_t>((i >> 2) & 63));
        out8(0x3C9, static_cast<uint8_t>(63 - (i & 63)));
    }
    struct Pixel {
        int x, y;
        uint8_t colour;
    };
    const Pixel pixels[] = {{5, 10, 77}, {0, 0, 1}, {319, 239, 200}, {318, 1, 3}, {160, 120, 255}};
    for (const Pixel& p : pixels) {
        out16(0x3C4, static_cast<uint16_t>(0x02 | (1 << (p.x & 3)) << 8));
        video_write8(static_cast<uint16_t>(80 * p.y + (p.x >> 2)), p.colour);
    }
    EXPECT_EQ(board.vga().plane_byte(1, 801), 77);

    std::vector<Frame> frames;
    board.vga().add_frame_sink([&](const Frame& f) { frames.push_back(f); });
    board.machine().run_until(board.machine().now() + 300 * kMillisecond);
    pc_host::attach(nullptr);
    ASSERT_GE(frames.size(), 15u);
    for (size_t i = 1; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        ASSERT_EQ(f.width, 320);
        ASSERT_EQ(f.height, 240);
        EXPECT_NEAR(double(f.start - frames[i - 1].start), 16.747 * kMillisecond, kMicrosecond);
        for (const Pixel& p : pixels) {
            const uint8_t* px = f.rgb(p.x, p.y);
            EXPECT_EQ(px[0], eight_bit(p.colour & 63));
            EXPECT_EQ(px[1], eight_bit((p.colour >> 2) & 63));
            EXPECT_EQ(px[2], eight_bit(63 - (p.colour & 63)));
        }
        EXPECT_EQ(f.rgb(6, 10)[2], eight_bit(63));  // colour 0 beside it
    }
}

}  // namespace
}  // namespace vpc

namespace vpc {
namespace {

// Twenty seconds of the power-on text mode (28.322 MHz, 900 x 449 dots) from time 0: every
// frame starts at the exact ceiling of its dot count, however far the beam's arithmetic has moved
// its origin, and times before and far after the beam answer as at the start.
TEST(VgaLongRunTest, FrameStartsStayExactOverTwentySeconds) {
    Machine machine;
    Vga vga(machine);
    vga.connect_bus();
    std::vector<Time> starts;
    vga.add_frame_sink([&](const Frame& f) { starts.push_back(f.start); });
    const uint64_t frame_dots = 900 * 449;
    const std::vector<Time> probes = {kMicrosecond,       3 * kMillisecond + 17,
                                      700 * kMillisecond, 9 * kSecond + 12'345,
                                      30 * kSecond,       200 * kSecond + 3};
    auto answers = [&] {
        std::vector<Time> out;
        for (Time t : probes) {
            Vga::Beam beam = vga.beam_at(t);
            out.push_back(beam.line * 1000 + beam.dot);
            out.push_back(vga.next_line_start(100, t));
            out.push_back(vga.input_status1_at(t));
        }
        return out;
    };
    const std::vector<Time> at_start = answers();
    machine.run_until(20 * kSecond);
    ASSERT_GE(starts.size(), 1400u);
    for (size_t k = 0; k < starts.size(); ++k)
        ASSERT_EQ(starts[k], clocks_to_time(k * frame_dots, Vga::kDotClock28Hz)) << "frame " << k;
    EXPECT_EQ(answers(), at_start);
}

TEST(VgaLifetimeTest, ChipRemovedFromTheMachineTakesItsPortsWindowAndBeamAlong) {
    Machine machine;
    {
        Vga vga(machine);
        vga.connect_bus();
        machine.run_until(5 * kMillisecond);
        EXPECT_EQ(machine.port_peek(0x3CC), 0x67);
    }
    EXPECT_EQ(machine.video_memory(), nullptr);
    EXPECT_EQ(machine.port_peek(0x3CC), 0xFF);  // unmapped
    machine.run_until(50 * kMillisecond);       // no beam event left behind
    EXPECT_EQ(machine.next_event_time(), Scheduler::kNever);
}

}  // namespace
}  // namespace vpc
