// The stores of a texture column's run that goes straight to one plane (pc/host/inline.h): rows
// `row` to `end` - 1 of the column, row r storing the texel at (v & FF00h) | (u >> 8) to
// out[(r - row) * kOutStep], then u += du and v += steps[r * kTableStep], both wrapping at 16
// bits. Three ways of computing them, each storing the same bytes and leaving u and v the same:
// - scalar: one row after another;
// - SSE2 (every x86-64): eight rows' indices at once in 16-bit lanes, the v steps summed as a
//   prefix sum of the table entries; the texels loaded one by one;
// - AVX2: the same indices, the eight texels fetched with one gather.
// The stores stay bytes, kOutStep apart in plane memory. The path is chosen once, when the layer
// is first attached (pc/host/pc_host.h), and the column reads it once per run.
#pragma once

#include <stdint.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pc_host {

enum class ColumnPath : uint8_t { kScalar, kSse2, kAvx2 };

// The path every column takes; scalar until the layer is attached.
extern ColumnPath column_path;

template <int32_t kOutStep, int kTableStep>
inline void column_rows_scalar(const uint8_t* block, uint8_t* out, uint16_t& u, uint16_t& v,
                               uint16_t du, const uint16_t* steps, int32_t row, int32_t end) {
    for (; row < end; ++row) {
        *out = block[(v & 0xFF00) | (u >> 8)];
        out += kOutStep;
        u = static_cast<uint16_t>(u + du);
        v = static_cast<uint16_t>(v + steps[row * kTableStep]);
    }
}

#if defined(__x86_64__)

// Eight rows' u and v in 16-bit lanes (row k of the eight in lane k), stepped eight rows at a
// time. u is u0 + k * du; v is v0 plus the steps of the rows before, the table's entries summed.
template <int kTableStep>
struct EightRows {
    __m128i u, v;  // this group's rows
    __m128i du8;   // 8 * du in every lane
    __m128i dv8;   // kTableStep 0: 8 * the one step in every lane
    const uint16_t* steps;

    EightRows(uint16_t u0, uint16_t v0, uint16_t du, const uint16_t* table, int32_t row) {
        const __m128i k = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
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

    // The eight steps the rows add, row k's in lane k.
    __m128i table_steps() const {
        if constexpr (kTableStep == 1)
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps));
        const __m128i backward = _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps - 7));
        const __m128i words = _mm_shuffle_epi32(backward, _MM_SHUFFLE(0, 1, 2, 3));
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, _MM_SHUFFLE(2, 3, 0, 1)),
                                   _MM_SHUFFLE(2, 3, 0, 1));
    }

    // The group's texel indices, (v & FF00h) | (u >> 8); then the next group's rows. For a table,
    // v of the group is v0 plus the sum of the steps before each row (lane 0 holds v0 in every
    // lane on entry): the inclusive prefix sum, moved up one lane.
    __m128i take() {
        if constexpr (kTableStep != 0) {
            __m128i sum = table_steps();
            sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 2));
            sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 4));
            sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 8));
            const __m128i v0 = v;
            v = _mm_add_epi16(v0, _mm_slli_si128(sum, 2));
            const __m128i total = _mm_shufflehi_epi16(sum, _MM_SHUFFLE(3, 3, 3, 3));
            const __m128i next = _mm_add_epi16(v0, _mm_unpackhi_epi64(total, total));
            steps += 8 * kTableStep;
            const __m128i index = indices();
            v = next;
            u = _mm_add_epi16(u, du8);
            return index;
        } else {
            const __m128i index = indices();
            u = _mm_add_epi16(u, du8);
            v = _mm_add_epi16(v, dv8);
            return index;
        }
    }

    __m128i indices() const {
        return _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF00))),
                            _mm_srli_epi16(u, 8));
    }

    // Lane 0's u and v: the next row's, after the groups taken.
    uint16_t next_u() const { return static_cast<uint16_t>(_mm_cvtsi128_si32(u)); }
    uint16_t next_v() const { return static_cast<uint16_t>(_mm_cvtsi128_si32(v)); }
};

// Eight bytes, the low byte first, to out[0], out[kOutStep], ... out[7 * kOutStep].
template <int32_t kOutStep>
inline void store_eight(uint8_t* out, uint64_t bytes) {
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) out[k * kOutStep] = static_cast<uint8_t>(bytes >> (8 * k));
}

template <int32_t kOutStep, int kTableStep>
inline void column_rows_sse2(const uint8_t* block, uint8_t* out, uint16_t& u, uint16_t& v,
                             uint16_t du, const uint16_t* steps, int32_t row, int32_t end) {
    if (end - row >= 8) {
        EightRows<kTableStep> rows(u, v, du, steps, row);
        for (; end - row >= 8; row += 8, out += 8 * kOutStep) {
            const __m128i index = rows.take();
            const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(index));
            const uint64_t high =
                static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(index, index)));
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                out[k * kOutStep] = block[static_cast<uint16_t>(low >> (16 * k))];
                out[(k + 4) * kOutStep] = block[static_cast<uint16_t>(high >> (16 * k))];
            }
        }
        u = rows.next_u();
        v = rows.next_v();
    }
    column_rows_scalar<kOutStep, kTableStep>(block, out, u, v, du, steps, row, end);
}

// The gather reads whole aligned dwords (index & ~3, which never reach past the block's end) and
// shifts the wanted byte down.
template <int32_t kOutStep, int kTableStep>
__attribute__((target("avx2"))) inline void column_rows_avx2(const uint8_t* block, uint8_t* out,
                                                             uint16_t& u, uint16_t& v, uint16_t du,
                                                             const uint16_t* steps, int32_t row,
                                                             int32_t end) {
    if (end - row >= 8) {
        EightRows<kTableStep> rows(u, v, du, steps, row);
        const __m256i low_bytes =
            _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                             -1, -1, -1, -1, 0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1);
        const int* dwords = reinterpret_cast<const int*>(block);
        for (; end - row >= 8; row += 8, out += 8 * kOutStep) {
            const __m256i index = _mm256_cvtepu16_epi32(rows.take());
            const __m256i words = _mm256_i32gather_epi32(dwords, _mm256_srli_epi32(index, 2), 4);
            const __m256i shift =
                _mm256_and_si256(_mm256_slli_epi32(index, 3), _mm256_set1_epi32(24));
            const __m256i texels = _mm256_shuffle_epi8(_mm256_srlv_epi32(words, shift), low_bytes);
            const __m128i both =
                _mm_or_si128(_mm256_castsi256_si128(texels), _mm256_extracti128_si256(texels, 1));
            store_eight<kOutStep>(out, static_cast<uint64_t>(_mm_cvtsi128_si64(both)));
        }
        u = rows.next_u();
        v = rows.next_v();
    }
    column_rows_scalar<kOutStep, kTableStep>(block, out, u, v, du, steps, row, end);
}

#endif

template <int32_t kOutStep, int kTableStep>
inline void column_rows(const uint8_t* block, uint8_t* out, uint16_t& u, uint16_t& v, uint16_t du,
                        const uint16_t* steps, int32_t row, int32_t end) {
#if defined(__x86_64__)
    switch (column_path) {
        case ColumnPath::kAvx2:
            return column_rows_avx2<kOutStep, kTableStep>(block, out, u, v, du, steps, row, end);
        case ColumnPath::kSse2:
            return column_rows_sse2<kOutStep, kTableStep>(block, out, u, v, du, steps, row, end);
        case ColumnPath::kScalar:
            break;
    }
#endif
    column_rows_scalar<kOutStep, kTableStep>(block, out, u, v, du, steps, row, end);
}

}  // namespace pc_host
