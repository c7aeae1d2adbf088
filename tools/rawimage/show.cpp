#include "tools/rawimage/show.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "files/png_file.h"
#include "tools/rawimage/input_file.h"
#include "tools/rawimage/output_file.h"

namespace rawimage {

bool write_preview(const std::string& file, const RawImage& image, std::string& error) {
    uint8_t colours[256 * 3];
    for (int i = 0; i < 256 * 3; ++i) colours[i] = as_shown(image.palette[i]);
    const files::PngPicture picture{kSide, kSide, image.texels.data(), colours};
    files::OutputFile out;
    if (!open_output(out, file, error)) return false;
    std::string why;
    if (!files::encode_png(out.stream(), picture, why)) {
        error = printable_name(file) + ": " + why + " (an old file of that name is left as it was)";
        return false;
    }
    return commit_output(out, file, error);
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
