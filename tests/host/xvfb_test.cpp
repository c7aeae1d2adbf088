// The desktop window on a real X server (Xvfb): the built programs run in it as a user runs them,
// seen through screenshots of the server's screen and driven with xdotool's key presses, the
// close request a window manager sends when its close button is clicked, and the other ways a
// window goes: destroyed by another client, its client killed, the server gone.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
// After the others: Xlib defines macros such as Status and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "host/timeline_picture.h"
#include "png_file.h"
#include "test_files.h"
#include "xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_files::ChildProcess;
using test_files::read_text;

std::optional<fs::path> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0)
            return fs::path(dir) / name;
    return std::nullopt;
}

// The test's own requests may name windows that are gone by the time the server sees them (a
// program's window closing); Xlib's default handlers would end the test's process for that, and
// for a server that ends, leaving its children behind.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}
int ignore_x_io_error(Display*) {
    return 0;
}
void stay_after_x_io_error(Display*, void*) {}

using png_file::Rgb;

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << box.width << " x " << box.height << " at (" << box.x << ", " << box.y << ")";
}

// `area` cut to the picture: empty for an empty picture (never read from).
Box clipped(const Rgb& image, const Box& area) {
    if (image.pixels.size() < static_cast<size_t>(image.width) * image.height * 3) return {};
    const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
    const int x1 = std::min(area.x + area.width, image.width);
    const int y1 = std::min(area.y + area.height, image.height);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// The smallest box around the non-black pixels of `area` in `image`; empty when all are black.
Box lit_box(const Rgb& image, const Box& whole_area) {
    const Box area = clipped(image, whole_area);
    int x0 = area.x + area.width, y0 = area.y + area.height, x1 = area.x - 1, y1 = area.y - 1;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
            if (!image.black(x, y)) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    if (x1 < x0) return {};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// The share of non-black pixels in `area` (of all of it; what is off the screen counts as unlit).
double lit_share(const Rgb& image, const Box& whole_area) {
    const Box area = clipped(image, whole_area);
    if (whole_area.width <= 0 || whole_area.height <= 0) return 0;
    int lit = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) lit += !image.black(x, y);
    return static_cast<double>(lit) / (whole_area.width * whole_area.height);
}

// What giflib makes of a recording: empty when it decodes whole, else why not.
std::string gif_problem(const fs::path& file, int width, int height) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(file.c_str(), &error);
    if (!gif) return file.string() + ": " + GifErrorString(error);
    std::string problem;
    if (DGifSlurp(gif) != GIF_OK)
        problem = std::string("DGifSlurp: ") + GifErrorString(gif->Error);
    else if (gif->SWidth != width || gif->SHeight != height)
        problem =
            "a " + std::to_string(gif->SWidth) + " x " + std::to_string(gif->SHeight) + " picture";
    else if (gif->ImageCount < 2)
        problem = std::to_string(gif->ImageCount) + " frames";
    DGifCloseFile(gif, &error);
    return problem;
}

class XvfbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::optional<fs::path> xvfb = find_program("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";
        for (const char* tool : {"xdotool", "import"})
            ASSERT_TRUE(find_program(tool)) << tool << " is not installed";
        XSetErrorHandler(ignore_x_error);
        XSetIOErrorHandler(ignore_x_io_error);
        scratch.emplace(
            "xvfb_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        dir = scratch->path();
        use_screen(1024, 768);
    }

    void TearDown() override {
        program.stop();
        if (x) XCloseDisplay(x);
        x = nullptr;
        server.reset();
        // What a failed test leaves is kept for a look.
        if (HasFailure() && scratch) {
            const fs::path kept = dir.string() + "_failed";
            std::error_code ignored;
            fs::remove_all(kept, ignored);
            fs::rename(dir, kept, ignored);
            std::printf("files of the failed test: %s\n", kept.c_str());
        }
        scratch.reset();
    }

    // A server (again) with a screen of `width` x `height`, and any `more` options.
    void use_screen(int width, int height, const std::vector<std::string>& more = {}) {
        program.stop();
        if (x) XCloseDisplay(x);
        x = nullptr;
        server.reset();
        server.emplace(dir / "xvfb.log", width, height, more);
        ASSERT_FALSE(server->display().empty())
            << server->error() << ": " << read_text(dir / "xvfb.log");
        display = server->display();
        x = XOpenDisplay(display.c_str());
        ASSERT_NE(x, nullptr) << "cannot connect to Xvfb on " << display;
        XSetIOErrorExitHandler(x, stay_after_x_io_error, nullptr);
    }

    // Runs `tool` with `arguments` on the server, for at most 20 s; its standard output.
    std::string run_tool(const std::vector<std::string>& argv) {
        const test_files::Completed done =
            test_files::run_to_end(argv, {"DISPLAY=" + display}, 20s, dir);
        if (done.status != 0)
            ADD_FAILURE() << argv[0] << " " << argv[1] << ": status " << done.status << " "
                          << done.err;
        return done.out;
    }

    // Starts the built program `name` with `options` in `run_dir` (the test's directory when
    // empty), its output in run_dir/stdout.txt and stderr.txt.
    void start(const std::string& name, const std::vector<std::string>& options,
               const std::vector<std::string>& environment = {}, fs::path run_dir = {}) {
        if (run_dir.empty()) run_dir = dir;
        fs::create_directories(run_dir);
        out = run_dir / "stdout.txt";
        err = run_dir / "stderr.txt";
        std::vector<std::string> argv = {BUILD_DIR "/" + name};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(fs::exists(argv[0])) << argv[0] << " has not been built";
        ChildProcess::Setup setup;
        setup.dir = run_dir;
        setup.out = out;
        setup.err = err;
        // In the sanitizer build: the X libraries that SDL loads keep memory to the end and
        // are unloaded before the leak check, which then cannot tell whose it was.
        setup.environment = {"DISPLAY=" + display, "WAYLAND_DISPLAY",
                             "LSAN_OPTIONS=detect_leaks=0"};
        setup.environment.insert(setup.environment.end(), environment.begin(), environment.end());
        ASSERT_TRUE(program.start(argv, setup));
    }

    // The window's ways of drawing: its own pixels (what it takes on Xvfb), OpenGL, SDL's
    // software renderer.
    static constexpr const char* kDrawings[] = {"", "SDL_RENDER_DRIVER=opengl",
                                                "SDL_RENDER_DRIVER=software"};
    // Starts rotox with `options`, drawn as `drawing` (one of kDrawings) asks, in a directory of
    // its own, the `number`th.
    void start_drawn(const char* drawing, const std::vector<std::string>& options, int number) {
        std::vector<std::string> environment;
        if (*drawing) environment.push_back(drawing);
        start("rotox", options, environment, dir / std::to_string(number));
    }

    // The mapped top-level window of that name, or 0.
    Window mapped_window(const std::string& name) {
        Window root = 0, parent = 0, *children = nullptr, found = 0;
        unsigned int count = 0;
        if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            char* title = nullptr;
            if (XGetWindowAttributes(x, children[i], &attributes) &&
                attributes.map_state == IsViewable && XFetchName(x, children[i], &title) && title) {
                if (name == title) found = children[i];
                XFree(title);
            }
        }
        if (children) XFree(children);
        return found;
    }

    // The program's window as soon as it is mapped (looked for every 5 ms); 0 when it does
    // not come within 20 s or the program ends first.
    Window find_window(const std::string& name) {
        const Clock::time_point end = Clock::now() + 20s;
        while (Clock::now() < end && program.running()) {
            if (const Window found = mapped_window(name)) return found;
            std::this_thread::sleep_for(5ms);
        }
        return 0;
    }

    // The window's place on the screen and its size, as the server has them.
    Box geometry(Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(x, window, &attributes);
        int root_x = 0, root_y = 0;
        Window child;
        XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &root_x, &root_y, &child);
        return {root_x, root_y, attributes.width, attributes.height};
    }

    // The whole screen, through ImageMagick; nothing (and a failure saying why) when it could
    // not be taken or read.
    std::optional<Rgb> screenshot() {
        const fs::path file = dir / "screen.png";
        std::error_code ignored;
        fs::remove(file, ignored);
        const test_files::Completed done = test_files::run_to_end(
            {"import", "-window", "root", file.string()}, {"DISPLAY=" + display}, 20s, dir);
        if (done.status != 0) {
            ADD_FAILURE() << "import: status " << done.status << ": " << done.err;
            return std::nullopt;
        }
        Rgb image = png_file::read_png(file);  // a failure of its own when unreadable
        if (image.width <= 0 || image.height <= 0 || image.pixels.empty()) {
            ADD_FAILURE() << "the screenshot " << file << " holds no picture";
            return std::nullopt;
        }
        return image;
    }

    // Takes screenshots until `good` accepts one (the program is running in real time), for at
    // most `timeout`; the last one taken, or nothing when one could not be taken.
    std::optional<Rgb> screenshot_when(const std::function<bool(const Rgb&)>& good,
                                       Clock::duration timeout = 20s) {
        const Clock::time_point end = Clock::now() + timeout;
        for (;;) {
            std::optional<Rgb> image = screenshot();
            if (!image || good(*image) || Clock::now() > end) return image;
            std::this_thread::sleep_for(200ms);
        }
    }

    // What a window manager sends when the window's close button is clicked.
    void request_close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, window, False, NoEventMask, &event);
        XFlush(x);
    }

    std::optional<test_files::TempDir> scratch;
    fs::path dir, out, err;
    std::string display;
    Display* x = nullptr;
    std::optional<test_files::XvfbServer> server;
    ChildProcess program;
};

