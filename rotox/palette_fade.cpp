#include "rotox/palette_fade.h"

namespace {

constexpr uint16_t kDacReadIndex = 0x3C7;
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint16_t kInputStatus1 = 0x3DA;
constexpr uint8_t kVerticalRetrace = 0x08;

// Input Status 1 bit 3 is set for the whole vertical retrace; a retrace already in progress
// satisfies the wait at once.
void wait_retrace_in_progress() {
    while ((in8(kInputStatus1) & kVerticalRetrace) == 0) {
    }
}

constexpr Palette filled_palette(uint8_t value) {
    Palette palette{};
    for (uint8_t& component : palette.bytes) component = value;
    return palette;
}

}  // namespace

Palette dac_shadow = {};
const Palette black_palette = filled_palette(0);
const Palette white_palette = filled_palette(63);

void set_dac_entry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    out8(kDacWriteIndex, index);
    out8(kDacData, red);
    out8(kDacData, green);
    out8(kDacData, blue);
}

void set_dac_block(uint8_t first, uint16_t count, const uint8_t* data) {
    out8(kDacWriteIndex, first);
    wait_retrace_in_progress();
    uint16_t bytes = static_cast<uint16_t>(3 * count);
    for (uint16_t k = 0; k < bytes; ++k) out8(kDacData, data[k]);
}

void fade_palette(uint8_t first, uint8_t step, uint16_t count, const Palette& target) {
    uint16_t begin = static_cast<uint16_t>(3 * first);
    uint16_t end = static_cast<uint16_t>(begin + 3 * count);

    // The one read of the DAC: the read index moves on by itself after each blue component.
    out8(kDacReadIndex, first);
    for (uint16_t k = begin; k < end; ++k) dac_shadow.bytes[k] = in8(kDacData);

    for (;;) {
        uint16_t changed = 0;
        for (uint16_t k = begin; k < end; ++k) {
            uint8_t c = dac_shadow.bytes[k];
            uint8_t t = target.bytes[k];
            if (c == t) continue;
            // Distance and step are compared as signed bytes; for 6-bit components and steps
            // up to 127 this is the ordinary comparison, and no move passes its target.
            if (c > t) {
                c = static_cast<int8_t>(c - t) >= static_cast<int8_t>(step)
                        ? static_cast<uint8_t>(c - step)
                        : t;
            } else {
                c = static_cast<int8_t>(t - c) >= static_cast<int8_t>(step)
                        ? static_cast<uint8_t>(c + step)
                        : t;
            }
            dac_shadow.bytes[k] = c;
            ++changed;
        }
        if (changed == 0) return;

        wait_retrace_in_progress();
        out8(kDacWriteIndex, first);
        for (uint16_t k = begin; k < end; ++k) out8(kDacData, dac_shadow.bytes[k]);
    }
}
