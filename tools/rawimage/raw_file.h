// The raw image file both programs read: a 32-byte header that nothing interprets, a 768-byte
// palette (256 entries of red, green, blue, 8 bits each) and 65,536 texels, 256 rows of 256
// palette indices, row v at offset 800 + 256 v.
#pragma once

#include <array>
#include <cstddef>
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

// Writes the file whole or not at all. On failure returns false with `error` naming the file
// and the reason.
bool write_raw(const std::string& file, const RawImage& image, std::string& error);

// The two programs load a file alike, three DOS reads into zeroed memory, the texels' read being
// 65,535 bytes (a read's count is 16 bits): the last texel is never loaded and stays 0; a short
// file leaves the rest 0, a long one's bytes past 66,336 are never read. They differ only in
// where the header goes, to be overwritten by the next read: roto13 reads it into the texture,
// rotox into the palette. A file shorter than 832 bytes keeps some of it.
enum class Program { kRoto13, kRotox };

// What `program` holds after loading a file of these `size` bytes (only the first 66,336 are
// looked at).
RawImage as_loaded(const uint8_t* bytes, size_t size, Program program);

// What the programs make of a file of `size` bytes, in words, when that is not 66,336; empty
// for 66,336. `shown` is the program whose view the preview follows where the two differ.
std::string size_note(uint64_t size, Program shown);

// Loads `file` as `program` does; `size` receives the file's size. Refuses what is not a
// regular file and the common picture formats (which need converting first).
bool read_raw(const std::string& file, Program program, RawImage& image, uint64_t& size,
              std::string& error);

// A component as the VGA shows it: the DAC keeps the top 6 bits (c >> 2), and its 6-bit value
// v comes out on the screen as (v << 2) | (v >> 4).
constexpr uint8_t as_shown(uint8_t component) {
    uint8_t v = component >> 2;
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

}  // namespace rawimage