// In the 320 x 240 mode, rotox's two windows: the plain one at (23, 40), the wavy one at
// (163, 80), 110 x 110 each.
constexpr Box kPlainWindow{23, 40, 110, 110};
constexpr Box kWavyWindow{163, 80, 110, 110};

Box scaled(const Box& box, int origin_x, int origin_y, int n) {
    return {origin_x + box.x * n, origin_y + box.y * n, box.width * n, box.height * n};
}

// rotox's two windows lit at n times with the picture's corner at (origin_x, origin_y), and
// everything else in `client` black.
bool rotox_shown(const Rgb& image, const Box& client, int origin_x, int origin_y, int n) {
    const Box plain = scaled(kPlainWindow, origin_x, origin_y, n);
    const Box wavy = scaled(kWavyWindow, origin_x, origin_y, n);
    const Box lit = lit_box(image, client);
    return lit_share(image, plain) > 0.6 && lit_share(image, wavy) > 0.6 && lit.x == plain.x &&
           lit.y == plain.y && lit.x + lit.width == wavy.x + wavy.width &&
           lit.y + lit.height == wavy.y + wavy.height;
}

std::string describe_rotox(const Rgb& image, const Box& client, int origin_x, int origin_y, int n) {
    std::ostringstream text;
    text << "lit " << lit_box(image, client) << " in the window " << client
         << "; the windows, expected at " << scaled(kPlainWindow, origin_x, origin_y, n) << " and "
         << scaled(kWavyWindow, origin_x, origin_y, n) << ", lit "
         << lit_share(image, scaled(kPlainWindow, origin_x, origin_y, n)) << ", "
         << lit_share(image, scaled(kWavyWindow, origin_x, origin_y, n));
    return text.str();
}

// roto13's 160 x 120 window at the top left of mode 13h, n times: 320 x 200 with its tall pixels
// on the 4:3 tube, half the width and 120/200 of the height.
bool roto13_shown(const Rgb& image, const Box& client, int n) {
    const Box effect{client.x, client.y, 160 * n, 144 * n};
    return lit_share(image, effect) > 0.6 && lit_box(image, client) == effect;
}

