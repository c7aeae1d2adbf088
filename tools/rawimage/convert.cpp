#include "tools/rawimage/convert.h"

#include <libimagequant.h>
#include <stb_image.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace rawimage {

namespace {

// Larger pictures than this are refused rather than decoded into gigabytes.
constexpr long long kMaxPixels = 100'000'000;

bool starts_with(const std::vector<uint8_t>& bytes, const char* magic, size_t length,
                 size_t at = 0) {
    return bytes.size() >= at + length && std::memcmp(bytes.data() + at, magic, length) == 0;
}

// What the file seems to be, for the message when it is neither PNG nor JPEG.
const char* other_format(const std::vector<uint8_t>& bytes) {
    if (starts_with(bytes, "GIF8", 4)) return "a GIF picture";
    if (starts_with(bytes, "BM", 2)) return "a BMP picture";
    if (starts_with(bytes, "RIFF", 4) && starts_with(bytes, "WEBP", 4, 8)) return "a WebP picture";
    if (starts_with(bytes, "II*\0", 4) || starts_with(bytes, "MM\0*", 4)) return "a TIFF picture";
    if (starts_with(bytes, "\0\0\0", 3) && starts_with(bytes, "ftyp", 4, 4))
        return "a HEIF/AVIF picture";
    return nullptr;
}

bool read_whole_file(const std::string& file, std::vector<uint8_t>& bytes, std::string& error) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) {
        error = file + ": cannot open the file: " + std::strerror(errno);
        return false;
    }
    uint8_t block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    const bool failed = std::ferror(in) != 0;
    const int saved_errno = errno;
    std::fclose(in);
    if (failed) {
        error = file + ": cannot read the file: " + std::strerror(saved_errno);
        return false;
    }
    return true;
}

// One output pixel's share of the source along one axis: `count` source pixels from `first`.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// The source pixels behind each of `count` output pixels that show source span
// [start, start + length) of an axis `size` pixels long.
std::vector<Taps> axis_taps(int size, double start, double length, int count) {
    std::vector<Taps> taps(static_cast<size_t>(count));
    const double step = length / count;
    for (int j = 0; j < count; ++j) {
        Taps& t = taps[static_cast<size_t>(j)];
        const double a = start + j * step, b = a + step;
        if (step >= 1.0) {
            // Shrinking: the average over the pixel's area.
            const int k0 = std::max(0, static_cast<int>(std::floor(a)));
            const int k1 = std::min(size - 1, static_cast<int>(std::ceil(b)) - 1);
            t.first = k0;
            for (int k = k0; k <= k1; ++k)
                t.weights.push_back(
                    static_cast<float>(std::min(b, k + 1.0) - std::max(a, 1.0 * k)));
        } else {
            // Enlarging: linear interpolation between the two nearest pixel centres.
            const double centre = (a + b) / 2 - 0.5;
            const int k = static_cast<int>(std::floor(centre));
            const float f = static_cast<float>(centre - k);
            if (k < 0) {
                t.first = 0, t.weights = {1.0f};
            } else if (k >= size - 1) {
                t.first = size - 1, t.weights = {1.0f};
            } else {
                t.first = k, t.weights = {1.0f - f, f};
            }
        }
        float sum = 0;
        for (float w : t.weights) sum += w;
        for (float& w : t.weights) w /= sum;
    }
    return taps;
}

