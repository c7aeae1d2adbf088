#include "tools/rawimage/resample.h"

#include <algorithm>
#include <cmath>

#include "tools/rawimage/raw_file.h"

namespace rawimage {

namespace {

template <Layout L>
inline void fetch(const uint8_t* p, double& r, double& g, double& b) {
    if constexpr (L == Layout::kGray) {
        r = g = b = p[0];
    } else if constexpr (L == Layout::kGrayAlpha) {
        r = g = b = p[0] * (p[1] / 255.0);
    } else if constexpr (L == Layout::kRgb) {
        r = p[0], g = p[1], b = p[2];
    } else if constexpr (L == Layout::kRgba) {
        const double a = p[3] / 255.0;
        r = p[0] * a, g = p[1] * a, b = p[2] * a;
    } else if constexpr (L == Layout::kCmyk) {
        const double k = (255 - p[3]) / 255.0;
        r = (255 - p[0]) * k, g = (255 - p[1]) * k, b = (255 - p[2]) * k;
    } else {
        const double k = p[3] / 255.0;
        r = p[0] * k, g = p[1] * k, b = p[2] * k;
    }
}

uint8_t to_byte(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

size_t bytes_per_pixel(Layout layout) {
    switch (layout) {
        case Layout::kGray:
            return 1;
        case Layout::kGrayAlpha:
            return 2;
        case Layout::kRgb:
            return 3;
        default:
            return 4;
    }
}

std::vector<Resampler::Taps> Resampler::axis_taps(int size, double start, double length,
                                                  int count) {
    std::vector<Taps> taps(static_cast<size_t>(count));
    const double step = length / count;
    for (int j = 0; j < count; ++j) {
        Taps& t = taps[static_cast<size_t>(j)];
        const double a = start + j * step, b = a + step;
        if (step >= 1.0) {
            // Shrinking: the average over the pixel's area, whole pixels between its ends.
            const int k0 = std::clamp(static_cast<int>(std::floor(a)), 0, size - 1);
            const int k1 = std::clamp(static_cast<int>(std::ceil(b)) - 1, k0, size - 1);
            t.first = k0;
            t.count = k1 - k0 + 1;
            auto cover = [a, b](int k) { return std::min(b, k + 1.0) - std::max(a, 1.0 * k); };
            if (t.count == 1) {
                t.first_weight = 1;
            } else {
                const double first = std::max(0.0, cover(k0)), last = std::max(0.0, cover(k1));
                const double sum = first + last + (t.count - 2);
                t.first_weight = first / sum, t.inner_weight = 1 / sum, t.last_weight = last / sum;
            }
        } else {
            // Enlarging: linear interpolation between the two nearest pixel centres.
            const double centre = (a + b) / 2 - 0.5;
            const int k = static_cast<int>(std::floor(centre));
            const double f = centre - k;
            if (k < 0) {
                t.first = 0;
            } else if (k >= size - 1) {
                t.first = size - 1;
            } else {
                t.first = k, t.count = 2, t.first_weight = 1 - f, t.last_weight = f;
            }
        }
    }
    return taps;
}

Resampler::Resampler(int width, int height, int orientation, Framing framing)
    : width_(width),
      height_(height),
      transposed_(orientation >= 5 && orientation <= 8),
      reverse_along_(orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8),
      reverse_across_(orientation == 3 || orientation == 4 || orientation == 6 ||
                      orientation == 7) {
    const double w = shown_width(), h = shown_height();
    // Per axis of the square: the span of the picture shown and the square's pixels showing it.
    double x_start = 0, x_length = w, y_start = 0, y_length = h;
    int x_count = kSide, y_count = kSide;
    if (framing == Framing::kCrop) {
        const double scale = std::max(kSide / w, kSide / h);
        x_length = kSide / scale;
        y_length = kSide / scale;
        x_start = (w - x_length) / 2;
        y_start = (h - y_length) / 2;
    } else {
        const double scale = std::min(kSide / w, kSide / h);
        x_count = std::clamp(static_cast<int>(std::lround(w * scale)), 1, kSide);
        y_count = std::clamp(static_cast<int>(std::lround(h * scale)), 1, kSide);
        x_first_ = (kSide - x_count) / 2;
        y_first_ = (kSide - y_count) / 2;
    }
    std::vector<Taps> x_taps = axis_taps(shown_width(), x_start, x_length, x_count);
    std::vector<Taps> y_taps = axis_taps(shown_height(), y_start, y_length, y_count);
    along_taps_ = std::move(transposed_ ? y_taps : x_taps);
    across_taps_ = std::move(transposed_ ? x_taps : y_taps);
    along_values_.assign(along_taps_.size() * 3, 0.0);
    sums_.assign(static_cast<size_t>(kSide) * kSide * 3, 0.0);
}

template <Layout L>
void Resampler::along(const uint8_t* pixels, double* out) const {
    constexpr size_t kStep = L == Layout::kGray        ? 1
                             : L == Layout::kGrayAlpha ? 2
                             : L == Layout::kRgb       ? 3
                                                       : 4;
    const auto at = [this, pixels](int k) {
        return pixels + static_cast<size_t>(reverse_along_ ? width_ - 1 - k : k) * kStep;
    };
    for (const Taps& t : along_taps_) {
        double r, g, b;
        fetch<L>(at(t.first), r, g, b);
        double sum[3] = {r * t.first_weight, g * t.first_weight, b * t.first_weight};
        if (t.count > 1) {
            double inner[3] = {0, 0, 0};
            for (int k = t.first + 1; k < t.first + t.count - 1; ++k) {
                fetch<L>(at(k), r, g, b);
                inner[0] += r, inner[1] += g, inner[2] += b;
            }
            fetch<L>(at(t.first + t.count - 1), r, g, b);
            sum[0] += inner[0] * t.inner_weight + r * t.last_weight;
            sum[1] += inner[1] * t.inner_weight + g * t.last_weight;
            sum[2] += inner[2] * t.inner_weight + b * t.last_weight;
        }
        out[0] = sum[0], out[1] = sum[1], out[2] = sum[2];
        out += 3;
    }
}

void Resampler::add_row(int row, const uint8_t* pixels, Layout layout) {
    const int across = reverse_across_ ? height_ - 1 - row : row;
    // The output pixels across that this row reaches: their taps are in order on both ends.
    auto first =
        std::partition_point(across_taps_.begin(), across_taps_.end(),
                             [across](const Taps& t) { return t.first + t.count - 1 < across; });
    if (first == across_taps_.end() || first->first > across) return;
    switch (layout) {
        case Layout::kGray:
            along<Layout::kGray>(pixels, along_values_.data());
            break;
        case Layout::kGrayAlpha:
            along<Layout::kGrayAlpha>(pixels, along_values_.data());
            break;
        case Layout::kRgb:
            along<Layout::kRgb>(pixels, along_values_.data());
            break;
        case Layout::kRgba:
            along<Layout::kRgba>(pixels, along_values_.data());
            break;
        case Layout::kCmyk:
            along<Layout::kCmyk>(pixels, along_values_.data());
            break;
        case Layout::kInvertedCmyk:
            along<Layout::kInvertedCmyk>(pixels, along_values_.data());
            break;
    }
    const int along_first = transposed_ ? y_first_ : x_first_;
    const int across_first = transposed_ ? x_first_ : y_first_;
    for (auto t = first; t != across_taps_.end() && t->first <= across; ++t) {
        const double w = t->weight(across - t->first);
        const int i = across_first + static_cast<int>(t - across_taps_.begin());
        for (size_t j = 0; j < along_taps_.size(); ++j) {
            const int along_index = along_first + static_cast<int>(j);
            const int y = transposed_ ? along_index : i, x = transposed_ ? i : along_index;
            double* sum = &sums_[(static_cast<size_t>(y) * kSide + static_cast<size_t>(x)) * 3];
            for (int c = 0; c < 3; ++c) sum[c] += w * along_values_[j * 3 + c];
        }
    }
}

std::vector<uint8_t> Resampler::square() const {
    std::vector<uint8_t> square(sums_.size());
    for (size_t i = 0; i < sums_.size(); ++i) square[i] = to_byte(sums_[i]);
    return square;
}

}  // namespace rawimage