TEST_F(XvfbTest, RotoxShowsItsWindowsInTheTubesShapeAndEndsOnEscape) {
    start("rotox", {"--scale", "2"});
    const Window window = find_window("rotox");
    ASSERT_NE(window, 0u) << "no rotox window: " << read_text(err);
    Box client = geometry(window);
    ASSERT_EQ(client.width, 640);
    ASSERT_EQ(client.height, 480);

    // Twice 320 x 240 fills the window: the two windows lit, all around them black.
    auto effect_at = [&](int origin_x, int origin_y) {
        return [&, origin_x, origin_y](const Rgb& image) {
            return rotox_shown(image, client, origin_x, origin_y, 2);
        };
    };
    std::optional<Rgb> image = screenshot_when(effect_at(client.x, client.y));
    ASSERT_TRUE(image);
    ASSERT_TRUE(effect_at(client.x, client.y)(*image))
        << describe_rotox(*image, client, client.x, client.y, 2);

    // Animated: the windows change from one screenshot to the next.
    const Box plain = scaled(kPlainWindow, client.x, client.y, 2);
    auto window_pixels = [&](const Rgb& shot) {
        std::vector<uint8_t> pixels;
        if (!(clipped(shot, plain) == plain)) return pixels;
        for (int y = plain.y; y < plain.y + plain.height; ++y)
            pixels.insert(pixels.end(), shot.pixels.begin() + (y * shot.width + plain.x) * 3,
                          shot.pixels.begin() + (y * shot.width + plain.x + plain.width) * 3);
        return pixels;
    };
    const std::vector<uint8_t> before = window_pixels(*image);
    image = screenshot_when([&](const Rgb& shot) { return window_pixels(shot) != before; });
    ASSERT_TRUE(image);
    ASSERT_NE(window_pixels(*image), before) << "the picture stands still";

    // Made wider than the picture: it stays twice the size, centred, with black bars.
    run_tool({"xdotool", "windowsize", std::to_string(window), "1000", "600"});
    client = geometry(window);
    ASSERT_EQ(client.width, 1000);
    image = screenshot_when(effect_at(client.x + 180, client.y + 60));
    ASSERT_TRUE(image);
    ASSERT_TRUE(effect_at(client.x + 180, client.y + 60)(*image))
        << describe_rotox(*image, client, client.x + 180, client.y + 60, 2);

    // Ctrl+F5 saves the picture at its own size, twice under two names.
    run_tool({"xdotool", "windowfocus", std::to_string(window)});
    for (const char* name : {"rotox-001.png", "rotox-002.png"}) {
        run_tool({"xdotool", "key", "ctrl+F5"});
        const Clock::time_point end = Clock::now() + 10s;
        while (!fs::exists(dir / name) && Clock::now() < end) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(dir / name)) << read_text(err);
        std::this_thread::sleep_for(200ms);  // written whole
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&png, (dir / name).c_str())) << png.message;
        EXPECT_EQ(png.width, 320u);
        EXPECT_EQ(png.height, 240u);
        png_image_free(&png);
        EXPECT_NE(read_text(err).find((dir / name).string()), std::string::npos);
    }

    // Escape ends it: the fades, the text mode, the counters in the top row of the screen.
    run_tool({"xdotool", "key", "Escape"});
    const std::optional<int> status = program.wait(30s);
    ASSERT_TRUE(status) << "rotox did not end after Escape";
    EXPECT_EQ(*status, 0) << read_text(err);
    const std::string screen = read_text(out);
    const std::string top = screen.substr(0, screen.find('\n'));
    ASSERT_GE(top.size(), 45u) << screen;
    const std::string frames = top.substr(1, 5), ticks = top.substr(41, 5);
    EXPECT_EQ(frames.find_first_not_of("0123456789"), std::string::npos) << top;
    EXPECT_EQ(ticks.find_first_not_of("0123456789"), std::string::npos) << top;
    // It drew while the screenshots were taken; never more frames than ticks.
    EXPECT_GT(std::atoi(frames.c_str()), 1) << top;
    EXPECT_GE(std::atoi(ticks.c_str()), std::atoi(frames.c_str())) << top;
}

// A server without shared memory (MIT-SHM): the window draws through SDL's own surface instead,
// the same picture, animated.
TEST_F(XvfbTest, WithoutSharedMemoryTheWindowShowsTheSameAnimatedPicture) {
    use_screen(1024, 768, {"-extension", "MIT-SHM"});
    start("rotox", {"--scale", "2"});
    const Window window = find_window("rotox");
    ASSERT_NE(window, 0u) << "no rotox window: " << read_text(err);
    const Box client = geometry(window);
    auto shown = [&](const Rgb& image) {
        return rotox_shown(image, client, client.x, client.y, 2);
    };
    std::optional<Rgb> image = screenshot_when(shown);
    ASSERT_TRUE(image);
    ASSERT_TRUE(shown(*image)) << describe_rotox(*image, client, client.x, client.y, 2);
    const Rgb first = *image;
    image = screenshot_when(
        [&](const Rgb& shot) { return shown(shot) && shot.pixels != first.pixels; });
    ASSERT_TRUE(image);
    EXPECT_NE(image->pixels, first.pixels) << "the picture stands still";
}

