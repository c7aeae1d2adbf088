// roto13's load_image on the virtual PC with any contents and size of trel.raw: no crash, no
// sanitizer finding, the file closed again, nothing said on standard error, and the palette, the
// texture and the DAC as the reads deliver them (what a short file does not supply keeps its
// earlier contents; the last texel is never loaded).
#include <cstdint>
#include <string>

#include "image_board.h"
#include "roto13/image_file.h"
#include "roto13/program_state.h"
#include "vpc/vga.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ImageBoard machine("roto13_image_fuzz", "trel.raw");
    machine.put(data, size);
    fuzz::fill_before(palette, texture.bytes);

    static uint8_t want_palette[768], want_texture[65536];
    fuzz::fill_before(want_palette, want_texture);
    fuzz::FileModel file(data, size);
    file.read(want_texture, 32);
    file.read(want_palette, 768);
    file.read(want_texture, 65535);

    machine.load(load_image);
    machine.expect(palette, texture.bytes, want_palette, want_texture);
    const vpc::Vga& vga = machine.board().vga();
    for (int entry = 0; entry < 256; ++entry)
        for (int c = 0; c < 3; ++c)
            if (vga.dac(entry, c) != palette[3 * entry + c] >> 2)
                fuzz::fault("roto13_image_fuzz", "the DAC is not the palette",
                            "entry " + std::to_string(entry));
    return 0;
}
