// --timeline end to end: rotox and roto13 run headless, their pictures read back with libpng, and
// the strip's pixels read at the scan lines where the modes' CRTC values and the programs' rules
// put its bands: the retrace at its line, the start address taken up on it, the timer's request
// 1/128 of a frame ahead of it, the drawing ended before it at the default preset and spread
// over four refreshes on the 386SX. And a timeline changes nothing the program sees.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "host/timeline_picture.h"
#include "png_file.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using host::Colour;
using host::StripLayout;
using vpc::Activity;
using vpc::Mark;

// The modes' timing, worked from the CRTC values the programs and the BIOS program (the vertical
// total + 2, the display end + 1, the retrace start with its overflow bits, the retrace end's
// low four bits).
struct ModeLines {
    int frame_width, frame_height;
    int lines, displayed, retrace_start, retrace_lines;
};
// rotox's 320 x 240: 06h 0Dh with overflow 3Eh (bits 8, 9: 20Dh), 12h DFh (1DFh), 10h EAh
// (1EAh = 490), 11h ACh (to line ...Ch: two lines).
constexpr ModeLines kRotoxMode{320, 240, 527, 480, 490, 2};
// Mode 13h: 06h BFh with overflow 1Fh (1BFh), 12h 8Fh (18Fh), 10h 9Ch (19Ch = 412), 11h 8Eh.
constexpr ModeLines kMode13h{320, 200, 449, 400, 412, 2};

// A timeline picture as read back, with the strip located by the layout of its column count.
struct Picture {
    png_file::Rgb png;
    host::TimelineLayout layout;
    int columns = 0;

    Colour at(int x, int y) const {
        const uint8_t* p = png.at(x, y);
        return {p[0], p[1], p[2]};
    }
    int y_of(int line) const { return layout.strip_y + layout.strip.line_y(line); }
    Colour band(int column, int line) const {
        return at(layout.strip_x + layout.strip.band_x(column), y_of(line));
    }
    // The activity colours of scan line `line`, left to right.
    std::vector<Colour> line(int column, int line) const {
        std::vector<Colour> out;
        for (int bin = 0; bin < StripLayout::kActivityWidth; ++bin)
            out.push_back(at(layout.strip_x + layout.strip.activity_x(column) + bin, y_of(line)));
        return out;
    }
    bool line_shows(int column, int scan_line, const std::function<bool(Colour)>& is) const {
        for (Colour c : line(column, scan_line))
            if (is(c)) return true;
        return false;
    }
    // The lines of the marker's own row: its column's full width (it narrows above and below).
    std::vector<int> mark_lines(int column, Mark mark, int lines) const {
        std::vector<int> out;
        const int x =
            layout.strip_x + layout.strip.mark_x(column, mark) + StripLayout::kMarkWidth - 1;
        for (int l = 0; l < lines; ++l)
            if (at(x, y_of(l)) == host::mark_colour(mark)) out.push_back(l);
        return out;
    }
};

Picture read_picture(const fs::path& file, const ModeLines& mode) {
    Picture picture;
    picture.png = png_file::read_png(file);
    for (int n = 1; n <= static_cast<int>(vpc::Timeline::kMaxDrawingRefreshes); ++n) {
        StripLayout strip;
        strip.columns = n;
        strip.lines = mode.lines;
        host::TimelineLayout layout =
            host::timeline_layout(mode.frame_width, mode.frame_height, strip);
        if (layout.width == picture.png.width && layout.height == picture.png.height) {
            picture.layout = layout;
            picture.columns = n;
        }
    }
    return picture;
}

bool is_store(Colour c) {
    for (Activity a :
         {Activity::kStorePage0Left, Activity::kStorePage0Right, Activity::kStorePage1Left,
          Activity::kStorePage1Right, Activity::kStoreElsewhere})
        if (c == host::activity_colour(a)) return true;
    return false;
}

struct ProgramRun {
    std::string program, cpu;
    const ModeLines* mode;
};

// Each run once for the whole suite: the picture of the frame completed by 2 s.
class Timeline : public ::testing::Test {
  protected:
    static const Picture& picture(const ProgramRun& run) {
        static std::map<std::string, Picture> pictures;
        const std::string key = run.program + " " + run.cpu;
        auto found = pictures.find(key);
        if (found != pictures.end()) return found->second;
        static test_files::TempDir dir("timeline");
        const fs::path file = dir.path() / (run.program + "-" + run.cpu + ".png");
        const std::string key_name = run.program == "rotox" ? "esc@3s" : "space@3s";
        const test_files::Completed done =
            test_files::run_to_end({BUILD_DIR "/" + run.program, "--headless", "--cpu", run.cpu,
                                    "--key", key_name, "--timeline", file.string() + "@2s"},
                                   {}, std::chrono::minutes(2), dir.path());
        EXPECT_EQ(done.status, 0) << done.err;
        return pictures[key] = read_picture(file, *run.mode);
    }
};

