// The two-window renderer and its animation state.
//
// Both windows are drawn column by column: the Map Mask selects the column's plane once, and the
// column's 110 pixels go down the page 80 bytes apart. The four columns of one destination byte
// (planes 0 to 3) are one call of the layer, which writes the Map Masks between them. Within a
// column the coordinates are 16-bit Fixed8 values that wrap, so the texture tiles; from column to
// column they are carried as 32-bit Fixed16 values.
#include "rotox/window_render.h"

#include "rotox/program_state.h"

// The first ten fields in their declared order; the angle stands apart.
volatile Fixed16 wavy_u = 0;
volatile Fixed16 wavy_v = 0;
Fixed16 wavy_cos_step = 0;
Fixed16 wavy_sin_step = 0;
volatile Fixed16 plain_u = 0;
volatile Fixed16 plain_v = 0;
Fixed16 plain_cos_step = 0;
Fixed16 plain_sin_step = 0;
Fixed16 window_zoom = 0;
uint16_t columns_left = 0;

volatile Angle angle = 0;

RowStepTable row_step_table = {};

static const uint16_t kWindowSize = 110;  // columns and rows of each window
static const uint16_t kRowBytes = 80;     // one row of the page in each plane
// The first pixels, (163, 80) and (23, 40): row × 80 + (x >> 2), both in plane 3 (x & 3 = 3).
static const uint16_t kWavyFirstByte = 80 * 80 + 40;
static const uint16_t kPlainFirstByte = 40 * 80 + 5;
static const uint8_t kFirstPlaneMask = 0x08;

static const Fixed16 kWavyZoom = 0x14E20;   // 1.3052 texels per pixel
static const Fixed16 kPlainZoom = 0x44E20;  // 4.3052, plus 4 × the cosine of the angle

// Origin advance per tick, in texels: the wavy window (0.612, 0.749), the plain (0.465, -0.554).
static const Fixed16 kWavyStepU = 40096;
static const Fixed16 kWavyStepV = 49088;
static const Fixed16 kPlainStepU = 30496;
static const Fixed16 kPlainStepV = 36288;  // subtracted

// Sequencer index 2 (Map Mask) as one 16-bit OUT: only the selected planes take a store.
static void set_map_mask(uint8_t planes) {
    out16(0x3C4, static_cast<uint16_t>(planes << 8 | 0x02));
}

// After a column: k = 110 - columns_left counts the columns done less one. Every fourth column
// (plane 3 just drawn) the destination moves on by one byte; the Map Mask takes the next plane.
static uint16_t next_column(uint16_t destination) {
    uint16_t k = static_cast<uint16_t>(kWindowSize - columns_left);
    if ((k & 3) == 0) destination = static_cast<uint16_t>(destination + 1);
    set_map_mask(static_cast<uint8_t>(1 << (k & 3)));
    columns_left = static_cast<uint16_t>(columns_left - 1);
    return destination;
}

// The columns drawn next in one go: the four planes of one destination where plane 0 is next
// and four columns are left (the Map Masks between them written by the layer's call), else one.
static uint16_t columns_at_once() {
    const uint16_t done = static_cast<uint16_t>(kWindowSize - columns_left);
    return (done & 3) == 1 && columns_left >= 4 ? 4 : 1;
}

// After `count` columns drawn in one go: the Map Masks between them were written with them.
static uint16_t next_columns(uint16_t destination, uint16_t count) {
    columns_left = static_cast<uint16_t>(columns_left - (count - 1));
    return next_column(destination);
}

void advance_animation() {
    // Each update is one whole read-modify-write of one field (a single ADD or SUB to memory on
    // the 386), so the renderer never sees a field half-updated.
    angle = static_cast<Angle>(angle + 1);
    wavy_u = fixed_add(wavy_u, kWavyStepU);
    wavy_v = fixed_add(wavy_v, kWavyStepV);
    plain_u = fixed_add(plain_u, kPlainStepU);
    plain_v = fixed_sub(plain_v, kPlainStepV);
}

void render_frame() {
    window_zoom = kWavyZoom;
    Fixed16 c = fix_cos(angle);
    wavy_cos_step = fixed_product(fixed_add(c, c), window_zoom);  // doubled before the product
    Fixed16 s = fix_sin(angle);
    wavy_sin_step = fixed_product(s, window_zoom);
    draw_wavy_window();

    // The angle is read anew: a tick during the wavy window shows here.
    window_zoom = kPlainZoom;
    c = fix_cos(angle);
    for (int i = 0; i < 4; ++i) window_zoom = fixed_add(window_zoom, c);
    plain_cos_step = fixed_product(fixed_sub(0, c), window_zoom);  // negated before the product
    s = fix_sin(angle);
    plain_sin_step = fixed_product(s, window_zoom);
    draw_plain_window();
}

// A window's columns, the Map Mask at the first one's plane: the coordinates of its first pixel,
// their steps from column to column (u less the sine, v plus the cosine) and the rows' du and v
// steps. Inline always: the columns' loop stays in the window's own function.
template <int kTableStep, typename Step>
__attribute__((always_inline)) static inline void draw_columns(uint16_t destination,
                                                               Fixed16 column_u, Fixed16 column_v,
                                                               Fixed16 sin_step, Fixed16 cos_step,
                                                               uint16_t du, const Step* steps) {
    columns_left = kWindowSize;
    do {
        const uint16_t count = columns_at_once();
        Fixed8 us[4], vs[4];
        for (uint16_t i = 0; i < count; ++i) {
            us[i] = fixed8_of(column_u);
            vs[i] = fixed8_of(column_v);
            column_u = fixed_sub(column_u, sin_step);
            column_v = fixed_add(column_v, cos_step);
        }
        if (count == 4)
            video_texture_plane_columns<kWindowSize, kRowBytes, kTableStep>(texture, destination,
                                                                            us, vs, du, steps);
        else
            video_texture_column<kWindowSize, kRowBytes, kTableStep>(texture, destination, us[0],
                                                                     vs[0], du, steps);
        destination = next_columns(destination, count);
    } while (columns_left != 0);
}

void draw_wavy_window() {
    // The 32-bit difference first, then its bits 8 to 23: shifting the terms apart and
    // subtracting would round each one down on its own.
    for (uint16_t i = 0; i < kWindowSize; ++i)
        row_step_table[i] =
            static_cast<int16_t>(fixed8_of(fixed_sub(wave_table[i], wavy_sin_step)));
    // The origin is read after the Map Mask write: a tick at that write shows in this frame.
    set_map_mask(kFirstPlaneMask);
    // Each column takes the table from its last entry down to its first.
    draw_columns<-1>(static_cast<uint16_t>(work_page + kWavyFirstByte), wavy_u, wavy_v,
                     wavy_sin_step, wavy_cos_step,
                     static_cast<uint16_t>(0 - fixed8_of(wavy_cos_step)),
                     &row_step_table[kWindowSize - 1]);
}

void draw_plain_window() {
    set_map_mask(kFirstPlaneMask);
    const uint16_t v_step = static_cast<uint16_t>(0 - fixed8_of(plain_sin_step));
    draw_columns<0>(static_cast<uint16_t>(work_page + kPlainFirstByte), plain_u, plain_v,
                    plain_sin_step, plain_cos_step,
                    static_cast<uint16_t>(0 - fixed8_of(plain_cos_step)), &v_step);
}
