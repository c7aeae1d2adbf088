#include "pc/soft_float.h"

namespace {

// ---- The extended format as integers --------------------------------------------------------

constexpr int32_t kBias = 16383;

SoftExtended pack(uint64_t significand, int32_t exponent, bool negative) {
    return {significand, significand == 0 ? 0 : exponent, negative};
}

// The x87's indefinite: a quiet NaN with the sign set.
SoftExtended indefinite() {
    return {0xC000000000000000ull, 0x7FFF, true};
}

// Rounds `kept` to nearest, ties to even, given the first bit dropped and whether any bit below
// it is set; a carry out of the top comes back through `carry`.
uint64_t round_to_nearest(uint64_t kept, bool half, bool sticky, bool& carry) {
    carry = false;
    if (half && (sticky || (kept & 1))) {
        ++kept;
        carry = kept == 0;
    }
    return kept;
}

// The product of two little-endian numbers of 32-bit limbs, a_count + b_count limbs long.
void multiply_limbs(const uint32_t* a, int a_count, const uint32_t* b, int b_count,
                    uint32_t* product) {
    for (int i = 0; i < a_count + b_count; ++i) product[i] = 0;
    for (int i = 0; i < a_count; ++i) {
        uint32_t carry = 0;
        for (int j = 0; j < b_count; ++j) {
            uint64_t t = uint64_t{a[i]} * b[j] + product[i + j] + carry;
            product[i + j] = static_cast<uint32_t>(t);
            carry = static_cast<uint32_t>(t >> 32);
        }
        product[i + b_count] = carry;
    }
}

// ---- 128-bit fractions: value = limb[3..0] / 2^128, little-endian limbs -----------------------

struct Fraction {
    uint32_t limb[4];
};

constexpr Fraction kZero = {{0, 0, 0, 0}};
// pi / 4 to 128 bits (truncated) and 2 / pi to 192 bits (truncated), least significant limb first.
constexpr Fraction kQuarterPi = {{0x80DC1CD1u, 0xC4C6628Bu, 0x2168C234u, 0xC90FDAA2u}};
constexpr uint32_t kTwoOverPi[6] = {0x3C439041u, 0xDB629599u, 0xF534DDC0u,
                                    0xFC2757D1u, 0x4E441529u, 0xA2F9836Eu};

bool is_zero(const Fraction& a) {
    return (a.limb[0] | a.limb[1] | a.limb[2] | a.limb[3]) == 0;
}

// a - b, modulo 1 (2^128 in the limbs).
Fraction subtract(const Fraction& a, const Fraction& b) {
    Fraction d;
    uint32_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        uint64_t difference = uint64_t{a.limb[i]} - b.limb[i] - borrow;
        d.limb[i] = static_cast<uint32_t>(difference);
        borrow = (difference >> 32) ? 1 : 0;
    }
    return d;
}

// The top 128 bits of the 256-bit product (the fraction a * b, truncated).
Fraction multiply(const Fraction& a, const Fraction& b) {
    uint32_t product[8];
    multiply_limbs(a.limb, 4, b.limb, 4, product);
    return {{product[4], product[5], product[6], product[7]}};
}

// a / divisor, truncated, for a divisor below 2^16 (each step divides below 2^48 by it).
Fraction divide(const Fraction& a, uint32_t divisor) {
    Fraction q;
    uint32_t rest = 0;
    for (int i = 3; i >= 0; --i) {
        for (int half = 1; half >= 0; --half) {
            uint32_t part = (rest << 16) | ((a.limb[i] >> (16 * half)) & 0xFFFF);
            uint32_t digit = part / divisor;
            rest = part - digit * divisor;
            if (half)
                q.limb[i] = digit << 16;
            else
                q.limb[i] |= digit;
        }
    }
    return q;
}

Fraction twice(const Fraction& a) {
    Fraction d;
    for (int i = 3; i > 0; --i) d.limb[i] = a.limb[i] << 1 | a.limb[i - 1] >> 31;
    d.limb[0] = a.limb[0] << 1;
    return d;
}

