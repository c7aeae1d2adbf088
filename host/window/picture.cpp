// The picture's place in the window, and the frame scaled into the window's pixels.
#include "host/window/picture.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

PictureRect picture_rect(int window_width, int window_height) {
    PictureRect rect;
    if (window_width <= 0 || window_height <= 0) return rect;
    if (window_width >= kMonitorWidth && window_height >= kMonitorHeight) {
        const int n = std::min(window_width / kMonitorWidth, window_height / kMonitorHeight);
        rect.width = n * kMonitorWidth;
        rect.height = n * kMonitorHeight;
    } else if (window_width * 3 <= window_height * 4) {
        rect.width = window_width;
        rect.height = std::max(1, window_width * 3 / 4);
    } else {
        rect.height = window_height;
        rect.width = std::max(1, window_height * 4 / 3);
    }
    rect.x = (window_width - rect.width) / 2;
    rect.y = (window_height - rect.height) / 2;
    return rect;
}

namespace {

// Each of the frame's palettes as the words the window draws: 0x00RRGGBB for each DAC index.
using PaletteWords = std::array<uint32_t, 256>;

std::vector<PaletteWords> palette_words(const vpc::Frame& frame) {
    std::vector<PaletteWords> words(frame.palettes.size());
    for (size_t p = 0; p < words.size(); ++p)
        for (size_t i = 0; i < 256; ++i) {
            const auto& c = frame.palettes[p][i];
            words[p][i] = (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
        }
    return words;
}

// Four source pixels' words as 4N target pixels, in N stores of four words: word j of the 4N
// is source pixel j / N.
using Words4 = uint32_t __attribute__((vector_size(16)));
template <int N, size_t K>
void store_part(const Words4& four, uint32_t* out) {
    const Words4 part = __builtin_shufflevector(four, four, (4 * K) / N, (4 * K + 1) / N,
                                                (4 * K + 2) / N, (4 * K + 3) / N);
    std::memcpy(out + 4 * K, &part, sizeof part);
}
template <int N, size_t... K>
void store_parts(const Words4& four, uint32_t* out, std::index_sequence<K...>) {
    (store_part<N, K>(four, out), ...);
}

// `count` source pixels, each as N target pixels: four at a time, then one by one.
template <int N>
void widen(const uint8_t* in, const PaletteWords& words, uint32_t* out, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4, out += 4 * N) {
        const Words4 four = {words[in[i]], words[in[i + 1]], words[in[i + 2]], words[in[i + 3]]};
        store_parts<N>(four, out, std::make_index_sequence<N>{});
    }
    for (; i < count; ++i, out += N) {
        const uint32_t word = words[in[i]];
        for (int k = 0; k < N; ++k) out[k] = word;
    }
}

// Target pixels [x0, x1) of one row at a whole multiple `n` of the source width.
void widen_row(const uint8_t* in, const PaletteWords& words, uint32_t* row, int n, int x0, int x1) {
    int x = x0;
    // A source pixel cut by the region's left edge, then whole ones, then one cut by the right.
    for (; x < x1 && x % n != 0; ++x) row[x] = words[in[x / n]];
    const int whole = (x1 - x) / n;
    const uint8_t* from = in + x / n;
    uint32_t* to = row + x;
    switch (n) {
        case 1:
            widen<1>(from, words, to, whole);
            break;
        case 2:
            widen<2>(from, words, to, whole);
            break;
        case 3:
            widen<3>(from, words, to, whole);
            break;
        case 4:
            widen<4>(from, words, to, whole);
            break;
        case 5:
            widen<5>(from, words, to, whole);
            break;
        case 6:
            widen<6>(from, words, to, whole);
            break;
        default:
            for (int i = 0; i < whole; ++i) std::fill_n(to + i * n, n, words[from[i]]);
            break;
    }
    for (x += whole * n; x < x1; ++x) row[x] = words[in[x / n]];
}

// Copies `count` words to pixels that the processor need not keep: where it can, streamed past
// its cache, each line of them written whole without being read first. For the window's pixels
// that the X server reads (and so holds in its own cache) this costs a fraction of plain stores.
void stream_words(const uint32_t* from, uint32_t* to, int count) {
#if defined(__SSE2__)
    int i = 0;
    for (; i < count && reinterpret_cast<uintptr_t>(to + i) % 16 != 0; ++i) to[i] = from[i];
    for (; i + 4 <= count; i += 4)
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    for (; i < count; ++i) to[i] = from[i];
#else
    std::copy(from, from + count, to);
#endif
}

// Orders the streamed stores before any that follow (the put that hands the pixels over).
void streamed() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

}  // namespace

