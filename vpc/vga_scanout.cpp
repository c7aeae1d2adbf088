// The VGA's scanout: each frame the beam passes is composed, when wanted, into DAC indices with a
// palette per row, line by line as the CRTC's address counter walks the memory (byte, word or
// doubleword addressing, line compare, preset row scan). Text goes through the font in plane 2
// with blink and cursor; graphics through the 16-colour planar or 256-colour chained fetch and the
// attribute controller's palette.

#include "vpc/vga.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vpc {

namespace {

// Blink rates as the VGA divides the vertical rate: the cursor toggles every 8 frames, blinking
// characters every 16.
constexpr bool cursor_phase_on(uint64_t frame) {
    return ((frame >> 3) & 1) == 0;
}
constexpr bool blink_phase_on(uint64_t frame) {
    return ((frame >> 4) & 1) == 0;
}

}  // namespace

void Vga::begin_frame(Time start) {
    if (frame_open_) finish_frame(start);
    composing_ = frame_wanted(start);
    Frame& frame = composing_ ? building_ : uncomposed_;
    frame.width = geometry_.width;
    frame.height = geometry_.height;
    if (composing_) {
        frame.index.assign(static_cast<size_t>(frame.width) * frame.height, 0);
        frame.line_palette.assign(static_cast<size_t>(frame.height), 0);
        frame.palettes.resize(1);
        frame.palettes[0] = Palette{};
        dac_changed_ = true;  // the frame's first shown line takes the DAC up
    }
    frame.start = start;
    frame_open_ = true;
    ++frame_counter_;
}

void Vga::finish_frame(Time next_start) {
    frame_open_ = false;
    Frame& frame = composing_ ? building_ : uncomposed_;
    // The frame lasts until the beam starts the next one.
    frame.period = next_start - frame.start;
    frame.number = ++frames_completed_;
    if (!composing_) {
        if (frame.width <= 0 || frame.height <= 0) return;
        for (FrameSink& sink : sinks_) sink(frame);
        return;
    }
    std::swap(last_, building_);
    if (last_.width <= 0 || last_.height <= 0) return;
    for (FrameSink& sink : sinks_) sink(last_);
}

uint32_t Vga::address_unit() const {
    if (crtc_.double_word_mode()) return 4;
    return crtc_.byte_mode() ? 1 : 2;
}

uint32_t Vga::memory_address(uint32_t counter) const {
    counter &= 0xFFFF;
    if (crtc_.double_word_mode()) return ((counter << 2) | (counter >> 14)) & 0xFFFF;
    if (!crtc_.byte_mode()) {
        // Words: the address counter moves up one bit; bit 13 or 15 comes round into bit 0.
        const int wrap = crtc_.word_mode_wrap_bit();
        return ((counter << 1) | ((counter >> wrap) & 1)) & 0xFFFF;
    }
    return counter;
}

Vga::LineStart Vga::line_start(int line) const {
    // Below the line compare the display runs from address 0 again.
    const int scan_double = crtc_.scan_repeat();
    const int char_height = crtc_.character_height();
    uint32_t base = shown_start_;
    int relative = line;
    int preset = crtc_.preset_row_scan();
    if (line > geometry_.line_compare) {
        base = 0;
        relative = line - geometry_.line_compare - 1;
        preset = 0;
    }
    const int scan_row = relative / scan_double + preset;
    const int char_row = scan_row / char_height;
    return {base + static_cast<uint32_t>(char_row) * static_cast<uint32_t>(crtc_.offset()) * 2,
            scan_row % char_height};
}

void Vga::compose_line(int line) {
    const Geometry& g = geometry_;
    if (g.lines_per_picture_row <= 0 || line % g.lines_per_picture_row != 0) return;
    int row = line / g.lines_per_picture_row;
    if (row >= building_.height) return;
    const int width = building_.width;
    uint8_t* out = &building_.index[static_cast<size_t>(row) * width];

    if (sequencer_.screen_disabled()) {  // black, whatever the DAC holds
        std::fill(out, out + width, 0);
        building_.line_palette[static_cast<size_t>(row)] = 0;
        return;
    }
    // A new palette only when the DAC changed since the line before that used one.
    if (dac_changed_) {
        building_.palettes.push_back(dac_.rgb());
        dac_changed_ = false;
    }
    building_.line_palette[static_cast<size_t>(row)] =
        static_cast<uint16_t>(building_.palettes.size() - 1);
    if (!attribute_.palette_to_display()) {
        // The palette belongs to the processor: the display shows the overscan colour.
        std::fill(out, out + width,
                  static_cast<uint8_t>(attribute_.overscan_color() & dac_.pel_mask()));
        return;
    }

    const LineStart start = line_start(line);
    const uint32_t counter = start.counter;
    const int scan = start.scan;

    switch (g.mode) {
        case ScanMode::kText:
            compose_text(scan, counter, out, width);
            break;
        case ScanMode::kColour256:
            compose_256(counter, out, width);
            break;
        case ScanMode::kPlanar16:
            compose_16(counter, out, width);
            break;
    }
}