// The fraction (or exactly 1, when `one`) as an extended number, rounded once.
SoftExtended to_extended(const Fraction& a, bool one, bool negative) {
    if (one) return pack(uint64_t{1} << 63, kBias, negative);
    if (is_zero(a)) return pack(0, 0, negative);
    uint64_t high = uint64_t{a.limb[3]} << 32 | a.limb[2];
    uint64_t low = uint64_t{a.limb[1]} << 32 | a.limb[0];
    int shift = 0;  // places up that bring the leading 1 to bit 127
    if (high == 0) {
        high = low;
        low = 0;
        shift = 64;
    }
    int leading = (high >> 32) ? __builtin_clz(static_cast<uint32_t>(high >> 32))
                               : 32 + __builtin_clz(static_cast<uint32_t>(high));
    if (leading > 0) {
        high = high << leading | low >> (64 - leading);
        low <<= leading;
        shift += leading;
    }
    uint64_t kept = high;
    bool half = (low >> 63) != 0;
    bool sticky = (low << 1) != 0;
    bool carry;
    kept = round_to_nearest(kept, half, sticky, carry);
    int32_t exponent = kBias - 1 - shift;  // bit 127 is 2^-1
    if (carry) {
        kept = uint64_t{1} << 63;
        ++exponent;
    }
    return pack(kept, exponent, negative);
}

// sin r and cos r for 0 <= r <= pi / 4 by their series in nested form, 12 terms each: with
// z = r^2, w = z / (2k (2k + 1)) (1 - w) from the last term up, sin r = r (1 - w); likewise
// cos r = 1 - w with the divisors (2k - 1) 2k. The first term left out is below 2^-96 of the
// result.
Fraction sine_kernel(const Fraction& r) {
    Fraction z = multiply(r, r);
    Fraction w = kZero;
    for (uint32_t k = 12; k >= 1; --k) w = divide(subtract(z, multiply(z, w)), 2 * k * (2 * k + 1));
    return subtract(r, multiply(r, w));
}

// 1 - cos r (0 exactly when r is 0).
Fraction cosine_kernel_complement(const Fraction& r) {
    Fraction z = multiply(r, r);
    Fraction w = kZero;
    for (uint32_t k = 12; k >= 1; --k) w = divide(subtract(z, multiply(z, w)), (2 * k - 1) * 2 * k);
    return w;
}

// Bit `position` and the 31 above it of a little-endian number of `count` limbs (0 beyond).
uint32_t bits_at(const uint32_t* limbs, int count, int position) {
    int index = position >> 5;
    int offset = position & 31;
    uint32_t low = index < count ? limbs[index] : 0;
    uint32_t high = index + 1 < count ? limbs[index + 1] : 0;
    return offset == 0 ? low : (low >> offset | high << (32 - offset));
}

// sin (cosine = false) or cos of a double.
SoftExtended sine_or_cosine(double radians, bool cosine) {
    uint64_t bits;
    __builtin_memcpy(&bits, &radians, 8);
    bool negative = (bits >> 63) != 0;
    int32_t field = static_cast<int32_t>((bits >> 52) & 0x7FF);
    if (field == 0x7FF || field >= 1023 + 16) return indefinite();
    // Below 2^-32 the first term decides: sin x = x and cos x = 1 once rounded.
    if (field < 1023 - 32) {
        if (cosine) return pack(uint64_t{1} << 63, kBias, false);
        if (field == 0) return pack(0, 0, negative);  // zero (a denormal counts as zero)
        return pack((bits << 11) | (uint64_t{1} << 63), field - 1023 + kBias, negative);
    }
    // |x| = m 2^e with a 53-bit m and e from -84 to -37. x 2/pi = m (2/pi 2^192) 2^(e - 192):
    // its binary point is at bit 192 - e of the product p = m (2/pi 2^192).
    uint64_t m = (bits & 0xFFFFFFFFFFFFFull) | (uint64_t{1} << 52);
    int point = 192 - (field - 1075);
    uint32_t mul[2] = {static_cast<uint32_t>(m), static_cast<uint32_t>(m >> 32)};
    uint32_t p[8];
    multiply_limbs(mul, 2, kTwoOverPi, 6, p);
    // n = the nearest integer to x 2/pi; f = x 2/pi - n, in [-1/2, 1/2), as |f| and its sign.
    uint32_t n = bits_at(p, 8, point);
    Fraction f = {{bits_at(p, 8, point - 128), bits_at(p, 8, point - 96), bits_at(p, 8, point - 64),
                   bits_at(p, 8, point - 32)}};
    bool f_negative = false;
    if (f.limb[3] >> 31) {
        ++n;
        f = subtract(kZero, f);  // 1 - f, modulo 1
        f_negative = true;
    }
    // r = |f| pi / 2, below pi / 4. x = n pi/2 + (-r when f < 0).
    Fraction r = twice(multiply(f, kQuarterPi));
    // sin(n pi/2 + s) and cos(n pi/2 + s), s = +-r: a quarter turn more moves cos to -sin.
    unsigned quadrant = (n + (cosine ? 1 : 0)) & 3;
    bool use_cosine = quadrant & 1;
    bool result_negative = (quadrant & 2) != 0;
    if (!use_cosine && f_negative) result_negative = !result_negative;
    if (negative && !cosine) result_negative = !result_negative;  // sin(-x) = -sin x
    if (use_cosine) {
        Fraction w = cosine_kernel_complement(r);
        return to_extended(subtract(kZero, w), is_zero(w), result_negative);
    }
    return to_extended(sine_kernel(r), false, result_negative);
}

}  // namespace

