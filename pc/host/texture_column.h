// The stores of a texture column's run that goes straight to one plane (pc/host/inline.h): rows
// `row` to `end` - 1 of the column, row r storing the texel at (v & FF00h) | (u >> 8) to
// out[(r - row) * kOutStep], then u += du and v += steps[r * kTableStep], both wrapping at 16
// bits. The ways of computing them, each storing the same bytes and leaving u and v the same:
// - scalar: one row after another;
// - SSE2 (every x86-64): eight rows' indices at once in 16-bit lanes, the v steps summed as a
//   prefix sum of the table entries (a table walked backward: the rows in the lanes from the top
//   down, and the sum taken from the top lane down); the texels loaded one by one;
// - AVX2: the same, with the AVX2 encodings;
// - WebAssembly SIMD (a module built with -msimd128), for four columns side by side only: eight
//   rows' indices of each column at once as with SSE2, the texels loaded straight into the lanes
//   of two vectors that hold the eight rows' words, and each row's word stored from its lane
//   (one column takes the scalar way there: no gain was measured for it).
// The stores stay bytes, kOutStep apart in plane memory (four columns': one word a row). The path
// is chosen once, when the layer is first attached (pc/host/pc_host.h), and the column reads it
// once per run.
#pragma once

#include <stdint.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace pc_host {

enum class ColumnPath : uint8_t { kScalar, kSse2, kAvx2, kSimd128 };

// The path every column takes; scalar until the layer is attached.
extern ColumnPath column_path;

template <int32_t kOutStep, int kTableStep>
__attribute__((always_inline)) inline void column_rows_scalar(const uint8_t* block, uint8_t* out,
                                                              uint16_t& u, uint16_t& v, uint16_t du,
                                                              const uint16_t* steps, int32_t row,
                                                              int32_t end) {
    // u and v in locals: the byte stores could otherwise reach them, and each row would load
    // them again.
    uint16_t row_u = u, row_v = v;
    for (; row < end; ++row) {
        *out = block[(row_v & 0xFF00) | (row_u >> 8)];
        out += kOutStep;
        row_u = static_cast<uint16_t>(row_u + du);
        row_v = static_cast<uint16_t>(row_v + steps[row * kTableStep]);
    }
    u = row_u;
    v = row_v;
}

// Four whole columns side by side, one row of the four after another (four_columns): the row's
// four texels go to plane memory as one 32-bit word, column c in byte c.
template <int32_t kOutStep, int kTableStep, int32_t kRows>
__attribute__((always_inline)) inline void four_columns_scalar(const uint8_t* block, uint8_t* out,
                                                               const uint16_t* us,
                                                               const uint16_t* vs, uint16_t du,
                                                               const uint16_t* steps) {
    uint16_t u0 = us[0], u1 = us[1], u2 = us[2], u3 = us[3];
    uint16_t v0 = vs[0], v1 = vs[1], v2 = vs[2], v3 = vs[3];
    auto texel = [block](uint16_t u, uint16_t v) -> uint32_t {
        return block[(v & 0xFF00) | (u >> 8)];
    };
    for (int32_t row = 0; row < kRows; ++row, out += kOutStep) {
        const uint32_t word =
            texel(u0, v0) | texel(u1, v1) << 8 | texel(u2, v2) << 16 | texel(u3, v3) << 24;
        __builtin_memcpy(out, &word, 4);
        const uint16_t step = steps[row * kTableStep];
        u0 = static_cast<uint16_t>(u0 + du);
        u1 = static_cast<uint16_t>(u1 + du);
        u2 = static_cast<uint16_t>(u2 + du);
        u3 = static_cast<uint16_t>(u3 + du);
        v0 = static_cast<uint16_t>(v0 + step);
        v1 = static_cast<uint16_t>(v1 + step);
        v2 = static_cast<uint16_t>(v2 + step);
        v3 = static_cast<uint16_t>(v3 + step);
    }
}

