// The window's Ctrl+F5 screenshots: numbered PNG files in the current directory, each the
// frame's colours, none written over a file that is there, and one line on standard error.
#include "host/window/screenshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "png_file.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Names are relative to the current directory: each test runs in a scratch directory of its own.
class ScreenshotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home = fs::current_path();
        fs::current_path(scratch.path());
    }
    void TearDown() override { fs::current_path(home); }

    test_files::TempDir scratch{"screenshot"};
    fs::path home;
};

// 5 x 3 pixels, no two alike; the last row through a palette of its own.
vpc::Frame small_frame() {
    vpc::Frame frame;
    frame.width = 5;
    frame.height = 3;
    for (int i = 0; i < 15; ++i) frame.index.push_back(static_cast<uint8_t>(i));
    frame.palettes.resize(2);
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < 256; ++i)
            frame.palettes[p][i] = {static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i),
                                    static_cast<uint8_t>(p * 200 + i)};
    frame.line_palette = {0, 0, 1};
    return frame;
}

TEST_F(ScreenshotTest, TakesTheFirstFreeNumberAndKeepsTheFramesColours) {
    const std::vector<uint8_t> kept{'k', 'e', 'e', 'p'};
    test_files::write_bytes("shot-001.png", kept);
    const vpc::Frame frame = small_frame();
    const std::string second = (fs::current_path() / "shot-002.png").string();

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(host::save_numbered_screenshot("shot", frame, "rotox"), second);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "rotox: screenshot saved to " + second + "\n");
    EXPECT_EQ(host::save_numbered_screenshot("shot", frame, "rotox"),
              (fs::current_path() / "shot-003.png").string());

    EXPECT_EQ(test_files::read_bytes("shot-001.png"), kept);
    const png_file::Rgb shot = png_file::read_png("shot-002.png");
    EXPECT_EQ(shot.width, 5);
    EXPECT_EQ(shot.height, 3);
    EXPECT_EQ(shot.pixels, frame.to_rgb());
}

TEST_F(ScreenshotTest, AFileThatCannotBeMadeIsNamedAndNothingIsReturned) {
    const std::string file = (fs::current_path() / "missing" / "shot-001.png").string();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(host::save_numbered_screenshot("missing/shot", small_frame(), "roto13"), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "roto13: cannot save the screenshot " + file +
                  ": cannot create the file: No such file or directory\n");
    EXPECT_TRUE(fs::is_empty(fs::current_path()));
}

}  // namespace