uint8_t to_byte(float value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

bool read_picture(const std::string& file, Picture& picture, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!read_whole_file(file, bytes, error)) return false;
    const bool png = starts_with(bytes, "\x89PNG\r\n\x1a\n", 8);
    const bool jpeg = starts_with(bytes, "\xFF\xD8\xFF", 3);
    if (!png && !jpeg) {
        const char* what = bytes.empty() ? "an empty file" : other_format(bytes);
        error = file + ": not a PNG or JPEG picture" +
                (what ? std::string(" (it is ") + what + ")" : std::string());
        return false;
    }
    const char* kind = png ? "PNG" : "JPEG";
    const int length = static_cast<int>(std::min<size_t>(bytes.size(), 0x7FFFFFFF));
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels)) {
        error = file + ": cannot read the " + kind + " picture (" + stbi_failure_reason() + ")";
        return false;
    }
    if (static_cast<long long>(width) * height > kMaxPixels) {
        error = file + ": the picture is too large (" + std::to_string(width) + " x " +
                std::to_string(height) + "; at most 100 million pixels)";
        return false;
    }
    std::unique_ptr<stbi_uc, void (*)(void*)> rgba(
        stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4),
        stbi_image_free);
    if (!rgba) {
        error = file + ": cannot decode the " + kind + " picture (" + stbi_failure_reason() + ")";
        return false;
    }
    picture.width = width;
    picture.height = height;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    picture.rgb.resize(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        const int alpha = rgba.get()[i * 4 + 3];
        for (int c = 0; c < 3; ++c)
            picture.rgb[i * 3 + c] =
                static_cast<uint8_t>((rgba.get()[i * 4 + c] * alpha + 127) / 255);
    }
    return true;
}

std::vector<uint8_t> frame_picture(const Picture& picture, Framing framing) {
    const double w = picture.width, h = picture.height;
    // Per axis: the source span shown and the square's pixels that show it.
    double x_start = 0, x_length = w, y_start = 0, y_length = h;
    int x_first = 0, x_count = kSide, y_first = 0, y_count = kSide;
    if (framing == Framing::kCrop) {
        const double scale = std::max(kSide / w, kSide / h);
        x_length = kSide / scale;
        y_length = kSide / scale;
        x_start = (w - x_length) / 2;
        y_start = (h - y_length) / 2;
    } else {
        const double scale = std::min(kSide / w, kSide / h);
        x_count = std::clamp(static_cast<int>(std::lround(w * scale)), 1, kSide);
        y_count = std::clamp(static_cast<int>(std::lround(h * scale)), 1, kSide);
        x_first = (kSide - x_count) / 2;
        y_first = (kSide - y_count) / 2;
    }
    const std::vector<Taps> x_taps = axis_taps(picture.width, x_start, x_length, x_count);
    const std::vector<Taps> y_taps = axis_taps(picture.height, y_start, y_length, y_count);

    // Across first, every source row the vertical taps reach, then down.
    const int row_first = y_taps.front().first;
    const int row_last = y_taps.back().first + static_cast<int>(y_taps.back().weights.size()) - 1;
    std::vector<float> across(static_cast<size_t>(row_last - row_first + 1) * x_count * 3);
    for (int y = row_first; y <= row_last; ++y) {
        const uint8_t* row = picture.rgb.data() + static_cast<size_t>(y) * picture.width * 3;
        float* out = across.data() + static_cast<size_t>(y - row_first) * x_count * 3;
        for (int j = 0; j < x_count; ++j) {
            const Taps& t = x_taps[static_cast<size_t>(j)];
            float sum[3] = {0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k)
                for (int c = 0; c < 3; ++c) sum[c] += t.weights[k] * row[(t.first + k) * 3 + c];
            for (int c = 0; c < 3; ++c) out[j * 3 + c] = sum[c];
        }
    }
    std::vector<uint8_t> square(static_cast<size_t>(kSide) * kSide * 3, 0);
    for (int i = 0; i < y_count; ++i) {
        const Taps& t = y_taps[static_cast<size_t>(i)];
        uint8_t* out = square.data() + (static_cast<size_t>(y_first + i) * kSide + x_first) * 3;
        for (int j = 0; j < x_count; ++j) {
            float sum[3] = {0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const float* in =
                    across.data() +
                    (static_cast<size_t>(t.first - row_first + static_cast<int>(k)) * x_count + j) *
                        3;
                for (int c = 0; c < 3; ++c) sum[c] += t.weights[k] * in[c];
            }
            for (int c = 0; c < 3; ++c) out[j * 3 + c] = to_byte(sum[c]);
        }
    }
    return square;
}