namespace {

// The first four bytes of each 16 (mode 13h's doubleword addressing: plane 0 to 3 of every
// fourth offset), `count` times: four at a time in one 16-byte store.
void copy_doublewords(const uint8_t* bytes, uint8_t* out, int count) {
    int c = 0;
#if defined(__SSE2__)
    for (; c + 4 <= count; c += 4, bytes += 64, out += 16) {
        int32_t words[4];
        for (int k = 0; k < 4; ++k) std::memcpy(&words[k], bytes + 16 * k, 4);
        const __m128i ab =
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(words[0]), _mm_cvtsi32_si128(words[1]));
        const __m128i cd =
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(words[2]), _mm_cvtsi32_si128(words[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(ab, cd));
    }
#endif
    for (; c < count; ++c, bytes += 16, out += 4) std::memcpy(out, bytes, 4);
}

}  // namespace

void Vga::compose_256(uint32_t counter, uint8_t* out, int width) {
    // Each character clock fetches the four planes at one address: four pixels, plane 0 first.
    const int chars = width / 4;
    if (chars <= 0) return;
    // Unless the counter wraps within the line, its addresses go up evenly: by 1 in byte mode,
    // 2 in word mode, 4 in doubleword mode. Then the line is read with one stride, and where
    // every byte shows as itself it is a copy.
    const uint32_t first = memory_address(counter);
    const uint32_t step = address_unit();
    if (memory_address(counter + static_cast<uint32_t>(chars) - 1) ==
        first + static_cast<uint32_t>(chars - 1) * step) {
        const uint8_t* bytes = &vram_[first * 4];
        const size_t stride = step * 4;
        if (colour256_identity_ && step == 1) {
            std::memcpy(out, bytes, static_cast<size_t>(chars) * 4);
        } else if (colour256_identity_ && stride == 16) {
            copy_doublewords(bytes, out, chars);
        } else if (colour256_identity_) {
            for (int c = 0; c < chars; ++c, bytes += stride, out += 4) std::memcpy(out, bytes, 4);
        } else {
            for (int c = 0; c < chars; ++c, bytes += stride)
                for (int p = 0; p < 4; ++p) *out++ = colour256_[bytes[p]];
        }
        return;
    }
    for (int c = 0; c < chars; ++c) {
        const uint8_t* bytes = &vram_[memory_address(counter + c) * 4];
        for (int p = 0; p < 4; ++p) *out++ = colour256_[bytes[p]];
    }
}

void Vga::compose_16(uint32_t counter, uint8_t* out, int width) {
    int chars = width / 8;
    for (int c = 0; c < chars; ++c) {
        const uint8_t* bytes = &vram_[memory_address(counter + c) * 4];
        for (int bit = 7; bit >= 0; --bit) {
            int colour = 0;
            for (int p = 0; p < 4; ++p) colour |= ((bytes[p] >> bit) & 1) << p;
            *out++ = colour16_[colour];
        }
    }
}

void Vga::compose_text(int scan, uint32_t counter, uint8_t* out, int width) {
    const int char_width = sequencer_.dots_per_character();
    const bool nine = char_width == 9;
    const int columns = width / char_width;
    const bool line_graphics = attribute_.line_graphics();
    const bool blink = attribute_.blink();
    const bool blink_on = blink_phase_on(frame_counter_);
    // Character Map Select: map A (bits 5, 3, 2) for attribute bit 3 set, map B (bits 4, 1, 0)
    // otherwise; each map number names an 8 KiB font slot in plane 2.
    auto map_base = [](int map) {
        static constexpr uint32_t kSlot[8] = {0x0000, 0x4000, 0x8000, 0xC000,
                                              0x2000, 0x6000, 0xA000, 0xE000};
        return kSlot[map & 7];
    };
    const uint32_t map_a = map_base(sequencer_.character_map_a());
    const uint32_t map_b = map_base(sequencer_.character_map_b());
    // The cursor: rows Cursor Start to Cursor End of the cell at Cursor Location, unless bit 5
    // of Cursor Start turns it off; it blinks at the VGA's rate.
    const bool cursor_row = !crtc_.cursor_disabled() && scan >= crtc_.cursor_start() &&
                            scan <= crtc_.cursor_end() && cursor_phase_on(frame_counter_);
    const uint32_t cursor_at = crtc_.cursor_location();

    for (int column = 0; column < columns; ++column) {
        uint32_t cell = (counter + column) & 0xFFFF;
        const uint8_t* bytes = &vram_[memory_address(cell) * 4];
        uint8_t ch = bytes[0];
        uint8_t at = bytes[1];
        uint32_t font = (at & 0x08) ? map_a : map_b;
        uint8_t glyph = vram_[((font + ch * 32u + scan) & 0xFFFF) * 4 + 2];
        int fg = at & 0x0F;
        int bg = at >> 4;
        if (blink) {
            bg &= 0x07;
            if ((at & 0x80) && !blink_on) fg = bg;
        }
        bool ninth = nine && line_graphics && ch >= 0xC0 && ch <= 0xDF && (glyph & 0x01);
        if (cursor_row && cell == cursor_at) {
            glyph = 0xFF;
            ninth = true;
        }
        const uint8_t fg_index = colour16_[fg];
        const uint8_t bg_index = colour16_[bg];
        for (int bit = 7; bit >= 0; --bit) *out++ = ((glyph >> bit) & 1) ? fg_index : bg_index;
        if (nine) *out++ = ninth ? fg_index : bg_index;
    }
}

}  // namespace vpc
