// The x87's arithmetic in software against the host's long double (the x87 itself on an x86
// host): each operation on chosen and on pseudo-random operands, and roto13's whole evaluation
// of its wave tables and frame steps at every table entry and every angle.
#include "pc/soft_float.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

static_assert(LDBL_MANT_DIG >= 64, "the reference needs a 64-bit significand");

SoftExtended soft_of(long double value) {
    if (value == 0) return {0, 0, std::signbit(value)};
    int exponent;
    long double fraction = std::frexp(std::fabs(value), &exponent);  // in [1/2, 1)
    auto significand = static_cast<uint64_t>(std::ldexp(fraction, 64));
    return {significand, exponent - 1 + 16383, value < 0};
}

long double long_double_of(SoftExtended value) {
    long double magnitude =
        std::ldexp(static_cast<long double>(value.significand), value.exponent - 16383 - 63);
    return value.negative ? -magnitude : magnitude;
}

// Same value and same sign (a zero's too).
::testing::AssertionResult same(long double expected, SoftExtended actual) {
    long double got = long_double_of(actual);
    if (got == expected && std::signbit(got) == std::signbit(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << std::hexfloat << "expected " << expected << ", got " << got;
}

// A pseudo-random normal number with its exponent within +-`spread` of 2^0.
long double random_operand(uint64_t& state, int spread) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    uint64_t significand = state | (uint64_t{1} << 63);
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    int exponent = static_cast<int>((state >> 33) % (2 * spread + 1)) - spread;
    long double value = std::ldexp(static_cast<long double>(significand), exponent - 63);
    return (state >> 62) & 1 ? -value : value;
}

TEST(SoftFloat, MultipliesAsTheX87Rounds) {
    const long double one_ulp = std::ldexp(1.0L, -63);
    struct Case {
        long double a, b;
    };
    const Case cases[] = {
        {1.5L, 2.0L},
        {-3.0L, 0.5L},
        {0.0L, 5.0L},
        {-0.0L, 5.0L},
        {-2.0L, 0.0L},
        // (1 + 2^-32)^2 = 1 + 2^-31 + 2^-64: exactly halfway, to the even significand below.
        {1.0L + std::ldexp(1.0L, -32), 1.0L + std::ldexp(1.0L, -32)},
        // (1 + 2^-32 + 2^-63)(1 + 2^-32): just above halfway, up.
        {1.0L + std::ldexp(1.0L, -32) + one_ulp, 1.0L + std::ldexp(1.0L, -32)},
        // The largest significands: the product rounds up to the next power of two.
        {2.0L - one_ulp, 2.0L - one_ulp},
        {1.0L + one_ulp, 1.0L + one_ulp},
        {3.1415926535L, 65536.0L},
        {3.1415926535, 1.0L / 512},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(same(c.a * c.b, soft_multiply(soft_of(c.a), soft_of(c.b))))
            << std::hexfloat << c.a << " * " << c.b;
    uint64_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        long double a = random_operand(state, 200);
        long double b = random_operand(state, 200);
        ASSERT_TRUE(same(a * b, soft_multiply(soft_of(a), soft_of(b))))
            << std::hexfloat << a << " * " << b;
    }
}

TEST(SoftFloat, RoundsToDoubleAsTheX87Stores) {
    const long double cases[] = {0.0L,
                                 -0.0L,
                                 1.0L,
                                 -201.0619298L,
                                 1.0L + std::ldexp(1.0L, -53),      // halfway, to even (1.0)
                                 1.0L + 3 * std::ldexp(1.0L, -53),  // halfway, to even (up)
                                 1.0L + std::ldexp(1.0L, -53) + std::ldexp(1.0L, -63),
                                 2.0L - std::ldexp(1.0L, -63)};  // rounds up to 2.0
    for (long double value : cases)
        EXPECT_EQ(soft_to_double(soft_of(value)), static_cast<double>(value))
            << std::hexfloat << value;
    uint64_t state = 777;
    for (int i = 0; i < 200000; ++i) {
        long double value = random_operand(state, 300);
        double expected = static_cast<double>(value);
        double got = soft_to_double(soft_of(value));
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << std::hexfloat << value;
    }
}

TEST(SoftFloat, ConvertsIntegersExactlyAndTruncatesTowardZero) {
    const int32_t integers[] = {0, 1, -1, 2, 255, -32768, 32767, 65536, INT32_MAX, INT32_MIN};
    for (int32_t value : integers)
        EXPECT_TRUE(same(static_cast<long double>(value), soft_from_int32(value))) << value;
    struct Case {
        long double value;
        int32_t truncated;
    };
    const Case cases[] = {{0.0L, 0},
                          {0.9999L, 0},
                          {-0.9999L, 0},
                          {1.0L, 1},
                          {-159999.99L, -159999},
                          {65535.9999999L, 65535},
                          {65536.0L, 65536},
                          {2147483647.5L, INT32_MAX},
                          {-2147483648.0L, INT32_MIN},
                          {2147483648.0L, INT32_MIN},  // out of range: the integer indefinite
                          {-2147483649.0L, INT32_MIN},
                          {1e30L, INT32_MIN}};
    for (const Case& c : cases) EXPECT_EQ(soft_trunc(soft_of(c.value)), c.truncated) << c.value;
}

// Within one unit of the last place of the host's sinl and cosl.
TEST(SoftFloat, SineAndCosineAreWithinAUnitOfTheLastPlace) {
    auto close = [](long double expected, SoftExtended got) {
        long double value = long_double_of(got);
        long double ulp =
            expected == 0 ? LDBL_TRUE_MIN : std::ldexp(1.0L, std::ilogb(expected) - 63);
        return std::fabs(value - expected) <= ulp;
    };
    for (int i = -200000; i <= 200000; ++i) {
        double x = i * 0.001005;  // beyond +-201 radians, quarter turns included
        ASSERT_TRUE(close(sinl(x), soft_sin(x))) << std::hexfloat << "sin " << x;
        ASSERT_TRUE(close(cosl(x), soft_cos(x))) << std::hexfloat << "cos " << x;
    }
    const double small[] = {0.0, 1e-300, -1e-12, 3e-10, 1e-5, 0.5, -0.785398, 65535.5};
    for (double x : small) {
        EXPECT_TRUE(close(sinl(x), soft_sin(x))) << "sin " << x;
        EXPECT_TRUE(close(cosl(x), soft_cos(x))) << "cos " << x;
    }
    EXPECT_TRUE(same(0.0L, soft_sin(0.0)));
    EXPECT_TRUE(same(-0.0L, soft_sin(-0.0)));
    EXPECT_TRUE(same(1.0L, soft_cos(0.0)));
    // Out of range: the indefinite NaN.
    for (double x : {65536.0, -1e20, HUGE_VAL, std::nan("")})
        for (SoftExtended result : {soft_sin(x), soft_cos(x)}) {
            EXPECT_EQ(result.significand, 0xC000000000000000ull) << x;
            EXPECT_EQ(result.exponent, 0x7FFF) << x;
            EXPECT_TRUE(result.negative) << x;
        }
}

// roto13's evaluation: the count times 3.1415926535, divided by 512, rounded to double; sine or
// cosine; times the scale; truncated. In software throughout and on the host's long double.
constexpr double kPi = 3.1415926535;

int32_t by_long_double(int16_t count, bool sine, float scale) {
    long double x = static_cast<long double>(count) * kPi;
    x = x / 512.0f;
    double radians = static_cast<double>(x);
    return static_cast<int32_t>((sine ? sinl(radians) : cosl(radians)) * scale);
}

int32_t in_software(int16_t count, bool sine, float scale) {
    // The quotient by 512 is the product with 2^-9, exact either way.
    SoftExtended x = soft_multiply(soft_from_int32(count), soft_of(kPi));
    x = soft_multiply(x, soft_of(1.0L / 512));
    double radians = soft_to_double(x);
    SoftExtended f = sine ? soft_sin(radians) : soft_cos(radians);
    return soft_trunc(soft_multiply(f, soft_of(scale)));
}

TEST(SoftFloat, GivesRoto13sWaveTablesAndFrameStepsAtEveryEntryAndAngle) {
    for (int i = 0; i < 128; ++i) {
        int16_t count = static_cast<int16_t>(8 * i);
        ASSERT_EQ(in_software(count, true, 65536.0f), by_long_double(count, true, 65536.0f))
            << "sin_table[" << i << "]";
        ASSERT_EQ(in_software(count, false, 65536.0f), by_long_double(count, false, 65536.0f))
            << "cos_table[" << i << "]";
    }
    for (int angle = -32768; angle <= 32767; ++angle) {
        auto count = static_cast<int16_t>(angle);
        ASSERT_EQ(in_software(count, true, 160000.0f), by_long_double(count, true, 160000.0f))
            << "S at angle " << angle;
        ASSERT_EQ(in_software(count, false, 160000.0f), by_long_double(count, false, 160000.0f))
            << "C at angle " << angle;
    }
    // The worked values at the quarter turns, where the product lands just inside.
    EXPECT_EQ(in_software(2, true, 160000.0f), 1963);
    EXPECT_EQ(in_software(1536, false, 160000.0f), -159999);
    EXPECT_EQ(in_software(768, false, 160000.0f), 0);
    EXPECT_EQ(in_software(256, true, 65536.0f), 65536);
    EXPECT_EQ(in_software(768, false, 65536.0f), 0);
}

}  // namespace
