// The timeline as a picture: a finished frame at twice its size and, beside it, the strip of
// the refreshes over which it was drawn. Each refresh is a column of its scan lines, 0 at the
// top to the vertical total, one or more pixel rows a line so that the displayed lines stand
// level with the picture's rows; in each column, from the left, the band of the line's kind
// (displayed, blanking, retrace), one narrow column per marker, and the line's dots from left to
// right in the colour of what the processor was doing while the beam crossed them. A legend
// below the picture names the colours. The window draws the same strip beside its picture.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vpc/frame.h"
#include "vpc/timeline.h"

namespace host {

struct Colour {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Colour&) const = default;
};

enum class LineKind : uint8_t { kDisplayed, kBlanking, kRetrace };
inline constexpr int kLineKindCount = 3;
// The vertical retrace is inside the blanking; it is what the band shows there.
LineKind line_kind(const vpc::Timeline::Refresh& refresh, int line);
std::string_view line_kind_name(LineKind kind);

Colour activity_colour(vpc::Activity activity);
Colour mark_colour(vpc::Mark mark);
Colour line_kind_colour(LineKind kind);

struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3
    RgbImage() = default;
    RgbImage(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, 0) {}
    Colour at(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
    void fill(int x, int y, int w, int h, Colour colour);
    // Text in the 8 x 16 VGA font, code page 437, its top left at (x, y); clipped.
    void text(int x, int y, std::string_view text, Colour colour);
};

// Where the strip's parts go: columns of refreshes side by side, `line_height` pixel rows per
// scan line, from (0, 0).
struct StripLayout {
    static constexpr int kBandWidth = 6;
    static constexpr int kMarkWidth = 5;
    static constexpr int kActivityWidth = 200;  // pieces of the scan line, left to right
    static constexpr int kColumnGap = 10;
    static constexpr int kGap = 2;
    static constexpr int kColumnWidth =
        kBandWidth + kGap + vpc::kMarkCount * kMarkWidth + kGap + kActivityWidth;

    int columns = 1;
    int lines = 0;  // the most scan lines of any of them
    int line_height = 1;

    int width() const { return columns * kColumnWidth + (columns - 1) * kColumnGap; }
    int height() const { return lines * line_height; }
    int column_x(int column) const { return column * (kColumnWidth + kColumnGap); }
    int band_x(int column) const { return column_x(column); }
    int mark_x(int column, vpc::Mark mark) const {
        return column_x(column) + kBandWidth + kGap + static_cast<int>(mark) * kMarkWidth;
    }
    int activity_x(int column) const {
        return column_x(column) + kBandWidth + kGap + vpc::kMarkCount * kMarkWidth + kGap;
    }
    int line_y(int line) const { return line * line_height; }
};

// The strip of `refreshes` drawn into `image` with its top left at (x, y).
StripLayout strip_layout(const std::vector<vpc::Timeline::Refresh>& refreshes, int line_height);
void draw_strip(const vpc::Timeline& timeline, const std::vector<vpc::Timeline::Refresh>& refreshes,
                const StripLayout& layout, RgbImage& image, int x, int y);

// The whole picture: `title` at the top, the frame at twice its size, the strip of the
// refreshes the frame was drawn over, with a label above each column, and the legend.
struct TimelineLayout {
    static constexpr int kMargin = 8;
    static constexpr int kTop = 44;  // the title and the columns' labels above
    static constexpr int kLegendRow = 18;
    static constexpr int kLabelWidth = 40;  // the line numbers right of the strip
    int picture_width = 0, picture_height = 0;
    int strip_x = 0, strip_y = kTop;
    StripLayout strip;
    int legend_x = kMargin, legend_y = 0;
    int width = 0, height = 0;
};
TimelineLayout timeline_layout(int frame_width, int frame_height, const StripLayout& strip);
// Pixel rows per scan line: as many as make the displayed lines as tall as the doubled picture.
int strip_line_height(const vpc::Frame& frame, const vpc::Timeline::Refresh& refresh);

RgbImage timeline_picture(const vpc::Frame& frame, const vpc::Timeline& timeline,
                          std::string_view title);

// The strip alone, one pixel row a scan line, of the refreshes `frame` was drawn over, and the
// displayed lines it has: what the window shows beside the frame. Empty without a refresh kept.
struct StripPicture {
    RgbImage image;
    int display_lines = 0;
};
StripPicture strip_picture(const vpc::Frame& frame, const vpc::Timeline& timeline);

}  // namespace host