#if defined(__x86_64__)

// Eight rows' u and v in 16-bit lanes, stepped eight rows at a time: row k of the eight in lane
// k, or in lane 7 - k for a table walked backward, whose eight entries then load in lane order.
// kAvx2 keeps the AVX2 path's copy of the code apart from the SSE2 one's.
// u is u0 + k * du; v is v0 plus the steps of the rows before, the table's entries summed.
template <int kTableStep, bool kAvx2>
struct EightRows {
    static constexpr bool kReversed = kTableStep == -1;
    // The lane that holds row k.
    static constexpr int lane(int k) { return kReversed ? 7 - k : k; }

    __m128i u, v;  // this group's rows
    __m128i du8;   // 8 * du in every lane
    __m128i dv8;   // kTableStep 0: 8 * the one step in every lane
    const uint16_t* steps;

    EightRows(uint16_t u0, uint16_t v0, uint16_t du, const uint16_t* table, int32_t row) {
        const __m128i k = kReversed ? _mm_setr_epi16(7, 6, 5, 4, 3, 2, 1, 0)
                                    : _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        u = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(u0)),
                          _mm_mullo_epi16(k, _mm_set1_epi16(static_cast<short>(du))));
        du8 = _mm_set1_epi16(static_cast<short>(du * 8));
        steps = table + row * kTableStep;
        if constexpr (kTableStep == 0) {
            const __m128i step = _mm_set1_epi16(static_cast<short>(*table));
            v = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(v0)), _mm_mullo_epi16(k, step));
            dv8 = _mm_slli_epi16(step, 3);
        } else {
            v = _mm_set1_epi16(static_cast<short>(v0));  // the first row's; summed in take()
            dv8 = _mm_setzero_si128();
        }
    }

    // The eight steps the rows add, row k's in lane(k).
    __m128i table_steps() const {
        if constexpr (kTableStep == 1)
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps));
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps - 7));
    }

    // Lane kLane's word in every lane (AVX2: one broadcast or byte shuffle).
    template <int kLane>
    static __m128i broadcast(__m128i x) {
        typedef short Words __attribute__((vector_size(16)));
        const Words words = reinterpret_cast<Words>(x);
        return reinterpret_cast<__m128i>(__builtin_shufflevector(
            words, words, kLane, kLane, kLane, kLane, kLane, kLane, kLane, kLane));
    }

    // x moved kBytes bytes toward the lanes of the later rows: up, or down for a table walked
    // backward.
    template <int kBytes>
    static __m128i toward_later_rows(__m128i x) {
        if constexpr (kReversed)
            return _mm_srli_si128(x, kBytes);
        else
            return _mm_slli_si128(x, kBytes);
    }

    // The group's rows' u and v; then the next group's. For a table, v of the group is v0 plus
    // the sum of the steps before each row (v holds v0 in every lane on entry): the inclusive
    // prefix sum over the rows, moved one row on; the group's total is the last row's lane.
    void step(__m128i& group_u, __m128i& group_v) {
        if constexpr (kTableStep != 0) {
            __m128i sum = table_steps();
            sum = _mm_add_epi16(sum, toward_later_rows<2>(sum));
            sum = _mm_add_epi16(sum, toward_later_rows<4>(sum));
            sum = _mm_add_epi16(sum, toward_later_rows<8>(sum));
            group_v = _mm_add_epi16(v, toward_later_rows<2>(sum));
            v = _mm_add_epi16(v, broadcast<lane(7)>(sum));
            steps += 8 * kTableStep;
        } else {
            group_v = v;
            v = _mm_add_epi16(v, dv8);
        }
        group_u = u;
        u = _mm_add_epi16(u, du8);
    }

    // The group's texel indices, (v & FF00h) | (u >> 8); then the next group's rows.
    __m128i take() {
        __m128i group_u, group_v;
        step(group_u, group_v);
        return indices(group_u, group_v);
    }

    static __m128i indices(__m128i u, __m128i v) {
        return _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF00))),
                            _mm_srli_epi16(u, 8));
    }

    // The group of the eight rows that end at `end`, from `rows` after its groups up to `row`
    // (end - 8 < row < end): u and v taken back over the rows between, each row's step off.
    static EightRows ending_at(const EightRows& rows, uint16_t du, const uint16_t* table,
                               int32_t row, int32_t end) {
        uint16_t u0 = rows.next_u(), v0 = rows.next_v();
        for (; row > end - 8; --row) {
            u0 = static_cast<uint16_t>(u0 - du);
            v0 = static_cast<uint16_t>(v0 - table[(row - 1) * kTableStep]);
        }
        return EightRows(u0, v0, du, table, row);
    }

    // Row 0's u and v: the next row's, after the groups taken.
    uint16_t next_u() const { return static_cast<uint16_t>(_mm_extract_epi16(u, lane(0))); }
    uint16_t next_v() const { return static_cast<uint16_t>(_mm_extract_epi16(v, lane(0))); }
};

