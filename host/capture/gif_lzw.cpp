// The GIF's image data: LZW codes in sub-blocks, exactly as giflib's encoder writes them.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/capture/capture.h"

namespace host {

// The GIF's LZW as giflib codes it: its code widths, its clear at code 4095, its sub-blocks.
void gif_image_data(const uint8_t* indices, size_t count, int bits, std::vector<uint8_t>& out) {
    bits = std::clamp(bits, 2, 8);
    out.push_back(static_cast<uint8_t>(bits));
    const int clear = 1 << bits, end = clear + 1;
    constexpr int kMaxCode = 4095;
    int next_code = end + 1, code_bits = bits + 1, code_limit = 1 << code_bits;

    // The codes packed low bit first into one run of bytes, cut into sub-blocks at the end. At
    // most one code a pixel, a clear every few thousand, the first clear, the last string and
    // the end, none wider than 12 bits: two bytes a pixel and a few more hold them.
    static thread_local std::vector<uint8_t> packed;
    packed.resize(count * 2 + 16);
    uint8_t* at = packed.data();
    uint64_t pending = 0;
    int pending_bits = 0;
    auto put_code = [&](int code) {
        pending |= static_cast<uint64_t>(code) << pending_bits;
        pending_bits += code_bits;
        if (pending_bits >= 32) {
            for (int b = 0; b < 4; ++b) *at++ = static_cast<uint8_t>(pending >> (8 * b));
            pending >>= 32;
            pending_bits -= 32;
        }
        if (next_code >= code_limit) code_limit = 1 << ++code_bits;
    };

    // The strings so far, open addressing: each slot holds its key, (prefix << 8) + pixel in 20
    // bits, above its code in 12. No prefix is code 4095, so no string is the empty slot.
    constexpr int kSlotBits = 13;
    constexpr uint32_t kEmpty = ~uint32_t{0};
    static thread_local std::vector<uint32_t> slots;
    slots.assign(size_t{1} << kSlotBits, kEmpty);
    auto slot_of = [](uint32_t key) { return (key * 2654435761u) >> (32 - kSlotBits); };
    const uint32_t mask = (uint32_t{1} << kSlotBits) - 1;

    put_code(clear);
    if (count > 0) {
        int current = indices[0];
        for (size_t i = 1; i < count; ++i) {
            const int pixel = indices[i];
            const uint32_t key =
                (static_cast<uint32_t>(current) << 8) + static_cast<uint32_t>(pixel);
            uint32_t slot = slot_of(key);
            uint32_t entry = slots[slot];
            while (entry != kEmpty && entry >> 12 != key) entry = slots[slot = (slot + 1) & mask];
            if (entry != kEmpty) {
                current = static_cast<int>(entry & 0xFFF);
                continue;
            }
            put_code(current);
            current = pixel;
            if (next_code >= kMaxCode) {
                put_code(clear);
                next_code = end + 1;
                code_bits = bits + 1;
                code_limit = 1 << code_bits;
                std::fill(slots.begin(), slots.end(), kEmpty);
            } else {
                slots[slot] = key << 12 | static_cast<uint32_t>(next_code++);
            }
        }
        put_code(current);
    }
    put_code(end);
    for (; pending_bits > 0; pending_bits -= 8, pending >>= 8)
        *at++ = static_cast<uint8_t>(pending);

    // Sub-blocks of 255 bytes, the last one shorter, and the empty one that ends the data.
    const size_t total = static_cast<size_t>(at - packed.data());
    out.reserve(out.size() + total + total / 255 + 2);
    for (size_t from = 0; from < total; from += 255) {
        const size_t length = std::min<size_t>(255, total - from);
        out.push_back(static_cast<uint8_t>(length));
        out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(from),
                   packed.begin() + static_cast<std::ptrdiff_t>(from + length));
    }
    out.push_back(0);
}

}  // namespace host