const ProgramRun kRotox{"rotox", "486dx2-66", &kRotoxMode};
const ProgramRun kRotoxSlow{"rotox", "386sx-16", &kRotoxMode};
const ProgramRun kRoto13{"roto13", "486dx2-66", &kMode13h};

TEST_F(Timeline, BandsMarkTheDisplayedLinesTheBlankingAndTheRetraceOfEachMode) {
    struct Case {
        const ProgramRun* run;
        int columns;
    };
    for (const Case& c : {Case{&kRotox, 1}, Case{&kRotoxSlow, 4}, Case{&kRoto13, 1}}) {
        SCOPED_TRACE(c.run->program + " " + c.run->cpu);
        const Picture& p = picture(*c.run);
        const ModeLines& m = *c.run->mode;
        ASSERT_EQ(p.columns, c.columns) << p.png.width << " x " << p.png.height;
        for (int column = 0; column < p.columns; ++column) {
            for (int line = 0; line < m.lines; ++line) {
                host::LineKind kind =
                    line < m.displayed ? host::LineKind::kDisplayed
                    : line >= m.retrace_start && line < m.retrace_start + m.retrace_lines
                        ? host::LineKind::kRetrace
                        : host::LineKind::kBlanking;
                ASSERT_EQ(p.band(column, line), host::line_kind_colour(kind)) << "line " << line;
            }
        }
    }
}

TEST_F(Timeline, RotoxAtTheDefaultPresetEndsItsDrawingBeforeTheNextRetrace) {
    const Picture& p = picture(kRotox);
    ASSERT_EQ(p.columns, 1);
    const ModeLines& m = kRotoxMode;
    // The drawing begun after the last retrace runs on from line 0 and ends well before this
    // refresh's retrace; nothing is stored from then until the retrace, and the next picture's
    // drawing starts after it.
    EXPECT_TRUE(p.line_shows(0, 0, is_store));
    int last_store = -1;
    for (int line = 0; line < m.retrace_start; ++line)
        if (p.line_shows(0, line, is_store)) last_store = line;
    ASSERT_GE(last_store, 0);
    EXPECT_LT(last_store, m.retrace_start - 100) << "the drawing takes most of the refresh";
    EXPECT_TRUE(p.line_shows(0, m.retrace_start + m.retrace_lines + 2, is_store));
    // The page flip follows the drawing; in between, the program waits for its tick.
    const std::vector<int> flips = p.mark_lines(0, Mark::kFlipWritten, m.lines);
    ASSERT_EQ(flips.size(), 1u);
    EXPECT_GE(flips[0], last_store);
    EXPECT_LE(flips[0], last_store + 2);
    for (Colour c : p.line(0, (last_store + m.retrace_start) / 2))
        EXPECT_EQ(c, host::activity_colour(Activity::kIdle));
}

TEST_F(Timeline, StartAddressIsTakenUpOnTheFirstRetraceLine) {
    for (const ProgramRun* run : {&kRotox, &kRotoxSlow}) {
        SCOPED_TRACE(run->cpu);
        const Picture& p = picture(*run);
        const ModeLines& m = *run->mode;
        ASSERT_GE(p.columns, 1);
        // The new page at the last refresh's retrace; at those before it (on the 386SX) the
        // same one again.
        const int last = p.columns - 1;
        EXPECT_EQ(p.mark_lines(last, Mark::kStartTaken, m.lines), std::vector<int>{490});
        EXPECT_TRUE(p.mark_lines(last, Mark::kStartKept, m.lines).empty());
        for (int column = 0; column < last; ++column) {
            EXPECT_EQ(p.mark_lines(column, Mark::kStartKept, m.lines), std::vector<int>{490});
            EXPECT_TRUE(p.mark_lines(column, Mark::kStartTaken, m.lines).empty());
        }
    }
}

