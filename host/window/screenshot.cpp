// The window's screenshots: numbered PNG files in the current directory, each written whole into
// a temporary beside it and then given the first free number.
#include "host/window/screenshot.h"

#include <filesystem>
#include <system_error>

#include "files/output_file.h"
#include "files/png_file.h"

namespace host {

std::string save_numbered_screenshot(const std::string& prefix, const vpc::Frame& frame,
                                     const std::string& title) {
    std::error_code ignored;
    const std::filesystem::path here = std::filesystem::current_path(ignored);
    const std::vector<uint8_t> rgb = frame.to_rgb();
    const files::PngPicture picture{frame.width, frame.height, rgb.data(), nullptr};
    files::OutputFile out;
    std::string why, placed;
    // The temporary's name tells what it is for: the first free number now.
    const std::filesystem::path first =
        files::first_free_numbered(here, prefix, "png").value_or(here / (prefix + ".png"));
    if (out.open(first.string(), why) && files::encode_png(out.stream(), picture, why) &&
        out.commit_numbered(here, prefix, "png", placed, why)) {
        std::fprintf(stderr, "%s: screenshot saved to %s\n", title.c_str(), placed.c_str());
        return placed;
    }
    std::fprintf(stderr, "%s: cannot save the screenshot %s: %s\n", title.c_str(),
                 first.string().c_str(), why.c_str());
    return {};
}

}  // namespace host
