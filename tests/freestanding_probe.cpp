// Compiled freestanding by the freestanding_program_code test: the layer's header must build
// with no host header and no exceptions or RTTI, as it will for a 16-bit DOS target.
#include "pc/pc.h"

static BigBlock block;

int probe_every_group() {
    out16(0x3C4, 0x0F02);
    poke8(0xA000, 0, in8(0x3DA));
    video_write8(1, big_read(block, 0xFFFF));
    disable_interrupts();
    uint32_t saved = static_cast<uint32_t>(peek16(0, 0x22)) << 16 | peek16(0, 0x20);
    enable_interrupts();
    int32_t handle = dos_open("TREL.RAW", 0);
    if (handle >= 0) dos_close(static_cast<uint16_t>(handle));
    cpu_relax();
    return fp_trunc(fp_sin(0.5) * 65536.0f) + static_cast<int>(saved & 1);
}
