// Whole runs of the roto13 executable as the user starts it, in a directory of their own: the
// options, the captures decoded by libpng and giflib, and the window compared with the reference
// renderer frame by frame.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/runner.h"
#include "png_file.h"
#include "roto13/roto13_reference.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
namespace ref = roto13_reference;

const fs::path kBuild = BUILD_DIR;

using test_files::read_bytes;
using test_files::read_text;

struct RunResult {
    int status = -1;
    std::string out, err;
};

// A scratch directory for one test: `dos` is what the program's current directory becomes,
// `captures` receives the output files, and the host's standard streams go beside them.
class RunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dos);
        fs::create_directories(captures);
    }

    // Runs `program` with `args` in `cwd` (the DOS directory by default); `meanwhile` is
    // called with its process id while it runs. A run that outlasts two minutes is killed and
    // fails the test.
    RunResult run(std::vector<std::string> args, fs::path cwd = {},
                  const std::string& program = "roto13",
                  const std::function<void(pid_t)>& meanwhile = {}) {
        if (cwd.empty()) cwd = dos;
        fs::path out = root / "stdout", err = root / "stderr";
        std::string exe = (kBuild / program).string();
        std::vector<char*> argv{exe.data()};
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(cwd.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout) ||
                !std::freopen(err.c_str(), "w", stderr))
                _exit(126);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        if (pid > 0 && meanwhile) meanwhile(pid);
        int wait_status = 0;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (pid > 0 && waitpid(pid, &wait_status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > limit) {
                kill(pid, SIGKILL);
                waitpid(pid, &wait_status, 0);
                ADD_FAILURE() << exe << " still ran after two minutes";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        RunResult result;
        result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
        result.out = read_text(out);
        result.err = read_text(err);
        return result;
    }

    test_files::TempDir scratch{"roto13-run"};
    fs::path root = scratch.path(), dos = root / "dos", captures = root / "captures";
};

// ---- the image the runs show

struct DemoPicture {
    std::vector<uint8_t> file = read_bytes(kBuild / "demo" / "trel.raw");
    ref::Loaded loaded = ref::load(file);
    // Entry e as the screen shows it: the DAC keeps 6 bits, the capture widens them again.
    std::array<uint8_t, 3> shown(int entry) const {
        std::array<uint8_t, 3> rgb{};
        for (int k = 0; k < 3; ++k) {
            int v = loaded.palette[3 * entry + k] >> 2;
            rgb[k] = static_cast<uint8_t>((v << 2) | (v >> 4));
        }
        return rgb;
    }
};

using Picture = png_file::Rgb;
using png_file::read_png;

// A pixel of a capture, to compare with a palette entry as shown.
std::array<uint8_t, 3> pixel(const Picture& picture, int x, int y) {
    const uint8_t* p = picture.at(x, y);
    return {p[0], p[1], p[2]};
}

// ---- options