SoftExtended soft_sin(double radians) {
    return sine_or_cosine(radians, false);
}

SoftExtended soft_cos(double radians) {
    return sine_or_cosine(radians, true);
}

SoftExtended soft_multiply(SoftExtended x, SoftExtended y) {
    bool negative = x.negative != y.negative;
    if (x.significand == 0 || y.significand == 0) return pack(0, 0, negative);
    // The 128-bit product of the significands, from 2^126 to below 2^128.
    uint32_t xs[2] = {static_cast<uint32_t>(x.significand),
                      static_cast<uint32_t>(x.significand >> 32)};
    uint32_t ys[2] = {static_cast<uint32_t>(y.significand),
                      static_cast<uint32_t>(y.significand >> 32)};
    uint32_t p[4];
    multiply_limbs(xs, 2, ys, 2, p);
    uint64_t high = uint64_t{p[3]} << 32 | p[2];
    uint64_t low = uint64_t{p[1]} << 32 | p[0];
    int32_t exponent = x.exponent + y.exponent - kBias + 1;
    if (!(high >> 63)) {  // below 2^127: one place up
        high = high << 1 | low >> 63;
        low <<= 1;
        --exponent;
    }
    bool carry;
    uint64_t kept = round_to_nearest(high, (low >> 63) != 0, (low << 1) != 0, carry);
    if (carry) {
        kept = uint64_t{1} << 63;
        ++exponent;
    }
    return pack(kept, exponent, negative);
}

SoftExtended soft_from_int32(int32_t value) {
    if (value == 0) return pack(0, 0, false);
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    int leading = __builtin_clz(magnitude);
    return pack(uint64_t{magnitude} << (32 + leading), kBias + 31 - leading, value < 0);
}

double soft_to_double(SoftExtended x) {
    uint64_t bits = x.negative ? uint64_t{1} << 63 : 0;
    if (x.significand != 0) {
        bool carry;
        uint64_t kept = round_to_nearest(x.significand >> 11, (x.significand >> 10) & 1,
                                         (x.significand & 0x3FF) != 0, carry);
        int32_t exponent = x.exponent - kBias + 1023;
        if (kept >> 53) {  // rounded up to 2^53
            kept >>= 1;
            ++exponent;
        }
        bits |= uint64_t(exponent) << 52 | (kept & 0xFFFFFFFFFFFFFull);
    }
    double result;
    __builtin_memcpy(&result, &bits, 8);
    return result;
}

int32_t soft_trunc(SoftExtended x) {
    if (x.significand == 0 || x.exponent < kBias) return 0;
    int32_t places = x.exponent - kBias;  // the value lies in [2^places, 2^(places + 1))
    if (places >= 31) {
        // Only -2^31 itself fits; everything else is out of range, the indefinite 80000000h.
        return INT32_MIN;
    }
    uint32_t magnitude = static_cast<uint32_t>(x.significand >> (63 - places));
    return x.negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
}
