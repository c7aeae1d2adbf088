// PNG pictures, 8 bits a channel, with no time stamp, so the same picture gives the same bytes:
// the one writer of the captures, the window's screenshots and the tools' previews.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace files {

struct PngPicture {
    int width = 0, height = 0;
    // Rows of width x 3 bytes (RGB), or of width bytes indexing `palette` when it is given.
    const uint8_t* pixels = nullptr;
    const uint8_t* palette = nullptr;  // 256 entries of 3 bytes; nullptr: RGB
};

// Encodes the picture into `out`. False with `why` (without the file's name) on failure.
bool encode_png(std::FILE* out, const PngPicture& picture, std::string& why);

// Writes the picture as the file `name`, whole or not at all (an OutputFile).
bool write_png_file(const std::string& name, const PngPicture& picture, std::string& why);

}  // namespace files
