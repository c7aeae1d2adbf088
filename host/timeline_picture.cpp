/*
 * Paints what the processor did during each scan line into an RGB image held in memory.
 * timeline_picture builds the full labelled picture and strip_picture only the strip for the
 * window. Both ask the timeline for the frame's refreshes, derive a StripLayout from them and pass
 * the two to draw_strip, so layout and refreshes must belong together. Strip and legend take their
 * colours from the same switch functions and so cannot disagree. All drawing ends in
 * RgbImage::fill, which does the clipping.
 */
#include "host/timeline_picture.h"

#include <algorithm>
#include <string>

#include "vpc/vga_font.h"

namespace host {

namespace {

constexpr Colour kText{230, 230, 230};
constexpr Colour kDim{150, 150, 150};

// Half-open range: start is inside, start + length is not, and a length of 0 matches no line.
bool within(int at, int start, int length) {
    return at >= start && at < start + length;
}

}  // namespace

LineKind line_kind(const vpc::Timeline::Refresh& refresh, int line) {
    // Tested before blanking: the retrace lies inside the blanking, so the other order would never
    // report it.
    if (within(line, refresh.vretrace_start, refresh.vretrace_lines)) return LineKind::kRetrace;
    if (line >= refresh.display_lines || within(line, refresh.vblank_start, refresh.vblank_lines))
        return LineKind::kBlanking;
    return LineKind::kDisplayed;
}

std::string_view line_kind_name(LineKind kind) {
    switch (kind) {
        case LineKind::kDisplayed:
            return "displayed lines";
        case LineKind::kBlanking:
            return "blanking";
        case LineKind::kRetrace:
            return "vertical retrace";
    }
    return "?";
}

// For page stores the hue tells the page (blue for 0, green for 1) and the lighter shade the left
// half. An activity added without a case here would come out black, like the empty background.
Colour activity_colour(vpc::Activity activity) {
    using vpc::Activity;
    switch (activity) {
        case Activity::kUnrecorded:
            return {40, 40, 40};
        case Activity::kStorePage0Left:
            return {90, 170, 255};
        case Activity::kStorePage0Right:
            return {20, 90, 210};
        case Activity::kStorePage1Left:
            return {110, 230, 120};
        case Activity::kStorePage1Right:
            return {20, 140, 50};
        case Activity::kStoreElsewhere:
            return {140, 200, 200};
        case Activity::kMapMask:
            return {255, 235, 0};
        case Activity::kDac:
            return {255, 120, 200};
        case Activity::kStartAddress:
            return {255, 255, 255};
        case Activity::kAttribute:
            return {190, 110, 255};
        case Activity::kOtherPort:
            return {160, 110, 60};
        case Activity::kStatusPoll:
            return {255, 140, 0};
        case Activity::kTimerHandler:
            return {235, 30, 30};
        case Activity::kKeyboardHandler:
            return {0, 220, 220};
        case Activity::kService:
            return {170, 160, 255};
        case Activity::kIdle:
            return {95, 95, 95};
        case Activity::kOther:
            return {175, 175, 120};
        // The count is not an activity; it falls through to black.
        case Activity::kCount:
            break;
    }
    return {};
}

Colour mark_colour(vpc::Mark mark) {
    using vpc::Mark;
    switch (mark) {
        case Mark::kStartTaken:
            return {255, 255, 255};
        case Mark::kStartKept:
            return {120, 120, 120};
        case Mark::kTimerRequested:
            return {255, 110, 110};
        case Mark::kTimerEntered:
            return {200, 0, 0};
        case Mark::kFlipWritten:
            return {255, 235, 0};
        case Mark::kCount:
            break;
    }
    return {};
}

Colour line_kind_colour(LineKind kind) {
    switch (kind) {
        case LineKind::kDisplayed:
            return {70, 80, 120};
        case LineKind::kBlanking:
            return {25, 25, 30};
        case LineKind::kRetrace:
            return {220, 0, 220};
    }
    return {};
}

// Clips to the image, so callers may pass rectangles that hang over an edge: x = -3 with w = 5
// paints columns 0 and 1. A rectangle wholly outside, or an empty one, leaves x1 <= x0 or y1 <= y0
// and paints nothing.
void RgbImage::fill(int x, int y, int w, int h, Colour colour) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
    for (int row = y0; row < y1; ++row)
        for (int col = x0; col < x1; ++col) {
            // Widened to size_t before multiplying, so a large image cannot overflow int.
            uint8_t* p = &rgb[(static_cast<size_t>(row) * width + col) * 3];
            p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
        }
}

