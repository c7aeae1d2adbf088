// The GIF's image data: LZW codes in sub-blocks, exactly as giflib's encoder writes them.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/capture/capture.h"

namespace host {

namespace {

constexpr int kMaxCode = 4095;

// The strings of an LZW dictionary: each code's key, (prefix << 8) + pixel, and the codes in
// slots found by open addressing (0, below every string's code, for none). A slot is found from
// the prefix and a hash of the pixel, which is made before the prefix is known: the next string's
// slot waits on the code just found only for one exclusive or. Sixteen times more slots than
// strings make a second probe rare; emptying the dictionary empties only the slots taken.
constexpr int kSlotBits = 16;
constexpr uint32_t kSlotMask = (uint32_t{1} << kSlotBits) - 1;
struct Strings {
    std::vector<uint16_t> slots = std::vector<uint16_t>(size_t{1} << kSlotBits, 0);
    std::vector<uint32_t> key = std::vector<uint32_t>(kMaxCode);
    std::vector<uint32_t> taken = std::vector<uint32_t>(kMaxCode);
    size_t taken_count = 0;
    static uint32_t first_slot(uint32_t prefix, uint32_t pixel) {
        return prefix ^ ((pixel * 2654435761u) >> (32 - kSlotBits));
    }
    void empty() {
        for (size_t k = 0; k < taken_count; ++k) slots[taken[k]] = 0;
        taken_count = 0;
    }
};

}  // namespace

// The GIF's LZW as giflib codes it: its code widths, its clear at code 4095, its sub-blocks.
void gif_image_data(const uint8_t* indices, size_t count, int bits, std::vector<uint8_t>& out) {
    bits = std::clamp(bits, 2, 8);
    out.push_back(static_cast<uint8_t>(bits));
    const int clear = 1 << bits, end = clear + 1;
    int next_code = end + 1, code_bits = bits + 1, code_limit = 1 << code_bits;

    // The codes packed low bit first into one run of bytes, cut into sub-blocks at the end. At
    // most one code a pixel, a clear every few thousand, the first clear, the last string and
    // the end, none wider than 12 bits: two bytes a pixel and a few more hold them, and the four
    // stored past the last.
    static thread_local std::vector<uint8_t> packed;
    packed.resize(count * 2 + 16);
    uint8_t* at = packed.data();
    uint64_t pending = 0;
    int pending_bits = 0;
    // The low 32 bits are stored each time and kept once they are whole: a branch on that would
    // go one way or the other as unforeseeably as the codes come.
    auto put_code = [&](int code) {
        pending |= static_cast<uint64_t>(code) << pending_bits;
        pending_bits += code_bits;
        for (int b = 0; b < 4; ++b) at[b] = static_cast<uint8_t>(pending >> (8 * b));
        const int whole = pending_bits & 32;  // below 64 bits
        at += whole / 8;
        pending >>= whole;
        pending_bits -= whole;
        if (next_code >= code_limit) code_limit = 1 << ++code_bits;
    };

    // Each thread's dictionary, emptied of what the last image left in it.
    static thread_local Strings strings;
    strings.empty();
    uint16_t* const slots = strings.slots.data();
    uint32_t* const key_of = strings.key.data();

    put_code(clear);
    if (count > 0) {
        uint32_t current = indices[0];
        for (size_t i = 1; i < count; ++i) {
            const uint32_t pixel = indices[i];
            const uint32_t key = (current << 8) + pixel;
            uint32_t slot = Strings::first_slot(current, pixel);
            uint32_t code = slots[slot];
            while (code != 0 && key_of[code] != key) code = slots[slot = (slot + 1) & kSlotMask];
            if (code != 0) {
                current = code;
                continue;
            }
            put_code(static_cast<int>(current));
            current = pixel;
            if (next_code >= kMaxCode) {
                put_code(clear);
                next_code = end + 1;
                code_bits = bits + 1;
                code_limit = 1 << code_bits;
                strings.empty();
            } else {
                key_of[next_code] = key;
                slots[slot] = static_cast<uint16_t>(next_code++);
                strings.taken[strings.taken_count++] = slot;
            }
        }
        put_code(static_cast<int>(current));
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
