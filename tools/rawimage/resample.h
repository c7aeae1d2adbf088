// The picture's rows, as a decoder delivers them one at a time, resampled straight into the
// 256 x 256 square: no whole picture is ever held, so a long thin picture costs one row.
//
// The square covers the picture as shown, after its EXIF orientation: the rows arrive as the
// file stores them, and each lands in the square mirrored or turned as the orientation says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rawimage {

enum class Framing {
    kCrop,  // cover the square, cut the overhang evenly from both sides
    kFit,   // lie wholly inside the square, black borders around it
};

// How a decoder's row holds a pixel, 8 bits a component. Alpha is shown over black.
enum class Layout {
    kGray,
    kGrayAlpha,
    kRgb,
    kRgba,
    kCmyk,          // ink: 0 none, 255 full
    kInvertedCmyk,  // as Adobe's programs write it: 255 none, 0 full
};

size_t bytes_per_pixel(Layout layout);

class Resampler {
  public:
    // A picture stored `width` x `height`, shown as EXIF `orientation` (1 to 8; 1 as stored,
    // 2 mirrored, 3 turned half round, 4 flipped, 5 transposed, 6 turned a quarter clockwise,
    // 7 transversed, 8 turned a quarter anticlockwise).
    Resampler(int width, int height, int orientation, Framing framing);

    // The picture as shown.
    int shown_width() const { return transposed_ ? height_ : width_; }
    int shown_height() const { return transposed_ ? width_ : height_; }

    // Stored row `row`, `width` pixels. Rows may come in any order, each once.
    void add_row(int row, const uint8_t* pixels, Layout layout);

    // The 256 x 256 RGB square the rows made.
    std::vector<uint8_t> square() const;

  private:
    // The source pixels behind one output pixel along one axis: `count` from `first`, the end
    // ones weighted apart from those between (an average over the pixel's area when shrinking,
    // a blend of the two nearest when enlarging).
    struct Taps {
        int first = 0;
        int count = 1;
        double first_weight = 1, inner_weight = 0, last_weight = 0;
        double weight(int k) const {
            return k == 0 ? first_weight : k == count - 1 ? last_weight : inner_weight;
        }
    };
    static std::vector<Taps> axis_taps(int size, double start, double length, int count);

    template <Layout L>
    void along(const uint8_t* pixels, double* out) const;

    int width_, height_;
    bool transposed_;                // stored rows are shown as columns
    bool reverse_along_;             // a stored row runs the other way on the screen
    bool reverse_across_;            // stored rows follow each other the other way
    int x_first_ = 0, y_first_ = 0;  // the square's first pixel the picture covers
    std::vector<Taps> along_taps_, across_taps_;
    std::vector<double> along_values_;  // one row's pass, 3 per output pixel along
    std::vector<double> sums_;          // 256 x 256 x 3
};

}  // namespace rawimage
