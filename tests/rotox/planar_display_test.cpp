// The planar display driver on the assembled virtual PC: the VGA's register files after the mode
// change from the booted text mode, the frame the display then shows, the drawing operations'
// bytes in the four planes, the way back through the BIOS, and a whole frame of the renderer
// composed by the display and compared with the reference renderer.
#include "rotox/planar_display.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

#include "program_board.h"
#include "rotox/program_state.h"
#include "rotox/window_render.h"
#include "rotox_reference.h"
#include "vga_mode_tables.h"
#include "vpc/board.h"
#include "vpc/vga.h"

namespace {

namespace ref = rotox_reference;

// The mode's registers as the VGA must hold them, from the VGA's rules (the screen on again at
// the end).
constexpr const vpc_test::ModeTables& kMode = vpc_test::kPlanar;

// A byte for every plane and offset that differs from its neighbours and is
// never 0, so a store of fill_colour 0 or a stray texel shows wherever it
// lands.
uint8_t background(int plane, uint32_t offset, int variant) {
    return static_cast<uint8_t>(0x80 |
                                ((offset * 7 + plane * 29 + variant * 53 + (offset >> 7)) & 0x7F));
}

class PlanarDisplay : public ProgramBoard {
  protected:
    vpc::Vga& vga() { return board.vga(); }

