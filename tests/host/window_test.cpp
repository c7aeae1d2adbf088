// The window's pure parts: where the picture goes, the keys it sends, the wall-clock pacing; and
// the built programs' headless run when there is no display to open a window on.
#include "host/window/window.h"

#include <SDL.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/keys.h"
#include "host/window/key_table.h"
#include "host/window/pacer.h"
#include "host/window/picture.h"
#include "test_files.h"

namespace {

using host::PictureRect;

TEST(PictureRect, WholeMultiplesOfTheTubeCentredBetweenBars) {
    struct Case {
        int width, height;
        PictureRect expected;
    };
    const Case cases[] = {
        {960, 720, {0, 0, 960, 720}},        // exactly three times
        {1000, 720, {20, 0, 960, 720}},      // bars left and right
        {1920, 1080, {320, 60, 1280, 960}},  // a wide desktop: four times, bars all round
        {320, 240, {0, 0, 320, 240}},       {639, 479, {159, 119, 320, 240}},  // not yet twice
        {1600, 1200, {0, 0, 1600, 1200}},  // five times: 320 x 200 rows become exact 6-line bands
        {200, 300, {0, 75, 200, 150}},     // smaller than the tube: the largest 4:3 area
        {300, 100, {83, 0, 133, 100}},      {0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::picture_rect(c.width, c.height), c.expected)
            << c.width << " x " << c.height;
    }
}

// A frame of the given size whose pixels are all different colours, in two palettes (the lower
// half of the rows scanned with the second), as after a change of the DAC in mid-frame.
vpc::Frame patterned_frame(int width, int height) {
    vpc::Frame frame;
    frame.width = width;
    frame.height = height;
    frame.index.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < frame.index.size(); ++i)
        frame.index[i] = static_cast<uint8_t>(i * 7 + i / 3);
    frame.palettes.resize(2);
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < 256; ++i)
            frame.palettes[p][i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                    static_cast<uint8_t>(i * 5 + p * 100)};
    frame.line_palette.resize(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) frame.line_palette[y] = y < height / 2 ? 0 : 1;
    return frame;
}

// Nearest-pixel scaling, against the rule applied pixel by pixel: each mode's shapes into whole
// multiples (the fast path) and odd sizes, the whole picture and part of it (a part that cuts
// source pixels), nothing written outside the part.
TEST(ScalePicture, NearestPixelInsideTheRegionOnly) {
    struct Case {
        int source_width, source_height, target_width, target_height;
        PictureRect region;
    };
    const Case cases[] = {
        {320, 240, 640, 480, {0, 0, 640, 480}},     {320, 200, 960, 720, {0, 0, 960, 720}},
        {320, 240, 320, 240, {3, 4, 100, 50}},      {320, 240, 2240, 1680, {5, 9, 1000, 30}},
        {720, 400, 960, 720, {0, 0, 960, 720}},     {720, 400, 320, 240, {0, 0, 320, 240}},
        {320, 240, 1000, 750, {101, 37, 500, 333}}, {320, 200, 640, 480, {-5, 470, 700, 20}},
        {320, 240, 1280, 960, {7, 3, 401, 2}},
    };
    constexpr uint32_t kUntouched = 0xDEADBEEF;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source_width) + "x" + std::to_string(c.source_height) +
                     " to " + std::to_string(c.target_width) + "x" +
                     std::to_string(c.target_height));
        const vpc::Frame frame = patterned_frame(c.source_width, c.source_height);
        const int pitch = c.target_width + 3;
        std::vector<uint32_t> target(static_cast<size_t>(pitch) * c.target_height, kUntouched);
        host::scale_picture(frame, target.data(), pitch, c.target_width, c.target_height, c.region);
        for (int y = 0; y < c.target_height; ++y) {
            for (int x = 0; x < pitch; ++x) {
                const uint32_t got = target[static_cast<size_t>(y) * pitch + x];
                const bool inside = x < c.target_width && x >= c.region.x &&
                                    x < c.region.x + c.region.width && y >= c.region.y &&
                                    y < c.region.y + c.region.height;
                if (!inside) {
                    ASSERT_EQ(got, kUntouched) << x << ", " << y;
                    continue;
                }
                const int sx = x * c.source_width / c.target_width;
                const int sy = y * c.source_height / c.target_height;
                const uint8_t* p = frame.rgb(sx, sy);
                ASSERT_EQ(got, (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2])
                    << x << ", " << y;
            }
        }
    }
}

