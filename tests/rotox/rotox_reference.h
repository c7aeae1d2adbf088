// Plain references for the rotox tests, written from the rules of the effect (not from the
// program's code): the cosine rule, the animation state after n ticks, and both windows' pixels.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace rotox_reference {

// v(k): the nearest integer to 65536 · cos(2πk/1024), one more where the cosine is negative,
// and the three entries next to a full turn held below 1.0.
inline int32_t cos_rule(int k) {
    k &= 1023;
    if (k == 0) return 65535;
    if (k == 1 || k == 1023) return 65534;
    double product = 65536.0 * std::cos(2.0 * M_PI * k / 1024.0);
    int32_t nearest = static_cast<int32_t>(std::lround(product));
    return (k >= 257 && k <= 767) ? nearest + 1 : nearest;
}
inline int32_t sin_rule(int k) {
    return cos_rule(k + 768);
}

// floor(n / d) for any signs.
inline int64_t floor_div(int64_t n, int64_t d) {
    int64_t q = n / d;
    if (n % d != 0 && ((n < 0) != (d < 0))) --q;
    return q;
}
// floor(a × b / 65536), with a × b formed exactly.
inline int64_t product(int64_t a, int64_t b) {
    return static_cast<int64_t>(floor_div(static_cast<int64_t>(a * b), 65536));
}
// The Fixed8 coordinate of a (not yet wrapped) Fixed16 value: floor(x / 256) modulo 65536.
inline uint16_t fixed8(int64_t x) {
    return static_cast<uint16_t>(floor_div(x, 256) & 0xFFFF);
}

// The sine sample table: entry i is the sine of i/128 of a turn.
inline std::vector<int32_t> wave_samples() {
    std::vector<int32_t> samples(128);
    for (int i = 0; i < 128; ++i) samples[i] = i == 0 ? 0 : sin_rule(8 * i);
    return samples;
}

// The animation state after `ticks` ticks from all zeros, by its closed form.
struct State {
    uint16_t angle;
    int32_t wavy_u, wavy_v, plain_u, plain_v;
};
inline State state_after(uint64_t ticks) {
    auto wrap = [](uint64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x)); };
    return {static_cast<uint16_t>(ticks), wrap(ticks * 40096), wrap(ticks * 49088),
            wrap(ticks * 30496), wrap(0 - ticks * 36288)};
}

// The steps that the angle gives both windows.
struct Steps {
    int64_t wavy_cos, wavy_sin, plain_zoom, plain_cos, plain_sin;
};
inline Steps steps_for(uint16_t angle) {
    int64_t c = cos_rule(angle), s = sin_rule(angle);
    int64_t plain_zoom = 282144 + 4 * c;
    return {product(2 * c, 85536), product(s, 85536), plain_zoom, product(-c, plain_zoom),
            product(s, plain_zoom)};
}

// The wavy window's per-row v steps: bits 8 to 23 of the wave sample less the sine step.
inline std::vector<int16_t> row_steps(const Steps& steps) {
    std::vector<int32_t> wave = wave_samples();
    std::vector<int16_t> rows(110);
    for (int i = 0; i < 110; ++i) rows[i] = static_cast<int16_t>(fixed8(wave[i] - steps.wavy_sin));
    return rows;
}

inline constexpr int kWidth = 320, kHeight = 240, kWindow = 110;
inline constexpr int kWavyX = 163, kWavyY = 80, kPlainX = 23, kPlainY = 40;

// Writes both windows into a 320 × 240 picture of colour indices. Pixel (x0 + j, y0 + r) of a
// window shows the texel at the Fixed8 pair reached from the origin by j column steps (32-bit)
// and then r row steps (16-bit), as closed sums.
inline void draw_windows(const State& state, const uint8_t* texture,
                         std::vector<uint8_t>& picture) {
    Steps steps = steps_for(state.angle);
    std::vector<int16_t> rows = row_steps(steps);
    for (int j = 0; j < kWindow; ++j) {
        uint16_t u0 = fixed8(state.wavy_u - j * steps.wavy_sin);
        uint16_t v0 = fixed8(state.wavy_v + j * steps.wavy_cos);
        uint32_t wave = 0;  // the sum of the row steps passed so far, last entry first
        for (int r = 0; r < kWindow; ++r) {
            uint16_t u = static_cast<uint16_t>(u0 - r * fixed8(steps.wavy_cos));
            uint16_t v = static_cast<uint16_t>(v0 + wave);
            picture[(kWavyY + r) * kWidth + kWavyX + j] = texture[(v >> 8) << 8 | (u >> 8)];
            wave += static_cast<uint16_t>(rows[109 - r]);
        }
    }
    for (int j = 0; j < kWindow; ++j) {
        uint16_t u0 = fixed8(state.plain_u - j * steps.plain_sin);
        uint16_t v0 = fixed8(state.plain_v + j * steps.plain_cos);
        for (int r = 0; r < kWindow; ++r) {
            uint16_t u = static_cast<uint16_t>(u0 - r * fixed8(steps.plain_cos));
            uint16_t v = static_cast<uint16_t>(v0 - r * fixed8(steps.plain_sin));
            picture[(kPlainY + r) * kWidth + kPlainX + j] = texture[(v >> 8) << 8 | (u >> 8)];
        }
    }
}

// An image file's picture as the program shows it: the texture with its last texel never
// loaded (0), and for each colour index the RGB the VGA shows, the file's 8-bit palette cut to
// the DAC's 6 bits and widened back to 8.
struct ShownPicture {
    std::vector<uint8_t> texels;        // 65,536
    std::vector<uint8_t> rgb_of_index;  // 256 × 3
};
inline ShownPicture shown_picture(const uint8_t* palette, const uint8_t* texels) {
    ShownPicture picture{std::vector<uint8_t>(texels, texels + 65536), std::vector<uint8_t>(768)};
    picture.texels[65535] = 0;
    for (int k = 0; k < 768; ++k) {
        int v = palette[k] >> 2;
        picture.rgb_of_index[k] = static_cast<uint8_t>(v << 2 | v >> 4);
    }
    return picture;
}

// The 320 × 240 RGB screen of animation state n: both windows on a page cleared to colour 0.
inline std::vector<uint8_t> reference_screen(const ShownPicture& picture, uint64_t n) {
    std::vector<uint8_t> indices(kWidth * kHeight, 0);
    draw_windows(state_after(n), picture.texels.data(), indices);
    std::vector<uint8_t> rgb(indices.size() * 3);
    for (size_t p = 0; p < indices.size(); ++p)
        for (int c = 0; c < 3; ++c) rgb[3 * p + c] = picture.rgb_of_index[3 * indices[p] + c];
    return rgb;
}

// A texture in which every texel differs from its eight neighbours (the texture wraps), so a
// coordinate one texel off in either direction shows.
inline std::vector<uint8_t> distinct_texture(uint32_t seed) {
    std::vector<uint8_t> texels(65536);
    std::vector<bool> set(65536, false);
    std::mt19937 random(seed);
    for (int v = 0; v < 256; ++v) {
        for (int u = 0; u < 256; ++u) {
            uint8_t value;
            bool clash;
            do {
                value = static_cast<uint8_t>(random());
                clash = false;
                for (int dv = -1; dv <= 1; ++dv)
                    for (int du = -1; du <= 1; ++du) {
                        int n = ((v + dv) & 255) << 8 | ((u + du) & 255);
                        if ((du || dv) && set[n] && texels[n] == value) clash = true;
                    }
            } while (clash);
            texels[v << 8 | u] = value;
            set[v << 8 | u] = true;
        }
    }
    return texels;
}

}  // namespace rotox_reference
