// rawimage convert and show, run as the user runs them: a photo-like picture written by libpng
// (or stb's JPEG encoder) goes in, the image file and its preview come out, and the preview,
// decoded by libpng, is compared with the picture scaled by a plain block average.
#include <gtest/gtest.h>
#include <png.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "png_file.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

using png_file::read_png;
using png_file::Rgb;
using test_files::read_bytes;

// A landscape in the manner of a photograph: a sky shading to the horizon, a soft sun, rolling
// hills in two greens, a lake with ripples, and fine grain all over, so that it needs far more
// than 256 colours and dithering shows.
Rgb photo(int width, int height) {
    Rgb image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = (x + 0.5) / width, v = (y + 0.5) / height;
            double r = 70 + 120 * v, g = 120 + 90 * v, b = 230 - 40 * v;  // sky
            const double sun = std::hypot(u - 0.7, (v - 0.25) * height / width);
            if (sun < 0.12) {
                const double t = std::min(1.0, (0.12 - sun) / 0.03);
                r += (255 - r) * t, g += (235 - g) * t, b += (150 - b) * t;
            }
            const double far_hill = 0.55 + 0.06 * std::sin(u * 9.0) + 0.03 * std::sin(u * 23.0);
            const double near_hill = 0.68 + 0.08 * std::sin(u * 5.0 + 1.0);
            if (v > far_hill) r = 60 + 40 * u, g = 110 + 30 * (v - far_hill) * 4, b = 70;
            if (v > near_hill) r = 40 + 60 * v, g = 150 - 50 * v, b = 30 + 20 * u;
            if (v > 0.85 && u > 0.2 && u < 0.8) {
                const double ripple = std::sin(y * 0.9 + std::sin(x * 0.05) * 3);
                r = 40 + 10 * ripple, g = 80 + 15 * ripple, b = 150 + 25 * ripple;
            }
            seed = seed * 1103515245u + 12345u;
            const double grain = static_cast<int>((seed >> 16) % 13) - 6;
            uint8_t* out = &image.pixels[(static_cast<size_t>(y) * width + x) * 3];
            out[0] = static_cast<uint8_t>(std::clamp(r + grain, 0.0, 255.0));
            out[1] = static_cast<uint8_t>(std::clamp(g + grain, 0.0, 255.0));
            out[2] = static_cast<uint8_t>(std::clamp(b + grain, 0.0, 255.0));
        }
    }
    return image;
}

void write_png(const fs::path& file, const Rgb& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&png, file.c_str(), 0, image.pixels.data(), 0, nullptr))
        << png.message;
}

struct ToolRun {
    int status = -1;
    std::string errors;
};

// Runs the built rawimage with `arguments` in `dir`, for at most five minutes.
ToolRun rawimage(const fs::path& dir, const std::string& arguments) {
    const fs::path errors = dir / "stderr.txt";
    const std::string command = "cd '" + dir.string() +
                                "' && timeout -k 10 300 '" BUILD_DIR "/rawimage' " + arguments +
                                " 2> '" + errors.string() + "'";
    const int raw = std::system(command.c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.errors = test_files::read_text(errors);
    return run;
}

class RawimageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("rawimage_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// The picture's `block` x `block` squares averaged, starting at (x0, y0): the expected square
// when the scale is a whole fraction.
Rgb block_average(const Rgb& source, int x0, int y0, int block, int width, int height) {
    Rgb out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < block; ++dy)
                    for (int dx = 0; dx < block; ++dx)
                        sum += source.at(x0 + x * block + dx, y0 + y * block + dy)[c];
                out.pixels[(static_cast<size_t>(y) * width + x) * 3 + c] =
                    static_cast<uint8_t>((sum + block * block / 2) / (block * block));
            }
    return out;
}

struct Error {
    double mean = 0;          // per component, pixel by pixel
    double mean_blurred = 0;  // per component, over 4 x 4 squares (dithering averages out)
};

// Compares the preview's area at (x0, y0) with `expected`.
Error compare(const Rgb& preview, int x0, int y0, const Rgb& expected) {
    Error error;
    double sum = 0;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(preview.at(x0 + x, y0 + y)[c] - expected.at(x, y)[c]);
    error.mean = sum / (expected.width * expected.height * 3.0);
    double blurred = 0;
    int squares = 0;
    for (int y = 0; y + 4 <= expected.height; y += 4)
        for (int x = 0; x + 4 <= expected.width; x += 4, ++squares)
            for (int c = 0; c < 3; ++c) {
                int difference = 0;
                for (int dy = 0; dy < 4; ++dy)
                    for (int dx = 0; dx < 4; ++dx)
                        difference += preview.at(x0 + x + dx, y0 + y + dy)[c] -
                                      expected.at(x + dx, y + dy)[c];
                blurred += std::abs(difference) / 16.0;
            }
    error.mean_blurred = blurred / (squares * 3.0);
    return error;
}

// The image file's layout, and its preview in the VGA's colours: entry e's components c shown as
// the 6-bit DAC value c >> 2 stretched back to 8 bits.
void check_file_and_preview(const fs::path& raw, const std::string& header, const Rgb& preview) {
    const std::vector<uint8_t> bytes = read_bytes(raw);
    ASSERT_EQ(bytes.size(), 66336u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(header.size())), header);
    for (size_t i = header.size(); i < 32; ++i) EXPECT_EQ(bytes[i], 0) << "header byte " << i;
    // Entry 0, the colour the programs clear the screen with, is black.
    EXPECT_EQ(bytes[32] | bytes[33] | bytes[34], 0);
    ASSERT_EQ(preview.width, 256);
    ASSERT_EQ(preview.height, 256);
    for (int i = 0; i < 65536; ++i) {
        const int entry = bytes[800 + static_cast<size_t>(i)];
        for (int c = 0; c < 3; ++c) {
            const int dac = bytes[32 + static_cast<size_t>(entry) * 3 + c] >> 2;
            ASSERT_EQ(preview.pixels[static_cast<size_t>(i) * 3 + c], (dac << 2) | (dac >> 4))
                << "texel " << i;
        }
    }
}