// The texels at eight rows' indices (row k's in lane EightRows::lane(k)), loaded one by one, to
// out[0], out[kOutStep], ... out[7 * kOutStep].
template <int32_t kOutStep, int kTableStep, bool kAvx2>
__attribute__((always_inline)) inline void store_indices(const uint8_t* block, uint8_t* out,
                                                         __m128i index) {
    // Widened to 32 bits: two indices a 64-bit register, each taken whole from its half.
    const __m128i low = _mm_unpacklo_epi16(index, _mm_setzero_si128());
    const __m128i high = _mm_unpackhi_epi16(index, _mm_setzero_si128());
    const uint64_t pairs[4] = {
        static_cast<uint64_t>(_mm_cvtsi128_si64(low)),
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(low, low))),
        static_cast<uint64_t>(_mm_cvtsi128_si64(high)),
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(high, high)))};
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        using Rows = EightRows<kTableStep, kAvx2>;
        out[Rows::lane(2 * k) * kOutStep] = block[static_cast<uint32_t>(pairs[k])];
        out[Rows::lane(2 * k + 1) * kOutStep] = block[pairs[k] >> 32];
    }
}

// Eight rows' texels to out[0], out[kOutStep], ... out[7 * kOutStep]; then the next group's rows.
template <int32_t kOutStep, int kTableStep, bool kAvx2>
__attribute__((always_inline)) inline void store_eight(const uint8_t* block, uint8_t* out,
                                                       EightRows<kTableStep, kAvx2>& rows) {
    store_indices<kOutStep, kTableStep, kAvx2>(block, out, rows.take());
}

// The loop of both vector paths, compiled for each path's instructions. Rows left over after
// the groups of eight (a run of at least eight) are the last group's, which ends at `end` and
// stores again the rows before it that an earlier group stored: the same texels, and nothing
// can look at plane memory in between.
template <int32_t kOutStep, int kTableStep, bool kAvx2>
__attribute__((always_inline)) inline void column_rows_vector(const uint8_t* block, uint8_t* out,
                                                              uint16_t& u, uint16_t& v, uint16_t du,
                                                              const uint16_t* steps, int32_t row,
                                                              int32_t end) {
    if (end - row < 8)
        return column_rows_scalar<kOutStep, kTableStep>(block, out, u, v, du, steps, row, end);
    EightRows<kTableStep, kAvx2> rows(u, v, du, steps, row);
    for (; end - row >= 8; row += 8, out += 8 * kOutStep) store_eight<kOutStep>(block, out, rows);
    if (row == end) {
        u = rows.next_u();
        v = rows.next_v();
        return;
    }
    auto last = EightRows<kTableStep, kAvx2>::ending_at(rows, du, steps, row, end);
    store_eight<kOutStep>(block, out - (row - (end - 8)) * kOutStep, last);
    u = last.next_u();
    v = last.next_v();
}

