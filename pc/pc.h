// The hardware-access layer: everything a program does to the PC goes through these few calls.
//
// Program code includes this header and nothing else of the host. It must stay compilable as a
// freestanding 16-bit DOS program (no exceptions, RTTI, heap or host headers), so the header uses
// only <stdint.h> and plain types. On the host the calls are bound to the virtual PC
// (pc/host/pc_host.cpp); a DOS build binds them to the real ports, memory and interrupts.
#pragma once

#include <stdint.h>

// ---- I/O ports --------------------------------------------------------------------------------
uint8_t in8(uint16_t port);
void out8(uint16_t port, uint8_t value);
// One bus cycle: the low byte goes to `port`, the high byte to `port + 1`.
void out16(uint16_t port, uint16_t value);

// ---- Memory outside the program ---------------------------------------------------------------
// Real-mode segment:offset addresses of the 1 MiB address space (vector table, BIOS data area,
// text memory at B800h, the VGA window at A000h).
uint8_t peek8(uint16_t segment, uint16_t offset);
void poke8(uint16_t segment, uint16_t offset, uint8_t value);
uint16_t peek16(uint16_t segment, uint16_t offset);
void poke16(uint16_t segment, uint16_t offset, uint16_t value);

// The VGA window at segment A000h, for the renderers' per-pixel stores (same effect as
// poke8/poke16 on segment A000h, without the general address decode).
void video_write8(uint16_t offset, uint8_t value);
void video_write16(uint16_t offset, uint16_t value);
uint8_t video_read8(uint16_t offset);

// ---- A 64 KiB data block in a segment of its own ------------------------------------------------
// The texture does not fit beside code and data in one 64 KiB segment on the real machine, so it
// is held as a block that the layer places; the index is 16 bits and wraps by itself.
#if defined(PC_DOS)
#include "pc/dos/big_block.h"
#else
struct BigBlock {
    uint8_t bytes[65536];
};
inline uint8_t big_read(const BigBlock& block, uint16_t index) {
    return block.bytes[index];
}
inline void big_write(BigBlock& block, uint16_t index, uint8_t value) {
    block.bytes[index] = value;
}
#endif

// ---- Interrupts -------------------------------------------------------------------------------
void disable_interrupts();  // cli
void enable_interrupts();   // sti

// An interrupt handler of the program: entered with interrupts disabled; returning from it is the
// return from the interrupt (the interrupted program's flags come back with it).
typedef void (*InterruptHandler)();
// The far address (segment in the high word, offset in the low word) under which `handler` can be
// written into the vector table.
uint32_t handler_address(InterruptHandler handler);
// Hands the interrupt being served on to the handler at `far_address`, as a far jump with the
// interrupted program's state as it was on entry: that handler finishes the interrupt and its
// return goes straight back to the interrupted program. The caller returns right after this call.
void jump_to_vector(uint32_t far_address);

// ---- BIOS -------------------------------------------------------------------------------------
// Interrupt 10h, AH = 00h: set video mode `mode` (03h text, 13h 320 x 200 x 256).
void bios_set_video_mode(uint8_t mode);

// ---- DOS (interrupt 21h) ----------------------------------------------------------------------
// Results of the file calls: a value >= 0 on success; on failure the negated DOS error code
// (-2 file not found, -3 path not found, -4 too many open files, -5 access denied, -6 invalid
// handle).
bool dos_input_waiting();  // AH = 0Bh: a character is waiting on standard input (not taken)
int32_t dos_open(const char* name, uint8_t access);  // AH = 3Dh; AL = access (0 = read only)
int32_t dos_read(uint16_t handle, void* buffer, uint16_t count);  // AH = 3Fh; bytes delivered
// AH = 3Fh into a BigBlock, from element `first` on.
int32_t dos_read_big(uint16_t handle, BigBlock& block, uint16_t first, uint16_t count);
int32_t dos_close(uint16_t handle);                                      // AH = 3Eh
int32_t dos_write(uint16_t handle, const void* buffer, uint16_t count);  // AH = 40h
void dos_print(const char* dollar_terminated);                           // AH = 09h
[[noreturn]] void dos_exit(uint8_t status);                              // AH = 4Ch

// ---- Waiting ----------------------------------------------------------------------------------
// Called in every loop that waits on something an interrupt handler changes. Nothing on a real
// PC; on the virtual PC it lets virtual time pass.
void cpu_relax();

// ---- Floating point ---------------------------------------------------------------------------
// Extended precision where the platform has it (the x87's 64-bit significand).
typedef long double Extended;
Extended fp_sin(double radians);
Extended fp_cos(double radians);
// Conversion to a signed 32-bit integer, truncating toward zero.
int32_t fp_trunc(Extended value);

// ---- The program ------------------------------------------------------------------------------
// The program's entry: the start-up code calls it; its result is the exit status.
int program_main();

// ---- Texture columns ---------------------------------------------------------------------------
// The renderers' inner loops: video_texture_column<kRows, kStride, kTableStep>(block, offset, u,
// v, du, steps) draws one column of texels from a BigBlock into the VGA window, one byte store
// a row. Row r stores the texel at (v & FF00h) | (u >> 8) to offset + r * kStride, then adds du
// to u and steps[r * kTableStep] to v, all wrapping at 16 bits. On the real machine it is
// assembly; on the virtual PC the same stores, each charged as one video_write8.
// video_texture_columns<kColumns, kRows, kStride, kTableStep>(block, offset, us, vs, du, steps)
// draws kColumns such columns side by side, one after another: column c at offset + c from
// u = us[c] and v = vs[c], with the same du and steps, just as kColumns calls of
// video_texture_column. video_texture_plane_columns<kRows, kStride, kTableStep>(block, offset,
// us, vs, du, steps) draws the four columns of one offset in the unchained planes: column p from
// us[p] and vs[p], and before each column p > 0 the Map Mask write out16(3C4h, (1 << p) << 8 |
// 02h), just as those calls one after another.

#if defined(PC_DOS)
#include "pc/dos/inline.h"  // the single-instruction calls, inline on the real machine
#include "pc/dos/texture_column.h"
#else
#include "pc/host/inline.h"  // the per-pixel calls, inline on the virtual PC
#endif
