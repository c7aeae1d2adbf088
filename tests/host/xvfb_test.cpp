// The desktop window on a real X server (Xvfb): the built programs run in it as a user runs them,
// seen through screenshots of the server's screen and driven with xdotool's key presses and the
// close request a window manager sends when its close button is clicked.
#include <gtest/gtest.h>
#include <png.h>
// After the others: Xlib defines macros such as Status and Bool.
#include <X11/Xlib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "png_file.h"
#include "test_files.h"
#include "xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::optional<fs::path> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0)
            return fs::path(dir) / name;
    return std::nullopt;
}

using test_files::read_text;

// A child process; killed (and reaped) if still running when the object goes.
class Child {
  public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { kill(); }

    // Starts `argv` in `dir` with `display` as DISPLAY, its output to `out` and `err`.
    bool start(const std::vector<std::string>& argv, const fs::path& dir,
               const std::string& display, const fs::path& out, const fs::path& err) {
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            // In the sanitizer build: the X libraries that SDL loads keep memory to the end and
            // are unloaded before the leak check, which then cannot tell whose it was.
            setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
            const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out_fd < 0 || err_fd < 0) _exit(126);
            dup2(out_fd, 1);
            dup2(err_fd, 2);
            const int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        return true;
    }

    // The exit status, once the process has ended within `timeout`; -1 when a signal ended it.
    std::optional<int> wait(Clock::duration timeout) {
        const Clock::time_point end = Clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = 0;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (Clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return status_;
    }
    bool running() { return pid_ > 0 && !wait(0ms); }
    pid_t pid() const { return pid_; }

    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!wait(5s)) {
            ::kill(pid_, SIGKILL);
            wait(5s);
        }
    }

  private:
    pid_t pid_ = 0;
    std::optional<int> status_;
};

using png_file::Rgb;

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << box.width << " x " << box.height << " at (" << box.x << ", " << box.y << ")";
}

// The smallest box around the non-black pixels of `area` in `image`; empty when all are black.
Box lit_box(const Rgb& image, const Box& area) {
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

// The share of non-black pixels in `area`.
double lit_share(const Rgb& image, const Box& area) {
    int lit = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) lit += !image.black(x, y);
    return static_cast<double>(lit) / (area.width * area.height);
}

class XvfbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::optional<fs::path> xvfb = find_program("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";
        for (const char* tool : {"xdotool", "import"})
            ASSERT_TRUE(find_program(tool)) << tool << " is not installed";
        dir = fs::path(::testing::TempDir()) /
              ("xvfb_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);

        server.emplace(dir / "xvfb.log");
        ASSERT_FALSE(server->display().empty())
            << server->error() << ": " << read_text(dir / "xvfb.log");
        display = server->display();
        x = XOpenDisplay(display.c_str());
        ASSERT_NE(x, nullptr) << "cannot connect to Xvfb on " << display;
    }

    void TearDown() override {
        program.kill();
        if (x) XCloseDisplay(x);
        server.reset();
        if (!HasFailure()) fs::remove_all(dir);
    }

    // Runs xdotool with `arguments` (bounded in time); its standard output.
    std::string xdotool(const std::string& arguments) {
        const std::string command =
            "DISPLAY=" + display + " timeout 20 xdotool " + arguments + " 2>/dev/null";
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[256];
            size_t got;
            while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
            pclose(pipe);
        }
        return output;
    }

    void start(const std::string& name, const std::vector<std::string>& options) {
        std::vector<std::string> argv = {BUILD_DIR "/" + name};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(fs::exists(argv[0])) << argv[0] << " has not been built";
        ASSERT_TRUE(program.start(argv, dir, display, dir / "stdout.txt", dir / "stderr.txt"));
    }

    // The program's window, once it is mapped.
    Window find_window(const std::string& name) {
        const std::string found = xdotool("search --sync --onlyvisible --name '^" + name + "$'");
        return static_cast<Window>(std::strtoul(found.c_str(), nullptr, 10));
    }

    Box geometry(Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(x, window, &attributes);
        int root_x = 0, root_y = 0;
        Window child;
        XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &root_x, &root_y, &child);
        return {root_x, root_y, attributes.width, attributes.height};
    }

    // The whole screen, through ImageMagick.
    Rgb screenshot() {
        const fs::path file = dir / "screen.png";
        const std::string command = "DISPLAY=" + display + " timeout 20 import -window root '" +
                                    file.string() + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "import failed";
            return {};
        }
        return png_file::read_png(file);
    }

    // Takes screenshots until `good` accepts one (the program is running in real time), for at
    // most `timeout`; the last one taken.
    Rgb screenshot_when(const std::function<bool(const Rgb&)>& good,
                        Clock::duration timeout = 20s) {
        const Clock::time_point end = Clock::now() + timeout;
        for (;;) {
            Rgb image = screenshot();
            if (image.width == 0 || good(image) || Clock::now() > end) return image;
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

    fs::path dir;
    std::string display;
    Display* x = nullptr;
    std::optional<test_files::XvfbServer> server;
    Child program;
};

// In the 320 x 240 mode, rotox's two windows: the plain one at (23, 40), the wavy one at
// (163, 80), 110 x 110 each.
constexpr Box kPlainWindow{23, 40, 110, 110};
constexpr Box kWavyWindow{163, 80, 110, 110};

Box scaled(const Box& box, int origin_x, int origin_y, int n) {
    return {origin_x + box.x * n, origin_y + box.y * n, box.width * n, box.height * n};
}

TEST_F(XvfbTest, RotoxShowsItsWindowsInTheTubesShapeAndEndsOnEscape) {
    start("rotox", {"--scale", "2"});
    const Window window = find_window("rotox");
    ASSERT_NE(window, 0u) << "no rotox window: " << read_text(dir / "stderr.txt");
    Box client = geometry(window);
    ASSERT_EQ(client.width, 640);
    ASSERT_EQ(client.height, 480);

    // Twice 320 x 240 fills the window: the two windows lit, all around them black.
    auto effect_at = [&](int origin_x, int origin_y, int n) {
        return [=, this](const Rgb& image) {
            const Box plain = scaled(kPlainWindow, origin_x, origin_y, n);
            const Box wavy = scaled(kWavyWindow, origin_x, origin_y, n);
            const Box lit = lit_box(image, client);
            return lit_share(image, plain) > 0.6 && lit_share(image, wavy) > 0.6 &&
                   lit.x == plain.x && lit.y == plain.y &&
                   lit.x + lit.width == wavy.x + wavy.width &&
                   lit.y + lit.height == wavy.y + wavy.height;
        };
    };
    auto describe = [&](const Rgb& image, int origin_x, int origin_y) {
        std::ostringstream text;
        text << "lit " << lit_box(image, client) << " in the window " << client << "; windows lit "
             << lit_share(image, scaled(kPlainWindow, origin_x, origin_y, 2)) << ", "
             << lit_share(image, scaled(kWavyWindow, origin_x, origin_y, 2));
        return text.str();
    };
    Rgb image = screenshot_when(effect_at(client.x, client.y, 2));
    ASSERT_TRUE(effect_at(client.x, client.y, 2)(image)) << describe(image, client.x, client.y);

    // Animated: the windows change from one screenshot to the next.
    const Box plain = scaled(kPlainWindow, client.x, client.y, 2);
    auto window_pixels = [&](const Rgb& shot) {
        std::vector<uint8_t> pixels;
        for (int y = plain.y; y < plain.y + plain.height; ++y)
            pixels.insert(pixels.end(), shot.pixels.begin() + (y * shot.width + plain.x) * 3,
                          shot.pixels.begin() + (y * shot.width + plain.x + plain.width) * 3);
        return pixels;
    };
    const std::vector<uint8_t> before = window_pixels(image);
    image = screenshot_when([&](const Rgb& shot) { return window_pixels(shot) != before; });
    ASSERT_NE(window_pixels(image), before) << "the picture stands still";

    // Made wider than the picture: it stays twice the size, centred, with black bars.
    xdotool("windowsize " + std::to_string(window) + " 1000 600");
    client = geometry(window);
    ASSERT_EQ(client.width, 1000);
    image = screenshot_when(effect_at(client.x + 180, client.y + 60, 2));
    ASSERT_TRUE(effect_at(client.x + 180, client.y + 60, 2)(image))
        << describe(image, client.x + 180, client.y + 60);

    // Ctrl+F5 saves the picture at its own size, twice under two names.
    xdotool("windowfocus " + std::to_string(window));
    for (const char* name : {"rotox-001.png", "rotox-002.png"}) {
        xdotool("key ctrl+F5");
        const Clock::time_point end = Clock::now() + 10s;
        while (!fs::exists(dir / name) && Clock::now() < end) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(dir / name)) << read_text(dir / "stderr.txt");
        std::this_thread::sleep_for(200ms);  // written whole
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&png, (dir / name).c_str())) << png.message;
        EXPECT_EQ(png.width, 320u);
        EXPECT_EQ(png.height, 240u);
        png_image_free(&png);
        EXPECT_NE(read_text(dir / "stderr.txt").find((dir / name).string()), std::string::npos);
    }

    // Escape ends it: the fades, the text mode, the counters in the top row of the screen.
    xdotool("key Escape");
    const std::optional<int> status = program.wait(30s);
    ASSERT_TRUE(status) << "rotox did not end after Escape";
    EXPECT_EQ(*status, 0) << read_text(dir / "stderr.txt");
    const std::string screen = read_text(dir / "stdout.txt");
    const std::string top = screen.substr(0, screen.find('\n'));
    ASSERT_GE(top.size(), 45u) << screen;
    const std::string frames = top.substr(1, 5), ticks = top.substr(41, 5);
    EXPECT_EQ(frames.find_first_not_of("0123456789"), std::string::npos) << top;
    EXPECT_EQ(ticks.find_first_not_of("0123456789"), std::string::npos) << top;
    // It drew while the screenshots were taken; never more frames than ticks.
    EXPECT_GT(std::atoi(frames.c_str()), 1) << top;
    EXPECT_GE(std::atoi(ticks.c_str()), std::atoi(frames.c_str())) << top;
}