TEST_F(RawimageTest, WidePngIsCutToTheCentredSquare) {
    // 768 x 512: halved, its middle 512 columns make the square.
    const Rgb source = photo(768, 512);
    write_png(dir / "photo.png", source);
    ASSERT_EQ(rawimage(dir, "convert photo.png trel.raw").status, 0);
    const ToolRun show = rawimage(dir, "show trel.raw preview.png");
    ASSERT_EQ(show.status, 0) << show.errors;
    const Rgb preview = read_png(dir / "preview.png");
    check_file_and_preview(dir / "trel.raw", "rawimage 768x512 crop", preview);

    const Error error = compare(preview, 0, 0, block_average(source, 128, 0, 2, 256, 256));
    EXPECT_LT(error.mean, 3.0);
    EXPECT_LT(error.mean_blurred, 1.2);
    // Cut from one side instead of the centre, the same picture is far off.
    EXPECT_GT(compare(preview, 0, 0, block_average(source, 0, 0, 2, 256, 256)).mean, 12.0);
}

TEST_F(RawimageTest, FitKeepsTheWholeJpegBetweenBlackBorders) {
    // 768 x 384 at a third: 256 x 128 in the middle rows, black above and below.
    const Rgb source = photo(768, 384);
    ASSERT_TRUE(stbi_write_jpg((dir / "photo.jpg").c_str(), source.width, source.height, 3,
                               source.pixels.data(), 95));
    const ToolRun convert = rawimage(dir, "convert --fit photo.jpg TREL.RAW");
    ASSERT_EQ(convert.status, 0) << convert.errors;
    ASSERT_EQ(rawimage(dir, "show TREL.RAW preview.png").status, 0);
    const Rgb preview = read_png(dir / "preview.png");
    check_file_and_preview(dir / "TREL.RAW", "rawimage 768x384 fit", preview);

    for (int y : {0, 63, 192, 255})
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(preview.at(x, y)[0] | preview.at(x, y)[1] | preview.at(x, y)[2], 0)
                << x << ", " << y;
    const Error error = compare(preview, 0, 64, block_average(source, 0, 0, 3, 256, 128));
    EXPECT_LT(error.mean, 3.0);
    EXPECT_LT(error.mean_blurred, 1.2);
}

TEST_F(RawimageTest, SmallPictureIsEnlarged) {
    // 64 x 64 to four times its size: each source pixel becomes about a 4 x 4 square.
    const Rgb source = photo(64, 64);
    write_png(dir / "small.png", source);
    ASSERT_EQ(rawimage(dir, "convert small.png small.raw").status, 0);
    ASSERT_EQ(rawimage(dir, "show small.raw preview.png").status, 0);
    const Rgb preview = read_png(dir / "preview.png");
    check_file_and_preview(dir / "small.raw", "rawimage 64x64 crop", preview);
    Rgb nearest{256, 256, std::vector<uint8_t>(256 * 256 * 3)};
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            for (int c = 0; c < 3; ++c)
                nearest.pixels[(static_cast<size_t>(y) * 256 + x) * 3 + c] =
                    source.at(x / 4, y / 4)[c];
    EXPECT_LT(compare(preview, 0, 0, nearest).mean_blurred, 4.0);
}

TEST_F(RawimageTest, BadInputIsRefusedWithTheFileAndTheReason) {
    write_png(dir / "photo.png", photo(40, 30));
    const std::vector<uint8_t> png = read_bytes(dir / "photo.png");
    {
        std::ofstream(dir / "truncated.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<long>(png.size() / 2));
        std::ofstream(dir / "notes.txt") << "not a picture\n";
        std::ofstream(dir / "empty.png");
        std::ofstream(dir / "anim.gif") << "GIF89a\x01\x00\x01\x00";
        std::ofstream(dir / "short.raw") << "too short";
    }
    struct Case {
        std::string arguments, message;
    };
    const Case cases[] = {
        {"convert missing.png out.raw", "missing.png: cannot open the file"},
        {"convert notes.txt out.raw", "notes.txt: not a PNG or JPEG picture"},
        {"convert empty.png out.raw", "empty.png: not a PNG or JPEG picture (it is an empty file)"},
        {"convert anim.gif out.raw", "anim.gif: not a PNG or JPEG picture (it is a GIF picture)"},
        {"convert truncated.png out.raw", "truncated.png: cannot decode the PNG picture"},
        {"convert photo.png no/such/dir/out.raw", "no/such/dir/out.raw: cannot create the file"},
        {"convert photo.png", "FILE is required"},
        {"show short.raw out.png", "short.raw: 9 bytes"},
    };
    for (const Case& c : cases) {
        const ToolRun run = rawimage(dir, c.arguments);
        EXPECT_NE(run.status, 0) << c.arguments;
        EXPECT_NE(run.errors.find(c.message), std::string::npos)
            << c.arguments << " said: " << run.errors;
        EXPECT_FALSE(fs::exists(dir / "out.raw")) << c.arguments;
    }
}

}  // namespace
