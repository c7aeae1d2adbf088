#include "roto13/single_window.h"

RowStepTable row_step_table = {};

namespace {

constexpr uint16_t kColumns = 160;
constexpr uint16_t kRows = 120;
constexpr uint16_t kScreenWidth = 320;  // bytes per line of mode 13h
constexpr uint16_t kColumnsAtOnce = 4;

}  // namespace

void render_window(Fixed16 col_du, Fixed16 col_dv, Fixed16 row_du, Fixed16 row_dv) {
    Fixed8 ru = fixed8_of(row_du);
    Fixed8 rv = fixed8_of(row_dv);
    // The wave and the step are cut to Fixed8 apart and then added: the sum can differ by one
    // unit from the cut of the 32-bit sum.
    for (uint16_t r = 0; r < kRows; ++r)
        row_step_table[r] = static_cast<Fixed8>(fixed8_of(sin_table[r & 127]) + rv);

    Fixed16 cu = origin_u;
    Fixed16 cv = origin_v;
    // Four columns at a time: in mode 13h four neighbouring pixels lie in one word of the four
    // planes.
    for (uint16_t col = 0; col < kColumns; col = static_cast<uint16_t>(col + kColumnsAtOnce)) {
        Fixed8 us[kColumnsAtOnce], vs[kColumnsAtOnce];
        for (uint16_t k = 0; k < kColumnsAtOnce; ++k) {
            us[k] = fixed8_of(cu);
            vs[k] = fixed8_of(cv);
            // Columns 128 to 159 take the cosine wave of columns 0 to 31 again.
            cu = wrapping_add(cu, wrapping_add(col_du, cos_table[(col + k) & 127]));
            cv = wrapping_add(cv, col_dv);
        }
        // The texel that holds each sample: v's integer byte is the row, u's the column.
        video_texture_columns<kColumnsAtOnce, kRows, kScreenWidth, 1>(texture, col, us, vs, ru,
                                                                      &row_step_table[0]);
    }
}
