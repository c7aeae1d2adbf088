// Floating point on the real machine: on the x87 where the start-up code finds one (a 387 or
// later: FSIN and FCOS came with it), else in software with the same results (pc/soft_float).
// The program code is compiled with -msoft-float, so that each of its extended-precision
// operations is a call to one of gcc's helpers below, which take the one road or the other; the
// layer's sine, cosine and truncation do the same. Linked only into a program that uses them.
//
// Built with PC_DOS_SOFT_FLOAT, the program takes the software road even where a coprocessor
// is present (DOSBox always emulates one).
#include "pc/pc.h"
#include "pc/soft_float.h"

namespace {

bool coprocessor = false;

// FNINIT sets a coprocessor to its 64-bit significand, rounding to nearest and all exceptions
// masked, and clears its status word, which FNSTSW (no wait) then stores; without one nothing
// is stored and the value put there before stays.
[[gnu::constructor]] void detect_coprocessor() {
#if !defined(PC_DOS_SOFT_FLOAT)
    uint16_t status = 0x5A5A;
    asm volatile("fninit\n\tfnstsw %0" : "+m"(status));
    coprocessor = (status & 0xFF) == 0;
#endif
}

// The x87's memory format: the significand in bytes 0 to 7, sign and exponent in bytes 8 and 9.
SoftExtended parts_of(const Extended& value) {
    uint8_t bytes[10];
    __builtin_memcpy(bytes, &value, 10);
    SoftExtended parts;
    __builtin_memcpy(&parts.significand, bytes, 8);
    uint16_t top = static_cast<uint16_t>(bytes[8] | bytes[9] << 8);
    parts.exponent = top & 0x7FFF;
    parts.negative = (top & 0x8000) != 0;
    return parts;
}

Extended extended_of(SoftExtended parts) {
    uint8_t bytes[sizeof(Extended)] = {};
    __builtin_memcpy(bytes, &parts.significand, 8);
    uint16_t top = static_cast<uint16_t>(parts.exponent | (parts.negative ? 0x8000 : 0));
    bytes[8] = static_cast<uint8_t>(top);
    bytes[9] = static_cast<uint8_t>(top >> 8);
    Extended value;
    __builtin_memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

// FSIN and FCOS take |x| < 2^63, far beyond what the programs pass.
Extended fp_sin(double radians) {
    if (!coprocessor) return extended_of(soft_sin(radians));
    Extended result;
    asm("fldl %1\n\tfsin\n\tfstpt %0" : "=m"(result) : "m"(radians));
    return result;
}

Extended fp_cos(double radians) {
    if (!coprocessor) return extended_of(soft_cos(radians));
    Extended result;
    asm("fldl %1\n\tfcos\n\tfstpt %0" : "=m"(result) : "m"(radians));
    return result;
}

// FISTP under a control word with rounding toward zero; out of range it stores the integer
// indefinite, 80000000h.
int32_t fp_trunc(Extended value) {
    if (!coprocessor) return soft_trunc(parts_of(value));
    uint16_t saved;
    uint16_t truncating;
    int32_t integer;
    asm volatile("fnstcw %0" : "=m"(saved));
    truncating = static_cast<uint16_t>(saved | 0x0C00);
    asm volatile(
        "fldt %1\n\t"
        "fldcw %2\n\t"
        "fistpl %0\n\t"
        "fldcw %3"
        : "=m"(integer)
        : "m"(value), "m"(truncating), "m"(saved));
    return integer;
}

// gcc's soft-float helpers for the extended operations that roto13's code makes.
extern "C" {

Extended __mulxf3(Extended a, Extended b) {
    if (!coprocessor) return extended_of(soft_multiply(parts_of(a), parts_of(b)));
    Extended result;
    asm("fldt %1\n\tfldt %2\n\tfmulp\n\tfstpt %0" : "=m"(result) : "m"(a), "m"(b));
    return result;
}

Extended __floatsixf(int32_t value) {
    if (!coprocessor) return extended_of(soft_from_int32(value));
    Extended result;
    asm("fildl %1\n\tfstpt %0" : "=m"(result) : "m"(value));
    return result;
}

double __truncxfdf2(Extended value) {
    if (!coprocessor) return soft_to_double(parts_of(value));
    double rounded;
    asm("fldt %1\n\tfstpl %0" : "=m"(rounded) : "m"(value));
    return rounded;
}

}  // extern "C"
