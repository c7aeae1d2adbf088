// rotox's load_image on the virtual PC with any contents and size of TREL.RAW: no crash, no
// sanitizer finding, the file closed again, nothing said on standard error, and the palette (in
// 6-bit DAC values) and the texture as the reads deliver them (what a short file does not supply
// keeps its earlier contents; the last texel is never loaded).
#include <cstdint>
#include <cstring>

#include "image_board.h"
#include "rotox/program_flow.h"
#include "rotox/program_state.h"
#include "vpc/machine.h"

namespace {

constexpr const char* kHarness = "rotox_image_fuzz";

using fuzz::before_palette;
using fuzz::before_texel;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ImageBoard machine("TREL.RAW");
    machine.put(data, size);
    for (size_t i = 0; i < sizeof image_palette.bytes; ++i)
        image_palette.bytes[i] = before_palette(i);
    for (size_t i = 0; i < sizeof texture.bytes; ++i) texture.bytes[i] = before_texel(i);

    static uint8_t want_palette[768], want_texture[65536];
    for (size_t i = 0; i < sizeof want_palette; ++i) want_palette[i] = before_palette(i);
    for (size_t i = 0; i < sizeof want_texture; ++i) want_texture[i] = before_texel(i);
    fuzz::FileModel file(data, size);
    file.read(want_palette, 32);
    file.read(want_palette, 768);
    for (uint8_t& component : want_palette) component = static_cast<uint8_t>(component >> 2);
    file.read(want_texture, 65535);

    try {
        load_image();
    } catch (const vpc::ProgramExit& exit) {
        fuzz::fault(kHarness, "the program ended while loading", machine.errors());
    }

    if (machine.board().dos().open_files() != 0) fuzz::fault(kHarness, "the file stayed open");
    if (!machine.errors().empty()) fuzz::fault(kHarness, "standard error", machine.errors());
    if (std::memcmp(image_palette.bytes, want_palette, sizeof want_palette) != 0)
        fuzz::fault(kHarness, "the palette is not what the file holds");
    if (std::memcmp(texture.bytes, want_texture, sizeof texture.bytes) != 0)
        fuzz::fault(kHarness, "the texture is not what the file holds");
    return 0;
}
