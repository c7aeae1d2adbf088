#include "roto13/program_flow.h"

#include "roto13/image_file.h"
#include "roto13/single_window.h"

namespace {

constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;

// A count becomes radians as count x pi / 512, with this value of pi: 0.0000000000898 short.
constexpr double kPi = 3.1415926535;
constexpr float kCountsPerHalfTurn = 512.0f;
constexpr float kWaveScale = 65536.0f;
constexpr float kStepScale = 160000.0f;  // 2.44 texels per pixel

// Per frame: the origin drifts by (0.612, 0.749) texels and the window turns by 2 counts.
constexpr Fixed16 kOriginStepU = 40096;
constexpr Fixed16 kOriginStepV = 49088;
constexpr int16_t kAngleStep = 2;

// The product and the quotient with the extended significand, the argument rounded to double.
double radians(int16_t count) {
    Extended x = static_cast<Extended>(count) * kPi;
    x = x / kCountsPerHalfTurn;
    return static_cast<double>(x);
}

}  // namespace

void set_mode_13h() {
    bios_set_video_mode(0x13);
}
void set_text_mode() {
    bios_set_video_mode(0x03);
}

void set_dac_entry(uint16_t index, uint16_t red, uint16_t green, uint16_t blue) {
    out8(kDacWriteIndex, static_cast<uint8_t>(index));
    out8(kDacData, static_cast<uint8_t>(red));
    out8(kDacData, static_cast<uint8_t>(green));
    out8(kDacData, static_cast<uint8_t>(blue));
}

void build_wave_tables() {
    for (int16_t i = 0; i < 128; ++i) {
        sin_table[i] = fp_trunc(fp_sin(radians(static_cast<int16_t>(8 * i))) * kWaveScale);
        cos_table[i] = fp_trunc(fp_cos(radians(static_cast<int16_t>(8 * i))) * kWaveScale);
    }
}

Fixed16 scaled_sine(Angle angle) {
    return fp_trunc(fp_sin(radians(angle)) * kStepScale);
}
Fixed16 scaled_cosine(Angle angle) {
    return fp_trunc(fp_cos(radians(angle)) * kStepScale);
}

int program_main() {
    set_mode_13h();
    load_image();
    build_wave_tables();
    Angle angle = 0;
    origin_u = 0;
    origin_v = 0;
    // The key test comes before every frame; the key that ends the loop stays unread.
    while (!dos_input_waiting()) {
        Fixed16 s = scaled_sine(angle);
        Fixed16 c = scaled_cosine(angle);
        render_window(c, s, wrapping_negate(s), c);
        angle = static_cast<Angle>(angle + kAngleStep);
        origin_u = wrapping_add(origin_u, kOriginStepU);
        origin_v = wrapping_add(origin_v, kOriginStepV);
    }
    set_text_mode();
    return 0;
}
