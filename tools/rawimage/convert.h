// rawimage convert: a user's own picture (PNG or JPEG, within picture.h's limits) as an image
// file for the two programs.
//
// The picture is scaled to cover the 256 x 256 square and cut to it around its centre (or, with
// --fit, scaled to fit inside it between black borders), then reduced to 256 colours with
// libimagequant, dithered. The palette is chosen for the colours the VGA can show: each
// component's two low bits are left to the DAC, which drops them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/rawimage/picture.h"
#include "tools/rawimage/raw_file.h"

namespace CLI {
class App;
}

namespace rawimage {

// 256 x 256 RGB to 256 colours, dithered, into `image`'s palette and texels; entry 0 is black.
bool quantise(const std::vector<uint8_t>& square_rgb, RawImage& image, std::string& error);

// A decoded picture as the image file convert writes: header, palette, texels.
bool make_raw_image(const Picture& picture, Framing framing, RawImage& image, std::string& error);

// Adds `convert PICTURE FILE [--fit]`; `status` receives its result when it runs.
void add_convert_command(CLI::App& tool, int& status);

}  // namespace rawimage