// The boxes drawn again: every changed pixel inside one, none overlapping another's columns, and
// for two windows side by side (as rotox draws them) exactly the two windows.
TEST(ChangedBoxes, CoverEveryChangeAndKeepSeparateWindowsApart) {
    struct Change {
        int x0, y0, x1, y1;  // the pixels given a new index
    };
    struct Case {
        const char* what;
        std::vector<Change> changes;
        bool new_palette_row_10 = false;
        std::vector<PictureRect> expected;
    };
    const Case cases[] = {
        {"nothing", {}, false, {}},
        {"one window", {{20, 10, 180, 130}}, false, {{20, 10, 160, 120}}},
        {"two windows",
         {{40, 65, 150, 175}, {170, 65, 280, 175}},
         false,
         {{40, 65, 110, 110}, {170, 65, 110, 110}}},
        {"a gap of 15 columns joins",
         {{0, 0, 10, 5}, {25, 100, 30, 101}},
         false,
         {{0, 0, 30, 101}}},
        {"a gap of 16 parts",
         {{0, 0, 10, 5}, {26, 100, 30, 101}},
         false,
         {{0, 0, 10, 5}, {26, 100, 4, 1}}},
        {"the last pixel", {{319, 239, 320, 240}}, false, {{319, 239, 1, 1}}},
        {"a row's palette", {{100, 50, 110, 60}}, true, {{0, 10, 320, 50}}},
    };
    const vpc::Frame before = patterned_frame(320, 240);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vpc::Frame now = before;
        for (const Change& change : c.changes)
            for (int y = change.y0; y < change.y1; ++y)
                for (int x = change.x0; x < change.x1; ++x) ++now.index[y * 320 + x];
        if (c.new_palette_row_10) {
            now.palettes.push_back(now.palettes[0]);
            now.palettes.back()[3][1] ^= 1;
            now.line_palette[10] = 2;
        }
        EXPECT_EQ(host::changed_boxes(now, before), c.expected);
        EXPECT_EQ(host::changed_boxes(now, now), std::vector<PictureRect>{});
    }
    // A frame of another size is new everywhere.
    EXPECT_EQ(host::changed_boxes(patterned_frame(320, 200), before),
              (std::vector<PictureRect>{{0, 0, 320, 200}}));
}

// The window pixels to draw again for a changed box of the frame: exactly those whose nearest
// source pixel lies in the box.
TEST(ScaledRegion, ExactlyThePixelsShowingTheBox) {
    struct Case {
        int source_width, source_height, target_width, target_height, x0, y0, x1, y1;
    };
    const Case cases[] = {
        {320, 240, 960, 720, 23, 40, 273, 190}, {320, 200, 960, 720, 0, 0, 160, 120},
        {720, 400, 960, 720, 5, 7, 6, 8},       {320, 240, 1000, 750, 319, 239, 320, 240},
        {720, 400, 320, 240, 1, 1, 3, 2},  // shrinking: source column 1 and 2 show nowhere
    };
    for (const Case& c : cases) {
        const PictureRect region =
            host::scaled_region(c.source_width, c.source_height, c.target_width, c.target_height,
                                c.x0, c.y0, c.x1, c.y1);
        for (int x = 0; x < c.target_width; ++x) {
            const int sx = x * c.source_width / c.target_width;
            EXPECT_EQ(x >= region.x && x < region.x + region.width, sx >= c.x0 && sx < c.x1)
                << "x " << x;
        }
        for (int y = 0; y < c.target_height; ++y) {
            const int sy = y * c.source_height / c.target_height;
            EXPECT_EQ(y >= region.y && y < region.y + region.height, sy >= c.y0 && sy < c.y1)
                << "y " << y;
        }
    }
}

