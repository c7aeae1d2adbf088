// RGB pictures as libpng decodes them from a file.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace png_file {

struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // width * height * 3
    const uint8_t* at(int x, int y) const {
        return pixels.data() + (static_cast<size_t>(y) * width + x) * 3;
    }
    bool black(int x, int y) const {
        const uint8_t* p = at(x, y);
        return (p[0] | p[1] | p[2]) == 0;
    }
};

// The file's picture as 8-bit RGB; a test failure naming the file, and an empty picture, when
// libpng cannot read it.
inline Rgb read_png(const std::filesystem::path& file) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    Rgb image;
    if (!png_image_begin_read_from_file(&png, file.c_str())) {
        ADD_FAILURE() << file << ": " << png.message;
        return image;
    }
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        ADD_FAILURE() << file << ": " << png.message;
        return {};
    }
    return image;
}

}  // namespace png_file