// Four columns side by side, whole: column c starts at us[c], vs[c] and stores to out + c, row r
// at out + c + r * kOutStep; every column takes the same du and steps. Eight rows of the four at a
// time: the rows' u and v are worked out once, for column 0, and each other column's differ from
// them by its start's difference. The four stores of a row reach neighbouring bytes one after
// another, so each row's memory is fetched once for the four. The rows left over after the
// groups of eight are the last group's, as in column_rows_vector.
template <int32_t kOutStep, int kTableStep, int32_t kRows, bool kAvx2>
__attribute__((always_inline)) inline void four_columns_vector(const uint8_t* block, uint8_t* out,
                                                               const uint16_t* us,
                                                               const uint16_t* vs, uint16_t du,
                                                               const uint16_t* steps) {
    static_assert(kRows >= 8, "at least one group of eight rows");
    __m128i du_of[4], dv_of[4];
    for (int c = 0; c < 4; ++c) {
        du_of[c] = _mm_set1_epi16(static_cast<short>(us[c] - us[0]));
        dv_of[c] = _mm_set1_epi16(static_cast<short>(vs[c] - vs[0]));
    }
    auto store_group = [&](EightRows<kTableStep, kAvx2>& rows, uint8_t* to) {
        __m128i group_u, group_v;
        rows.step(group_u, group_v);
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
            const __m128i index = EightRows<kTableStep, kAvx2>::indices(
                _mm_add_epi16(group_u, du_of[c]), _mm_add_epi16(group_v, dv_of[c]));
            store_indices<kOutStep, kTableStep, kAvx2>(block, to + c, index);
        }
    };
    EightRows<kTableStep, kAvx2> rows(us[0], vs[0], du, steps, 0);
    int32_t row = 0;
    for (; kRows - row >= 8; row += 8) store_group(rows, out + row * kOutStep);
    if (row == kRows) return;
    auto last = EightRows<kTableStep, kAvx2>::ending_at(rows, du, steps, row, kRows);
    store_group(last, out + (kRows - 8) * kOutStep);
}

template <int32_t kOutStep, int kTableStep, int32_t kRows>
inline void four_columns_sse2(const uint8_t* block, uint8_t* out, const uint16_t* us,
                              const uint16_t* vs, uint16_t du, const uint16_t* steps) {
    four_columns_vector<kOutStep, kTableStep, kRows, false>(block, out, us, vs, du, steps);
}

template <int32_t kOutStep, int kTableStep, int32_t kRows>
__attribute__((target("avx2"))) inline void four_columns_avx2(const uint8_t* block, uint8_t* out,
                                                              const uint16_t* us,
                                                              const uint16_t* vs, uint16_t du,
                                                              const uint16_t* steps) {
    four_columns_vector<kOutStep, kTableStep, kRows, true>(block, out, us, vs, du, steps);
}

template <int32_t kOutStep, int kTableStep>
inline void column_rows_sse2(const uint8_t* block, uint8_t* out, uint16_t& u, uint16_t& v,
                             uint16_t du, const uint16_t* steps, int32_t row, int32_t end) {
    column_rows_vector<kOutStep, kTableStep, false>(block, out, u, v, du, steps, row, end);
}

// The same loop with the AVX2 encodings (three-operand forms; a lane broadcast in one). A gather of
// the eight texels (vpgatherdd) measured slower here than eight loads.
template <int32_t kOutStep, int kTableStep>
__attribute__((target("avx2"))) inline void column_rows_avx2(const uint8_t* block, uint8_t* out,
                                                             uint16_t& u, uint16_t& v, uint16_t du,
                                                             const uint16_t* steps, int32_t row,
                                                             int32_t end) {
    column_rows_vector<kOutStep, kTableStep, true>(block, out, u, v, du, steps, row, end);
}

#endif

#if defined(__wasm_simd128__)

