#include "files/png_file.h"

#include <png.h>

#include <csetjmp>

#include "files/output_file.h"

namespace files {

namespace {

struct PngFailure {
    char message[200];
    std::jmp_buf jump;
};

void png_failed(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    std::longjmp(failure->jump, 1);
}

void png_warned(png_structp, png_const_charp) {}

// Between setjmp and a longjmp back only plain data lives on this frame.
bool encode(std::FILE* out, png_structp png, png_infop info, PngFailure& failure,
            const PngPicture& picture) {
    if (setjmp(failure.jump)) return false;
    png_init_io(png, out);
    const auto width = static_cast<png_uint_32>(picture.width);
    const bool indexed = picture.palette != nullptr;
    png_set_IHDR(png, info, width, static_cast<png_uint_32>(picture.height), 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) {
        png_color colours[256];
        for (int e = 0; e < 256; ++e)
            colours[e] = {picture.palette[e * 3], picture.palette[e * 3 + 1],
                          picture.palette[e * 3 + 2]};
        png_set_PLTE(png, info, colours, 256);
    }
    png_write_info(png, info);
    const size_t row_bytes = static_cast<size_t>(width) * (indexed ? 1 : 3);
    for (int y = 0; y < picture.height; ++y)
        png_write_row(png, picture.pixels + static_cast<size_t>(y) * row_bytes);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool encode_png(std::FILE* out, const PngPicture& picture, std::string& why) {
    if (picture.width <= 0 || picture.height <= 0 || !picture.pixels) {
        why = "no picture to write (" + std::to_string(picture.width) + " x " +
              std::to_string(picture.height) + ")";
        return false;
    }
    PngFailure failure{};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, png_failed, png_warned);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        why = "libpng could not start";
        return false;
    }
    const bool encoded = encode(out, png, info, failure, picture);
    png_destroy_write_struct(&png, &info);
    if (!encoded) why = std::string("cannot write the PNG: ") + failure.message;
    return encoded;
}

bool write_png_file(const std::string& name, const PngPicture& picture, std::string& why) {
    OutputFile out;
    return out.open(name, why) && encode_png(out.stream(), picture, why) && out.commit(why);
}

}  // namespace files
