// The floating-point helpers on the x87 (a 387 or later: FSIN and FCOS came with it). Linked only
// into a program that uses them, together with the FNINIT that sets the coprocessor to its
// 64-bit significand, rounding to nearest and all exceptions masked.
#include "pc/pc.h"

namespace {
[[gnu::constructor]] void initialise_coprocessor() { asm volatile("fninit"); }
}  // namespace

// FSIN and FCOS take |x| < 2^63, far beyond what the programs pass.
Extended fp_sin(double radians) {
    Extended result;
    asm("fsin" : "=t"(result) : "0"(static_cast<Extended>(radians)));
    return result;
}

Extended fp_cos(double radians) {
    Extended result;
    asm("fcos" : "=t"(result) : "0"(static_cast<Extended>(radians)));
    return result;
}

// FISTP under a control word with rounding toward zero; out of range it stores the integer
// indefinite, 80000000h.
int32_t fp_trunc(Extended value) {
    uint16_t saved;
    uint16_t truncating;
    int32_t result;
    asm volatile("fnstcw %0" : "=m"(saved));
    truncating = static_cast<uint16_t>(saved | 0x0C00);
    asm volatile(
        "fldcw %2\n\t"
        "fistpl %0\n\t"
        "fldcw %3"
        : "=m"(result)
        : "t"(value), "m"(truncating), "m"(saved)
        : "st");
    return result;
}