// Eight rows' u and v of column 0 in 16-bit lanes, row k in lane lane(k) (7 - k for a table
// walked backward, whose eight entries then load in lane order), as EightRows keeps them.
template <int kTableStep>
struct EightRowsSimd128 {
    static constexpr bool kReversed = kTableStep == -1;
    static constexpr int lane(int k) { return kReversed ? 7 - k : k; }

    v128_t u, v;
    v128_t du8, dv8;
    const uint16_t* steps;

    EightRowsSimd128(uint16_t u0, uint16_t v0, uint16_t du, const uint16_t* table, int32_t row) {
        const v128_t k = kReversed ? wasm_i16x8_make(7, 6, 5, 4, 3, 2, 1, 0)
                                   : wasm_i16x8_make(0, 1, 2, 3, 4, 5, 6, 7);
        u = wasm_i16x8_add(wasm_i16x8_splat(static_cast<int16_t>(u0)),
                           wasm_i16x8_mul(k, wasm_i16x8_splat(static_cast<int16_t>(du))));
        du8 = wasm_i16x8_splat(static_cast<int16_t>(du * 8));
        steps = table + row * kTableStep;
        if constexpr (kTableStep == 0) {
            const v128_t step = wasm_i16x8_splat(static_cast<int16_t>(*table));
            v = wasm_i16x8_add(wasm_i16x8_splat(static_cast<int16_t>(v0)), wasm_i16x8_mul(k, step));
            dv8 = wasm_i16x8_shl(step, 3);
        } else {
            v = wasm_i16x8_splat(static_cast<int16_t>(v0));
            dv8 = wasm_i64x2_const(0, 0);
        }
    }

    // x moved one, two or four lanes toward the lanes of the later rows, zeros coming in.
    template <int kLanes>
    static v128_t toward_later_rows(v128_t x) {
        const v128_t zero = wasm_i64x2_const(0, 0);
        if constexpr (kReversed)
            return wasm_i16x8_shuffle(x, zero, kLanes, kLanes + 1, kLanes + 2, kLanes + 3,
                                      kLanes + 4, kLanes + 5, kLanes + 6, kLanes + 7);
        else
            return wasm_i16x8_shuffle(zero, x, 8 - kLanes, 9 - kLanes, 10 - kLanes, 11 - kLanes,
                                      12 - kLanes, 13 - kLanes, 14 - kLanes, 15 - kLanes);
    }

    // The group's rows' u and v, then the next group's (EightRows::step).
    void step(v128_t& group_u, v128_t& group_v) {
        if constexpr (kTableStep != 0) {
            v128_t sum = wasm_v128_load(kTableStep == 1 ? steps : steps - 7);
            sum = wasm_i16x8_add(sum, toward_later_rows<1>(sum));
            sum = wasm_i16x8_add(sum, toward_later_rows<2>(sum));
            sum = wasm_i16x8_add(sum, toward_later_rows<4>(sum));
            group_v = wasm_i16x8_add(v, toward_later_rows<1>(sum));
            constexpr int kLast = lane(7);
            v = wasm_i16x8_add(v, wasm_i16x8_shuffle(sum, sum, kLast, kLast, kLast, kLast, kLast,
                                                     kLast, kLast, kLast));
            steps += 8 * kTableStep;
        } else {
            group_v = v;
            v = wasm_i16x8_add(v, dv8);
        }
        group_u = u;
        u = wasm_i16x8_add(u, du8);
    }

    // The group of the eight rows that end at `end`, from `rows` after its groups up to `row`.
    static EightRowsSimd128 ending_at(const EightRowsSimd128& rows, uint16_t du,
                                      const uint16_t* table, int32_t row, int32_t end) {
        uint16_t u0 = wasm_u16x8_extract_lane(rows.u, lane(0));
        uint16_t v0 = wasm_u16x8_extract_lane(rows.v, lane(0));
        for (; row > end - 8; --row) {
            u0 = static_cast<uint16_t>(u0 - du);
            v0 = static_cast<uint16_t>(v0 - table[(row - 1) * kTableStep]);
        }
        return EightRowsSimd128(u0, v0, du, table, row);
    }
};