    void fill_planes(int variant) {
        for (int plane = 0; plane < 4; ++plane)
            for (uint32_t offset = 0; offset < 65536; ++offset)
                vga().set_plane_byte(plane, offset, background(plane, offset, variant));
    }
    // Bytes of all four planes that differ from the background, as (plane,
    // offset) → value.
    std::map<std::pair<int, uint32_t>, uint8_t> changed(int variant) {
        std::map<std::pair<int, uint32_t>, uint8_t> bytes;
        for (int plane = 0; plane < 4; ++plane)
            for (uint32_t offset = 0; offset < 65536; ++offset) {
                uint8_t value = vga().plane_byte(plane, offset);
                if (value != background(plane, offset, variant)) bytes[{plane, offset}] = value;
            }
        return bytes;
    }
    // Runs the machine until `count` more frames have been finished.
    void run_frames(uint64_t count) {
        uint64_t target = vga().frames_completed() + count;
        while (vga().frames_completed() < target)
            machine().run_until(machine().now() + vpc::kMillisecond);
    }
};

TEST_F(PlanarDisplay, SetPlanarModeLeavesTheModeInTheRegisterFilesAndClearsAllPlanes) {
    // The booted text mode protects CRTC 00h-07h: only the descending order gets
    // them written.
    ASSERT_NE(vga().crtc(0x11) & 0x80, 0) << "the text mode should leave the protection on";
    fill_planes(1);
    std::array<std::array<uint8_t, 3>, 256> dac_before;
    for (int e = 0; e < 256; ++e)
        for (int c = 0; c < 3; ++c) dac_before[e][c] = vga().dac(e, c);

    set_planar_mode();

    EXPECT_EQ(vga().misc_output(), kMode.misc);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(vga().sequencer(i), kMode.sequencer[i]) << "seq " << i;
    for (int i = 0; i < 25; ++i) EXPECT_EQ(vga().crtc(i), kMode.crtc[i]) << "CRTC " << i;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(vga().graphics(i), kMode.graphics[i]) << "gc " << i;
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(vga().attribute(i), kMode.attribute[i]) << "attribute " << i;
    // The lone 30h at the end: an index with the palette address source set, so
    // the display has its palette back, and the flip-flop waits for a value byte.
    EXPECT_EQ(vga().attribute_index(), 0x30);
    EXPECT_FALSE(vga().attribute_expects_index());

    EXPECT_TRUE(changed(1).size() == 4u * 65536u) << "every byte of every plane is written";
    int not_fill = 0;
    for (int plane = 0; plane < 4; ++plane)
        for (uint32_t offset = 0; offset < 65536; ++offset)
            not_fill += vga().plane_byte(plane, offset) != 0;
    EXPECT_EQ(not_fill, 0) << "bytes of the four planes not cleared to fill_colour 0";

    for (int e = 0; e < 256; ++e)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(vga().dac(e, c), dac_before[e][c]) << "the DAC is left alone: " << e;
}

TEST_F(PlanarDisplay, TheDisplayShows320By240AtTheRateOfItsTiming) {
    set_planar_mode();
    std::vector<vpc::Frame> frames;
    vga().add_frame_sink([&frames](const vpc::Frame& frame) { frames.push_back(frame); });
    run_frames(6);
    ASSERT_GE(frames.size(), 6u);
    // The first frame may have begun under the old timing; the later ones are the
    // mode's own.
    const vpc::Frame& last = frames.back();
    EXPECT_EQ(last.width, 320);
    EXPECT_EQ(last.height, 240);
    EXPECT_EQ(last.to_rgb().size(), 320u * 240u * 3u);
    // A VGA counts the horizontal total + 5 character clocks a line (95 + 5 =
    // 100, 800 dots) and the vertical total + 2 lines a frame (525 + 2 = 527):
    // 421,600 dots of 25.175 MHz.
    const double expected_ps = 421600.0 * 1e12 / 25175000.0;  // 16.7468 ms, 59.713 Hz
    double measured_ps = static_cast<double>(frames.back().start - frames[2].start) /
                         static_cast<double>(frames.size() - 3);
    EXPECT_NEAR(measured_ps, expected_ps, 2.0);
    EXPECT_NEAR(1e12 / measured_ps, 59.71, 0.005);
    EXPECT_NEAR(static_cast<double>(last.period), expected_ps, 2.0);
}

TEST_F(PlanarDisplay, ShowPageWritesTheStartAddressThatTheDisplayTakesUpAtTheRetrace) {
    set_planar_mode();
    run_frames(1);
    struct Case {
        DisplayPage page;
        uint8_t high, low;
    };
    for (Case c : {Case{19200, 0x4B, 0x00}, Case{0, 0x00, 0x00}, Case{19200, 0x4B, 0x00}}) {
        show_page(c.page);
        EXPECT_EQ(vga().crtc(0x0C), c.high) << c.page;
        EXPECT_EQ(vga().crtc(0x0D), c.low) << c.page;
        run_frames(1);
        EXPECT_EQ(vga().displayed_start(), c.page);
    }
}

TEST_F(PlanarDisplay, PutPixelDrawsOnlyInsideItsClipWindow) {
    set_planar_mode();
    struct Case {
        uint16_t x, y;
        DisplayPage page;
        bool drawn;
    };
    const Case cases[] = {
        {0, 10, 0, false},       {319, 10, 0, false},     {10, 0, 0, false},
        {10, 239, 0, false},     {0xFFFF, 10, 0, false},  {10, 0xFFFE, 0, false},
        {320, 10, 0, false},     {10, 240, 19200, false}, {1, 1, 0, true},
        {318, 238, 0, true},     {5, 10, 0, true},        {5, 10, 19200, true},
        {318, 238, 19200, true}, {160, 120, 19200, true},
    };
    uint8_t colour = 0x11;
    for (const Case& c : cases) {
        fill_planes(2);
        set_draw_page(c.page);
        out16(0x3C4, 0x0B02);  // some Map Mask that no pixel selects
        colour = static_cast<uint8_t>((colour + 0x17) & 0x7F);  // never a background byte
        put_pixel(colour, c.x, c.y);
        auto bytes = changed(2);
        if (!c.drawn) {
            EXPECT_TRUE(bytes.empty()) << c.x << ", " << c.y;
            EXPECT_EQ(vga().sequencer(2), 0x0B) << "Map Mask unchanged: " << c.x << ", " << c.y;
            continue;
        }
        uint32_t offset = c.page + c.y * 80u + c.x / 4u;
        ASSERT_EQ(bytes.size(), 1u) << c.x << ", " << c.y;
        EXPECT_EQ(bytes.begin()->first.first, c.x % 4) << c.x << ", " << c.y;
        EXPECT_EQ(bytes.begin()->first.second, offset) << c.x << ", " << c.y;
        EXPECT_EQ(bytes.begin()->second, colour) << c.x << ", " << c.y;
        EXPECT_EQ(vga().sequencer(2), 1 << (c.x % 4)) << c.x << ", " << c.y;
        EXPECT_EQ(get_pixel(c.x, c.y), colour) << c.x << ", " << c.y;
        EXPECT_EQ(vga().graphics(4), c.x % 4) << "Read Map Select, " << c.x << ", " << c.y;
    }
    // The worked case: (5, 10) on page 0 is byte 801 of plane 1.
    fill_planes(2);
    set_draw_page(0);
    put_pixel(0x5C, 5, 10);
    EXPECT_EQ(vga().plane_byte(1, 801), 0x5C);
    EXPECT_EQ(vga().sequencer(2), 0x02);
}

TEST_F(PlanarDisplay, GetPixelReadsThePlaneOfTheColumnWithoutClipping) {
    set_planar_mode();
    fill_planes(3);
    for (DisplayPage page : {DisplayPage{0}, DisplayPage{19200}}) {
        set_draw_page(page);
        for (uint16_t x : {0, 1, 2, 3, 4, 159, 318, 319})
            for (uint16_t y : {0, 1, 120, 239}) {
                uint32_t offset = page + y * 80u + x / 4u;
                ASSERT_EQ(get_pixel(x, y), background(x % 4, offset, 3)) << x << ", " << y;
            }
    }
}

TEST_F(PlanarDisplay, FillRectAndTheClearsStoreFillColourInTheirBytesOnly) {
    set_planar_mode();
    // fill_rect (2, 3, 10, 5): bytes 410-411, 490-491 and 570-571 of each plane,
    // pixel columns 40 to 47 of rows 5 to 7; on page 19,200 the same bytes 19,200
    // further on.
    for (DisplayPage page : {DisplayPage{0}, DisplayPage{19200}}) {
        fill_planes(4);
        set_draw_page(page);
        out16(0x3C4, 0x0102);
        fill_rect(2, 3, 10, 5);
        std::map<std::pair<int, uint32_t>, uint8_t> expected;
        for (int plane = 0; plane < 4; ++plane)
            for (uint32_t offset : {410u, 411u, 490u, 491u, 570u, 571u})
                expected[{plane, page + offset}] = 0;
        EXPECT_EQ(changed(4), expected) << "page " << page;
        EXPECT_EQ(vga().sequencer(2), 0x0F);
        for (int x = 40; x < 48; ++x)
            for (int y = 5; y < 8; ++y) EXPECT_EQ(get_pixel(x, y), 0) << x << ", " << y;
    }
    // A whole-width rectangle at the page's foot.
    fill_planes(4);
    set_draw_page(19200);
    fill_rect(80, 1, 0, 239);
    EXPECT_EQ(changed(4).size(), 4u * 80u);

    // clear_draw_page on page 19,200: bytes 19,200 to 38,399 and nothing else.
    fill_planes(5);
    set_draw_page(19200);
    out16(0x3C4, 0x0402);
    clear_draw_page();
    auto bytes = changed(5);
    EXPECT_EQ(bytes.size(), 4u * 19200u);
    EXPECT_EQ(bytes.begin()->first.second, 19200u);
    EXPECT_EQ(bytes.rbegin()->first.second, 38399u);
    EXPECT_EQ(vga().sequencer(2), 0x0F);

    // clear_video_memory: all 256 KiB.
    fill_planes(6);
    out16(0x3C4, 0x0802);
    clear_video_memory();
    bytes = changed(6);
    EXPECT_EQ(bytes.size(), 4u * 65536u);
    int not_fill = 0;
    for (const auto& [where, value] : bytes) not_fill += value != 0;
    EXPECT_EQ(not_fill, 0);
}

TEST_F(PlanarDisplay, RestoreTextModeSetsTheModeNamedInTheBiosDataArea) {
    struct Case {
        uint8_t mode;
        int width, height;
    };
    for (Case c : {Case{0x03, 720, 400}, Case{0x13, 320, 200}}) {
        set_planar_mode();
        run_frames(2);
        ASSERT_EQ(vga().last_frame().height, 240);
        machine().poke(0x449, c.mode);  // as if the program had started in this mode
        restore_text_mode();
        run_frames(2);
        EXPECT_EQ(machine().peek(0x449), c.mode);
        EXPECT_EQ(vga().last_frame().width, c.width) << "mode " << int{c.mode};
        EXPECT_EQ(vga().last_frame().height, c.height) << "mode " << int{c.mode};
        EXPECT_EQ(vga().sequencer(1) & 0x20, 0) << "the screen is on again";
    }
}

// ---- The whole frame
// -----------------------------------------------------------------------

// A DAC palette in which every entry has a colour of its own: red and blue from
// the low six bits, green from the top two.
std::array<uint8_t, 3> palette_entry(int e) {
    return {static_cast<uint8_t>(e & 63), static_cast<uint8_t>(e >> 6),
            static_cast<uint8_t>(63 - (e & 63))};
}
uint8_t to_8_bits(uint8_t v) {
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

TEST_F(PlanarDisplay, RenderedFramesShowBothWindowsAsTheReferenceDrawsThem) {
    set_planar_mode();
    // The palette through the DAC's ports, and its inverse for reading the frame
    // back.
    std::map<std::array<uint8_t, 3>, int> index_of;
    out8(0x3C8, 0);
    for (int e = 0; e < 256; ++e) {
        std::array<uint8_t, 3> rgb = palette_entry(e);
        for (uint8_t component : rgb) out8(0x3C9, component);
        index_of[{to_8_bits(rgb[0]), to_8_bits(rgb[1]), to_8_bits(rgb[2])}] = e;
    }
    ASSERT_EQ(index_of.size(), 256u);

    std::vector<uint8_t> texels = ref::distinct_texture(11);
    for (int i = 0; i < 65536; ++i) texture.bytes[i] = texels[i];
    for (int i = 0; i < 128; ++i) wave_table[i] = fix_sin(static_cast<Angle>(8 * i));

    uint64_t ticks = 0;
    int variant = 10;
    for (uint64_t state_ticks : {0ull, 1ull, 255ull, 256ull, 1023ull, 70000ull}) {
        while (ticks < state_ticks) {
            advance_animation();
            ++ticks;
        }
        ++variant;
        fill_planes(variant);  // a fresh background, so nothing of the last frame can pass
        work_page = 19200;
        render_frame();
        show_page(work_page);
        run_frames(2);  // the start address is taken up at the retrace; the next
                        // frame shows it
        ASSERT_EQ(vga().displayed_start(), 19200);

        const vpc::Frame& frame = vga().last_frame();
        ASSERT_EQ(frame.width, 320);
        ASSERT_EQ(frame.height, 240);
        std::vector<uint8_t> expected(320 * 240);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                expected[y * 320 + x] = background(x & 3, 19200 + y * 80 + (x >> 2), variant);
        ref::draw_windows(ref::state_after(ticks), texels.data(), expected);
        int wrong = 0;
        for (int p = 0; p < 320 * 240; ++p) {
            const uint8_t* rgb = frame.rgb(p % 320, p / 320);
            auto found = index_of.find({rgb[0], rgb[1], rgb[2]});
            int shown = found == index_of.end() ? -1 : found->second;
            if (shown != expected[p] && ++wrong <= 5)
                ADD_FAILURE() << "ticks " << ticks << ": pixel (" << p % 320 << ", " << p / 320
                              << ") shows " << shown << ", not " << int{expected[p]};
        }
        EXPECT_EQ(wrong, 0) << "ticks " << ticks;
        // Nothing outside page 19,200 was written either.
        int outside = 0;
        for (const auto& [where, value] : changed(variant))
            outside += where.second < 19200 || where.second >= 38400;
        EXPECT_EQ(outside, 0) << "ticks " << ticks;
    }
}

}  // namespace
