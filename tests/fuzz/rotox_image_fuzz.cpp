// rotox's load_image on the virtual PC with any contents and size of TREL.RAW: no crash, no
// sanitizer finding, the file closed again, nothing said on standard error, and the palette (in
// 6-bit DAC values) and the texture as the reads deliver them (what a short file does not supply
// keeps its earlier contents; the last texel is never loaded).
#include <cstdint>

#include "image_board.h"
#include "rotox/program_flow.h"
#include "rotox/program_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ImageBoard machine("rotox_image_fuzz", "TREL.RAW");
    machine.put(data, size);
    fuzz::fill_before(image_palette.bytes, texture.bytes);

    static uint8_t want_palette[768], want_texture[65536];
    fuzz::fill_before(want_palette, want_texture);
    fuzz::FileModel file(data, size);
    file.read(want_palette, 32);
    file.read(want_palette, 768);
    for (uint8_t& component : want_palette) component = static_cast<uint8_t>(component >> 2);
    file.read(want_texture, 65535);

    machine.load(load_image);
    machine.expect(image_palette.bytes, texture.bytes, want_palette, want_texture);
    return 0;
}
