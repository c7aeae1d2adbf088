// rawimage convert and show, run as the user runs them: a photo-like picture written by libpng
// (or ImageMagick's JPEG encoder) goes in, the image file and its preview come out, and the
// preview, decoded by libpng, is compared with the picture scaled by a plain block average.
// Damaged, hostile and odd inputs are made here byte by byte.
#include <gtest/gtest.h>
#include <png.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs `command` through the shell in `dir`; its status, -1 when it did not exit.
int shell(const fs::path& dir, const std::string& command) {
    const int raw = std::system(("cd '" + dir.string() + "' && " + command).c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Runs the built rawimage with `arguments` in `dir`, for at most five minutes, after the shell
// commands `limits` (ulimit).
ToolRun rawimage(const fs::path& dir, const std::string& arguments,
                 const std::string& limits = "") {
    const fs::path errors = dir / "stderr.txt";
    ToolRun run;
    run.status = shell(dir, limits + "timeout -k 10 300 '" BUILD_DIR "/rawimage' " + arguments +
                                " 2> '" + errors.string() + "'");
    run.errors = test_files::read_text(errors);
    fs::remove(errors);
    return run;
}

// The picture as a JPEG by ImageMagick, after its `operation` (-flop, -rotate 90, ...).
void write_jpeg(const fs::path& file, const Rgb& image, const std::string& operation = "") {
    const fs::path source = file.string() + ".png";
    write_png(source, image);
    ASSERT_EQ(shell(file.parent_path(), "timeout -k 10 300 convert '" + source.string() + "' " +
                                            operation + " -quality 95 '" + file.string() + "'"),
              0);
    fs::remove(source);
}

std::string big_endian(uint32_t value, int bytes) {
    std::string out;
    for (int k = bytes - 1; k >= 0; --k) out += static_cast<char>(value >> (8 * k) & 0xFF);
    return out;
}

std::string little_endian(uint32_t value, int bytes) {
    std::string out;
    for (int k = 0; k < bytes; ++k) out += static_cast<char>(value >> (8 * k) & 0xFF);
    return out;
}

uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

std::string png_chunk(const std::string& type, const std::string& data) {
    return big_endian(static_cast<uint32_t>(data.size()), 4) + type + data +
           big_endian(crc32(type + data), 4);
}

// A PNG that ends after its header: enough for what is refused from the header alone.
std::string png_header_only(uint32_t width, uint32_t height, int depth, int colour_type) {
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           png_chunk("IHDR", big_endian(width, 4) + big_endian(height, 4) +
                                 static_cast<char>(depth) + static_cast<char>(colour_type) +
                                 std::string(3, '\0')) +
           png_chunk("IDAT", "") + png_chunk("IEND", "");
}

void write_text(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// The JPEG segment of marker `marker` (FFC0 frame headers: any of C0 to C2), from its FF.
size_t find_segment(const std::vector<uint8_t>& jpeg, int marker) {
    for (size_t at = 2; at + 4 <= jpeg.size();) {
        const int m = jpeg[at + 1];
        if (m == marker || (marker == 0xC0 && (m == 0xC1 || m == 0xC2))) return at;
        at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    }
    ADD_FAILURE() << "no marker " << marker;
    return 0;
}

// The JPEG with its frame header saying another size: its data then ends early.
std::vector<uint8_t> with_frame_size(std::vector<uint8_t> jpeg, int width, int height) {
    const size_t sof = find_segment(jpeg, 0xC0);
    jpeg[sof + 5] = static_cast<uint8_t>(height >> 8), jpeg[sof + 6] = height & 0xFF;
    jpeg[sof + 7] = static_cast<uint8_t>(width >> 8), jpeg[sof + 8] = width & 0xFF;
    return jpeg;
}

// The JPEG with an EXIF block (APP1) right after its start that holds only the orientation.
std::vector<uint8_t> with_orientation(const std::vector<uint8_t>& jpeg, int orientation,
                                      bool intel) {
    auto word = [intel](uint32_t v, int n) {
        return intel ? little_endian(v, n) : big_endian(v, n);
    };
    const std::string tiff = std::string(intel ? "II*\0" : "MM\0*", 4) + word(8, 4) + word(1, 2) +
                             word(0x0112, 2) + word(3, 2) + word(1, 4) + word(orientation, 2) +
                             word(0, 2) + word(0, 4);
    const std::string app1 = std::string("Exif\0\0", 6) + tiff;
    const std::string segment =
        "\xFF\xE1" + big_endian(static_cast<uint32_t>(app1.size() + 2), 2) + app1;
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// A grey progressive JPEG with `count` more scans before its end: each an AC scan of the only
// component whose data is one end-of-band run over every block, so the picture stays as it was
// and only the decoding costs more.
std::vector<uint8_t> with_extra_scans(const std::vector<uint8_t>& jpeg, int count) {
    const size_t sof = find_segment(jpeg, 0xC0);
    EXPECT_EQ(jpeg[sof + 1], 0xC2) << "not progressive";
    EXPECT_EQ(jpeg[sof + 9], 1) << "not grey";
    const char component = static_cast<char>(jpeg[sof + 10]);
    // AC table 0: the one code "0", for EOB14 (a run of 2^14 + 14 more bits of blocks).
    const std::string table =
        std::string("\xFF\xC4\x00\x14\x10\x01", 6) + std::string(15, '\0') + "\xE0";
    // Ns 1, the component with tables 0/0, Ss 1, Se 63, Ah/Al 0; "0" then fourteen and padding
    // ones: 7F FF, the FF stuffed.
    const std::string scan = std::string("\xFF\xDA\x00\x08\x01", 5) + component +
                             std::string("\x00\x01\x3F\x00\x7F\xFF\x00", 7);
    std::vector<uint8_t> out(jpeg.begin(), jpeg.end() - 2);
    out.insert(out.end(), table.begin(), table.end());
    for (int k = 0; k < count; ++k) out.insert(out.end(), scan.begin(), scan.end());
    out.insert(out.end(), jpeg.end() - 2, jpeg.end());
    return out;
}

// The files in `dir` but those named.
std::vector<std::string> other_files(const fs::path& dir, const std::vector<std::string>& known) {
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
    }
    return others;
}

bool printable(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); });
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
// the 6-bit DAC value c >> 2 stretched back to 8 bits. The last texel is entry 0: the programs
// never load it.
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
        const int entry = i == 65535 ? 0 : bytes[800 + static_cast<size_t>(i)];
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
    write_jpeg(dir / "photo.jpg", source);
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

// Four quadrants in colours of their own: each of the eight orientations puts them apart.
Rgb quadrants(int width, int height) {
    Rgb image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    const uint8_t colours[4][3] = {{220, 40, 40}, {40, 200, 60}, {40, 60, 220}, {230, 220, 50}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* c = colours[(y >= height / 2) * 2 + (x >= width / 2)];
            std::copy(c, c + 3, &image.pixels[(static_cast<size_t>(y) * width + x) * 3]);
        }
    return image;
}

TEST_F(RawimageTest, JpegIsTurnedAsItsExifOrientationSays) {
    // Stored turned the other way by ImageMagick, shown by the tag as the 384 x 256 original:
    // with --fit 256 x 171 in rows 42 to 212, whatever the stored shape.
    const Rgb source = quadrants(384, 256);
    struct Case {
        int orientation;
        std::string undo;  // what makes the stored picture from the one shown
    };
    const Case cases[] = {
        {1, ""},           {2, "-flop"},       {3, "-rotate 180"}, {4, "-flip"},
        {5, "-transpose"}, {6, "-rotate -90"}, {7, "-transverse"}, {8, "-rotate 90"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        write_jpeg(dir / "stored.jpg", source, c.undo);
        test_files::write_bytes(dir / "turned.jpg",
                                with_orientation(read_bytes(dir / "stored.jpg"), c.orientation,
                                                 c.orientation % 2 == 0));
        const ToolRun convert = rawimage(dir, "convert --fit turned.jpg turned.raw");
        ASSERT_EQ(convert.status, 0) << convert.errors;
        ASSERT_EQ(rawimage(dir, "show turned.raw preview.png").status, 0);
        const Rgb preview = read_png(dir / "preview.png");
        check_file_and_preview(dir / "turned.raw", "rawimage 384x256 fit", preview);
        for (int x : {0, 128, 255}) {
            EXPECT_TRUE(preview.black(x, 30)) << x;
            EXPECT_TRUE(preview.black(x, 225)) << x;
        }
        const int points[4][2] = {{64, 85}, {192, 85}, {64, 170}, {192, 170}};
        for (int q = 0; q < 4; ++q) {
            const int x = points[q][0], y = points[q][1];
            const uint8_t* expected = source.at(x * 3 / 2, (y - 42) * 3 / 2);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(preview.at(x, y)[k], expected[k], 12) << "quadrant " << q;
        }
    }
}

TEST_F(RawimageTest, LongThinPicturesAreScaledRowByRow) {
    // 1,000,000 x 1 and 1 x 1,000,000 (as long as libpng writes), a grey ramp of 256 steps along
    // them: --fit shows the ramp as the square's middle row (column), one step a pixel; cut to the
    // square, the middle pixel (grey 128) fills it.
    constexpr int kLength = 1'000'000;
    Rgb wide{kLength, 1, std::vector<uint8_t>(static_cast<size_t>(kLength) * 3)};
    for (int x = 0; x < kLength; ++x)
        std::fill_n(&wide.pixels[static_cast<size_t>(x) * 3], 3,
                    static_cast<uint8_t>(static_cast<int64_t>(x) * 256 / kLength));
    const Rgb tall{1, kLength, wide.pixels};
    write_png(dir / "wide.png", wide);
    write_png(dir / "tall.png", tall);
    for (const char* name : {"wide", "tall"}) {
        SCOPED_TRACE(name);
        const bool is_wide = name == std::string("wide");
        const ToolRun fit = rawimage(dir, std::string("convert --fit ") + name + ".png fit.raw");
        ASSERT_EQ(fit.status, 0) << fit.errors;
        ASSERT_EQ(rawimage(dir, "show fit.raw fit.png").status, 0);
        const Rgb preview = read_png(dir / "fit.png");
        double error = 0;
        for (int j = 0; j < 256; ++j) {
            const int x = is_wide ? j : 127, y = is_wide ? 127 : j;
            EXPECT_NEAR(preview.at(x, y)[0], j, 12) << j;
            error += std::abs(preview.at(x, y)[1] - j);
            // Away from the line (dithering may spill a little next to it), black.
            for (int off : {0, 64, 120, 135, 200, 255})
                EXPECT_TRUE(preview.black(is_wide ? j : off, is_wide ? off : j))
                    << j << ", " << off;
        }
        EXPECT_LT(error / 256, 3.0);

        ASSERT_EQ(rawimage(dir, std::string("convert ") + name + ".png crop.raw").status, 0);
        ASSERT_EQ(rawimage(dir, "show crop.raw crop.png").status, 0);
        const Rgb cut = read_png(dir / "crop.png");
        double sum = 0;
        for (uint8_t component : cut.pixels) sum += component;
        EXPECT_NEAR(sum / static_cast<double>(cut.pixels.size()), 128, 3);
    }
}

TEST_F(RawimageTest, ScansPastTheLimitAreRefused) {
    // Each extra scan leaves the picture as it was: 10 change nothing, 150 pass the limit of 100.
    write_jpeg(dir / "plain.jpg", photo(96, 64), "-colorspace gray -interlace JPEG");
    const std::vector<uint8_t> plain = read_bytes(dir / "plain.jpg");
    test_files::write_bytes(dir / "ten.jpg", with_extra_scans(plain, 10));
    test_files::write_bytes(dir / "many.jpg", with_extra_scans(plain, 150));
    ASSERT_EQ(rawimage(dir, "convert plain.jpg plain.raw").status, 0);
    const ToolRun ten = rawimage(dir, "convert ten.jpg ten.raw");
    ASSERT_EQ(ten.status, 0) << ten.errors;
    EXPECT_EQ(read_bytes(dir / "ten.raw"), read_bytes(dir / "plain.raw"));
    const ToolRun many = rawimage(dir, "convert many.jpg many.raw");
    EXPECT_EQ(many.status, 1);
    EXPECT_NE(many.errors.find("many.jpg: the JPEG picture has more than 100 scans"),
              std::string::npos)
        << many.errors;
    EXPECT_FALSE(fs::exists(dir / "many.raw"));
}

TEST_F(RawimageTest, BadInputIsRefusedWithTheFileAndTheReason) {
    write_png(dir / "photo.png", photo(40, 30));
    write_jpeg(dir / "photo.jpg", photo(40, 30));
    write_jpeg(dir / "progressive.jpg", photo(40, 30), "-interlace JPEG");
    const std::vector<uint8_t> png = read_bytes(dir / "photo.png");
    const std::vector<uint8_t> jpeg = read_bytes(dir / "photo.jpg");
    {
        auto write_prefix = [this](const char* name, const std::vector<uint8_t>& bytes,
                                   size_t size) {
            test_files::write_bytes(dir / name,
                                    {bytes.begin(), bytes.begin() + static_cast<long>(size)});
        };
        write_prefix("truncated.png", png, png.size() / 2);
        write_prefix("truncated.jpg", jpeg, jpeg.size() / 2);
        // The first IDAT's CRC wrong; a text chunk's CRC wrong (ancillary: libpng would only
        // warn).
        const char idat_type[] = "IDAT";
        std::vector<uint8_t> damaged = png;
        const auto idat = std::search(damaged.begin(), damaged.end(), idat_type, idat_type + 4);
        const size_t length = static_cast<size_t>(idat[-2] << 8 | idat[-1]);
        idat[static_cast<long>(4 + length)] ^= 0x10;
        test_files::write_bytes(dir / "crc.png", damaged);
        const std::string text = big_endian(5, 4) + "tEXtabcde" + big_endian(0, 4);
        damaged = png;
        damaged.insert(damaged.begin() + 33, text.begin(), text.end());
        test_files::write_bytes(dir / "text.png", damaged);
        // A critical chunk type with control bytes in it.
        damaged = png;
        std::copy_n("ID\x01\x1b", 4,
                    std::search(damaged.begin(), damaged.end(), idat_type, idat_type + 4));
        test_files::write_bytes(dir / "chunk.png", damaged);
        test_files::write_bytes(dir / "patched.jpg", with_frame_size(jpeg, 10000, 10000));
        test_files::write_bytes(dir / "progressive_big.jpg",
                                with_frame_size(read_bytes(dir / "progressive.jpg"), 10000, 10000));
        write_text(dir / "huge.png", png_header_only(20000, 10000, 8, 2));
        write_text(dir / "wide.png", png_header_only(20'000'000, 1, 16, 6));
        write_text(dir / "notes.txt", "not a picture\n");
        write_text(dir / "empty.png", "");
        write_text(dir / "anim.gif", std::string("GIF89a\x01\x00\x01\x00", 10));
        // Sparse: no disk is spent on them.
        write_text(dir / "large.png", std::string("\x89PNG\r\n\x1a\n", 8));
        fs::resize_file(dir / "large.png", (64 << 20) + 1);
        write_text(dir / "noise.bin", "\x13\x37 noise");
        fs::resize_file(dir / "noise.bin", uint64_t{2} << 30);
        fs::create_directory(dir / "pictures");
        ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);
        fs::create_hard_link(dir / "photo.png", dir / "same.png");
    }
    struct Case {
        std::string arguments, message;
    };
    const Case cases[] = {
        {"convert missing.png out.raw", "missing.png: cannot open the file: No such file"},
        {"convert pictures out.raw", "pictures: a directory, not a file to read"},
        {"convert /dev/zero out.raw", "/dev/zero: a character device, not a file to read"},
        {"convert pipe.png out.raw", "pipe.png: a FIFO (named pipe), not a file to read"},
        {"convert notes.txt out.raw", "notes.txt: not a PNG or JPEG picture"},
        {"convert noise.bin out.raw", "noise.bin: not a PNG or JPEG picture"},
        {"convert empty.png out.raw", "empty.png: not a PNG or JPEG picture (it is an empty file)"},
        {"convert anim.gif out.raw", "anim.gif: not a PNG or JPEG picture (it is a GIF picture)"},
        {"convert large.png out.raw",
         "large.png: the file is 67108865 bytes; pictures of more than 64 MiB are refused"},
        {"convert huge.png out.raw",
         "huge.png: the picture is too large (20000 x 10000 pixels; at most 100 million)"},
        {"convert wide.png out.raw",
         "wide.png: decoding the picture (20000000 x 1) would need about 307 MiB of memory; at "
         "most 256 MiB"},
        {"convert progressive_big.jpg out.raw",
         "progressive_big.jpg: decoding the picture (10000 x 10000) would need about"},
        {"convert truncated.png out.raw", "truncated.png: the PNG picture is cut short"},
        {"convert truncated.jpg out.raw", "truncated.jpg: the JPEG picture is cut short"},
        {"convert crc.png out.raw", "crc.png: the PNG picture is damaged (IDAT: CRC error)"},
        {"convert text.png out.raw", "text.png: the PNG picture is damaged (tEXt: CRC error)"},
        {"convert chunk.png out.raw", "chunk.png: the PNG picture is damaged ("},
        {"convert patched.jpg out.raw",
         "patched.jpg: the JPEG picture is damaged (Corrupt JPEG data"},
        {"convert photo.png no/such/dir/out.raw", "no/such/dir/out.raw: cannot create the file"},
        {"convert photo.png pictures", "pictures: a directory: cannot write the file there"},
        {"convert photo.png photo.png", "photo.png: the picture itself: refusing to write over it"},
        {"convert photo.png ./same.png", "./same.png: the picture itself"},
        {"convert photo.png", "FILE is required"},
        {"show photo.jpg out.raw",
         "photo.jpg: this is a JPEG picture, not an image file: make one from it with rawimage "
         "convert"},
        {"show photo.png out.raw", "photo.png: this is a PNG picture"},
        {"show pictures out.raw", "pictures: a directory, not a file to read"},
        {"show /dev/zero out.raw", "/dev/zero: a character device"},
    };
    const std::vector<std::string> fixtures = {
        "photo.png", "photo.jpg", "progressive.jpg", "truncated.png", "truncated.jpg",
        "crc.png",   "text.png",  "chunk.png",       "patched.jpg",   "progressive_big.jpg",
        "huge.png",  "wide.png",  "notes.txt",       "empty.png",     "anim.gif",
        "large.png", "noise.bin", "pictures",        "pipe.png",      "same.png"};
    for (const Case& c : cases) {
        const ToolRun run = rawimage(dir, c.arguments);
        EXPECT_NE(run.status, 0) << c.arguments;
        EXPECT_NE(run.errors.find(c.message), std::string::npos)
            << c.arguments << " said: " << run.errors;
        EXPECT_TRUE(printable(run.errors)) << c.arguments << " said: " << run.errors;
        EXPECT_TRUE(other_files(dir, fixtures).empty())
            << c.arguments << " left " << other_files(dir, fixtures).front();
    }
    EXPECT_EQ(read_bytes(dir / "photo.png"), png);
}

TEST_F(RawimageTest, FailedWriteLeavesTheOldFileWhole) {
    // A file size limit of 32 KiB (64 blocks of 512) makes the write fail half way, as a full
    // disk does.
    write_png(dir / "first.png", photo(64, 64));
    write_png(dir / "second.png", photo(80, 48));
    ASSERT_EQ(rawimage(dir, "convert first.png TREL.RAW").status, 0);
    const std::vector<uint8_t> old = read_bytes(dir / "TREL.RAW");
    ASSERT_EQ(old.size(), 66336u);
    const ToolRun convert = rawimage(dir, "convert second.png TREL.RAW", "ulimit -f 64 && ");
    EXPECT_EQ(convert.status, 3);
    EXPECT_NE(convert.errors.find("TREL.RAW: cannot write the file: File too large (an old file "
                                  "of that name is left as it was)"),
              std::string::npos)
        << convert.errors;
    EXPECT_EQ(read_bytes(dir / "TREL.RAW"), old);
    const ToolRun show = rawimage(dir, "show TREL.RAW preview.png", "ulimit -f 64 && ");
    EXPECT_EQ(show.status, 0) << show.errors;  // the preview is under 32 KiB
    EXPECT_EQ(other_files(dir, {"first.png", "second.png", "TREL.RAW", "preview.png"}),
              std::vector<std::string>{});
    // And without the limit the same conversion replaces it.
    ASSERT_EQ(rawimage(dir, "convert second.png TREL.RAW").status, 0);
    EXPECT_NE(read_bytes(dir / "TREL.RAW"), old);
}

// What the programs hold after loading `file`: as both load_image()s do it, three DOS reads
// (header, palette, 65,535 texels) into zeroed memory, roto13's header into the texture, rotox's
// into the palette.
struct Loaded {
    std::vector<uint8_t> palette = std::vector<uint8_t>(768), texture = std::vector<uint8_t>(65536);
};

Loaded load_as(const std::vector<uint8_t>& file, bool rotox) {
    Loaded loaded;
    size_t position = 0;
    auto dos_read = [&](uint8_t* buffer, size_t count) {
        const size_t got = std::min(count, file.size() - position);
        std::copy_n(file.begin() + static_cast<long>(position), got, buffer);
        position += got;
    };
    dos_read(rotox ? loaded.palette.data() : loaded.texture.data(), 32);
    dos_read(loaded.palette.data(), 768);
    dos_read(loaded.texture.data(), 65535);
    return loaded;
}

TEST_F(RawimageTest, ShowLoadsEverySizeAsTheProgramsDo) {
    std::vector<uint8_t> whole(66336);
    for (size_t i = 0; i < whole.size(); ++i)
        whole[i] = static_cast<uint8_t>(i < 32 ? 200 + i : i < 800 ? i * 37 + 11 : i * 7 + i / 256);
    struct Case {
        size_t size;
        std::string note;  // on standard error; empty: nothing
    };
    const Case cases[] = {
        {0, "0 bytes, short of an image file's 66336: the programs load no texels"},
        {20, "20 bytes, short of an image file's 66336"},
        {40, "the palette ends after 8 of its 768 bytes"},
        {700, "roto13 also keeps header bytes 0 to 31 as texels 0 to 31"},
        {820, "the programs load texels 0 to 19 (row 0), the other 65516 stay entry 0"},
        {5000, "texels 0 to 4199 (rows 0 to 16)"},
        {66335, "66335 bytes, one short of an image file"},
        {66336, ""},
        {70000, "70000 bytes, 3664 more than an image file"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file(
            whole.begin(), whole.begin() + static_cast<long>(std::min(c.size, whole.size())));
        file.resize(c.size, 0xA5);
        test_files::write_bytes(dir / "odd.raw", file);
        for (bool rotox : {false, true}) {
            SCOPED_TRACE(std::to_string(c.size) + (rotox ? " bytes, rotox" : " bytes, roto13"));
            const ToolRun show =
                rawimage(dir, std::string("show ") + (rotox ? "--program rotox " : "") +
                                  "odd.raw preview.png");
            ASSERT_EQ(show.status, 0) << show.errors;
            if (c.note.empty())
                EXPECT_EQ(show.errors, "");
            else
                EXPECT_NE(show.errors.find("odd.raw: " + std::to_string(c.size) + " bytes"),
                          std::string::npos)
                    << show.errors;
            EXPECT_NE(show.errors.find(c.note), std::string::npos) << show.errors;
            const Rgb preview = read_png(dir / "preview.png");
            ASSERT_EQ(preview.pixels.size(), 65536u * 3);
            const Loaded loaded = load_as(file, rotox);
            for (size_t i = 0; i < 65536; ++i)
                for (int k = 0; k < 3; ++k) {
                    const int dac = loaded.palette[loaded.texture[i] * 3u + k] >> 2;
                    ASSERT_EQ(preview.pixels[i * 3 + k], (dac << 2) | (dac >> 4)) << "texel " << i;
                }
        }
    }
}

}  // namespace
