// The x87's arithmetic without a coprocessor, for a machine that has none: the extended format
// (64-bit significand, 15-bit exponent) held in integers, with the coprocessor's rounding after
// FNINIT (to nearest, ties to even, 64-bit precision). Freestanding code, for the DOS layer and
// for the virtual PC alike.
//
// Covered: what roto13 computes. Operands are zeros and normal numbers whose results are normal
// numbers or zero; infinities, NaNs and denormals are not handled.
#pragma once

#include <stdint.h>

// An extended number: (-1)^negative * significand * 2^(exponent - 16383 - 63), the significand
// with its integer bit (bit 63) set, or 0 for a zero (whose exponent is then 0).
struct SoftExtended {
    uint64_t significand;
    int32_t exponent;
    bool negative;
};

// Sine and cosine of `radians` for |radians| < 65536 (the programs pass at most 201.07): the
// argument is reduced with 2/pi to 192 bits, the series summed in 128-bit fixed point and the
// result rounded to the extended format once, so that it is within a unit of the last place of
// the exact value. Beyond that range, and for infinities and NaNs, the x87's indefinite NaN.
SoftExtended soft_sin(double radians);
SoftExtended soft_cos(double radians);

SoftExtended soft_multiply(SoftExtended a, SoftExtended b);
SoftExtended soft_from_int32(int32_t value);
double soft_to_double(SoftExtended value);  // rounded to nearest, ties to even
// Toward zero; out of the signed 32-bit range the integer indefinite, 80000000h, like FISTP.
int32_t soft_trunc(SoftExtended value);
