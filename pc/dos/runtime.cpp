// The run-time helpers that gcc's code calls on its own: block copies and fills, and 64-bit
// division, which the i386 has no instruction for (the host's libgcc is 32-bit protected-mode
// code and cannot be linked into a real-mode program).
#include "pc/pc.h"

typedef unsigned long size_t_dos;  // gcc's size_t with -m16 (a 32-bit unsigned long)

extern "C" {

// String instructions run forward: the start-up code and the entry stubs clear the direction
// flag, and gcc's code keeps it clear.
void* memcpy(void* destination, const void* source, size_t_dos count) {
    void* d = destination;
    asm volatile("rep movsb %%ds:(%%esi), %%es:(%%edi)"
                 : "+D"(d), "+S"(source), "+c"(count)
                 :
                 : "memory");
    return destination;
}

void* memset(void* destination, int value, size_t_dos count) {
    void* d = destination;
    asm volatile("rep stosb %%al, %%es:(%%edi)" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, size_t_dos count) {
    const unsigned char* s = static_cast<const unsigned char*>(source);
    unsigned char* d = static_cast<unsigned char*>(destination);
    if (d <= s || d >= s + count) return memcpy(destination, source, count);
    // Overlapping with the destination above the source: copy from the end down.
    const unsigned char* s_last = s + count - 1;
    unsigned char* d_last = d + count - 1;
    asm volatile("std\n\trep movsb %%ds:(%%esi), %%es:(%%edi)\n\tcld"
                 : "+D"(d_last), "+S"(s_last), "+c"(count)
                 :
                 : "memory");
    return destination;
}

int memcmp(const void* a, const void* b, size_t_dos count) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (size_t_dos i = 0; i < count; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

// Unsigned 64-bit division by shift and subtract, one quotient bit per step; a zero divisor
// divides by zero with the CPU's DIV, as the hardware would.
uint64_t __udivmoddi4(uint64_t numerator, uint64_t denominator, uint64_t* remainder) {
    if (denominator == 0) {
        volatile uint32_t zero = 0;
        return 1u / zero;
    }
    uint64_t quotient = 0;
    uint64_t rest = 0;
    if ((denominator >> 32) == 0 && (numerator >> 32) < denominator) {
        // Fits one 64-by-32 DIV: the quotient is below 2^32.
        uint32_t q;
        uint32_t r;
        asm("divl %4"
            : "=a"(q), "=d"(r)
            : "a"(static_cast<uint32_t>(numerator)), "d"(static_cast<uint32_t>(numerator >> 32)),
              "rm"(static_cast<uint32_t>(denominator)));
        quotient = q;
        rest = r;
    } else {
        for (int bit = 63; bit >= 0; --bit) {
            // A bit shifted out of the top means the partial remainder exceeds the divisor.
            bool overflow = (rest >> 63) != 0;
            rest = (rest << 1) | ((numerator >> bit) & 1);
            if (overflow || rest >= denominator) {
                rest -= denominator;
                quotient |= uint64_t{1} << bit;
            }
        }
    }
    if (remainder) *remainder = rest;
    return quotient;
}

uint64_t __udivdi3(uint64_t numerator, uint64_t denominator) {
    return __udivmoddi4(numerator, denominator, nullptr);
}

uint64_t __umoddi3(uint64_t numerator, uint64_t denominator) {
    uint64_t rest;
    __udivmoddi4(numerator, denominator, &rest);
    return rest;
}

// Signed division truncates toward zero; the remainder takes the numerator's sign.
int64_t __divdi3(int64_t numerator, int64_t denominator) {
    uint64_t n = numerator < 0 ? 0 - static_cast<uint64_t>(numerator) : numerator;
    uint64_t d = denominator < 0 ? 0 - static_cast<uint64_t>(denominator) : denominator;
    uint64_t q = __udivmoddi4(n, d, nullptr);
    return static_cast<int64_t>((numerator < 0) != (denominator < 0) ? 0 - q : q);
}

int64_t __moddi3(int64_t numerator, int64_t denominator) {
    uint64_t n = numerator < 0 ? 0 - static_cast<uint64_t>(numerator) : numerator;
    uint64_t d = denominator < 0 ? 0 - static_cast<uint64_t>(denominator) : denominator;
    uint64_t r;
    __udivmoddi4(n, d, &r);
    return static_cast<int64_t>(numerator < 0 ? 0 - r : r);
}

}  // extern "C"
