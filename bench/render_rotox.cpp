// rotox's renderer in its namespace, with the walk of its two windows beside it (the zooms are
// the renderer's own constants).
#include "bench/render_programs.h"

namespace rotox {
#include "rotox/window_render.cpp"

void frame_walks(Walk (&walks)[2]) {
    Fixed16 c = fix_cos(angle);
    Fixed16 s = fix_sin(angle);
    Fixed16 cos_step = fixed_product(fixed_add(c, c), kWavyZoom);
    Fixed16 sin_step = fixed_product(s, kWavyZoom);
    Walk& wavy = walks[0];
    wavy = Walk{};
    wavy.u = wavy_u;
    wavy.v = wavy_v;
    wavy.col_du = fixed_sub(0, sin_step);
    wavy.col_dv = cos_step;
    wavy.row_du = static_cast<uint16_t>(0 - fixed8_of(cos_step));
    for (int r = 0; r < kWindowSize; ++r)
        wavy.row_dv[r] = fixed8_of(fixed_sub(wave_table[kWindowSize - 1 - r], sin_step));
    wavy.row_du16 = fixed_sub(0, cos_step);
    wavy.row_dv16 = fixed_sub(0, sin_step);
    wavy.columns = wavy.rows = kWindowSize;

    Fixed16 zoom = kPlainZoom;
    for (int i = 0; i < 4; ++i) zoom = fixed_add(zoom, c);
    cos_step = fixed_product(fixed_sub(0, c), zoom);
    sin_step = fixed_product(s, zoom);
    Walk& plain = walks[1];
    plain = Walk{};
    plain.u = plain_u;
    plain.v = plain_v;
    plain.col_du = fixed_sub(0, sin_step);
    plain.col_dv = cos_step;
    plain.row_du = static_cast<uint16_t>(0 - fixed8_of(cos_step));
    for (int r = 0; r < kWindowSize; ++r)
        plain.row_dv[r] = static_cast<uint16_t>(0 - fixed8_of(sin_step));
    plain.row_du16 = fixed_sub(0, cos_step);
    plain.row_dv16 = fixed_sub(0, sin_step);
    plain.columns = plain.rows = kWindowSize;
}
}  // namespace rotox
