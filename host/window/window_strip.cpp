#include "host/window/window_strip.h"

#include <algorithm>

namespace host {

PictureAndStrip place_picture_and_strip(int width, int height, int strip_width, int strip_lines,
                                        int display_lines) {
    PictureAndStrip placed;
    if (width <= 0 || height <= 0 || strip_width <= 0 || strip_lines <= 0 || display_lines <= 0)
        return placed;
    // At a picture height of h, the strip is h * strip_lines / display_lines tall and as wide
    // in proportion.
    auto strip_size = [&](int picture_height, int& w, int& h) {
        h = static_cast<int>(int64_t{picture_height} * strip_lines / display_lines);
        w = static_cast<int>(int64_t{picture_height} * strip_width / display_lines);
    };
    auto fits = [&](int picture_width, int picture_height) {
        int w = 0, h = 0;
        strip_size(picture_height, w, h);
        return picture_width + kStripGap + w <= width && std::max(picture_height, h) <= height;
    };
    int picture_width = 0, picture_height = 0;
    for (int n = std::max(1, height / kMonitorHeight); n >= 1 && picture_width == 0; --n)
        if (fits(n * kMonitorWidth, n * kMonitorHeight)) {
            picture_width = n * kMonitorWidth;
            picture_height = n * kMonitorHeight;
        }
    if (picture_width == 0) {
        // Smaller than once: the 4:3 picture and its strip shrunk together until both fit.
        picture_height = kMonitorHeight;
        while (picture_height > 1 && !fits(picture_height * 4 / 3, picture_height))
            --picture_height;
        picture_width = std::max(1, picture_height * 4 / 3);
    }
    int w = 0, h = 0;
    strip_size(picture_height, w, h);
    const int total_width = picture_width + kStripGap + w;
    const int x = std::max(0, (width - total_width) / 2);
    const int y = std::max(0, (height - std::max(picture_height, h)) / 2);
    placed.picture = {x, y, picture_width, picture_height};
    placed.strip = {x + picture_width + kStripGap, y, w, h};
    return placed;
}

void draw_scaled(const RgbImage& image, uint32_t* target, int pitch, int target_width,
                 int target_height, const PictureRect& rect) {
    if (image.width <= 0 || image.height <= 0 || rect.width <= 0 || rect.height <= 0) return;
    const int x0 = std::max(0, rect.x), x1 = std::min(target_width, rect.x + rect.width);
    const int y0 = std::max(0, rect.y), y1 = std::min(target_height, rect.y + rect.height);
    std::vector<int> columns;
    for (int x = x0; x < x1; ++x)
        columns.push_back(static_cast<int>(int64_t{x - rect.x} * image.width / rect.width));
    for (int y = y0; y < y1; ++y) {
        const int source_y = static_cast<int>(int64_t{y - rect.y} * image.height / rect.height);
        const uint8_t* in = &image.rgb[static_cast<size_t>(source_y) * image.width * 3];
        uint32_t* row = target + static_cast<ptrdiff_t>(y) * pitch;
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = in + columns[static_cast<size_t>(x - x0)] * 3;
            row[x] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        }
    }
}

std::vector<uint32_t> xrgb_words(const RgbImage& image) {
    std::vector<uint32_t> words(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < words.size(); ++i) {
        const uint8_t* p = &image.rgb[i * 3];
        words[i] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
    return words;
}

}  // namespace host
