// rawimage convert's path on any bytes: decode (PNG or JPEG, told apart by their contents) into
// the 256 x 256 square, cropped or fitted as the input's last byte picks, then quantise into the
// image file's contents (make_raw_image). No crash, no sanitizer finding, no hang; a refusal says
// why in plain printable text; a decoded picture stays within the limits, its square is whole,
// fitted borders are black; the image has black as palette entry 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/rawimage/convert.h"
#include "tools/rawimage/picture.h"
#include "tools/rawimage/raw_file.h"

namespace {

constexpr int kSide = rawimage::kSide;

[[noreturn]] void fault(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "convert_fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();
}

bool printable(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

bool row_black(const std::vector<uint8_t>& square, int y) {
    for (int x = 0; x < kSide * 3; ++x)
        if (square[static_cast<size_t>(y) * kSide * 3 + x] != 0) return false;
    return true;
}

bool column_black(const std::vector<uint8_t>& square, int x) {
    for (int y = 0; y < kSide; ++y)
        for (int c = 0; c < 3; ++c)
            if (square[(static_cast<size_t>(y) * kSide + x) * 3 + c] != 0) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const rawimage::Framing framing =
        size > 0 && (data[size - 1] & 1) ? rawimage::Framing::kFit : rawimage::Framing::kCrop;
    rawimage::Picture picture;
    std::string error;
    if (!rawimage::decode_picture(data, size, framing, picture, error)) {
        if (error.empty()) fault("a refusal without a reason");
        if (!printable(error)) fault("a refusal with bytes unescaped", error);
        return 0;
    }
    const long long w = picture.width, h = picture.height;
    if (w < 1 || h < 1 || static_cast<uint64_t>(w * h) > rawimage::kMaxPixels)
        fault("a decoded picture beyond the limits", std::to_string(w) + " x " + std::to_string(h));
    if (picture.orientation < 1 || picture.orientation > 8)
        fault("an orientation that EXIF does not have", std::to_string(picture.orientation));
    const std::vector<uint8_t>& square = picture.square;
    if (square.size() != static_cast<size_t>(kSide) * kSide * 3)
        fault("the square is not 256 x 256 RGB", std::to_string(square.size()));
    // Fitted, a picture clearly wider than tall leaves black rows above and below it (and one
    // clearly taller, black columns beside it).
    if (framing == rawimage::Framing::kFit) {
        if (256 * h <= 250 * w && !(row_black(square, 0) && row_black(square, kSide - 1)))
            fault("a fitted wide picture without black borders",
                  std::to_string(w) + " x " + std::to_string(h));
        if (256 * w <= 250 * h && !(column_black(square, 0) && column_black(square, kSide - 1)))
            fault("a fitted tall picture without black borders",
                  std::to_string(w) + " x " + std::to_string(h));
    }

    rawimage::RawImage image;
    if (!rawimage::make_raw_image(picture, framing, image, error)) {
        if (error.empty()) fault("make_raw_image failed without saying why");
        return 0;
    }
    if (image.palette[0] != 0 || image.palette[1] != 0 || image.palette[2] != 0)
        fault("palette entry 0 is not black");
    return 0;
}
