// The fixed-point module against references computed here: the cosine rule with <cmath>, and
// 128-bit integer arithmetic for the multiply, divide and square root.
#include "rotox/fixed_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "rotox_reference.h"

namespace {

using Wide = __int128;

using rotox_reference::cos_rule;

TEST(CosTable, EveryEntryIsTheRuleValueModulo65536) {
    for (int k = 0; k < 1024; ++k) {
        double product = 65536.0 * std::cos(2.0 * M_PI * k / 1024.0);
        // The rounding is never in doubt: no product comes within 0.003 of a halfway point.
        ASSERT_GT(std::abs(product - std::floor(product) - 0.5), 0.003) << "k = " << k;
        EXPECT_EQ(cos_table[k], static_cast<uint16_t>(cos_rule(k))) << "k = " << k;
    }
}

TEST(CosTable, TellingEntries) {
    struct Case {
        int k;
        uint16_t entry;
    };
    for (Case c : {Case{0, 0xFFFF}, {256, 0}, {768, 0}, {512, 1}, {257, 0xFE6F}, {255, 402}})
        EXPECT_EQ(cos_table[c.k], c.entry) << "k = " << c.k;
}

TEST(FixCosSin, EveryAngleGivesTheRuleValueOfItsLowTenBits) {
    for (uint32_t a = 0; a < 65536; ++a) {
        Angle angle = static_cast<Angle>(a);
        ASSERT_EQ(fix_cos(angle), cos_rule(a % 1024)) << "angle = " << a;
        ASSERT_EQ(fix_sin(angle), cos_rule((a + 768) % 1024)) << "angle = " << a;
    }
}

TEST(FixCosSin, WorkedValues) {
    struct Case {
        Angle angle;
        Fixed16 cos, sin;
    };
    const Case cases[] = {
        {0, 65535, 0},    {256, 0, 65535},      {512, -65535, 0},
        {768, 0, -65535}, {255, 402, 65534},    {257, -401, 65534},
        {1, 65534, 402},  {65535, 65534, -401}, {1024, 65535, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fix_cos(c.angle), c.cos) << "angle = " << c.angle;
        EXPECT_EQ(fix_sin(c.angle), c.sin) << "angle = " << c.angle;
    }
    EXPECT_EQ(static_cast<uint32_t>(fix_cos(512)), 0xFFFF0001u);
    EXPECT_EQ(static_cast<uint32_t>(fix_cos(257)), 0xFFFFFE6Fu);
}

// ---- 128-bit references ------------------------------------------------------------------------

Wide floor_div(Wide n, Wide d) {
    Wide q = n / d;
    if (n % d != 0 && ((n < 0) != (d < 0))) --q;
    return q;
}

int32_t low_32(Wide value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

int32_t reference_mul(int32_t a, int32_t b) {
    return low_32(floor_div(Wide{a} * b + 32768, 65536));
}

// floor(√n) by bisection on 128-bit integers.
uint64_t isqrt(unsigned __int128 n) {
    uint64_t low = 0, high = uint64_t{1} << 32;  // n < 2^64 here, so the root is below 2^32
    while (high - low > 1) {
        uint64_t mid = low + (high - low) / 2;
        if (static_cast<unsigned __int128>(mid) * mid <= n) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return low;
}

struct SqrtResult {
    uint32_t root, remainder;
    bool less_one;  // the operand whose root came out is x less 1.0
};

// The root that the two-stage method gives: floor(256 · √x) with remainder x · 65536 − root²,
// unless the integer root leaves 65,536 or more, in which case it is that of x − 65536.
SqrtResult reference_sqrt(uint32_t x) {
    uint64_t integer_root = isqrt(x);
    bool less_one = x - integer_root * integer_root >= 65536;
    uint64_t operand = less_one ? x - 65536ull : x;
    uint64_t scaled = operand << 16;
    uint64_t root = isqrt(scaled);
    return {static_cast<uint32_t>(root), static_cast<uint32_t>(scaled - root * root), less_one};
}

TEST(FixMul, WorkedValuesAndRandomOperandsAgainstWideReference) {
    struct Case {
        int32_t a, b, product;
    };
    const Case cases[] = {
        {65536, 65536, 65536},          {1, 32768, 1}, {-1, 32768, 0}, {-3, 32768, -1},
        {INT32_MIN, INT32_MIN, 0},       // 2^62 / 2^16 = 2^46: wraps to its low 32 bits, 0
        {INT32_MAX, INT32_MAX, -65536},  // 2^46 - 2^16, low 32 bits
        {INT32_MIN, INT32_MAX, 32768},   // -2^46 + 2^15, low 32 bits
    };
    for (const Case& c : cases) EXPECT_EQ(fix_mul(c.a, c.b), c.product) << c.a << " × " << c.b;

    std::mt19937 random(1);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int32_t> small(-0x40000, 0x40000);
    for (int i = 0; i < 4000; ++i) {
        int32_t a = any(random), b = i % 2 ? any(random) : small(random);
        ASSERT_EQ(fix_mul(a, b), reference_mul(a, b)) << a << " × " << b;
        ASSERT_EQ(fixed_product(a, b), low_32(floor_div(Wide{a} * b, 65536))) << a << " × " << b;
    }
}

TEST(FixDiv, WorkedValuesAndRandomOperandsAgainstWideReference) {
    struct Case {
        int32_t a, b, quotient, remainder;
    };
    const Case cases[] = {
        {65536, 131072, 32768, 0},        {65536, 196608, 21845, 65536},
        {-65536, 196608, -21845, -65536},  // towards zero, not -21846
        {65536, -196608, -21845, 65536},  {32767, 1, 32767 * 65536, 0},
        {-32768, 1, INT32_MIN, 0},        {INT32_MIN, INT32_MIN, 65536, 0},
        {INT32_MAX, INT32_MAX, 65536, 0},
    };
    for (const Case& c : cases) {
        int32_t remainder = 12345;
        EXPECT_EQ(fix_div(c.a, c.b, &remainder), c.quotient) << c.a << " / " << c.b;
        EXPECT_EQ(remainder, c.remainder) << c.a << " / " << c.b;
    }

    std::mt19937 random(2);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    int checked = 0;
    while (checked < 4000) {
        int32_t a = any(random);
        int32_t b = any(random) >> (random() % 31);  // divisors of every size
        if (b == 0) continue;
        Wide dividend = Wide{a} * 65536;
        Wide quotient = dividend / b;  // C++ truncates towards zero
        if (quotient < INT32_MIN || quotient > INT32_MAX) continue;
        int32_t remainder = 0;
        ASSERT_EQ(fix_div(a, b, &remainder), static_cast<int32_t>(quotient)) << a << " / " << b;
        ASSERT_EQ(remainder, static_cast<int32_t>(dividend - quotient * b)) << a << " / " << b;
        ++checked;
    }
}

TEST(FixSqrt, WorkedValues) {
    struct Case {
        uint32_t x, root;
    };
    const Case cases[] = {
        {0, 0},
        {1, 256},
        {65536, 65536},
        {131072, 92681},
        {0x3FFFFFFF, 0x7FFFFF},
        {0x40000000, 0x800000},
        {0x40010000, 0x800000},  // not 8388863: the root of the operand less 1.0
        {0xFFFFFFFF, 0xFFFF7F},  // not FFFFFFh
    };
    for (const Case& c : cases) {
        uint32_t remainder = 0;
        EXPECT_EQ(static_cast<uint32_t>(fix_sqrt(c.x, &remainder)), c.root) << std::hex << c.x;
        SqrtResult expected = reference_sqrt(c.x);
        EXPECT_EQ(expected.root, c.root) << "reference, " << std::hex << c.x;
        EXPECT_EQ(remainder, expected.remainder) << std::hex << c.x;
    }
}

TEST(FixSqrt, RandomOperandsOnBothSidesOf40010000hAgainstWideReference) {
    std::mt19937 random(3);
    std::uniform_int_distribution<uint32_t> below(0, 0x4000FFFF);
    std::uniform_int_distribution<uint32_t> from(0x40010000, 0xFFFFFFFF);
    int less_one = 0;
    for (int i = 0; i < 6000; ++i) {
        uint32_t x = i % 3 == 0 ? below(random) : from(random);
        if (i < 300) x = 0x40010000u + i;  // the first operands where the stages part ways
        SqrtResult expected = reference_sqrt(x);
        ASSERT_TRUE(x >= 0x40010000u || !expected.less_one) << std::hex << x;
        less_one += expected.less_one;
        uint32_t remainder = 0;
        ASSERT_EQ(static_cast<uint32_t>(fix_sqrt(x, &remainder)), expected.root) << std::hex << x;
        ASSERT_EQ(remainder, expected.remainder) << std::hex << x;
    }
    // Both kinds of operand from 40010000h up were met (about a third lose the 1.0).
    EXPECT_GT(less_one, 1000);
    EXPECT_LT(less_one, 4000);
}

}  // namespace
