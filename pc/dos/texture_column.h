// The renderers' inner loops on the real machine: one column of texels from the 64 KiB block
// (FS) into the VGA window (GS), in assembly. gcc's 16-bit code keeps neither both coordinates
// nor the destination in registers and builds the texel index with shifts and masks, 14 or 15
// instructions a pixel; here the index is two moves (v's high byte stays in BH, u's high byte
// goes into BL), the destination is a displacement from DI, and ten rows make one pass of the
// loop: 6 instructions a pixel, and 3 or 4 more for every ten.
//
// Registers in the loop: AX = u, DX = v, BX = the texel index, CL = the texel, CH = the passes
// left, DI = the destination, BP = du, SI = the v steps. BP is saved and restored
// around the loop; nothing addresses the stack through it meanwhile.
#pragma once

// Row r of kRows (0 <= r < kRows) stores the texel at (v & FF00h) | (u >> 8) to `offset` +
// r * kStride in the VGA window; then u += du and v += steps[r * kTableStep], both wrapping at
// 16 bits. kTableStep = 1 walks a table forward from `steps`, -1 backward; 0 adds the one step
// at `steps` to every row. Inline always: the loop is the renderer's own, with no call around it,
// wherever the renderer draws it from.
template <uint16_t kRows, uint16_t kStride, int kTableStep, typename Step>
__attribute__((always_inline)) inline void video_texture_column(const BigBlock& block,
                                                                uint16_t offset, uint16_t u,
                                                                uint16_t v, uint16_t du,
                                                                const Step* steps) {
    static_assert(kRows % 10 == 0 && kRows / 10 < 256, "ten rows a pass, at most 255 passes");
    static_assert(10u * kStride <= 0xFFFFu, "a pass stays within the segment");
    static_assert(kTableStep >= -1 && kTableStep <= 1, "the table is walked entry by entry");
    static_assert(sizeof(Step) == 2, "16-bit steps");
    // The block and the table are read through FS and SI, not named as operands: their addresses
    // would each want a register, and the loop leaves none where a caller keeps other values
    // (the columns of one offset). The memory clobber orders the loop after every store before it
    // (the texture's loading, the table's filling).
    (void)block;
    uint16_t scratch;
    asm volatile(
        "pushw %%bp\n\t"
        "movw %[du], %%bp\n\t"
        "movb %[passes], %%ch\n"
        "1:\n\t"
        ".irp row, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9\n\t"
        "movw %%dx, %%bx\n\t"
        "movb %%ah, %%bl\n\t"
        "movb %%fs:(%%bx), %%cl\n\t"
        "movb %%cl, %%gs:\\row * %c[stride](%%di)\n\t"
        "addw %%bp, %%ax\n\t"
        "addw \\row * %c[entry](%%si), %%dx\n\t"
        ".endr\n\t"
        "addw %[pass_bytes], %%di\n\t"
        ".if %c[pass_entries]\n\t"
        "addw %[pass_entries], %%si\n\t"
        ".endif\n\t"
        "decb %%ch\n\t"
        "jnz 1b\n\t"
        "popw %%bp"
        : "+a"(u), "+d"(v), "+D"(offset), "=&c"(scratch), [du] "+b"(du), "+S"(steps)
        : [stride] "i"(kStride), [pass_bytes] "i"(10 * kStride), [entry] "i"(2 * kTableStep),
          [passes] "i"(kRows / 10), [pass_entries] "i"(20 * kTableStep)
        : "cc", "memory");
}

// kColumns columns side by side, one after another: column c at `offset` + c from us[c], vs[c].
// Inline always, as the column is.
template <uint16_t kColumns, uint16_t kRows, uint16_t kStride, int kTableStep, typename Step>
__attribute__((always_inline)) inline void video_texture_columns(const BigBlock& block,
                                                                 uint16_t offset,
                                                                 const uint16_t* us,
                                                                 const uint16_t* vs, uint16_t du,
                                                                 const Step* steps) {
    for (uint16_t c = 0; c < kColumns; ++c)
        video_texture_column<kRows, kStride, kTableStep>(block, static_cast<uint16_t>(offset + c),
                                                         us[c], vs[c], du, steps);
}

// The four columns of `offset` in the unchained planes, one after another: column p from us[p],
// vs[p]; before each column p > 0 the Map Mask selects plane p. Inline always, as above.
template <uint16_t kRows, uint16_t kStride, int kTableStep, typename Step>
__attribute__((always_inline)) inline void video_texture_plane_columns(
    const BigBlock& block, uint16_t offset, const uint16_t* us, const uint16_t* vs, uint16_t du,
    const Step* steps) {
    for (uint16_t p = 0; p < 4; ++p) {
        if (p > 0) out16(0x3C4, static_cast<uint16_t>((1u << p) << 8 | 0x02));
        video_texture_column<kRows, kStride, kTableStep>(block, offset, us[p], vs[p], du, steps);
    }
}