// Paused, the window shows the frame that Ctrl+F5 saves, each pixel where the rule puts it: window
// pixel (x, y) of the picture's area shows frame pixel ((x - left) * frame width / area width,
// (y - top) * frame height / area height), and all around the area is black. Both programs'
// modes at three times 320 x 240 (the 320 x 200 one with its rows of unequal height), a window
// with bars, and one smaller than 320 x 240.
TEST_F(XvfbTest, PausedTheWindowShowsTheSavedFramePixelForPixel) {
    struct Case {
        const char* program;
        const char* scale;
        int width, height;  // the window resized to, or 0
        Box area;           // the picture's place in the window
    };
    const Case cases[] = {
        {"rotox", "3", 0, 0, {0, 0, 960, 720}},
        {"roto13", "3", 0, 0, {0, 0, 960, 720}},
        {"rotox", "3", 900, 560, {130, 40, 640, 480}},
        {"rotox", "1", 300, 200, {17, 0, 266, 200}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " --scale " + c.scale + (c.width ? " resized" : ""));
        const fs::path run_dir = dir / std::to_string(++number);
        start(c.program, {"--scale", c.scale}, {}, run_dir);
        const Window window = find_window(c.program);
        ASSERT_NE(window, 0u) << "no window: " << read_text(err);
        if (c.width)
            run_tool({"xdotool", "windowsize", std::to_string(window), std::to_string(c.width),
                      std::to_string(c.height)});
        const Box client = geometry(window);
        ASSERT_EQ(client.width, c.width ? c.width : 320 * std::atoi(c.scale));
        const Box area{client.x + c.area.x, client.y + c.area.y, c.area.width, c.area.height};
        ASSERT_TRUE(screenshot_when([&](const Rgb& shot) { return lit_share(shot, area) > 0.15; }));

        run_tool({"xdotool", "windowfocus", std::to_string(window)});
        run_tool({"xdotool", "key", "Pause"});
        const std::string paused = std::string(c.program) + ": paused";
        const Clock::time_point limit = Clock::now() + 10s;
        while (!mapped_window(paused) && Clock::now() < limit) std::this_thread::sleep_for(20ms);
        ASSERT_NE(mapped_window(paused), 0u) << "not paused";
        run_tool({"xdotool", "key", "ctrl+F5"});
        const fs::path saved = run_dir / (std::string(c.program) + "-001.png");
        while (!fs::exists(saved) && Clock::now() < limit) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(saved)) << read_text(err);
        const Rgb frame = png_file::read_png(saved);
        ASSERT_GT(frame.width, 0);
        const std::optional<Rgb> shot = screenshot();
        ASSERT_TRUE(shot);
        ASSERT_TRUE(clipped(*shot, client) == client);

        int wrong = 0;
        std::string first;
        for (int y = 0; y < client.height; ++y)
            for (int x = 0; x < client.width; ++x) {
                const int ax = x - c.area.x, ay = y - c.area.y;
                static constexpr uint8_t kBlack[3] = {0, 0, 0};
                const bool inside = ax >= 0 && ay >= 0 && ax < c.area.width && ay < c.area.height;
                const uint8_t* want = inside ? frame.at(ax * frame.width / c.area.width,
                                                        ay * frame.height / c.area.height)
                                             : kBlack;
                const uint8_t* got = shot->at(client.x + x, client.y + y);
                if (std::equal(want, want + 3, got)) continue;
                if (wrong++ == 0)
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                            std::to_string(got[0]) + "," + std::to_string(got[1]) + "," +
                            std::to_string(got[2]) + ", not " + std::to_string(want[0]) + "," +
                            std::to_string(want[1]) + "," + std::to_string(want[2]);
            }
        EXPECT_EQ(wrong, 0) << "of the window's pixels; the first, " << first << ", of a "
                            << frame.width << " x " << frame.height << " frame";
        program.stop();
    }
}

// A close request (a window manager's close button) ends the run with status 0, whenever it
// comes: as the window appears, before anything is drawn in it; a
// second later, while the program starts; while it draws.
TEST_F(XvfbTest, ClosingTheWindowEndsTheRunWithStatusZeroAtAnyMoment) {
    struct Case {
        const char* program;
        std::chrono::milliseconds after;  // from the window's appearance
        bool drawn;                       // the picture on the screen first
    };
    const Case cases[] = {
        {"roto13", 0ms, false}, {"roto13", 1000ms, false}, {"roto13", 0ms, true},
        {"rotox", 0ms, false},  {"rotox", 0ms, true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + ", " + std::to_string(c.after.count()) + " ms" +
                     (c.drawn ? ", drawn" : ""));
        start(c.program, {"--scale", "2"}, {}, dir / std::to_string(++number));
        const Window window = find_window(c.program);
        ASSERT_NE(window, 0u) << "no window: " << read_text(err);
        std::this_thread::sleep_for(c.after);
        if (c.drawn) {
            const Box client = geometry(window);
            auto shown = [&](const Rgb& image) {
                return std::string(c.program) == "roto13"
                           ? roto13_shown(image, client, 2)
                           : rotox_shown(image, client, client.x, client.y, 2);
            };
            const std::optional<Rgb> image = screenshot_when(shown);
            ASSERT_TRUE(image);
            ASSERT_TRUE(shown(*image)) << "lit " << lit_box(*image, client) << " in " << client;
        }
        request_close(window);
        const std::optional<int> status = program.wait(10s);
        ASSERT_TRUE(status) << "still running after its window was closed: " << read_text(err);
        EXPECT_EQ(*status, 0) << read_text(err);
        EXPECT_EQ(mapped_window(c.program), 0u);
    }
}

