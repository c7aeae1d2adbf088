/*
 * Converts a picture file into an image file from the command line. The callback that
 * add_convert_command registers runs the stages in order: refuse an output that is the input, read
 * and frame the picture, build the image in memory, write it. make_raw_image fills the header and
 * passes the square of RGB bytes to quantise, where libimagequant chooses the palette and maps the
 * texels to it. A stage that fails returns false with a message in `error`; the callback prints
 * it, sets `status` and stops, so write_raw is reached only with a complete image.
 */
#include "tools/rawimage/convert.h"

#include <libimagequant.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "tools/rawimage/input_file.h"
#include "tools/rawimage/output_file.h"

namespace rawimage {

// `square_rgb` must hold kSide * kSide * 3 bytes, because the loop below indexes it without a
// check. After a false return, `image` is not fit for use.
bool quantise(const std::vector<uint8_t>& square_rgb, RawImage& image, std::string& error) {
    constexpr int kPixels = kSide * kSide;
    // libimagequant reads this buffer in place, so it has to outlive `liq_picture`; being declared
    // first, it is destroyed last.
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
    // Fetched after the remapping, which may still adjust the colours. The pointer belongs to
    // `result` and is valid only while that lives.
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
        // The texels must follow the swap of the two entries. If black was entry 37, texels of 37
        // become 0 and those of 0 become 37; the else keeps a texel just changed from being
        // changed back.
        for (uint8_t& texel : image.texels) {
            if (texel == 0)
                texel = static_cast<uint8_t>(black);
            else if (texel == black)
                texel = 0;
        }
    }
    return true;
}

bool make_raw_image(const Picture& picture, Framing framing, RawImage& image, std::string& error) {
    image = RawImage{};
    // A cropped picture of 640 by 480 gives "rawimage 640x480 crop". snprintf cuts the text, with
    // its terminating zero, to the size of the header.
    std::snprintf(reinterpret_cast<char*>(image.header.data()), image.header.size(),
                  "rawimage %dx%d %s", picture.width, picture.height,
                  framing == Framing::kFit ? "fit" : "crop");
    return quantise(picture.square, image, error);
}

void add_convert_command(CLI::App& tool, int& status) {
    CLI::App* command = tool.add_subcommand(
        "convert", "Turn a PNG or JPEG picture into an image file: 256 x 256, 256 colours");
    // The callback runs during parsing, after this function has returned. CLI11 holds references
    // to these values, and the copies of the pointers in the callback keep them alive; `status` is
    // held by reference, so the caller's variable must last as long.
    auto picture_file = std::make_shared<std::string>();
    auto raw_file = std::make_shared<std::string>();
    auto fit = std::make_shared<bool>(false);
    command->add_option("PICTURE", *picture_file, "The picture to convert (PNG or JPEG)")
        ->required();
    command->add_option("FILE", *raw_file, "The image file to write (66,336 bytes)")->required();
    command->add_flag("--fit", *fit,
                      "Show the whole picture between black borders instead of cutting its "
                      "overhang to fill the square");
    // `status` becomes 1 when the input is refused or cannot be read, 3 when converting or writing
    // fails, and 0 on success.
    command->callback([picture_file, raw_file, fit, &status] {
        if (same_file(*picture_file, *raw_file)) {
            std::fprintf(stderr,
                         "rawimage convert: %s: the picture itself: refusing to write over it\n",
                         printable_name(*raw_file).c_str());
            status = 1;
            return;
        }
        const Framing framing = *fit ? Framing::kFit : Framing::kCrop;
        Picture picture;
        std::string error;
        if (!read_picture(*picture_file, framing, picture, error)) {
            std::fprintf(stderr, "rawimage convert: %s\n", error.c_str());
            status = 1;
            return;
        }
        RawImage image;
        if (!make_raw_image(picture, framing, image, error)) {
            std::fprintf(stderr, "rawimage convert: %s: %s\n",
                         printable_name(*picture_file).c_str(), error.c_str());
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
