// The VGA's beam timing: the CRTC registers and the dot clock define the frame's geometry, and
// the beam's position follows from the time elapsed since an origin. Input Status 1 reports the
// retrace and blanking intervals where the beam stands; the line clock visits only the line
// starts where something happens (frame start, display end, retrace start, picture rows), and
// reprogramming the timing carries the beam on from where it is.

#include "vpc/vga.h"

#include <algorithm>
#include <numeric>

namespace vpc {

Vga::Geometry Vga::compute_geometry() const {
    Geometry g;
    g.dot_hz = ((misc_ & kClockSelect) >> 2) == 1 ? kDotClock28Hz : kDotClock25Hz;
    const int char_width = sequencer_.dots_per_character();
    g.dots_per_char = char_width * (sequencer_.dot_clock_halved() ? 2 : 1);
    g.chars_per_line = crtc_.horizontal_total() + 5;
    g.dots_per_line = g.chars_per_line * g.dots_per_char;

    g.lines = crtc_.vertical_total() + 2;
    g.display_lines = std::min(crtc_.vertical_display_end() + 1, g.lines);
    g.display_chars = std::min(crtc_.end_horizontal_display() + 1, g.chars_per_line);

    g.vretrace_start = crtc_.vertical_retrace_start();
    // The end registers hold only the low bits of the line (or character) at which the interval
    // ends: the interval runs until the counter next matches them.
    g.vretrace_lines = (crtc_.vertical_retrace_end() - g.vretrace_start) & 0x0F;
    if (g.vretrace_lines == 0) g.vretrace_lines = 16;
    g.vblank_start = crtc_.start_vertical_blanking();
    g.vblank_lines = (crtc_.end_vertical_blanking() - g.vblank_start) & 0xFF;
    if (g.vblank_lines == 0) g.vblank_lines = 256;
    g.hblank_start = crtc_.start_horizontal_blanking();
    g.hblank_chars = (crtc_.end_horizontal_blanking() - g.hblank_start) & 0x3F;
    if (g.hblank_chars == 0) g.hblank_chars = 64;
    g.line_compare = crtc_.line_compare();

    const int row_lines = crtc_.lines_per_row();
    if (!attribute_.graphics()) {
        g.mode = ScanMode::kText;
        g.width = g.display_chars * char_width;
        g.lines_per_picture_row = crtc_.scan_repeat();
    } else if (attribute_.eight_bit_color()) {
        g.mode = ScanMode::kColour256;
        g.width = g.display_chars * 4;
        g.lines_per_picture_row = row_lines;
    } else {
        g.mode = ScanMode::kPlanar16;
        g.width = g.display_chars * 8;
        g.lines_per_picture_row = row_lines;
    }
    g.height = (g.display_lines + g.lines_per_picture_row - 1) / g.lines_per_picture_row;
    return g;
}

// Near the origin (which rebase_origin keeps within a fraction of a second of the beam) the
// products fit in 64 bits; time.h's 128-bit forms give the same values anywhere.
uint64_t Vga::position_at(Time when) const {
    if (when < origin_time_) {
        if (when <= base_time_) return base_position_;
        return base_position_ + time_to_clocks(when - base_time_, geometry_.dot_hz);
    }
    const Time elapsed = when - origin_time_;
    const uint64_t hz = geometry_.dot_hz;
    if (elapsed <= 0) return origin_position_;
    if (uint64_t(elapsed) <= UINT64_MAX / hz)
        return origin_position_ + uint64_t(elapsed) * hz / kSecond;
    return origin_position_ + time_to_clocks(elapsed, hz);
}

Time Vga::time_of_position(uint64_t position) const {
    if (position < origin_position_)
        return base_time_ + clocks_to_time(position - base_position_, geometry_.dot_hz);
    const uint64_t dots = position - origin_position_;
    const uint64_t hz = geometry_.dot_hz;
    if (dots <= (UINT64_MAX - hz) / kSecond)
        return origin_time_ + static_cast<Time>((dots * kSecond + hz - 1) / hz);
    return origin_time_ + clocks_to_time(dots, hz);
}

void Vga::rebase_origin(uint64_t position) {
    // Moves the origin on by whole runs of dots that end on a picosecond exactly (1007 dots,
    // 40 us, at 25.175 MHz; 14,161 at 28.322 MHz), so every time and position computed from it
    // stays what it was.
    const uint64_t hz = geometry_.dot_hz;
    const uint64_t common = std::gcd(hz, uint64_t(kSecond));
    const uint64_t run_dots = hz / common;
    const uint64_t runs = (position - origin_position_) / run_dots;
    origin_position_ += runs * run_dots;
    origin_time_ += static_cast<Time>(runs * (uint64_t(kSecond) / common));
}

Vga::Beam Vga::beam_at(Time when) const {
    uint64_t in_frame = position_at(std::max(when, base_time_)) % geometry_.frame_dots();
    return Beam{static_cast<int>(in_frame / geometry_.dots_per_line),
                static_cast<int>(in_frame % geometry_.dots_per_line)};
}

uint8_t Vga::status_at_position(uint64_t position) const {
    const Geometry& g = geometry_;
    const uint64_t in_frame = position % g.frame_dots();
    const int dot = static_cast<int>(in_frame % g.dots_per_line);
    return status_bits(Beam{static_cast<int>(in_frame / g.dots_per_line), dot},
                       dot / g.dots_per_char);
}

uint64_t Vga::next_status_change(uint64_t position, uint8_t bits) const {
    // The bits change only where the beam crosses a line start or a character boundary where
    // one of the intervals starts or ends: the first such crossing whose bits differ, looked for
    // up to a frame ahead.
    const Geometry& g = geometry_;
    const uint64_t in_frame = position % g.frame_dots();
    int line = static_cast<int>(in_frame / g.dots_per_line);
    int dot = static_cast<int>(in_frame % g.dots_per_line);
    const int edges[] = {g.display_chars * g.dots_per_char, g.hblank_start * g.dots_per_char,
                         (g.hblank_start + g.hblank_chars) * g.dots_per_char};
    uint64_t line_start = position - static_cast<uint64_t>(dot);
    for (int crossings = 0; crossings < 4 * g.lines; ++crossings) {
        int next = g.dots_per_line;
        for (int edge : edges)
            if (edge > dot && edge < next) next = edge;
        if (next == g.dots_per_line) {
            line_start += static_cast<uint64_t>(g.dots_per_line);
            line = line + 1 == g.lines ? 0 : line + 1;
            dot = 0;
        } else {
            dot = next;
        }
        if (status_bits(Beam{line, dot}, dot / g.dots_per_char) != bits) break;
    }
    return line_start + static_cast<uint64_t>(dot);
}

uint8_t Vga::input_status1_anew(Time when) const {
    status_from_ = std::max(when, base_time_);
    const uint64_t position = position_at(status_from_);
    status_ = status_at_position(position);
    status_until_position_ = next_status_change(position, status_);
    status_until_ = time_of_position(status_until_position_);
    return status_;
}

DirectStatus Vga::status_run(uint16_t port) const {
    // The value the read found, then those the beam brings after it, each until the next.
    DirectStatus run;
    run.port = port;
    run.starts[0] = status_from_;
    run.values[0] = status_;
    uint64_t position = status_until_position_;
    int k = 1;
    for (; k < DirectStatus::kValues; ++k) {
        run.starts[k] = time_of_position(position);
        run.values[k] = status_at_position(position);
        position = next_status_change(position, run.values[k]);
    }
    run.starts[k] = time_of_position(position);
    run.count = static_cast<uint8_t>(k);
    run.from = run.starts[0];
    run.until = run.starts[k];
    return run;
}

uint8_t Vga::status_bits(Beam beam, int column) const {
    const Geometry& g = geometry_;
    auto within = [](int at, int start, int length) { return at >= start && at < start + length; };
    bool vretrace = within(beam.line, g.vretrace_start, g.vretrace_lines);
    bool vblank = within(beam.line, g.vblank_start, g.vblank_lines);
    bool hblank = within(column, g.hblank_start, g.hblank_chars);
    // The display is disabled outside the displayed area and during either blanking interval.
    bool disabled = beam.line >= g.display_lines || column >= g.display_chars || vblank || hblank;
    return static_cast<uint8_t>((vretrace ? kVerticalRetrace : 0) |
                                (disabled ? kDisplayDisabled : 0));
}

Time Vga::next_line_start(int line, Time after) const {
    uint64_t position = position_at(std::max(after, base_time_));
    uint64_t frame_dots = geometry_.frame_dots();
    uint64_t target = position / frame_dots * frame_dots + uint64_t(line) * geometry_.dots_per_line;
    while (time_of_position(target) < after) target += frame_dots;
    return time_of_position(target);
}

void Vga::retime() {
    status_until_ = 0;  // the cached Input Status 1 was of the old geometry
    machine_.close_direct_status();
    Geometry g = compute_geometry();
    if (g == geometry_) {
        replan_pending_rows();
        return;
    }
    bool same_timing = g.dot_hz == geometry_.dot_hz && g.dots_per_line == geometry_.dots_per_line &&
                       g.lines == geometry_.lines;
    if (same_timing) {
        geometry_ = g;
        // The lines the pending event passes over were uneventful under the old geometry only:
        // the beam is visited again at the next line start.
        if (line_event_pending_) {
            uint64_t position = position_at(std::max(machine_.now(), base_time_));
            uint64_t next = (position / g.dots_per_line + 1) * g.dots_per_line;
            if (next < next_line_position_) {
                next_line_position_ = next;
                schedule_line_event();
            }
        }
        replan_pending_rows();
        return;
    }
    // The beam carries on from where it stands, counted from the edge of the dot it is in. The
    // rows it has passed are composed (the port write came to them first); the others are
    // visited anew.
    end_pending_rows();
    Time now = std::max(machine_.now(), base_time_);
    uint64_t elapsed = time_to_clocks(now - origin_time_, geometry_.dot_hz);
    Beam beam = beam_at(now);
    // A line start that falls due at this very moment but has not been handled yet stays due.
    bool line_start_due = line_event_pending_ && time_of_position(next_line_position_) <= now;
    origin_time_ += clocks_to_time(elapsed, geometry_.dot_hz);
    geometry_ = g;
    if (beam.line >= g.lines) {
        origin_position_ = g.frame_dots() - 1;  // the next line is the next frame's first
    } else {
        origin_position_ =
            uint64_t(beam.line) * g.dots_per_line + std::min(beam.dot, g.dots_per_line - 1);
    }
    base_time_ = origin_time_;
    base_position_ = origin_position_;
    next_line_position_ = (origin_position_ / g.dots_per_line + 1) * g.dots_per_line;
    if (line_start_due && origin_position_ % g.dots_per_line == 0)
        next_line_position_ = origin_position_;
    schedule_line_event();
}

void Vga::schedule_line_event() {
    line_event_pending_ = true;
    // A run of rows the beam reaches next is composed on demand: the clock wakes at its end.
    if (open_pending_rows()) next_line_position_ = pending_to_;
    machine_.arm_line_clock(time_of_position(next_line_position_));
}

bool Vga::pending_guard(uint64_t from, uint64_t to, uint32_t& first, uint32_t& end) const {
    // Rows of a frame being composed, in a graphics mode, before the display's end and the
    // retrace's start; a split screen's lower part (from address 0) is not covered.
    const Geometry& g = geometry_;
    if (!frame_open_ || !composing_ || g.mode == ScanMode::kText) return false;
    const uint64_t frame_dots = g.frame_dots(), line_dots = uint64_t(g.dots_per_line);
    const int line = static_cast<int>(from % frame_dots / line_dots);
    const int until = line + static_cast<int>((to - from) / line_dots);
    const int row_lines = std::max(1, g.lines_per_picture_row);
    if (line == 0 || line % row_lines != 0 || until <= line || until > g.display_lines ||
        (g.vretrace_start >= line && g.vretrace_start < until) || g.line_compare < until)
        return false;
    // The counters the rows read, each at counter * unit in the planes while none reaches the
    // bits that word and doubleword addressing bring round.
    const uint32_t unit = address_unit();
    uint64_t limit = kPlaneSize;
    if (unit == 2) limit = std::min<uint64_t>(0x8000, uint64_t{1} << crtc_.word_mode_wrap_bit());
    if (unit == 4) limit = 0x4000;
    const uint32_t chars = static_cast<uint32_t>(
        g.mode == ScanMode::kColour256 ? geometry_.width / 4 : geometry_.width / 8);
    const uint64_t last_end = uint64_t{line_start(until - 1).counter} + chars;
    if (chars == 0 || last_end > limit) return false;
    first = line_start(line).counter * unit;
    end = static_cast<uint32_t>((last_end - 1) * unit + 1);
    return true;
}

void Vga::end_pending_rows() {
    if (!pending_rows_) return;
    pending_rows_ = false;
    machine_.clear_quiet_rows();
}

bool Vga::open_pending_rows() {
    end_pending_rows();
    if (!rows_on_demand_) return false;
    const Geometry& g = geometry_;
    const uint64_t position = next_line_position_;
    const int line = static_cast<int>(position % g.frame_dots() / g.dots_per_line);
    // Up to the display's end or the retrace's start, whichever comes first, and a few rows at
    // most: a column near the beam passes the rows it misses.
    int until =
        std::min(g.display_lines, line + kPendingRows * std::max(1, g.lines_per_picture_row));
    if (g.vretrace_start > line && g.vretrace_start < until) until = g.vretrace_start;
    if (until <= line) return false;
    const uint64_t to = position + uint64_t(until - line) * uint64_t(g.dots_per_line);
    uint32_t first = 0, end = 0;
    if (!pending_guard(position, to, first, end)) return false;
    pending_rows_ = true;
    pending_from_ = position;
    pending_to_ = to;
    pending_due_ = time_of_position(position);
    machine_.set_quiet_rows(pending_due_, first, end);
    return true;
}

void Vga::compose_due_rows(Time until) {
    const Geometry& g = geometry_;
    const uint64_t row_dots =
        uint64_t(std::max(1, g.lines_per_picture_row)) * uint64_t(g.dots_per_line);
    Time due = pending_due_;
    do {
        compose_line(static_cast<int>(pending_from_ % g.frame_dots() / g.dots_per_line));
        pending_from_ += row_dots;
    } while (pending_from_ < pending_to_ && (due = time_of_position(pending_from_)) <= until);
    if (pending_from_ >= pending_to_) {
        end_pending_rows();  // the rest comes with the clock's tick at the run's end
        return;
    }
    uint32_t first = 0, end = 0;
    pending_guard(pending_from_, pending_to_, first, end);
    pending_due_ = due;
    machine_.set_quiet_rows(due, first, end);
}

void Vga::replan_pending_rows() {
    if (!pending_rows_) return;
    uint32_t first = 0, end = 0;
    if (pending_guard(pending_from_, pending_to_, first, end)) {
        machine_.set_quiet_rows(pending_due_, first, end);
        return;
    }
    // They can no longer wait: one visit a row again, from the first.
    next_line_position_ = pending_from_;
    schedule_line_event();
}

void Vga::on_line_start() {
    compose_pending_rows(Scheduler::kNever);
    line_event_pending_ = false;
    const Geometry g = geometry_;  // a frame sink may reprogram the chip
    uint64_t position = next_line_position_;
    if (position - origin_position_ > kRebaseDots) rebase_origin(position);
    int line = static_cast<int>(position % g.frame_dots() / g.dots_per_line);
    next_line_position_ = position + g.dots_per_line;
    if (line == 0) begin_frame(time_of_position(position));
    if (frame_open_ && composing_ && line < g.display_lines) compose_line(line);
    if (frame_open_ && line == g.display_lines) {
        uint64_t frame_dots = g.frame_dots();
        finish_frame(time_of_position((position / frame_dots + 1) * frame_dots));
    }
    // A frame whose retrace never comes (a start beyond the total) takes it up at its first line.
    if (line == g.vretrace_start || (line == 0 && g.vretrace_start >= g.lines)) {
        shown_start_ = crtc_.start_address();
        if (ActivityObserver* observer = machine_.activity_observer())
            observer->start_address_taken(time_of_position(position), shown_start_);
    }
    // Unless a change of timing on the way has already scheduled the next line.
    if (line_event_pending_) return;
    next_line_position_ = position + uint64_t(lines_to_next_visit(line)) * g.dots_per_line;
    schedule_line_event();
}

int Vga::lines_to_next_visit(int line) const {
    // Only these line starts do anything: the first line (a frame begins), the display end (it
    // is finished), the retrace start (the start address is taken up) and, in a frame being
    // composed, the first scan line of each picture row.
    const Geometry& g = geometry_;
    int next = g.lines;  // the next frame's first line
    auto consider = [&](int at) {
        if (at > line && at < next) next = at;
    };
    consider(g.display_lines);
    consider(g.vretrace_start);
    if (frame_open_ && composing_) {
        const int row_lines = std::max(1, g.lines_per_picture_row);
        consider((line / row_lines + 1) * row_lines);
    }
    return std::max(1, next - line);
}

bool Vga::frame_wanted(Time start) const {
    if (wanted_ == kEveryFrame) return true;
    if (wanted_ == Scheduler::kNever) return false;
    // The frame taken for a time is the last one completed by it: with steady timing the one
    // begun within two periods before it. One period more covers a timing that lengthens the
    // frames before the time comes (a switch from the 70 Hz to the 60 Hz modes lengthens two
    // frames by a third of one). Not covered: timing reprogrammed to frames longer by
    // a whole period or more within the two frames before a wanted time; such a frame is taken
    // from an earlier composed one.
    return start + 3 * geometry_.frame_period_ps() > wanted_;
}

}  // namespace vpc