// The options' own cases are the options test's; here the executable's wiring of them: a bad one
// is named after the program's name on standard error, nothing goes to standard output, and the
// status is 2.
TEST_F(RunnerTest, ABadOptionIsNamedAndEndsWithStatusTwo) {
    RunResult r = run({"--key", "pgdn@1s"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("roto13: --key pgdn@1s: unknown key 'pgdn'", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(RunnerTest, RunThatDoesNotEndInTimeSaysSoWithStatus124) {
    RunResult r = run({"--headless", "--duration", "250ms"});
    EXPECT_EQ(r.status, 124);
    EXPECT_NE(r.err.find("had not exited after 0.25 s"), std::string::npos) << r.err;
}

TEST_F(RunnerTest, DemoPictureIsFoundFromAnyDirectoryAndNamedOnceOnStandardError) {
    RunResult r = run({"--headless", "--key", "a@0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    std::string note = "roto13: no trel.raw in the current directory; using the demo picture in " +
                       (kBuild / "demo").string() + "\n";
    EXPECT_EQ(r.err, note);
    EXPECT_EQ(fs::weakly_canonical(host::demo_directory()), fs::weakly_canonical(kBuild / "demo"));
}

TEST_F(RunnerTest, MissingImageFileUnderDirEndsWithStatusOneAndOneLine) {
    RunResult r = run({"--headless", "--dir", dos.string()}, captures);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "roto13: cannot open trel.raw: file not found\r\n");
    EXPECT_EQ(r.out, "");
}

// ---- how runs end

// The end of a GIF: giflib reads it whole, or the reason it cannot.
std::string gif_problem(const fs::path& file) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(file.c_str(), &error);
    if (!gif) return std::string("cannot open: ") + GifErrorString(error);
    std::string problem;
    if (DGifSlurp(gif) != GIF_OK)
        problem = GifErrorString(gif->Error);
    else if (gif->ImageCount < 1)
        problem = "no image";
    DGifCloseFile(gif, &error);
    return problem;
}

// "SECONDS.PICOSECONDS LINE:DOT DIRECTION PORT VALUE\n", as the trace writes each access.
bool whole_trace_line(const std::string& line) {
    auto all = [](const std::string& text, size_t length, auto is) {
        return text.size() == length && std::all_of(text.begin(), text.end(), [&](char c) {
                   return is(static_cast<unsigned char>(c)) != 0;
               });
    };
    std::istringstream fields(line);
    std::string time, beam, direction, port, value, rest;
    if (line.empty() || line.back() != '\n' ||
        !(fields >> time >> beam >> direction >> port >> value) || (fields >> rest))
        return false;
    const size_t dot = time.find('.');
    if (dot == std::string::npos || !all(time.substr(0, dot), dot, ::isdigit) ||
        !all(time.substr(dot + 1), 12, ::isdigit))
        return false;
    const size_t colon = beam.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == beam.size() ||
        !all(beam.substr(0, colon), colon, ::isdigit) ||
        !all(beam.substr(colon + 1), beam.size() - colon - 1, ::isdigit))
        return false;
    const size_t value_digits = direction == "out16" ? 4 : 2;
    return (direction == "in" || direction == "out" || direction == "out16") &&
           all(port, 4, ::isxdigit) && all(value, value_digits, ::isxdigit);
}

TEST_F(RunnerTest, EveryHeadlessRunEndsByItself) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // on standard error
    };
    const std::string late = (captures / "late.png").string();
    const Case cases[] = {
        // Nothing scripted: the program's own key at 10 s.
        {{"--headless"}, 0, "neither --key nor --duration: typing a space at 10 s"},
        // A key that does not end the program (Shift types nothing): stopped 10 s after it.
        {{"--headless", "--key", "lshift@1s"}, 124, "stopped at 11 s of emulated time"},
        // A screenshot that the run's end would never reach is refused before the run.
        {{"--headless", "--duration", "2s", "--screenshot", late + "@5s"},
         2,
         "--screenshot " + late + "@5s: later than --duration 2 s"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
    }
    EXPECT_FALSE(fs::exists(late));
}

TEST_F(RunnerTest, RotoxThatIsNotEndedStopsTenSecondsAfterItsLastKey) {
    // rotox ends on Escape only; a screenshot after the key moves the end.
    const std::string shot = (captures / "shot.png").string();
    RunResult r =
        run({"--headless", "--key", "a@1s", "--screenshot", shot + "@3s", "--stats"}, {}, "rotox");
    EXPECT_EQ(r.status, 124);
    EXPECT_NE(r.err.find("had not exited 10 s after the last scripted key or screenshot; "
                         "stopped at 13 s"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("rotox: 13.000 s emulated"), std::string::npos) << r.err;
    EXPECT_EQ(read_png(shot).width, 320);
}

TEST_F(RunnerTest, ScreenshotsAfterTheExitShowTheScreenItLeftWithoutRunningOn) {
    const std::string after = (captures / "after.png").string();
    RunResult r =
        run({"--headless", "--key", "esc@1s", "--screenshot", after + "@80000s", "--stats"}, {},
            "rotox");
    EXPECT_EQ(r.status, 0) << r.err;
    // The text screen the program left, with its counters, taken at once: the run's emulated time
    // is its exit's, a second and a half, not the screenshot's.
    Picture shot = read_png(after);
    ASSERT_EQ(shot.width, 720);
    ASSERT_EQ(shot.height, 400);
    int lit = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 720; ++x) lit += shot.at(x, y)[0] > 128;
    EXPECT_GT(lit, 20) << "the counters in the top row";
    ASSERT_NE(r.err.find(" s emulated in "), std::string::npos) << r.err;
    EXPECT_LT(std::stod(r.err.substr(r.err.rfind("rotox: ") + 7)), 3.0) << r.err;
}

TEST_F(RunnerTest, SignalStopsTheRunWithEveryOutputWhole) {
    struct Case {
        int signal;
        int status;
        const char* name;
    };
    for (const Case& c : {Case{SIGINT, 130, "SIGINT"}, Case{SIGTERM, 143, "SIGTERM"},
                          Case{SIGHUP, 129, "SIGHUP"}}) {
        SCOPED_TRACE(c.name);
        const fs::path gif = captures / "run.gif", trace = captures / "trace.txt";
        fs::remove(gif);
        fs::remove(trace);
        // The signal once the run is under way: the trace, written into its temporary beside
        // the file until the end, has grown past its start.
        auto trace_written = [&] {
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(captures, ignored))
                if (entry.path().filename().string().starts_with("trace.txt.") &&
                    entry.path().extension() == ".part")
                    return fs::file_size(entry.path(), ignored);
            return std::uintmax_t{0};
        };
        RunResult r = run(
            {"--headless", "--duration", "3600s", "--gif", gif.string(), "--trace", trace.string()},
            {}, "rotox", [&](pid_t pid) {
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (trace_written() < 1000000 && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                kill(pid, c.signal);
            });
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(std::string("stopped by ") + c.name), std::string::npos) << r.err;
        EXPECT_EQ(gif_problem(gif), "");
        const std::string text = read_text(trace);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
        EXPECT_TRUE(whole_trace_line(last)) << last;
    }
}

// ---- whole runs

TEST_F(RunnerTest, KeyTypedBeforeTheLoopDrawsNoFrameAndEndsInTextMode) {
    // The run that fails to open its file sets the same two modes and draws nothing: the key at
    // 0 must leave the video memory with as many stores as that one.
    auto stores = [](const std::string& err) {
        size_t at = err.find(" video memory writes");
        EXPECT_NE(at, std::string::npos) << err;
        size_t start = err.rfind(' ', at - 1) + 1;
        return std::stoll(err.substr(start, at - start));
    };
    fs::copy_file(kBuild / "demo" / "trel.raw", dos / "trel.raw");
    // The screen after the exit, which the monitor goes on showing: the 80 x 25 text mode.
    RunResult keyed = run({"--headless", "--stats", "--key", "a@0", "--screenshot",
                           (captures / "after.png").string() + "@0.5s"});
    EXPECT_EQ(keyed.status, 0);
    EXPECT_EQ(keyed.out, "");
    Picture after = read_png(captures / "after.png");
    EXPECT_EQ(after.width, 720);
    EXPECT_EQ(after.height, 400);
    RunResult missing = run({"--headless", "--stats", "--dir", captures.string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(stores(keyed.err), stores(missing.err));
}

// Every pixel of the window is one of the reference's frames near frame `best`, the frame that
// explains most of them; returns how many frames were needed.
void expect_window_from_reference(const Picture& shot, const DemoPicture& demo, int max_frame) {
    std::vector<std::vector<uint8_t>> frames;
    for (int k = 0; k <= max_frame; ++k) frames.push_back(ref::frame(k, demo.loaded.texture));
    auto matches = [&](int k, int x, int y) {
        return pixel(shot, x, y) == demo.shown(frames[k][y * 160 + x]);
    };
    int best = 0, best_count = -1;
    for (int k = 0; k <= max_frame; ++k) {
        int count = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) count += matches(k, x, y);
        if (count > best_count) best = k, best_count = count;
    }
    EXPECT_GT(best_count, 160 * 120 / 4) << "frame " << best << " explains the most pixels";
    // The beam passes while three or four frames are drawn: each pixel from one of them.
    constexpr int kNear = 4;
    int unexplained = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            bool found = false;
            for (int k = std::max(0, best - kNear); k <= std::min(max_frame, best + kNear); ++k)
                found = found || matches(k, x, y);
            if (!found && unexplained++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is no frame from "
                              << best - kNear << " to " << best + kNear;
        }
    EXPECT_EQ(unexplained, 0);
}

TEST_F(RunnerTest, ScreenshotShowsTheWindowOfTheReferenceAndColourZeroAround) {
    DemoPicture demo;
    ASSERT_EQ(demo.file.size(), 66336u);
    RunResult r = run({"--headless", "--key", "esc@2s", "--screenshot",
                       (captures / "shot.png").string() + "@1s"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    Picture shot = read_png(captures / "shot.png");
    ASSERT_EQ(shot.width, 320);
    ASSERT_EQ(shot.height, 200);
    int outside_wrong = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            if ((x >= 160 || y >= 120) && pixel(shot, x, y) != demo.shown(0)) ++outside_wrong;
    EXPECT_EQ(outside_wrong, 0) << "pixels outside the window that are not colour 0";
    // No processor preset draws more than 1,000 frames a second.
    expect_window_from_reference(shot, demo, 1000);

    // The same options give the same bytes.
    RunResult again = run({"--headless", "--key", "esc@2s", "--screenshot",
                           (captures / "again.png").string() + "@1s"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(read_bytes(captures / "shot.png"), read_bytes(captures / "again.png"));
}

TEST_F(RunnerTest, SlowestProcessorStillDrawsReferenceFrames) {
    DemoPicture demo;
    // Without a coprocessor the wave tables alone take 0.9 s (256 sines and cosines in software).
    RunResult r = run({"--headless", "--cpu", "386sx-16", "--key", "esc@2s", "--screenshot",
                       (captures / "slow.png").string() + "@1.9s"});
    EXPECT_EQ(r.status, 0);
    Picture shot = read_png(captures / "slow.png");
    ASSERT_EQ(shot.width, 320);
    expect_window_from_reference(shot, demo, 200);
}

TEST_F(RunnerTest, GifDecodesToTheRunAtItsRealSpeed) {
    DemoPicture demo;
    fs::path file = captures / "run.gif";
    RunResult r = run({"--headless", "--key", "esc@1s", "--gif", file.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(file.c_str(), &error);
    ASSERT_NE(gif, nullptr) << GifErrorString(error);
    struct Closer {
        GifFileType* gif;
        ~Closer() {
            int ignored = 0;
            DGifCloseFile(gif, &ignored);
        }
    } closer{gif};
    ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
    EXPECT_EQ(gif->SWidth, 320);
    EXPECT_EQ(gif->SHeight, 200);
    ASSERT_GE(gif->ImageCount, 2);
    int total_cs = 0;
    for (int i = 0; i < gif->ImageCount; ++i) {
        GraphicsControlBlock gcb{};
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &gcb), GIF_OK) << "frame " << i;
        EXPECT_GE(gcb.DelayTime, 2) << "frame " << i;
        total_cs += gcb.DelayTime;
    }
    // The key at 1 s ends the run a little later: the GIF lasts as long.
    EXPECT_GE(total_cs, 100);
    EXPECT_LE(total_cs, 110);

    // A frame well into the run: the window in the picture's colours, colour 0 around it. Each
    // image is drawn over the ones before (the recorder disposes of none).
    std::vector<std::array<uint8_t, 3>> canvas(320 * 200);
    int shown_frames = 0;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        const GifImageDesc& d = image.ImageDesc;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        ASSERT_NE(map, nullptr);
        ASSERT_TRUE(d.Left >= 0 && d.Top >= 0 && d.Left + d.Width <= 320 && d.Top + d.Height <= 200)
            << "frame " << i;
        ASSERT_TRUE(i > 0 || (d.Width == 320 && d.Height == 200)) << "the first frame is whole";
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                GifColorType c = map->Colors[image.RasterBits[y * d.Width + x]];
                canvas[(d.Top + y) * 320 + d.Left + x] = {c.Red, c.Green, c.Blue};
            }
        auto rgb = [&](int x, int y) { return canvas[y * 320 + x]; };
        bool window_varies = false;
        for (int x = 1; x < 160 && !window_varies; ++x) window_varies = rgb(x, 60) != rgb(0, 60);
        if (!window_varies) continue;
        ++shown_frames;
        EXPECT_EQ(rgb(200, 150), demo.shown(0)) << "frame " << i;
        EXPECT_EQ(rgb(319, 0), demo.shown(0)) << "frame " << i;
    }
    EXPECT_GE(shown_frames, 1);
}

// ---- the bundled picture

TEST_F(RunnerTest, BundledDemoPictureIsTheToolsOutputAndUsesItsPalette) {
    std::vector<uint8_t> bundled = read_bytes(kBuild / "demo" / "trel.raw");
    ASSERT_EQ(bundled.size(), 66336u);
    RunResult made = run({"demo", (captures / "fresh.raw").string()}, captures, "rawimage");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(read_bytes(captures / "fresh.raw"), bundled) << "the same bytes on every build";

    // Rich enough to see the turn: many colours, every one of them with its own palette entry.
    std::vector<int> uses(256);
    for (size_t k = 800; k < bundled.size(); ++k) ++uses[bundled[k]];
    int colours =
        static_cast<int>(std::count_if(uses.begin(), uses.end(), [](int n) { return n; }));
    EXPECT_GE(colours, 64);
    EXPECT_EQ(std::vector<uint8_t>(bundled.begin() + 32, bundled.begin() + 35),
              (std::vector<uint8_t>{0, 0, 0}))
        << "entry 0, the screen around the window, is black";

    // Seamless: the texels across the wrap differ no more often than across any other seam of
    // the same place in the 16-texel grid.
    auto texel = [&](int u, int v) { return bundled[800 + ((v & 255) << 8) + (u & 255)]; };
    auto column_seam = [&](int u) {
        int differ = 0;
        for (int v = 0; v < 256; ++v) differ += texel(u, v) != texel(u + 1, v);
        return differ;
    };
    auto row_seam = [&](int v) {
        int differ = 0;
        for (int u = 0; u < 256; ++u) differ += texel(u, v) != texel(u, v + 1);
        return differ;
    };
    int worst_column = 0, worst_row = 0;
    for (int at = 15; at < 255; at += 16) {
        worst_column = std::max(worst_column, column_seam(at));
        worst_row = std::max(worst_row, row_seam(at));
    }
    EXPECT_LE(column_seam(255), worst_column);
    EXPECT_LE(row_seam(255), worst_row);

    RunResult shown =
        run({"show", (kBuild / "demo" / "trel.raw").string(), (captures / "demo.png").string()},
            captures, "rawimage");
    ASSERT_EQ(shown.status, 0) << shown.err;
    Picture preview = read_png(captures / "demo.png");
    ASSERT_EQ(preview.width, 256);
    ASSERT_EQ(preview.height, 256);
    DemoPicture demo;
    // As the programs load it: the last texel is never read and stays entry 0.
    int wrong = 0;
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u) {
            const int entry = u == 255 && v == 255 ? 0 : texel(u, v);
            wrong += pixel(preview, u, v) != demo.shown(entry);
        }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
