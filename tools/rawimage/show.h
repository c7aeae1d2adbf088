// rawimage show: a preview of a raw image file as a 256 x 256 PNG, in the colours the VGA shows
// for its palette (each component cut to the DAC's 6 bits).
#pragma once

#include <string>

#include "tools/rawimage/raw_file.h"

namespace CLI {
class App;
}

namespace rawimage {

// Writes `image` as an indexed PNG with its palette as the VGA shows it.
bool write_preview(const std::string& file, const RawImage& image, std::string& error);

// Adds `show RAW PNG`; `status` receives its result when it runs.
void add_show_command(CLI::App& tool, int& status);

}  // namespace rawimage
