// Plain references for roto13's tests, written from the rules and not from the program: the wave
// tables and the frame's steps in double precision, a pixel-by-pixel renderer that forms each
// sample's coordinates from sums, and what the loader leaves in its buffers for a given file.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace roto13_reference {

constexpr double kShortPi = 3.1415926535;

// trunc(f(8i x pi / 512) x 65,536) in double precision throughout, which the rules say gives
// exactly the tables' values.
inline int32_t wave_entry(bool sine, int i) {
    double x = (8.0 * i) * kShortPi / 512.0;
    return static_cast<int32_t>(std::trunc((sine ? std::sin(x) : std::cos(x)) * 65536.0));
}
inline std::array<int32_t, 128> wave_table(bool sine) {
    std::array<int32_t, 128> table{};
    for (int i = 0; i < 128; ++i) table[i] = wave_entry(sine, i);
    return table;
}

// The frame's S or C in double precision.
inline int32_t frame_step(bool sine, int angle) {
    double x = angle * kShortPi / 512.0;
    return static_cast<int32_t>(std::trunc((sine ? std::sin(x) : std::cos(x)) * 160000.0));
}

// The Fixed8 form of a Fixed16 value: floor(x / 256) modulo 65,536, by division.
inline uint16_t fixed8(int64_t fixed16) {
    int64_t quotient = fixed16 >= 0 ? fixed16 / 256 : -((-fixed16 + 255) / 256);
    return static_cast<uint16_t>(((quotient % 65536) + 65536) % 65536);
}

struct WindowInputs {
    const uint8_t* texture;  // 65,536 texels
    int64_t origin_u, origin_v;
    const int32_t* sin_table;  // 128 entries
    const int32_t* cos_table;
    int64_t col_du, col_dv, row_du, row_dv;
};

// The 160 x 120 window, pixel (x, y) at y * 160 + x. Column x starts at the origin plus the sum
// of the x column steps before it (each with its column's cosine wave); row y's u lies y row
// steps below the column's start, its v the sum of the y row steps before it (each the row's
// sine wave plus the row step, both at Fixed8 precision).
inline std::vector<uint8_t> render(const WindowInputs& in) {
    std::vector<uint8_t> window(160 * 120);
    int64_t cu = in.origin_u, cv = in.origin_v;
    for (int x = 0; x < 160; ++x) {
        int64_t v_sum = fixed8(cv);
        for (int y = 0; y < 120; ++y) {
            int64_t u = (fixed8(cu) + int64_t{y} * fixed8(in.row_du)) % 65536;
            int64_t v = v_sum % 65536;
            window[y * 160 + x] = in.texture[(v / 256) * 256 + u / 256];
            v_sum += (fixed8(in.sin_table[y % 128]) + fixed8(in.row_dv)) % 65536;
        }
        cu += in.col_du + in.cos_table[x % 128];
        cv += in.col_dv;
    }
    return window;
}

// After each frame the origin moves on by these Fixed16 steps and the angle by 2.
inline constexpr int64_t kOriginStepU = 40096, kOriginStepV = 49088;
inline constexpr int kAngleStep = 2;

// Frame k of a run: the angle and the origin moved on k times from 0.
inline std::vector<uint8_t> frame(int k, const std::vector<uint8_t>& texels) {
    static const std::array<int32_t, 128> sines = wave_table(true);
    static const std::array<int32_t, 128> cosines = wave_table(false);
    const int angle = static_cast<int16_t>(kAngleStep * k);
    const int64_t s = frame_step(true, angle), c = frame_step(false, angle);
    return render({texels.data(), kOriginStepU * k, kOriginStepV * k, sines.data(), cosines.data(),
                   c, s, -s, c});
}

// What the loader leaves for a file of these bytes, from buffers that start zero: the palette
// from bytes 32..799 as far as the file reaches; texels 0..65,534 from bytes 800 on, except that
// texels 0..31 the texel read does not reach keep the header bytes read into them before.
struct Loaded {
    std::vector<uint8_t> palette = std::vector<uint8_t>(768);
    std::vector<uint8_t> texture = std::vector<uint8_t>(65536);
};
inline Loaded load(const std::vector<uint8_t>& file) {
    Loaded loaded;
    auto byte = [&](size_t at, uint8_t otherwise) {
        return at < file.size() ? file[at] : otherwise;
    };
    for (size_t j = 0; j < 768; ++j) loaded.palette[j] = byte(32 + j, 0);
    for (size_t k = 0; k < 65535; ++k) loaded.texture[k] = byte(800 + k, k < 32 ? byte(k, 0) : 0);
    return loaded;
}

}  // namespace roto13_reference