// The keys both the command line and the window know: the window's table must agree with the
// command line's, name for name (SDL gives the scancode for each name).
TEST(WindowKeys, AgreeWithTheCommandLineKeyNames) {
    std::vector<std::pair<std::string, std::string>> names = {
        {"esc", "Escape"},          {"enter", "Return"},
        {"space", "Space"},         {"tab", "Tab"},
        {"backspace", "Backspace"}, {"left", "Left"},
        {"right", "Right"},         {"up", "Up"},
        {"down", "Down"},           {"lshift", "Left Shift"},
        {"lctrl", "Left Ctrl"},     {"lalt", "Left Alt"},
    };
    for (char c = 'a'; c <= 'z'; ++c)
        names.push_back({std::string(1, c), std::string(1, static_cast<char>(c - 32))});
    for (char c = '0'; c <= '9'; ++c) names.push_back({std::string(1, c), std::string(1, c)});
    for (int f = 1; f <= 12; ++f)
        names.push_back({"f" + std::to_string(f), "F" + std::to_string(f)});
    for (const auto& [name, sdl_name] : names) {
        const SDL_Scancode scancode = SDL_GetScancodeFromName(sdl_name.c_str());
        ASSERT_NE(scancode, SDL_SCANCODE_UNKNOWN) << sdl_name;
        const std::optional<host::KeyCode> expected = host::find_key(name);
        ASSERT_TRUE(expected) << name;
        EXPECT_EQ(host::key_bytes(scancode, true, false), host::make_bytes(*expected)) << name;
        EXPECT_EQ(host::key_bytes(scancode, false, false), host::break_bytes(*expected)) << name;
    }
}

// Keys beyond the command line's names, from the IBM scan code set 1 tables.
TEST(WindowKeys, SetOneCodesOfTheOtherKeys) {
    using Bytes = std::vector<uint8_t>;
    struct Case {
        SDL_Scancode scancode;
        bool ctrl;
        Bytes down, up;
    };
    const Case cases[] = {
        {SDL_SCANCODE_SEMICOLON, false, {0x27}, {0xA7}},
        {SDL_SCANCODE_GRAVE, false, {0x29}, {0xA9}},
        {SDL_SCANCODE_RSHIFT, false, {0x36}, {0xB6}},
        {SDL_SCANCODE_KP_5, false, {0x4C}, {0xCC}},
        {SDL_SCANCODE_KP_MULTIPLY, false, {0x37}, {0xB7}},
        {SDL_SCANCODE_NONUSBACKSLASH, false, {0x56}, {0xD6}},
        {SDL_SCANCODE_F11, false, {0x57}, {0xD7}},
        {SDL_SCANCODE_KP_ENTER, false, {0xE0, 0x1C}, {0xE0, 0x9C}},
        {SDL_SCANCODE_RCTRL, false, {0xE0, 0x1D}, {0xE0, 0x9D}},
        {SDL_SCANCODE_RALT, false, {0xE0, 0x38}, {0xE0, 0xB8}},
        {SDL_SCANCODE_KP_DIVIDE, false, {0xE0, 0x35}, {0xE0, 0xB5}},
        {SDL_SCANCODE_DELETE, false, {0xE0, 0x53}, {0xE0, 0xD3}},
        {SDL_SCANCODE_PAGEUP, false, {0xE0, 0x49}, {0xE0, 0xC9}},
        {SDL_SCANCODE_LGUI, false, {0xE0, 0x5B}, {0xE0, 0xDB}},
        {SDL_SCANCODE_PRINTSCREEN, false, {0xE0, 0x2A, 0xE0, 0x37}, {0xE0, 0xB7, 0xE0, 0xAA}},
        {SDL_SCANCODE_PAUSE, false, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}},
        {SDL_SCANCODE_PAUSE, true, {0xE0, 0x46, 0xE0, 0xC6}, {}},
        {SDL_SCANCODE_VOLUMEUP, false, {}, {}},  // no such key on a PC keyboard
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::key_bytes(c.scancode, true, c.ctrl), c.down)
            << SDL_GetScancodeName(c.scancode);
        EXPECT_EQ(host::key_bytes(c.scancode, false, c.ctrl), c.up)
            << SDL_GetScancodeName(c.scancode);
    }
}