// A window that goes without being asked (destroyed by another client, its client's connection
// killed, the X server ended) ends the run as a closed one does: status 0, the GIF whole.
TEST_F(XvfbTest, AWindowGoneAnyWayEndsTheRunWithStatusZeroAndAWholeGif) {
    enum class How { kDestroyed, kClientKilled, kServerEnded };
    struct Case {
        const char* label;
        const char* program;
        How how;
        int gif_width, gif_height;
    };
    const Case cases[] = {
        {"destroyed by another client", "roto13", How::kDestroyed, 320, 200},
        {"destroyed by another client", "rotox", How::kDestroyed, 320, 240},
        {"its client killed", "roto13", How::kClientKilled, 320, 200},
        {"the server ended", "rotox", How::kServerEnded, 320, 240},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + ", " + c.label);
        if (!x) use_screen(1024, 768);
        const fs::path run_dir = dir / std::to_string(++number);
        start(c.program, {"--scale", "2", "--gif", "run.gif"}, {}, run_dir);
        const Window window = find_window(c.program);
        ASSERT_NE(window, 0u) << "no window: " << read_text(err);
        // Mid-run: the program has drawn.
        const Box client = geometry(window);
        const std::optional<Rgb> image =
            screenshot_when([&](const Rgb& shot) { return lit_share(shot, client) > 0.2; });
        ASSERT_TRUE(image);
        switch (c.how) {
            case How::kDestroyed:
                XDestroyWindow(x, window);
                XFlush(x);
                break;
            case How::kClientKilled:
                XKillClient(x, window);
                XFlush(x);
                break;
            case How::kServerEnded:
                XCloseDisplay(x);
                x = nullptr;
                server->stop();
                break;
        }
        const std::optional<int> status = program.wait(20s);
        ASSERT_TRUE(status) << "still running after its window went: " << read_text(err);
        EXPECT_EQ(*status, 0) << read_text(err);
        EXPECT_EQ(gif_problem(run_dir / "run.gif", c.gif_width, c.gif_height), "");
    }
}

// With no window manager a full-screen request changes SDL's idea of the window's size and
// nothing else: the picture is laid out for the window as it really is, however it is drawn
// (the window's own pixels, OpenGL, SDL's software renderer), and again when it changes size.
TEST_F(XvfbTest, FullScreenWithoutAWindowManagerLaysThePictureOutForTheRealWindow) {
    int number = 0;
    for (const char* drawing : kDrawings) {
        SCOPED_TRACE(*drawing ? drawing : "the window's own pixels");
        start_drawn(drawing, {"--fullscreen"}, ++number);
        const Window window = find_window("rotox");
        ASSERT_NE(window, 0u) << "no window: " << read_text(err);
        for (const Box size : {Box{}, Box{0, 0, 700, 600}}) {
            if (size.width > 0) {
                run_tool({"xdotool", "windowsize", std::to_string(window),
                          std::to_string(size.width), std::to_string(size.height)});
            }
            const Box client = geometry(window);
            if (size.width > 0) {
                ASSERT_EQ(client.width, size.width);
            }
            const int n = std::min(client.width / 320, client.height / 240);
            ASSERT_GE(n, 1) << client;
            const int origin_x = client.x + (client.width - n * 320) / 2;
            const int origin_y = client.y + (client.height - n * 240) / 2;
            auto shown = [&](const Rgb& image) {
                return rotox_shown(image, client, origin_x, origin_y, n);
            };
            const std::optional<Rgb> image = screenshot_when(shown);
            ASSERT_TRUE(image);
            EXPECT_TRUE(shown(*image)) << describe_rotox(*image, client, origin_x, origin_y, n);
        }
        request_close(window);
        const std::optional<int> status = program.wait(10s);
        ASSERT_TRUE(status) << read_text(err);
        EXPECT_EQ(*status, 0) << read_text(err);
    }
}

// A --scale the usable desktop cannot hold becomes the largest that fits, with one line on
// standard error naming --scale; one that fits is taken as it is, without a word.
TEST_F(XvfbTest, AScaleTooLargeForTheDesktopBecomesTheLargestThatFits) {
    struct Case {
        int screen_width, screen_height;
        const char* scale;
        int width, height;  // the window's
        bool noted;
    };
    const Case cases[] = {
        {1280, 1024, "8", 1280, 960, true},
        {800, 600, "3", 640, 480, true},
        {1024, 768, "3", 960, 720, false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.screen_width) + " x " + std::to_string(c.screen_height) +
                     ", --scale " + c.scale);
        use_screen(c.screen_width, c.screen_height);
        start("roto13", {"--scale", c.scale}, {}, dir / std::to_string(++number));
        const Window window = find_window("roto13");
        ASSERT_NE(window, 0u) << "no window: " << read_text(err);
        const Box client = geometry(window);
        EXPECT_EQ(client.width, c.width);
        EXPECT_EQ(client.height, c.height);
        request_close(window);
        const std::optional<int> status = program.wait(10s);
        ASSERT_TRUE(status) << read_text(err);
        EXPECT_EQ(*status, 0) << read_text(err);
        const std::string errors = read_text(err);
        int notes = 0;
        std::istringstream lines(errors);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("--scale") == std::string::npos) continue;
            ++notes;
            EXPECT_NE(line.find("--scale " + std::to_string(c.width / 320)), std::string::npos)
                << line;
        }
        EXPECT_EQ(notes, c.noted ? 1 : 0) << errors;
    }
}

