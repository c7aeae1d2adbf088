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
    uint32_t pending = 0;
    int pending_bits = 0;
    size_t block = out.size();  // the length byte of the sub-block being filled
    out.push_back(0);
    auto put_byte = [&](uint8_t byte) {
        if (out[block] == 255) {
            block = out.size();
            out.push_back(0);
        }
        out.push_back(byte);
        ++out[block];
    };
    auto put_code = [&](int code) {
        pending |= static_cast<uint32_t>(code) << pending_bits;
        pending_bits += code_bits;
        for (; pending_bits >= 8; pending_bits -= 8, pending >>= 8)
            put_byte(static_cast<uint8_t>(pending));
        if (next_code >= code_limit) code_limit = 1 << ++code_bits;
    };

    // The strings so far: key (prefix << 8) + pixel to code, open addressing.
    constexpr int kSlotBits = 13;
    constexpr uint32_t kEmpty = ~uint32_t{0};
    static thread_local std::vector<uint32_t> keys;
    static thread_local std::vector<uint16_t> codes;
    keys.assign(size_t{1} << kSlotBits, kEmpty);
    codes.resize(keys.size());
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
            while (keys[slot] != kEmpty && keys[slot] != key) slot = (slot + 1) & mask;
            if (keys[slot] == key) {
                current = codes[slot];
                continue;
            }
            put_code(current);
            current = pixel;
            if (next_code >= kMaxCode) {
                put_code(clear);
                next_code = end + 1;
                code_bits = bits + 1;
                code_limit = 1 << code_bits;
                std::fill(keys.begin(), keys.end(), kEmpty);
            } else {
                keys[slot] = key;
                codes[slot] = static_cast<uint16_t>(next_code++);
            }
        }
        put_code(current);
    }
    put_code(end);
    for (; pending_bits > 0; pending_bits -= 8, pending >>= 8)
        put_byte(static_cast<uint8_t>(pending));
    if (out[block] != 0) out.push_back(0);  // the empty sub-block that ends the data
}

}  // namespace host
