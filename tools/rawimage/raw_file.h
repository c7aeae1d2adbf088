// The raw image file both programs read: a 32-byte header that nothing interprets, a 768-byte
// palette (256 entries of red, green, blue, 8 bits each) and 65,536 texels, 256 rows of 256
// palette indices, row v at offset 800 + 256 v.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace rawimage {

inline constexpr int kSide = 256;
inline constexpr size_t kHeaderBytes = 32;
inline constexpr size_t kPaletteBytes = 768;
inline constexpr size_t kTexelBytes = 65536;
inline constexpr size_t kFileBytes = kHeaderBytes + kPaletteBytes + kTexelBytes;  // 66,336

struct RawImage {
    std::array<uint8_t, kHeaderBytes> header{};
    std::array<uint8_t, kPaletteBytes> palette{};  // 8-bit components, entry e at 3e
    std::array<uint8_t, kTexelBytes> texels{};     // texel (u, v) at (v << 8) | u
};

// Writes the file. On failure returns false with `error` naming the file and the reason.
bool write_raw(const std::string& file, const RawImage& image, std::string& error);
// Reads a file of at least 66,336 bytes (bytes after them are ignored).
bool read_raw(const std::string& file, RawImage& image, std::string& error);

// A component as the VGA shows it: the DAC keeps the top 6 bits (c >> 2), and its 6-bit value
// v comes out on the screen as (v << 2) | (v >> 4).
constexpr uint8_t as_shown(uint8_t component) {
    uint8_t v = component >> 2;
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

}  // namespace rawimage