// SIGTERM stops a windowed run as it stops a headless one: every output finished, the status
// 128 + 15.
TEST_F(XvfbTest, SigtermEndsAWindowedRunWithStatus143AndAWholeGif) {
    start("rotox", {"--scale", "2", "--gif", "run.gif"});
    const Window window = find_window("rotox");
    ASSERT_NE(window, 0u) << "no window: " << read_text(err);
    const Box client = geometry(window);
    const std::optional<Rgb> image =
        screenshot_when([&](const Rgb& shot) { return lit_share(shot, client) > 0.2; });
    ASSERT_TRUE(image);
    kill(program.pid(), SIGTERM);
    const std::optional<int> status = program.wait(10s);
    ASSERT_TRUE(status) << "rotox still runs after SIGTERM: " << read_text(err);
    EXPECT_EQ(*status, 143) << read_text(err);
    EXPECT_EQ(gif_problem(dir / "run.gif", 320, 240), "");
}

// F12 shows the timeline's strip beside the picture, live, and hides it again, however the
// window draws. In the window of 640 x 480 the picture goes down to once 320 x 240, at (97, 108),
// and the strip of one refresh (235 x 527, 480 lines displayed) beside it at (425, 108),
// 117 x 263: its row y shows scan line y * 527 / 263, so row 100 is displayed, row 245 line 490
// (the retrace) and row 250 line 500 (the blanking after it).
TEST_F(XvfbTest, F12ShowsTheTimelinesStripBesideThePictureAndHidesIt) {
    int number = 0;
    for (const char* drawing : kDrawings) {
        SCOPED_TRACE(*drawing ? drawing : "the window's own pixels");
        start_drawn(drawing, {"--scale", "2"}, ++number);
        const Window window = find_window("rotox");
        ASSERT_NE(window, 0u) << "no window: " << read_text(err);
        const Box client = geometry(window);
        ASSERT_EQ(client.width, 640);
        ASSERT_EQ(client.height, 480);
        auto twice = [&](const Rgb& image) {
            return rotox_shown(image, client, client.x, client.y, 2);
        };
        std::optional<Rgb> image = screenshot_when(twice);
        ASSERT_TRUE(image);
        ASSERT_TRUE(twice(*image)) << describe_rotox(*image, client, client.x, client.y, 2);

        const Box left{client.x, client.y, 425 - 4, client.height};
        const int band_x = client.x + 425 + 1, strip_y = client.y + 108;
        auto colour_at = [](const Rgb& shot, int x, int y, host::Colour c) {
            if (!(clipped(shot, {x, y, 1, 1}) == Box{x, y, 1, 1})) return false;
            const uint8_t* p = shot.at(x, y);
            return p[0] == c.r && p[1] == c.g && p[2] == c.b;
        };
        auto with_strip = [&](const Rgb& shot) {
            return rotox_shown(shot, left, client.x + 97, client.y + 108, 1) &&
                   colour_at(shot, band_x, strip_y + 100,
                             host::line_kind_colour(host::LineKind::kDisplayed)) &&
                   colour_at(shot, band_x, strip_y + 245,
                             host::line_kind_colour(host::LineKind::kRetrace)) &&
                   colour_at(shot, band_x, strip_y + 250,
                             host::line_kind_colour(host::LineKind::kBlanking));
        };
        run_tool({"xdotool", "windowfocus", std::to_string(window)});
        run_tool({"xdotool", "key", "F12"});
        image = screenshot_when(with_strip);
        ASSERT_TRUE(image);
        ASSERT_TRUE(with_strip(*image))
            << describe_rotox(*image, left, client.x + 97, client.y + 108, 1);

        run_tool({"xdotool", "key", "F12"});
        image = screenshot_when(twice);
        ASSERT_TRUE(image);
        ASSERT_TRUE(twice(*image)) << describe_rotox(*image, client, client.x, client.y, 2);

        run_tool({"xdotool", "key", "Escape"});
        const std::optional<int> status = program.wait(30s);
        ASSERT_TRUE(status) << "rotox did not end after Escape";
        EXPECT_EQ(*status, 0) << read_text(err);
    }
}

