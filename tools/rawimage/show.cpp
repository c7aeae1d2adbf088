#include "tools/rawimage/show.h"

#include <png.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace rawimage {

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

}  // namespace

bool write_preview(const std::string& file, const RawImage& image, std::string& error) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) {
        error = file + ": cannot create the file: " + std::strerror(errno);
        return false;
    }
    png_color colours[256];
    for (int e = 0; e < 256; ++e) {
        colours[e].red = as_shown(image.palette[e * 3]);
        colours[e].green = as_shown(image.palette[e * 3 + 1]);
        colours[e].blue = as_shown(image.palette[e * 3 + 2]);
    }
    PngFailure failure{};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, png_failed, png_warned);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(out);
        error = file + ": libpng could not start";
        return false;
    }
    if (setjmp(failure.jump)) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        error = file + ": cannot write the PNG: " + failure.message;
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, 256);
    png_write_info(png, info);
    for (int v = 0; v < kSide; ++v) png_write_row(png, image.texels.data() + v * kSide);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(out) != 0) {
        error = file + ": cannot write the file: " + std::strerror(errno);
        return false;
    }
    return true;
}

void add_show_command(CLI::App& tool, int& status) {
    CLI::App* command =
        tool.add_subcommand("show", "Preview an image file as a PNG, in the colours the VGA shows");
    auto raw = std::make_shared<std::string>();
    auto png = std::make_shared<std::string>();
    command->add_option("RAW", *raw, "The image file (66,336 bytes)")->required();
    command->add_option("PNG", *png, "The preview to write (256 x 256)")->required();
    command->callback([raw, png, &status] {
        RawImage image;
        std::string error;
        if (!read_raw(*raw, image, error)) {
            std::fprintf(stderr, "rawimage show: %s\n", error.c_str());
            status = 1;
            return;
        }
        if (!write_preview(*png, image, error)) {
            std::fprintf(stderr, "rawimage show: %s\n", error.c_str());
            status = 3;
            return;
        }
        status = 0;
    });
}

}  // namespace rawimage