void RgbImage::text(int x, int y, std::string_view text, Colour colour) {
    for (char c : text) {
        // The cast matters where char is signed: codes from 80h up would otherwise index before
        // the table.
        const uint8_t* glyph = vpc::kFont8x16[static_cast<uint8_t>(c)];
        // One byte per glyph row, with the high bit leftmost. Clear bits paint nothing, so the
        // background shows through.
        for (int row = 0; row < 16; ++row)
            for (int bit = 0; bit < 8; ++bit)
                if (glyph[row] & (0x80 >> bit)) fill(x + bit, y + row, 1, 1, colour);
        x += 8;
    }
}

StripLayout strip_layout(const std::vector<vpc::Timeline::Refresh>& refreshes, int line_height) {
    StripLayout layout;
    // At least one column even without refreshes; zero would make width() -10, the gap alone.
    layout.columns = std::max<int>(1, static_cast<int>(refreshes.size()));
    // The longest refresh sets the height; shorter ones leave their column's lower end unpainted.
    for (const vpc::Timeline::Refresh& refresh : refreshes)
        layout.lines = std::max(layout.lines, refresh.lines);
    layout.line_height = std::max(1, line_height);
    return layout;
}

void draw_strip(const vpc::Timeline& timeline, const std::vector<vpc::Timeline::Refresh>& refreshes,
                const StripLayout& layout, RgbImage& image, int x, int y) {
    const int h = layout.line_height;
    for (size_t k = 0; k < refreshes.size(); ++k) {
        const vpc::Timeline::Refresh& refresh = refreshes[k];
        const int column = static_cast<int>(k);
        const std::vector<vpc::Activity> activity =
            timeline.activity(refresh, StripLayout::kActivityWidth);
        for (int line = 0; line < refresh.lines; ++line) {
            const int top = y + layout.line_y(line);
            image.fill(x + layout.band_x(column), top, StripLayout::kBandWidth, h,
                       line_kind_colour(line_kind(refresh, line)));
            const vpc::Activity* row =
                &activity[static_cast<size_t>(line) * StripLayout::kActivityWidth];
            // Neighbouring bins of equal activity become one fill: A A A B gives a run of 3, then
            // one of 1. The bound is checked before the comparison, so a run never reads into the
            // next line's bins.
            for (int bin = 0; bin < StripLayout::kActivityWidth;) {
                int run = 1;
                while (bin + run < StripLayout::kActivityWidth && row[bin + run] == row[bin]) ++run;
                image.fill(x + layout.activity_x(column) + bin, top, run, h,
                           activity_colour(row[bin]));
                bin += run;
            }
        }
        // A marker is its column's full width at its own line and narrows above and below it,
        // so that one line's mark is seen at any size.
        for (const vpc::Timeline::MarkAt& at : timeline.marks(refresh)) {
            const int mx = x + layout.mark_x(column, at.mark);
            const Colour colour = mark_colour(at.mark);
            // d runs from -4 to 4 and the widths go 1, 2, 3, 4, 5, 4, 3, 2, 1, all starting at mx.
            // The steps are scan lines, so a larger line height stretches the marker.
            for (int d = 1 - StripLayout::kMarkWidth; d < StripLayout::kMarkWidth; ++d) {
                const int line = at.line + d;
                // Cuts markers at the refresh's ends; fill only knows the image's edges and would
                // let them spill over the labels above.
                if (line < 0 || line >= refresh.lines) continue;
                const int width = StripLayout::kMarkWidth - std::abs(d);
                image.fill(mx, y + layout.line_y(line), width, h, colour);
            }
        }
    }
}

int strip_line_height(const vpc::Frame& frame, const vpc::Timeline::Refresh& refresh) {
    // Avoids dividing by zero when a refresh displays no lines.
    if (refresh.display_lines <= 0) return 1;
    // Rounds down: 200 frame rows over 400 displayed lines give 1, 480 over 480 give 2. More
    // displayed lines than doubled rows would give 0, hence the minimum.
    return std::max(1, 2 * frame.height / refresh.display_lines);
}

TimelineLayout timeline_layout(int frame_width, int frame_height, const StripLayout& strip) {
    TimelineLayout layout;
    layout.picture_width = 2 * frame_width;
    layout.picture_height = 2 * frame_height;
    layout.strip = strip;
    layout.strip_x = TimelineLayout::kMargin + layout.picture_width + 16;
    layout.legend_y = TimelineLayout::kTop + layout.picture_height + 12;
    const int legend_entries = kLineKindCount + vpc::kActivityCount + vpc::kMarkCount;
    // Rounded up for an odd count: 25 entries need 13 rows, 234 pixels. This must match per_column
    // in timeline_picture, or the legend runs off the bottom.
    const int legend_height = (legend_entries + 1) / 2 * TimelineLayout::kLegendRow;
    layout.width = layout.strip_x + layout.strip.width() + TimelineLayout::kLabelWidth +
                   TimelineLayout::kMargin;
    // Room for two legend columns of 320 pixels beside a small frame: never under 656.
    layout.width = std::max(layout.width, TimelineLayout::kMargin * 2 + 2 * 320);
    // The strip includes the blanking lines and may reach below the legend, so the lower of the
    // two decides.
    layout.height =
        std::max(layout.strip_y + layout.strip.height(), layout.legend_y + legend_height) +
        TimelineLayout::kMargin;
    return layout;
}

