// Fixed-point arithmetic for rotox: sine and cosine of an Angle from a 1024-step table, and the
// Fixed16 multiply, divide and square root. Integers only; the program has no floating point.
#pragma once

#include "pc/pc.h"

// Signed 32-bit number with 16 fraction bits (65,536 = 1.0); additions wrap modulo 2^32.
typedef int32_t Fixed16;
// 16-bit texture coordinate with 8 fraction bits; its high byte is the texel index 0..255.
typedef uint16_t Fixed8;
// 1024 units per full turn; only the low 10 bits count.
typedef uint16_t Angle;

// The cosine over one turn, 1024 steps: entry k holds the low 16 bits of the Fixed16 value at
// k/1024 of a turn. The high 16 bits are not stored; they follow from the index (all ones
// exactly where the cosine is negative, 256 < k < 768).
typedef uint16_t CosTable[1024];
extern const CosTable cos_table;

Fixed16 fix_cos(Angle angle);
Fixed16 fix_sin(Angle angle);
// a × b rounded to nearest, halves towards plus infinity; wraps when out of range.
Fixed16 fix_mul(Fixed16 a, Fixed16 b);
// a / b truncated towards zero. The remainder has the sign of a (its second result).
// Defined for b != 0 and a quotient within the signed 32-bit range only.
Fixed16 fix_div(Fixed16 a, Fixed16 b, int32_t* remainder = nullptr);
// The square root of x taken as an unsigned Fixed16, truncated; its second result is the
// remainder of the bit-by-bit root. From 40010000h on, for operands whose integer root leaves a
// remainder of 65,536 or more, the result is the root of x less 1.0 (the remainder's high bits
// are shifted out between the two stages).
Fixed16 fix_sqrt(uint32_t x, uint32_t* remainder = nullptr);

// ---- The wide arithmetic -----------------------------------------------------------------------
// The only places where rotox forms a 64-bit product or divides 64 by 32 bits. A 386 does each in
// one instruction (IMUL and IDIV with EDX:EAX); a 16-bit target replaces these helpers with its
// own multi-word sequences and nothing else changes.

// The full signed 32 × 32 → 64-bit product.
inline int64_t wide_product(int32_t a, int32_t b) {
    return static_cast<int64_t>(a) * b;
}

// Bits 16 to 47 of a 64-bit value: the Fixed16 part of a product, rounded down.
inline Fixed16 bits_16_to_47(int64_t p) {
    return static_cast<Fixed16>(static_cast<uint32_t>(static_cast<uint64_t>(p) >> 16));
}

// Signed 64 / 32 division truncated towards zero, as IDIV: the quotient's low 32 bits, and the
// remainder, which has the sign of the dividend. A divisor of 0 (the divide error on a 386)
// gives 0 with the dividend's low bits as the remainder rather than stopping the host.
inline int32_t wide_quotient(int64_t dividend, int32_t divisor, int32_t* remainder) {
    if (divisor == 0) {
        if (remainder) *remainder = static_cast<int32_t>(static_cast<uint32_t>(dividend));
        return 0;
    }
    int64_t quotient = dividend / divisor;
    if (remainder) *remainder = static_cast<int32_t>(dividend - quotient * divisor);
    return static_cast<int32_t>(static_cast<uint32_t>(quotient));
}

// The product of two Fixed16 values as the renderer forms it: bits 16 to 47 of the 64-bit
// product, floor(a × b / 65536), with no rounding term (unlike fix_mul).
inline Fixed16 fixed_product(Fixed16 a, Fixed16 b) {
    return bits_16_to_47(wide_product(a, b));
}

// ---- Wrapping steps ----------------------------------------------------------------------------
// Fixed16 sums and differences wrap modulo 2^32, as the 32-bit ADD and SUB do.
inline Fixed16 fixed_add(Fixed16 a, Fixed16 b) {
    return static_cast<Fixed16>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline Fixed16 fixed_sub(Fixed16 a, Fixed16 b) {
    return static_cast<Fixed16>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// The Fixed8 coordinate of a Fixed16 one: bits 8 to 23 (an arithmetic shift right by 8, low 16
// bits kept, so negative values round down).
inline Fixed8 fixed8_of(Fixed16 value) {
    return static_cast<Fixed8>(static_cast<uint32_t>(value) >> 8);
}