// The block address in lane kLane.
template <int kLane>
__attribute__((always_inline)) inline const void* lane_address(v128_t addresses) {
    return reinterpret_cast<const void*>(
        static_cast<uintptr_t>(static_cast<uint32_t>(wasm_i32x4_extract_lane(addresses, kLane))));
}

// Column kColumn's texels of eight rows, at the addresses in `first` (lanes 0 to 3 of the group's
// index vector) and `second` (lanes 4 to 7), loaded into byte kColumn of each row's word: rows 0 to
// 3 in `low`, 4 to 7 in `high`. Row k's address is in lane EightRowsSimd128::lane(k).
template <int kColumn, bool kReversed>
__attribute__((always_inline)) inline void load_column_texels(v128_t& low, v128_t& high,
                                                              v128_t first, v128_t second) {
    const v128_t rows_0_3 = kReversed ? second : first;
    const v128_t rows_4_7 = kReversed ? first : second;
    constexpr int k0 = kReversed ? 3 : 0, k1 = kReversed ? 2 : 1;
    constexpr int k2 = kReversed ? 1 : 2, k3 = kReversed ? 0 : 3;
    low = wasm_v128_load8_lane(lane_address<k0>(rows_0_3), low, kColumn);
    high = wasm_v128_load8_lane(lane_address<k0>(rows_4_7), high, kColumn);
    low = wasm_v128_load8_lane(lane_address<k1>(rows_0_3), low, 4 + kColumn);
    high = wasm_v128_load8_lane(lane_address<k1>(rows_4_7), high, 4 + kColumn);
    low = wasm_v128_load8_lane(lane_address<k2>(rows_0_3), low, 8 + kColumn);
    high = wasm_v128_load8_lane(lane_address<k2>(rows_4_7), high, 8 + kColumn);
    low = wasm_v128_load8_lane(lane_address<k3>(rows_0_3), low, 12 + kColumn);
    high = wasm_v128_load8_lane(lane_address<k3>(rows_4_7), high, 12 + kColumn);
}