RgbImage timeline_picture(const vpc::Frame& frame, const vpc::Timeline& timeline,
                          std::string_view title) {
    const std::vector<vpc::Timeline::Refresh> refreshes = timeline.drawing_refreshes(frame);
    // The last refresh sets the line height for all columns; back() needs a non-empty list.
    const int line_height = refreshes.empty() ? 1 : strip_line_height(frame, refreshes.back());
    const TimelineLayout layout =
        timeline_layout(frame.width, frame.height, strip_layout(refreshes, line_height));
    RgbImage image(layout.width, layout.height);
    image.text(TimelineLayout::kMargin, 4, title, kText);

    // The frame, each pixel doubled.
    if (frame.has_picture()) {
        std::vector<uint8_t> row(static_cast<size_t>(frame.width) * 3);
        for (int y = 0; y < frame.height; ++y) {
            frame.row_rgb(y, row.data());
            for (int x = 0; x < frame.width; ++x) {
                const Colour c{row[x * 3u], row[x * 3u + 1], row[x * 3u + 2]};
                // Frame pixel (10, 5) covers the 2 x 2 block at (28, 54).
                image.fill(TimelineLayout::kMargin + 2 * x, TimelineLayout::kTop + 2 * y, 2, 2, c);
            }
        }
    }

    for (size_t k = 0; k < refreshes.size(); ++k)
        image.text(layout.strip_x + layout.strip.column_x(static_cast<int>(k)), 24,
                   "refresh " + std::to_string(refreshes[k].number), kDim);
    draw_strip(timeline, refreshes, layout.strip, image, layout.strip_x, layout.strip_y);
    // Line numbers every 100 lines, beside a tick, right of the last column.
    const int labels_x = layout.strip_x + layout.strip.width() + 2;
    for (int line = 0; line < layout.strip.lines; line += 100) {
        const int y = layout.strip_y + layout.strip.line_y(line);
        image.fill(labels_x, y, 4, 1, kDim);
        image.text(labels_x + 6, std::max(layout.strip_y, y - 8), std::to_string(line), kDim);
    }

    // The legend in two columns: the line kinds, the activities, the markers.
    struct Entry {
        Colour colour;
        std::string_view name;
    };
    std::vector<Entry> entries;
    for (int k = 0; k < kLineKindCount; ++k)
        entries.push_back(
            {line_kind_colour(static_cast<LineKind>(k)), line_kind_name(static_cast<LineKind>(k))});
    for (int a = 0; a < vpc::kActivityCount; ++a)
        entries.push_back({activity_colour(static_cast<vpc::Activity>(a)),
                           vpc::activity_name(static_cast<vpc::Activity>(a))});
    for (int m = 0; m < vpc::kMarkCount; ++m)
        entries.push_back(
            {mark_colour(static_cast<vpc::Mark>(m)), vpc::mark_name(static_cast<vpc::Mark>(m))});
    // Never 0, since the line kinds are always listed, so the divisions below hold. With 25
    // entries, number 13 opens the right column.
    const size_t per_column = (entries.size() + 1) / 2;
    for (size_t i = 0; i < entries.size(); ++i) {
        const int x = layout.legend_x + static_cast<int>(i / per_column) * 320;
        const int y =
            layout.legend_y + static_cast<int>(i % per_column) * TimelineLayout::kLegendRow;
        image.fill(x, y + 2, 12, 12, entries[i].colour);
        image.text(x + 18, y, entries[i].name, kText);
    }
    return image;
}

StripPicture strip_picture(const vpc::Frame& frame, const vpc::Timeline& timeline) {
    StripPicture strip;
    const std::vector<vpc::Timeline::Refresh> refreshes = timeline.drawing_refreshes(frame);
    // The default image has width 0, which Window::layout takes as no strip to place.
    if (refreshes.empty()) return strip;
    // One pixel row per line, because the window scales the strip itself.
    const StripLayout layout = strip_layout(refreshes, 1);
    strip.image = RgbImage(layout.width(), layout.height());
    draw_strip(timeline, refreshes, layout, strip.image, 0, 0);
    strip.display_lines = refreshes.back().display_lines;
    return strip;
}

}  // namespace host
