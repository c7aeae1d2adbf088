// rawimage convert: a user's own picture (PNG or JPEG, any size) as an image file for the two
// programs.
//
// The picture is scaled to cover the 256 x 256 square and cut to it around its centre (or, with
// --fit, scaled to fit inside it between black borders), then reduced to 256 colours with
// libimagequant, dithered. The palette is chosen for the colours the VGA can show: each
// component's two low bits are left to the DAC, which drops them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/rawimage/raw_file.h"

namespace CLI {
class App;
}

namespace rawimage {

// A decoded picture: 8-bit RGB, rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3
};

enum class Framing {
    kCrop,  // cover the square, cut the overhang evenly from both sides
    kFit,   // lie wholly inside the square, black borders around it
};

// Reads a PNG or JPEG file. Transparent parts are shown over black. On failure returns false with
// `error` naming the file and what is wrong with it.
bool read_picture(const std::string& file, Picture& picture, std::string& error);

// The picture resampled to 256 x 256 RGB (area-averaged when shrinking, interpolated when
// enlarging). With kFit the square's pixels outside the picture are black.
std::vector<uint8_t> frame_picture(const Picture& picture, Framing framing);

// 256 x 256 RGB to 256 colours, dithered, into `image`'s palette and texels; entry 0 is black.
bool quantise(const std::vector<uint8_t>& square_rgb, RawImage& image, std::string& error);

// Adds `convert PICTURE FILE [--fit]`; `status` receives its result when it runs.
void add_convert_command(CLI::App& tool, int& status);

}  // namespace rawimage
