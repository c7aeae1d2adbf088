// The rotox executable end to end, as a user runs it: headless from a directory without an
// image file (the demo picture is used), Escape scripted, two screenshots. Checked against the
// final text screen it prints, its port trace, and the reference screens of the animation
// states drawn from the demo picture by a renderer written from the rules of the effect.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "png_file.h"
#include "rotox/rotox_reference.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
namespace ref = rotox_reference;
using Bytes = std::vector<uint8_t>;

using test_files::read_bytes;
using test_files::read_text;

struct RotoxRun {
    int status = -1;
    std::string out, err;
};
// Runs build/rotox with `arguments` in `dir`, for at most five minutes.
RotoxRun run_rotox(const fs::path& dir, const std::string& arguments) {
    const std::string command = "cd '" + dir.string() +
                                "' && timeout -k 10 300 '" BUILD_DIR "/rotox' " + arguments +
                                " >stdout.txt 2>stderr.txt";
    const int raw = std::system(command.c_str());
    RotoxRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_text(dir / "stdout.txt");
    run.err = read_text(dir / "stderr.txt");
    return run;
}

// The demo picture that the executable falls back on, read as the file format lays it out:
// a 32-byte header, 768 bytes of 8-bit palette, 65,536 texels.
std::optional<ref::ShownPicture> read_demo() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(BUILD_DIR) / "demo", error)) {
        std::string name = entry.path().filename().string();
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (name != "TREL.RAW") continue;
        Bytes file = read_bytes(entry.path());
        if (file.size() < 32 + 768 + 65536) return std::nullopt;
        return ref::shown_picture(&file[32], &file[800]);
    }
    return std::nullopt;
}

// From the port trace: when channel 0 was first set to mode 2 (the timer's installation; the
// BIOS had it in mode 3), and when the keyboard controller first gave Escape's make code; the
// scan line of each write of mode 2 (the calibration's and the handler's re-arms, then the
// removal's) and of each end of interrupt from the installation to the read of Escape.
struct TraceTimes {
    std::optional<double> timer_installed, escape_read;
    std::vector<int> mode2_lines, end_of_interrupt_lines;
};
TraceTimes trace_times(const fs::path& file) {
    TraceTimes times;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double seconds;
        int scan_line, dot;
        char colon;
        std::string direction, port, value;
        if (!(fields >> seconds >> scan_line >> colon >> dot >> direction >> port >> value) ||
            colon != ':')
            continue;
        if (direction == "out" && port == "0043" && value == "34") {
            if (!times.timer_installed) times.timer_installed = seconds;
            times.mode2_lines.push_back(scan_line);
        }
        if (times.timer_installed && !times.escape_read && direction == "out" && port == "0020" &&
            value == "20")
            times.end_of_interrupt_lines.push_back(scan_line);
        if (!times.escape_read && direction == "in" && port == "0060" && value == "01")
            times.escape_read = seconds;
    }
    return times;
}

TEST(RotoxExecutable, HeadlessRunWithTheDemoPictureShowsTheCountersAndTheAnimation) {
    std::optional<ref::ShownPicture> demo = read_demo();
    ASSERT_TRUE(demo) << "no demo picture in " BUILD_DIR "/demo";
    test_files::TempDir dir("rotox_run");
    const RotoxRun run = run_rotox(dir.path(),
                                   "--headless --key esc@6s --screenshot a.png@3s "
                                   "--screenshot b.png@4s --trace trace.txt");
    ASSERT_EQ(run.status, 0) << run.err;

    // The top row: frames in columns 1-5, ticks in columns 41-45, five digits each.
    const std::string top = run.out.substr(0, run.out.find('\n'));
    ASSERT_EQ(top.size(), 46u) << top;
    for (size_t col = 0; col < top.size(); ++col) {
        const bool digit = (col >= 1 && col <= 5) || col >= 41;
        ASSERT_EQ(std::isdigit(static_cast<unsigned char>(top[col])) != 0, digit) << top;
        if (!digit) {
            ASSERT_EQ(top[col], ' ') << top;
        }
    }
    const int frames = std::stoi(top.substr(1, 5)), ticks = std::stoi(top.substr(41, 5));
    EXPECT_LE(std::abs(frames - ticks), 1);

    // One tick per frame of the planar mode (59.71 Hz) from the timer's installation to the
    // read of Escape.
    const TraceTimes times = trace_times(dir.path() / "trace.txt");
    ASSERT_TRUE(times.timer_installed && times.escape_read);
    EXPECT_GT(*times.escape_read, 6.0);
    const double expected = 59.71 * (*times.escape_read - *times.timer_installed);
    EXPECT_NEAR(ticks, expected, 0.1 * expected);
    // Where the beam stood, as the trace gives it. The vertical retrace of rotox's mode begins on
    // line 490 (CRTC 10h EAh, bit 8 from the overflow 3Eh); the timer is re-armed as it begins,
    // every time but the last (the removal), and each tick's end of interrupt comes 1/128 of the
    // 527-line frame, 4.1 lines, before it.
    ASSERT_GT(times.mode2_lines.size(), 3u);
    for (size_t i = 0; i + 1 < times.mode2_lines.size(); ++i)
        EXPECT_EQ(times.mode2_lines[i], 490) << "re-arm " << i;
    EXPECT_NEAR(static_cast<double>(times.end_of_interrupt_lines.size()), ticks, 2);
    for (int line : times.end_of_interrupt_lines) EXPECT_TRUE(line == 485 || line == 486) << line;

    // Each screenshot is the reference screen of one animation state, one state for each tick
    // since the timer was installed.
    std::optional<uint64_t> states[2];
    const char* files[2] = {"a.png", "b.png"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(files[i]);
        const png_file::Rgb png = png_file::read_png(dir.path() / files[i]);
        ASSERT_EQ(png.width, ref::kWidth);
        ASSERT_EQ(png.height, ref::kHeight);
        const Bytes& shot = png.pixels;
        for (uint64_t n = 0; n <= static_cast<uint64_t>(ticks) && !states[i]; ++n)
            if (ref::reference_screen(*demo, n) == shot) states[i] = n;
        ASSERT_TRUE(states[i]) << "the screenshot shows no single animation state";
        // Behind the ticks since the installation by the calibration's frames and by the
        // frame in which the state was drawn and the one in which it was shown.
        const double ticks_by_then = 59.71 * (3.0 + i - *times.timer_installed);
        EXPECT_LE(static_cast<double>(*states[i]), ticks_by_then);
        EXPECT_GE(static_cast<double>(*states[i]), ticks_by_then - 6);
    }
    EXPECT_NEAR(static_cast<double>(*states[1] - *states[0]), 59.71, 1.0);
}

TEST(RotoxExecutable, MissingImageFileEndsWithOneLineAndStatusOne) {
    test_files::TempDir dir("rotox_run"), empty("rotox_run");
    const RotoxRun run = run_rotox(dir.path(), "--headless --dir '" + empty.path().string() + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("rotox: cannot open TREL.RAW: file not found"), std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

}  // namespace
