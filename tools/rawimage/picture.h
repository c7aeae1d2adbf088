// A user's picture, PNG or JPEG, decoded row by row straight into the 256 x 256 square (see
// resample.h): libpng and libjpeg-turbo, both made for hostile input, with every corrupt-data
// warning taken as an error, the decoder's memory capped, and the limits checked from the file's
// size and the picture's header before anything is decoded. A JPEG's EXIF orientation is
// honoured.
//
// These are also the entry points for fuzzing: decode_picture from memory, then quantise
// (convert.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/rawimage/resample.h"

namespace rawimage {

// Larger files are refused before they are read.
inline constexpr uint64_t kMaxPictureBytes = 64 << 20;
// Larger pictures are refused from their header.
inline constexpr uint64_t kMaxPixels = 100'000'000;
// What a decoder may allocate: its row buffers, a progressive JPEG's coefficients, an
// interlaced PNG's whole image.
inline constexpr size_t kMaxDecoderBytes = 256 << 20;
// A JPEG of more scans is refused: each costs a pass over the whole picture, and real ones have
// a dozen at most.
inline constexpr int kMaxScans = 100;

struct Picture {
    int width = 0;  // as shown, after the orientation
    int height = 0;
    int orientation = 1;          // EXIF's, 1 to 8
    std::vector<uint8_t> square;  // 256 x 256 RGB, framed as asked
};

// Decodes a PNG or JPEG file's bytes. On failure returns false with `error` saying why, in
// words, without a file name; nothing from the file appears in it unescaped.
bool decode_picture(const uint8_t* bytes, size_t size, Framing framing, Picture& picture,
                    std::string& error);

// Reads and decodes `file`: a regular file of at most kMaxPictureBytes that starts as a PNG or
// JPEG does. On failure `error` names the file and the reason.
bool read_picture(const std::string& file, Framing framing, Picture& picture, std::string& error);

}  // namespace rawimage