bool quantise(const std::vector<uint8_t>& square_rgb, RawImage& image, std::string& error) {
    constexpr int kPixels = kSide * kSide;
    std::vector<liq_color> pixels(kPixels);
    for (int i = 0; i < kPixels; ++i)
        pixels[static_cast<size_t>(i)] = {square_rgb[i * 3], square_rgb[i * 3 + 1],
                                          square_rgb[i * 3 + 2], 255};
    std::unique_ptr<liq_attr, void (*)(liq_attr*)> attr(liq_attr_create(), liq_attr_destroy);
    if (!attr) {
        error = "libimagequant could not start";
        return false;
    }
    liq_set_max_colors(attr.get(), 256);
    // The DAC keeps six bits of each component: choose among the colours it can show.
    liq_set_min_posterization(attr.get(), 2);
    std::unique_ptr<liq_image, void (*)(liq_image*)> liq_picture(
        liq_image_create_rgba(attr.get(), pixels.data(), kSide, kSide, 0), liq_image_destroy);
    if (!liq_picture) {
        error = "libimagequant refused the picture";
        return false;
    }
    // Black is always one of the colours: the programs clear the screen around their windows
    // with entry 0, which is made black below; and --fit's borders stay pure black instead of a
    // dark colour dithered into noise.
    liq_image_add_fixed_color(liq_picture.get(), liq_color{0, 0, 0, 255});
    liq_result* raw_result = nullptr;
    if (liq_image_quantize(liq_picture.get(), attr.get(), &raw_result) != LIQ_OK || !raw_result) {
        error = "libimagequant could not choose the colours";
        return false;
    }
    std::unique_ptr<liq_result, void (*)(liq_result*)> result(raw_result, liq_result_destroy);
    liq_set_dithering_level(result.get(), 1.0f);
    if (liq_write_remapped_image(result.get(), liq_picture.get(), image.texels.data(),
                                 image.texels.size()) != LIQ_OK) {
        error = "libimagequant could not map the picture to its colours";
        return false;
    }
    const liq_palette* palette = liq_get_palette(result.get());
    image.palette.fill(0);
    unsigned black = 0;
    for (unsigned e = 0; e < palette->count && e < 256; ++e) {
        image.palette[e * 3] = palette->entries[e].r;
        image.palette[e * 3 + 1] = palette->entries[e].g;
        image.palette[e * 3 + 2] = palette->entries[e].b;
        if ((palette->entries[e].r | palette->entries[e].g | palette->entries[e].b) == 0) black = e;
    }
    // Black to entry 0, the colour the screen is cleared with.
    if (black != 0) {
        for (int c = 0; c < 3; ++c) std::swap(image.palette[c], image.palette[black * 3 + c]);
        for (uint8_t& texel : image.texels) {
            if (texel == 0)
                texel = static_cast<uint8_t>(black);
            else if (texel == black)
                texel = 0;
        }
    }
    return true;
}

void add_convert_command(CLI::App& tool, int& status) {
    CLI::App* command = tool.add_subcommand(
        "convert", "Turn a PNG or JPEG picture into an image file: 256 x 256, 256 colours");
    auto picture_file = std::make_shared<std::string>();
    auto raw_file = std::make_shared<std::string>();
    auto fit = std::make_shared<bool>(false);
    command->add_option("PICTURE", *picture_file, "The picture to convert (PNG or JPEG)")
        ->required();
    command->add_option("FILE", *raw_file, "The image file to write (66,336 bytes)")->required();
    command->add_flag("--fit", *fit,
                      "Show the whole picture between black borders instead of cutting its "
                      "overhang to fill the square");
    command->callback([picture_file, raw_file, fit, &status] {
        Picture picture;
        std::string error;
        if (!read_picture(*picture_file, picture, error)) {
            std::fprintf(stderr, "rawimage convert: %s\n", error.c_str());
            status = 1;
            return;
        }
        const Framing framing = *fit ? Framing::kFit : Framing::kCrop;
        RawImage image;
        std::snprintf(reinterpret_cast<char*>(image.header.data()), image.header.size(),
                      "rawimage %dx%d %s", picture.width, picture.height, *fit ? "fit" : "crop");
        if (!quantise(frame_picture(picture, framing), image, error)) {
            std::fprintf(stderr, "rawimage convert: %s: %s\n", picture_file->c_str(),
                         error.c_str());
            status = 3;
            return;
        }
        if (!write_raw(*raw_file, image, error)) {
            std::fprintf(stderr, "rawimage convert: %s\n", error.c_str());
            status = 3;
            return;
        }
        status = 0;
    });
}

}  // namespace rawimage