void scale_picture(const vpc::Frame& frame, uint32_t* target, int target_pitch, int target_width,
                   int target_height, const PictureRect& region) {
    if (!frame.has_picture() || target_width <= 0 || target_height <= 0) return;
    const int source_width = frame.width, source_height = frame.height;
    const int x0 = std::max(0, region.x), x1 = std::min(target_width, region.x + region.width);
    const int y0 = std::max(0, region.y), y1 = std::min(target_height, region.y + region.height);
    if (x0 >= x1 || y0 >= y1) return;
    const std::vector<PaletteWords> words = palette_words(frame);
    const int multiple = target_width % source_width == 0 ? target_width / source_width : 0;
    std::vector<int> columns;
    if (multiple == 0) {
        columns.resize(static_cast<size_t>(x1 - x0));
        for (int x = x0; x < x1; ++x)
            columns[static_cast<size_t>(x - x0)] =
                static_cast<int>(int64_t{x} * source_width / target_width);
    }
    // Each source row is widened once, into a row of its own that stays in the cache, and
    // streamed from there to each target row that shows it.
    std::vector<uint32_t> widened(static_cast<size_t>(x1));
    for (int y = y0; y < y1;) {
        const int source_y = static_cast<int>(int64_t{y} * source_height / target_height);
        int end = y + 1;
        while (end < y1 && int64_t{end} * source_height / target_height == source_y) ++end;
        const uint8_t* in = &frame.index[static_cast<size_t>(source_y) * source_width];
        const PaletteWords& row_words = words[frame.line_palette[static_cast<size_t>(source_y)]];
        uint32_t* row = widened.data();
        if (multiple > 0) {
            widen_row(in, row_words, row, multiple, x0, x1);
        } else {
            for (int x = x0; x < x1; ++x)
                row[x] = row_words[in[columns[static_cast<size_t>(x - x0)]]];
        }
        for (; y < end; ++y)
            stream_words(row + x0, target + static_cast<ptrdiff_t>(y) * target_pitch + x0, x1 - x0);
    }
    streamed();
}

namespace {

// Which rows and which columns of `now` hold a change from `before` (the same size): a row is
// marked 1 where some of its pixels changed and 2 where its palette did (it changed whole, and
// with it every column). False when nothing changed.
bool mark_changes(const vpc::Frame& now, const vpc::Frame& before,
                  std::vector<uint8_t>& row_changed, std::vector<uint8_t>& column_changed) {
    const int width = now.width, height = now.height;
    // Whether row y's palette is the one it had: compared once for each pair of palettes met.
    std::vector<std::pair<uint32_t, bool>> same_palette;  // (now << 16 | before) -> same
    auto palette_same = [&](int y) {
        const uint16_t a = now.line_palette[static_cast<size_t>(y)];
        const uint16_t b = before.line_palette[static_cast<size_t>(y)];
        const uint32_t key = (uint32_t{a} << 16) | b;
        for (const auto& [k, same] : same_palette)
            if (k == key) return same;
        const bool same = now.palettes[a] == before.palettes[b];
        same_palette.emplace_back(key, same);
        return same;
    };
    bool any = false;
    for (int y = 0; y < height; ++y) {
        const size_t at = static_cast<size_t>(y) * width;
        const uint8_t* a = &now.index[at];
        const uint8_t* b = &before.index[at];
        if (!palette_same(y)) {
            std::fill(column_changed.begin(), column_changed.end(), uint8_t{1});
            row_changed[static_cast<size_t>(y)] = 2;  // changed whole
            any = true;
            continue;
        }
        if (std::memcmp(a, b, static_cast<size_t>(width)) == 0) continue;
        // The columns' marks gather the bits that differ, eight columns a step.
        uint8_t* marks = column_changed.data();
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            uint64_t now_word, before_word, mark;
            std::memcpy(&now_word, a + x, 8);
            std::memcpy(&before_word, b + x, 8);
            std::memcpy(&mark, marks + x, 8);
            mark |= now_word ^ before_word;
            std::memcpy(marks + x, &mark, 8);
        }
        for (; x < width; ++x) marks[x] |= a[x] ^ b[x];
        row_changed[static_cast<size_t>(y)] = 1;
        any = true;
    }
    return any;
}

}  // namespace

std::vector<PictureRect> changed_boxes(const vpc::Frame& now, const vpc::Frame& before) {
    std::vector<PictureRect> boxes;
    if (!now.has_picture()) return boxes;
    const int width = now.width, height = now.height;
    if (!before.has_picture() || before.width != width || before.height != height)
        return {PictureRect{0, 0, width, height}};
    std::vector<uint8_t> row_changed(static_cast<size_t>(height), 0);
    std::vector<uint8_t> column_changed(static_cast<size_t>(width), 0);
    if (!mark_changes(now, before, row_changed, column_changed)) return boxes;
    // Runs of changed columns, joined across gaps narrower than kChangedBoxGap; then the rows
    // in which each run changed.
    for (int x = 0; x < width;) {
        if (!column_changed[static_cast<size_t>(x)]) {
            ++x;
            continue;
        }
        int end = x + 1, last = x;
        while (end < width && end - last <= kChangedBoxGap) {
            if (column_changed[static_cast<size_t>(end)]) last = end;
            ++end;
        }
        const int x1 = last + 1;
        int y0 = height, y1 = 0;
        for (int y = 0; y < height; ++y) {
            const uint8_t kind = row_changed[static_cast<size_t>(y)];
            if (kind == 0) continue;
            const size_t at = static_cast<size_t>(y) * width;
            if (kind == 1 && std::memcmp(&now.index[at + x], &before.index[at + x],
                                         static_cast<size_t>(x1 - x)) == 0)
                continue;
            y0 = std::min(y0, y);
            y1 = y + 1;
        }
        boxes.push_back({x, y0, x1 - x, y1 - y0});
        x = x1;
    }
    return boxes;
}

PictureRect scaled_region(int source_width, int source_height, int target_width, int target_height,
                          int x0, int y0, int x1, int y1) {
    if (source_width <= 0 || source_height <= 0 || x0 >= x1 || y0 >= y1) return {};
    // Target x shows source x * source_width / target_width (rounded down): the first target
    // column at or past source column c is ceil(c * target_width / source_width).
    auto first = [](int c, int target, int source) {
        return static_cast<int>((int64_t{c} * target + source - 1) / source);
    };
    const int left = first(x0, target_width, source_width);
    const int top = first(y0, target_height, source_height);
    return {left, top, first(x1, target_width, source_width) - left,
            first(y1, target_height, source_height) - top};
}

}  // namespace host
