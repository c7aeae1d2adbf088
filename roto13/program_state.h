// The state of roto13, shared by its modules: the image file's two buffers, the window's origin
// and the wave tables. All of it in static storage, zero when the program starts.
#pragma once

#include "pc/pc.h"

// Signed 32-bit fixed point with 16 fraction bits (65,536 = 1.0); additions wrap modulo 2^32.
typedef int32_t Fixed16;
// A 16-bit texture coordinate with 8 fraction bits: the high byte is the texel index, so the
// coordinate wraps every 256 texels and the picture tiles.
typedef uint16_t Fixed8;
// 1,024 counts per full turn.
typedef int16_t Angle;

// 256 rows of 256 colour indices; the texel at column u and row v is element (v << 8) | u. One
// whole 64 KiB segment of its own on the real machine.
typedef BigBlock Texture;
// 256 entries of red, green, blue with the image file's 8-bit components.
typedef uint8_t Palette[768];
// One turn sampled at 128 points.
typedef Fixed16 WaveTable[128];

extern Palette palette;
extern Texture texture;
// The texture coordinates of the window's top-left sample, advanced after every frame.
extern Fixed16 origin_u;
extern Fixed16 origin_v;
// Entry k: 65,536 times the sine (cosine) of k/128 of a turn, truncated toward zero.
extern WaveTable sin_table;
extern WaveTable cos_table;

// 32-bit additions that wrap, as the machine's ADD does.
inline Fixed16 wrapping_add(Fixed16 a, Fixed16 b) {
    return static_cast<Fixed16>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline Fixed16 wrapping_negate(Fixed16 a) {
    return static_cast<Fixed16>(0u - static_cast<uint32_t>(a));
}