// four_columns_vector with WebAssembly SIMD: each group's four index vectors (column c's rows
// differing from column 0's by its start's difference) widened to addresses in the block, the
// texels gathered into the eight rows' words, each word stored from its lane.
template <int32_t kOutStep, int kTableStep, int32_t kRows>
__attribute__((always_inline)) inline void four_columns_simd128(const uint8_t* block, uint8_t* out,
                                                                const uint16_t* us,
                                                                const uint16_t* vs, uint16_t du,
                                                                const uint16_t* steps) {
    static_assert(kRows >= 8, "at least one group of eight rows");
    using Rows = EightRowsSimd128<kTableStep>;
    v128_t du_of[4], dv_of[4];
    for (int c = 0; c < 4; ++c) {
        du_of[c] = wasm_i16x8_splat(static_cast<int16_t>(us[c] - us[0]));
        dv_of[c] = wasm_i16x8_splat(static_cast<int16_t>(vs[c] - vs[0]));
    }
    const v128_t base = wasm_i32x4_splat(static_cast<int32_t>(reinterpret_cast<uintptr_t>(block)));
    const v128_t high_byte = wasm_i16x8_splat(static_cast<int16_t>(0xFF00));
    auto store_group = [&](Rows& rows, uint8_t* to) {
        v128_t group_u, group_v;
        rows.step(group_u, group_v);
        // Column c's texel addresses, from lanes 0 to 3 and 4 to 7 of its indices.
        v128_t low_rows[4], high_rows[4];
        for (int c = 0; c < 4; ++c) {
            const v128_t index =
                wasm_v128_or(wasm_v128_and(wasm_i16x8_add(group_v, dv_of[c]), high_byte),
                             wasm_u16x8_shr(wasm_i16x8_add(group_u, du_of[c]), 8));
            low_rows[c] = wasm_i32x4_add(base, wasm_u32x4_extend_low_u16x8(index));
            high_rows[c] = wasm_i32x4_add(base, wasm_u32x4_extend_high_u16x8(index));
        }
        v128_t low = wasm_i64x2_const(0, 0), high = low;
        load_column_texels<0, Rows::kReversed>(low, high, low_rows[0], high_rows[0]);
        load_column_texels<1, Rows::kReversed>(low, high, low_rows[1], high_rows[1]);
        load_column_texels<2, Rows::kReversed>(low, high, low_rows[2], high_rows[2]);
        load_column_texels<3, Rows::kReversed>(low, high, low_rows[3], high_rows[3]);
        wasm_v128_store32_lane(to, low, 0);
        wasm_v128_store32_lane(to + kOutStep, low, 1);
        wasm_v128_store32_lane(to + 2 * kOutStep, low, 2);
        wasm_v128_store32_lane(to + 3 * kOutStep, low, 3);
        wasm_v128_store32_lane(to + 4 * kOutStep, high, 0);
        wasm_v128_store32_lane(to + 5 * kOutStep, high, 1);
        wasm_v128_store32_lane(to + 6 * kOutStep, high, 2);
        wasm_v128_store32_lane(to + 7 * kOutStep, high, 3);
    };
    Rows rows(us[0], vs[0], du, steps, 0);
    int32_t row = 0;
    for (; kRows - row >= 8; row += 8) store_group(rows, out + row * kOutStep);
    if (row == kRows) return;
    Rows last = Rows::ending_at(rows, du, steps, row, kRows);
    store_group(last, out + (kRows - 8) * kOutStep);
}

#endif

template <int32_t kOutStep, int kTableStep>
__attribute__((always_inline)) inline void column_rows(const uint8_t* block, uint8_t* out,
                                                       uint16_t& u, uint16_t& v, uint16_t du,
                                                       const uint16_t* steps, int32_t row,
                                                       int32_t end) {
#if defined(__x86_64__)
    switch (column_path) {
        case ColumnPath::kAvx2:
            return column_rows_avx2<kOutStep, kTableStep>(block, out, u, v, du, steps, row, end);
        case ColumnPath::kSse2:
            return column_rows_sse2<kOutStep, kTableStep>(block, out, u, v, du, steps, row, end);
        case ColumnPath::kScalar:
        case ColumnPath::kSimd128:
            break;
    }
#endif
    column_rows_scalar<kOutStep, kTableStep>(block, out, u, v, du, steps, row, end);
}

// Four whole columns side by side, the row's four stores together: eight rows at a time where the
// processor has vectors (four_columns_vector), one row at a time otherwise.
template <int32_t kOutStep, int kTableStep, int32_t kRows>
__attribute__((always_inline)) inline void four_columns(const uint8_t* block, uint8_t* out,
                                                        const uint16_t* us, const uint16_t* vs,
                                                        uint16_t du, const uint16_t* steps) {
#if defined(__x86_64__)
    switch (column_path) {
        case ColumnPath::kAvx2:
            return four_columns_avx2<kOutStep, kTableStep, kRows>(block, out, us, vs, du, steps);
        case ColumnPath::kSse2:
            return four_columns_sse2<kOutStep, kTableStep, kRows>(block, out, us, vs, du, steps);
        case ColumnPath::kScalar:
        case ColumnPath::kSimd128:
            break;
    }
#elif defined(__wasm_simd128__)
    if (column_path == ColumnPath::kSimd128)
        return four_columns_simd128<kOutStep, kTableStep, kRows>(block, out, us, vs, du, steps);
#endif
    four_columns_scalar<kOutStep, kTableStep, kRows>(block, out, us, vs, du, steps);
}

}  // namespace pc_host