TEST_F(Timeline, TimerInterruptArrivesA128thOfAFrameAheadOfTheRetrace) {
    // 1/128 of the 527-line frame is 4.1 lines: the request on line 485 (at 485.9 lines), the
    // handler entered at once and waiting in it, with interrupts disabled, for the retrace.
    const double expected = kRotoxMode.retrace_start - kRotoxMode.lines / 128.0;
    for (const ProgramRun* run : {&kRotox, &kRotoxSlow}) {
        SCOPED_TRACE(run->cpu);
        const Picture& p = picture(*run);
        for (int column = 0; column < p.columns; ++column) {
            SCOPED_TRACE(column);
            const std::vector<int> requested =
                p.mark_lines(column, Mark::kTimerRequested, kRotoxMode.lines);
            const std::vector<int> entered =
                p.mark_lines(column, Mark::kTimerEntered, kRotoxMode.lines);
            ASSERT_EQ(requested.size(), 1u);
            ASSERT_EQ(entered.size(), 1u);
            EXPECT_NEAR(requested[0], expected, 1.0);
            EXPECT_GE(entered[0], requested[0]);
            EXPECT_LE(entered[0], requested[0] + 1);
            for (int line = entered[0] + 1; line < kRotoxMode.retrace_start; ++line)
                for (Colour c : p.line(column, line))
                    ASSERT_EQ(c, host::activity_colour(Activity::kTimerHandler)) << line;
        }
    }
}

TEST_F(Timeline, On386sxTheDrawingSpansFourRefreshes) {
    const Picture& p = picture(kRotoxSlow);
    ASSERT_EQ(p.columns, 4);
    const ModeLines& m = kRotoxMode;
    // Stores in every refresh, the tick's handler cutting in at each retrace; the flip written
    // only in the last, before its retrace.
    for (int column = 0; column < 4; ++column) {
        SCOPED_TRACE(column);
        EXPECT_TRUE(p.line_shows(column, 0, is_store));
        EXPECT_TRUE(p.line_shows(column, m.displayed / 2, is_store) || column == 3);
        EXPECT_EQ(p.mark_lines(column, Mark::kFlipWritten, m.lines).size(), column == 3 ? 1u : 0u);
    }
    for (int column = 0; column < 3; ++column)
        EXPECT_TRUE(p.line_shows(column, m.retrace_start + m.retrace_lines + 2, is_store));
    const std::vector<int> flip = p.mark_lines(3, Mark::kFlipWritten, m.lines);
    ASSERT_EQ(flip.size(), 1u);
    for (int line = flip[0] + 1; line < m.retrace_start; ++line)
        EXPECT_FALSE(p.line_shows(3, line, is_store)) << line;
}

TEST_F(Timeline, Roto13StoresOnlyIntoTheShownPageWhereItsWindowIs) {
    // One page, never flipped: the strip is the frame's own refresh; the window at the top left,
    // 160 of the 320 columns, is the left half of page 0.
    const Picture& p = picture(kRoto13);
    ASSERT_EQ(p.columns, 1);
    int store_lines = 0;
    for (int line = 0; line < kMode13h.lines; ++line)
        for (Colour c : p.line(0, line)) {
            ASSERT_FALSE(is_store(c) && c != host::activity_colour(Activity::kStorePage0Left))
                << line;
            if (c == host::activity_colour(Activity::kStorePage0Left)) ++store_lines;
        }
    EXPECT_GT(store_lines, kMode13h.lines * StripLayout::kActivityWidth * 9 / 10);
    EXPECT_TRUE(p.mark_lines(0, Mark::kFlipWritten, kMode13h.lines).empty());
}

TEST(TimelineRun, ChangesNothingTheProgramSees) {
    // The same run with and without a timeline: the port trace (every access with its time and
    // the beam), the screenshot and the final screen are the same bytes.
    test_files::TempDir dir("timeline_same");
    std::string outputs[2][2];
    for (int with = 0; with < 2; ++with) {
        const fs::path trace = dir.path() / ("trace" + std::to_string(with) + ".txt");
        const fs::path shot = dir.path() / ("shot" + std::to_string(with) + ".png");
        std::vector<std::string> argv = {BUILD_DIR "/rotox",
                                         "--headless",
                                         "--cpu",
                                         "386sx-16",
                                         "--key",
                                         "esc@2.5s",
                                         "--trace",
                                         trace.string(),
                                         "--screenshot",
                                         shot.string() + "@1.9s"};
        if (with) {
            argv.push_back("--timeline");
            argv.push_back((dir.path() / "t.png").string() + "@1.5s");
        }
        const test_files::Completed done =
            test_files::run_to_end(argv, {}, std::chrono::minutes(2), dir.path());
        ASSERT_EQ(done.status, 0) << done.err;
        outputs[with][0] = test_files::read_text(trace) + done.out;
        outputs[with][1] = test_files::read_text(shot);
    }
    EXPECT_FALSE(outputs[0][0].empty());
    EXPECT_TRUE(outputs[0][0] == outputs[1][0]) << "the trace or the screen differs";
    EXPECT_TRUE(outputs[0][1] == outputs[1][1]) << "the screenshot differs";
    EXPECT_TRUE(fs::exists(dir.path() / "t.png"));
}

}  // namespace
