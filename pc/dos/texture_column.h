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
// at `steps` to every row.
template <uint16_t kRows, uint16_t kStride, int kTableStep, typename Step>
inline void video_texture_column(const BigBlock& block, uint16_t offset, uint16_t u, uint16_t v,
                                 uint16_t du, const Step* steps) {
    static_assert(kRows % 10 == 0 && kRows / 10 < 256, "ten rows a pass, at most 255 passes");
    static_assert(10u * kStride <= 0xFFFFu, "a pass stays within the segment");
    static_assert(kTableStep >= -1 && kTableStep <= 1, "the table is walked entry by entry");
    static_assert(sizeof(Step) == 2, "16-bit steps");
    // The entries the loop reads, lowest address first, for the compiler's ordering.
    constexpr uint16_t kEntries = kTableStep == 0 ? 1 : kRows;
    const Step* lowest = kTableStep >= 0 ? steps : steps - (kRows - 1);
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
        : "m"(block), "m"(*reinterpret_cast<const Step(*)[kEntries]>(lowest)),
          [stride] "i"(kStride), [pass_bytes] "i"(10 * kStride), [entry] "i"(2 * kTableStep),
          [passes] "i"(kRows / 10), [pass_entries] "i"(20 * kTableStep)
        : "cc");
}

// kColumns columns side by side, one after another: column c at `offset` + c from us[c], vs[c].
template <uint16_t kColumns, uint16_t kRows, uint16_t kStride, int kTableStep, typename Step>
inline void video_texture_columns(const BigBlock& block, uint16_t offset, const uint16_t* us,
                                  const uint16_t* vs, uint16_t du, const Step* steps) {
    for (uint16_t c = 0; c < kColumns; ++c)
        video_texture_column<kRows, kStride, kTableStep>(block, static_cast<uint16_t>(offset + c),
                                                         us[c], vs[c], du, steps);
}
