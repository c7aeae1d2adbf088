// The plain C++ kernel: each program's fixed-point texture walk into a byte buffer, with no
// machine behind it. The anchor that bench_render and bench_whole_run measure the programs
// against.
#pragma once

#include <stdint.h>

#include "bench/render_programs.h"

namespace bench {

// The kernel's functions start on a 64-byte boundary (and its loops on 32-byte ones, by the
// benches' compile options): where its loops fall against the processor's fetch blocks changes
// its speed by a third, and any change elsewhere in the executable would move them.
#define BENCH_KERNEL_ALIGNED __attribute__((aligned(64)))

constexpr int kRotoxPixels = 2 * 110 * 110;  // both windows of a frame
constexpr int kRoto13Pixels = 160 * 120;

// roto13's steps at angle 0: S = 1963, C = 159987.
constexpr int32_t kColDu = 159987, kColDv = 1963, kRowDu = -1963, kRowDv = 159987;

// The walk in plain memory, column by column as the programs go; pixel (c, r) at r * stride + c.
BENCH_KERNEL_ALIGNED inline void walk_window(const Walk& w, const uint8_t* texture, uint8_t* out,
                                             int stride) {
    int32_t cu = w.u, cv = w.v;
    for (int c = 0; c < w.columns; ++c) {
        uint16_t u = static_cast<uint16_t>(cu >> 8);
        uint16_t v = static_cast<uint16_t>(cv >> 8);
        uint8_t* p = out + c;
        for (int r = 0; r < w.rows; ++r) {
            *p = texture[(v & 0xFF00) | (u >> 8)];
            p += stride;
            u = static_cast<uint16_t>(u + w.row_du);
            v = static_cast<uint16_t>(v + w.row_dv[r]);
        }
        uint32_t du = static_cast<uint32_t>(w.col_du);
        if (w.col_du_wave) du += static_cast<uint32_t>(w.col_du_wave[c & 127]);
        cu = static_cast<int32_t>(static_cast<uint32_t>(cu) + du);
        cv = static_cast<int32_t>(static_cast<uint32_t>(cv) + static_cast<uint32_t>(w.col_dv));
    }
}

// The window roto13's render_window draws with these steps from the current origin.
BENCH_KERNEL_ALIGNED inline void roto13_window_walk(Walk& walk, int32_t col_du, int32_t col_dv,
                                                    int32_t row_du, int32_t row_dv) {
    using namespace roto13;
    walk = Walk{};
    walk.u = origin_u;
    walk.v = origin_v;
    walk.col_du = col_du;
    walk.col_dv = col_dv;
    walk.col_du_wave = cos_table;
    walk.row_du = fixed8_of(row_du);
    walk.columns = 160;
    walk.rows = 120;
    for (int r = 0; r < walk.rows; ++r)
        walk.row_dv[r] = static_cast<Fixed8>(fixed8_of(sin_table[r & 127]) + fixed8_of(row_dv));
    walk.row_du16 = row_du;
    walk.row_dv16 = row_dv;
}

// One rotox frame: both windows from the program's state into `windows` (kRotoxPixels bytes),
// then the next tick's advance.
BENCH_KERNEL_ALIGNED inline void rotox_kernel_frame(uint8_t* windows) {
    Walk walks[2];
    rotox::frame_walks(walks);
    walk_window(walks[0], rotox::texture.bytes, windows, 110);
    walk_window(walks[1], rotox::texture.bytes, windows + 110 * 110, 110);
    rotox::advance_animation();
}

// roto13's origin moves on as the program moves it after each frame.
BENCH_KERNEL_ALIGNED inline void roto13_advance() {
    using namespace roto13;
    origin_u = wrapping_add(origin_u, 40096);
    origin_v = wrapping_add(origin_v, 49088);
}

// One roto13 window at angle 0 from the program's origin into `window` (kRoto13Pixels bytes),
// then the origin's advance.
BENCH_KERNEL_ALIGNED inline void roto13_kernel_frame(uint8_t* window) {
    Walk walk;
    roto13_window_walk(walk, kColDu, kColDv, kRowDu, kRowDv);
    walk_window(walk, roto13::texture.bytes, window, 160);
    roto13_advance();
}

}  // namespace bench
