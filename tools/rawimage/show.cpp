#include "tools/rawimage/show.h"

#include <png.h>
#include <CLI/CLI.hpp>

#include <csetjmp>
#include <cstdio>

#include "tools/rawimage/input_file.h"
#include "tools/rawimage/output_file.h"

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

// Between setjmp and a longjmp back only plain data lives on this frame.
bool write_png(std::FILE* out, png_structp png, png_infop info, PngFailure& failure,
               const png_color* colours, const RawImage& image) {
    if (setjmp(failure.jump)) return false;
    png_init_io(png, out);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, 256);
    png_write_info(png, info);
    for (int v = 0; v < kSide; ++v) png_write_row(png, image.texels.data() + v * kSide);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool write_preview(const std::string& file, const RawImage& image, std::string& error) {
    OutputFile out;
    if (!out.open(file, error)) return false;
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
        png_destroy_write_struct(&png, &info);
        error = printable_name(file) + ": libpng could not start";
        return false;
    }
    const bool written = write_png(out.stream(), png, info, failure, colours, image);
    png_destroy_write_struct(&png, &info);
    if (!written) {
        error = printable_name(file) + ": cannot write the file (" + printable(failure.message) +
                "; an old file of that name is left as it was)";
        return false;
    }
    return out.commit(error);
}

void add_show_command(CLI::App& tool, int& status) {
    CLI::App* command =
        tool.add_subcommand("show", "Preview an image file as a PNG, in the colours the VGA shows");
    auto raw = std::make_shared<std::string>();
    auto png = std::make_shared<std::string>();
    auto program = std::make_shared<std::string>("roto13");
    command
        ->add_option("RAW", *raw,
                     "The image file (66,336 bytes; any other size as the "
                     "programs load it)")
        ->required();
    command->add_option("PNG", *png, "The preview to write (256 x 256)")->required();
    command
        ->add_option("--program", *program,
                     "Whose loading to follow for a file under 832 bytes, where the two differ")
        ->check(CLI::IsMember({"roto13", "rotox"}))
        ->capture_default_str();
    command->callback([raw, png, program, &status] {
        if (same_file(*raw, *png)) {
            std::fprintf(stderr,
                         "rawimage show: %s: the image file itself: refusing to write over it\n",
                         printable_name(*png).c_str());
            status = 1;
            return;
        }
        const Program shown = *program == "rotox" ? Program::kRotox : Program::kRoto13;
        RawImage image;
        uint64_t size = 0;
        std::string error;
        if (!read_raw(*raw, shown, image, size, error)) {
            std::fprintf(stderr, "rawimage show: %s\n", error.c_str());
            status = 1;
            return;
        }
        const std::string note = size_note(size, shown);
        if (!note.empty())
            std::fprintf(stderr, "rawimage show: %s: %s\n", printable_name(*raw).c_str(),
                         note.c_str());
        if (!write_preview(*png, image, error)) {
            std::fprintf(stderr, "rawimage show: %s\n", error.c_str());
            status = 3;
            return;
        }
        status = 0;
    });
}

}  // namespace rawimage