TEST_F(XvfbTest, Roto13EndsWithStatusZeroWhenItsWindowIsClosed) {
    start("roto13", {"--scale", "2"});
    const Window window = find_window("roto13");
    ASSERT_NE(window, 0u) << "no roto13 window: " << read_text(dir / "stderr.txt");
    const Box client = geometry(window);
    ASSERT_EQ(client.width, 640);
    ASSERT_EQ(client.height, 480);

    // 320 x 200 with its tall pixels on the 4:3 tube: the 160 x 120 window at the top left is
    // half the width and 120/200 of the height, 320 x 288.
    const Box effect{client.x, client.y, 320, 288};
    auto shown = [&](const Rgb& image) {
        const Box lit = lit_box(image, client);
        return lit_share(image, effect) > 0.6 && lit.x == effect.x && lit.y == effect.y &&
               lit.width == effect.width && lit.height == effect.height;
    };
    const Rgb image = screenshot_when(shown);
    ASSERT_TRUE(shown(image)) << "lit " << lit_box(image, client) << " in the window " << client;

    request_close(window);
    const std::optional<int> status = program.wait(10s);
    ASSERT_TRUE(status) << "roto13 still runs after its window was closed";
    EXPECT_EQ(*status, 0) << read_text(dir / "stderr.txt");
    EXPECT_EQ(xdotool("search --name '^roto13$'"), "");
}

}  // namespace