class PacerTest : public ::testing::Test {
  protected:
    using Clock = host::Pacer::Clock;
    host::Pacer pacer{std::chrono::milliseconds(100)};
    Clock::time_point start = Clock::time_point(std::chrono::seconds(1000));
};

TEST_F(PacerTest, FirstFrameAnchorsAndLaterFramesFollowVirtualTime) {
    EXPECT_EQ(pacer.due(5 * vpc::kSecond, start), start);
    // The host is early: the next frame is due 14,268,000 ps later.
    EXPECT_EQ(pacer.due(5 * vpc::kSecond + 14'268'000'000, start + std::chrono::milliseconds(1)),
              start + std::chrono::nanoseconds(14'268'000));
}

TEST_F(PacerTest, NoDriftOverManyFrames) {
    // Text-mode frames (70.09 Hz) of a period that is no whole number of nanoseconds, the host
    // always on time: after 100,000 frames the due time is still the exact product, not a sum of
    // rounded periods.
    const vpc::Time period = 14'268'238'001;
    pacer.due(0, start);
    Clock::time_point due = start;
    for (int frame = 1; frame <= 100'000; ++frame) due = pacer.due(frame * period, due);
    EXPECT_EQ(due, start + std::chrono::nanoseconds(100'000 * period / 1000));
}

TEST_F(PacerTest, SmallLagIsMadeUpLargeLagReanchors) {
    pacer.due(0, start);
    // 50 ms late: the frame is due in the past, so the host runs on without sleeping.
    const Clock::time_point late = start + std::chrono::milliseconds(66);
    EXPECT_EQ(pacer.due(16 * vpc::kMillisecond, late), start + std::chrono::milliseconds(16));
    // Half a second late (a stalled host): start again from now rather than race.
    const Clock::time_point stalled = start + std::chrono::milliseconds(532);
    EXPECT_EQ(pacer.due(32 * vpc::kMillisecond, stalled), stalled);
    EXPECT_EQ(pacer.due(48 * vpc::kMillisecond, stalled), stalled + std::chrono::milliseconds(16));
}

TEST_F(PacerTest, FrameFarAheadReanchorsSoNoWaitIsLong) {
    pacer.due(0, start);
    // A frame's period ahead: waited for.
    EXPECT_EQ(pacer.due(16 * vpc::kMillisecond, start + std::chrono::milliseconds(1)),
              start + std::chrono::milliseconds(16));
    // A second of virtual time without frames: not a second's sleep, but from now on.
    const Clock::time_point now = start + std::chrono::milliseconds(2);
    EXPECT_EQ(pacer.due(1016 * vpc::kMillisecond, now), now);
    EXPECT_EQ(pacer.due(1032 * vpc::kMillisecond, now), now + std::chrono::milliseconds(16));
}

// The first size: what was asked for (3 when nothing was), lowered to the largest whole multiple
// of 320 x 240 that the usable desktop holds.
TEST(FittingScale, LargestThatFitsTheDesktop) {
    struct Case {
        int asked, usable_width, usable_height, expected;
    };
    const Case cases[] = {
        {8, 1280, 1024, 4},  // 1280 x 960
        {0, 1920, 1050, 3},  // the default, under a panel
        {0, 1024, 700, 2},   // 960 x 720 does not fit below a panel
        {2, 1024, 768, 2},   // fits: as asked
        {5, 1920, 1080, 4}, {3, 320, 240, 1}, {3, 200, 100, 1},  // never below 1
        {6, 0, 0, 6},                                            // desktop unknown: as asked
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::fitting_scale(c.asked, c.usable_width, c.usable_height), c.expected)
            << c.asked << " on " << c.usable_width << " x " << c.usable_height;
    }
}

// ---- no display ----

using test_files::read_text;

// Without a display the programs say so once, then run 10 emulated seconds headless, end
// through their own key and record a numbered GIF that overwrites nothing: in the current
// directory, or in the temporary directory when the current one takes no file.
TEST(NoDisplay, ProgramsRunHeadlessAndRecordANewGif) {
    namespace fs = std::filesystem;
    struct Case {
        const char* program;
        const char* environment;  // how the display is missing
        bool current_gone;        // the current directory is removed before the run
        const char* gif;          // where the recording must go, relative to the test's directory
        int gif_width, gif_height;
    };
    const Case cases[] = {
        {"rotox", "env -u DISPLAY -u WAYLAND_DISPLAY", false, "run/rotox-002.gif", 320, 240},
        // No server there. (SDL's display libraries keep memory that the sanitizer build's
        // leak check cannot attribute once SDL has unloaded them.)
        {"roto13", "env -u WAYLAND_DISPLAY DISPLAY=:4711 LSAN_OPTIONS=detect_leaks=0", true,
         "tmp/roto13-001.gif", 320, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const test_files::TempDir scratch(std::string("no_display_") + c.program);
        const fs::path dir = scratch.path(), run = dir / "run";
        fs::create_directories(run);
        fs::create_directories(dir / "tmp");
        // A recording of an earlier run, which must stay as it is.
        const fs::path earlier = run / (std::string(c.program) + "-001.gif");
        test_files::write_bytes(earlier, {'o', 'l', 'd'});
        const std::string command = "cd '" + run.string() + "' && " +
                                    (c.current_gone ? "rm -r '" + run.string() + "' && " : "") +
                                    "TMPDIR='" + (dir / "tmp").string() + "' timeout -k 10 300 " +
                                    c.environment + " '" + BUILD_DIR + "/" + c.program + "' > '" +
                                    (dir / "stdout.txt").string() + "' 2> '" +
                                    (dir / "stderr.txt").string() + "'";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        const std::string errors = read_text(dir / "stderr.txt");
        EXPECT_EQ(WEXITSTATUS(raw), 0) << errors;
        if (!c.current_gone) {
            EXPECT_EQ(read_text(earlier), "old");
        }

        // One line about the display, the headless run instead and where the GIF went.
        const std::string gif_file = (dir / c.gif).string();
        int lines = 0;
        size_t start = 0;
        for (size_t end; (end = errors.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = errors.substr(start, end - start);
            if (line.find("display") == std::string::npos) continue;
            ++lines;
            EXPECT_NE(line.find("headless"), std::string::npos) << line;
            EXPECT_NE(line.find("recording " + gif_file + ","), std::string::npos) << line;
            EXPECT_NE(line.find("at 10 s of emulated time"), std::string::npos) << line;
        }
        EXPECT_EQ(lines, 1) << errors;

        // The GIF covers the 10 s and the program's own ending after its key, not much more.
        int error = 0;
        GifFileType* gif = DGifOpenFileName(gif_file.c_str(), &error);
        ASSERT_NE(gif, nullptr) << gif_file << ": " << GifErrorString(error);
        if (DGifSlurp(gif) != GIF_OK) {
            ADD_FAILURE() << gif_file << ": " << GifErrorString(gif->Error);
            DGifCloseFile(gif, &error);
            continue;
        }
        EXPECT_EQ(gif->SWidth, c.gif_width);
        EXPECT_EQ(gif->SHeight, c.gif_height);
        int total_cs = 0;
        for (int i = 0; i < gif->ImageCount; ++i) {
            GraphicsControlBlock gcb{};
            if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) total_cs += gcb.DelayTime;
        }
        DGifCloseFile(gif, &error);
        EXPECT_GE(total_cs, 1000);
        EXPECT_LE(total_cs, 1300);
    }
}

}  // namespace