// The emulated time of a trace line ("1.234567890123 480:12 in 0060 01"), in picoseconds.
int64_t trace_time(const std::string& line) {
    const size_t dot = line.find('.');
    return std::stoll(line.substr(0, dot)) * 1'000'000'000'000 +
           std::stoll(line.substr(dot + 1, 12));
}

TEST_F(XvfbTest, PausingAndSteppingChangeNothingTheProgramSees) {
    start("rotox", {"--scale", "1", "--trace", "window.txt"});
    const Window window = find_window("rotox");
    ASSERT_NE(window, 0u) << "no rotox window: " << read_text(err);
    const Clock::time_point shown = Clock::now();
    run_tool({"xdotool", "windowfocus", std::to_string(window)});
    std::this_thread::sleep_until(shown + 1s);
    // Paused, the title says so; 30 steps of one refresh each; resumed after 3 s of wall time.
    run_tool({"xdotool", "key", "Pause"});
    const Clock::time_point limit = Clock::now() + 10s;
    while (!mapped_window("rotox: paused") && Clock::now() < limit)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(mapped_window("rotox: paused"), 0u) << "no title saying the window is paused";
    std::vector<std::string> steps = {"xdotool", "key", "--delay", "40"};
    steps.insert(steps.end(), 30, "period");
    run_tool(steps);
    std::this_thread::sleep_until(shown + 3s);
    run_tool({"xdotool", "key", "Pause"});
    std::this_thread::sleep_for(500ms);
    run_tool({"xdotool", "key", "Escape"});
    const std::optional<int> status = program.wait(30s);
    ASSERT_TRUE(status) << "rotox did not end after Escape";
    ASSERT_EQ(*status, 0) << read_text(err);
    const double wall_s = std::chrono::duration<double>(Clock::now() - shown).count();
    const std::string window_screen = read_text(out);

    // When the program read Escape's make code: the run given Escape just then, headless, saw
    // the same machine up to the key.
    std::vector<std::string> window_lines;
    {
        std::istringstream in(read_text(dir / "window.txt"));
        for (std::string line; std::getline(in, line);) window_lines.push_back(line);
    }
    int64_t escape_read = -1;
    for (const std::string& line : window_lines)
        if (line.ends_with(" in 0060 01")) {
            escape_read = trace_time(line);
            break;
        }
    ASSERT_GT(escape_read, 0) << "the trace has no read of Escape's make code";
    char at[64];
    std::snprintf(at, sizeof at, "esc@%lld.%012llds",
                  static_cast<long long>(escape_read / 1'000'000'000'000),
                  static_cast<long long>(escape_read % 1'000'000'000'000));
    const test_files::Completed headless = test_files::run_to_end(
        {BUILD_DIR "/rotox", "--headless", "--key", at, "--trace", (dir / "headless.txt").string()},
        {}, 60s, dir);
    ASSERT_EQ(headless.status, 0) << headless.err;
    std::vector<std::string> headless_lines;
    {
        std::istringstream in(read_text(dir / "headless.txt"));
        for (std::string line; std::getline(in, line);) headless_lines.push_back(line);
    }
    // The key reached the keyboard at most a millisecond before the program read it.
    const int64_t before_key = escape_read - 1'000'000'000;
    size_t compared = 0;
    for (; compared < window_lines.size() && trace_time(window_lines[compared]) < before_key;
         ++compared) {
        ASSERT_LT(compared, headless_lines.size());
        ASSERT_EQ(window_lines[compared], headless_lines[compared]) << "line " << compared + 1;
    }
    EXPECT_GT(compared, 10000u);

    // No emulated time passed while it was paused: of the 2 s of the pause, only the 30
    // refreshes stepped (half a second) count.
    EXPECT_LT(static_cast<double>(escape_read) / 1e12, wall_s - 1.2)
        << "Escape read at " << at << " after " << wall_s << " s of wall time";
    const auto counters = [](const std::string& screen) {
        const std::string top = screen.substr(0, screen.find('\n'));
        return top.size() >= 45 ? std::pair{std::atoi(top.substr(1, 5).c_str()),
                                            std::atoi(top.substr(41, 5).c_str())}
                                : std::pair{-1, -1};
    };
    const auto [frames, ticks] = counters(window_screen);
    const auto [headless_frames, headless_ticks] = counters(headless.out);
    EXPECT_GT(ticks, 0) << window_screen;
    EXPECT_NEAR(ticks, headless_ticks, 1) << window_screen << headless.out;
    EXPECT_NEAR(frames, headless_frames, 1) << window_screen << headless.out;
}

}  // namespace
