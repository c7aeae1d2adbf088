// The GIF recorder: sequences of small pictures recorded, decoded by giflib, and put together
// again frame over frame as a GIF viewer does; what it shows after each frame must be the picture
// given, for as long as it was given.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/capture/capture.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

using Rgb = std::array<uint8_t, 3>;

struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;

    Picture() = default;
    Picture(int w, int h, Rgb fill = {0, 0, 0})
        : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
    Rgb& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    const Rgb& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool operator==(const Picture&) const = default;
};

// As the scanout gives it: DAC indices, each row through a palette of its own colours (a row's
// colours numbered from the top of the table down, so that equal colours on rows under different
// palettes come at different indices), the palette shared with the row above when equal.
vpc::Frame frame_of(const Picture& picture) {
    vpc::Frame frame;
    frame.width = picture.width;
    frame.height = picture.height;
    frame.palettes.assign(1, vpc::Palette{});
    for (int y = 0; y < picture.height; ++y) {
        vpc::Palette palette{};
        std::unordered_map<uint32_t, size_t> index_of;
        for (int x = 0; x < picture.width; ++x) {
            const Rgb& c = picture.at(x, y);
            const uint32_t key = (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
            size_t index = index_of.emplace(key, 255 - index_of.size()).first->second;
            EXPECT_LE(index_of.size(), 256u) << "row " << y;
            palette[index] = c;
            frame.index.push_back(static_cast<uint8_t>(index));
        }
        if (frame.palettes.size() == 1 || !(frame.palettes.back() == palette))
            frame.palettes.push_back(palette);
        frame.line_palette.push_back(static_cast<uint16_t>(frame.palettes.size() - 1));
    }
    return frame;
}

// Nearest pixel: canvas pixel (x, y) shows source pixel (x * sw / W, y * sh / H).
Picture scaled(const Picture& source, int width, int height) {
    Picture out(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.at(x, y) = source.at(x * source.width / width, y * source.height / height);
    return out;
}

struct Rect {
    int left, top, width, height;
    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << r.width << " x " << r.height << " at (" << r.left << ", " << r.top << ")";
}

// The smallest rectangle holding every pixel that differs; a single pixel at the corner when
// none does.
Rect changed_between(const Picture& before, const Picture& after) {
    int left = after.width, top = after.height, right = -1, bottom = -1;
    for (int y = 0; y < after.height; ++y)
        for (int x = 0; x < after.width; ++x)
            if (before.at(x, y) != after.at(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return {0, 0, 1, 1};
    return {left, top, right - left + 1, bottom - top + 1};
}

// What a viewer shows after each frame of the file, and for how long.
struct Shown {
    Picture picture;
    std::vector<bool> covered;  // pixels some frame has drawn
    int delay_cs = 0;
    Rect rect{};
};

struct Decoded {
    int width = 0, height = 0;
    std::vector<Shown> frames;
};

// Reads the file with giflib and puts the frames together by the format's rules: each image is
// drawn at its place with its own colour map (or the global one), transparent pixels leave what
// is underneath, and before the next image its area is left, cleared or restored as its disposal
// says.
Decoded decode(const fs::path& file) {
    Decoded out;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(file.c_str(), &error);
    EXPECT_NE(gif, nullptr) << GifErrorString(error);
    if (!gif) return out;
    if (DGifSlurp(gif) != GIF_OK) {
        ADD_FAILURE() << GifErrorString(gif->Error);
        DGifCloseFile(gif, &error);
        return out;
    }
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    Picture canvas(out.width, out.height);
    std::vector<bool> covered(canvas.pixels.size(), false);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        const GifImageDesc& d = image.ImageDesc;
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        EXPECT_EQ(DGifSavedExtensionToGCB(gif, i, &gcb), GIF_OK) << "frame " << i;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        EXPECT_NE(map, nullptr) << "frame " << i;
        EXPECT_FALSE(d.Interlace) << "frame " << i;
        const bool inside = d.Left >= 0 && d.Top >= 0 && d.Width > 0 && d.Height > 0 &&
                            d.Left + d.Width <= out.width && d.Top + d.Height <= out.height;
        EXPECT_TRUE(inside) << "frame " << i;
        if (!map || !inside) break;

        const Picture before = canvas;
        const std::vector<bool> covered_before = covered;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                int index = image.RasterBits[y * d.Width + x];
                if (index == gcb.TransparentColor) continue;
                EXPECT_LT(index, map->ColorCount) << "frame " << i;
                const GifColorType& c = map->Colors[index];
                canvas.at(d.Left + x, d.Top + y) = {c.Red, c.Green, c.Blue};
                covered[static_cast<size_t>(d.Top + y) * out.width + d.Left + x] = true;
            }
        out.frames.push_back({canvas, covered, gcb.DelayTime, {d.Left, d.Top, d.Width, d.Height}});

        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = d.Top; y < d.Top + d.Height; ++y)
                for (int x = d.Left; x < d.Left + d.Width; ++x)
                    covered[static_cast<size_t>(y) * out.width + x] = false;
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = before;
            covered = covered_before;
        }
    }
    DGifCloseFile(gif, &error);
    return out;
}

using test_files::read_bytes;

class GifRecorderTest : public ::testing::Test {
  protected:
    // Records `samples` into `name` on a width x height GIF.
    fs::path record(const std::string& name, int width, int height, int sample_cs,
                    const std::vector<Picture>& samples) {
        std::vector<vpc::Frame> frames;
        for (const Picture& sample : samples) frames.push_back(frame_of(sample));
        return record_frames(name, width, height, sample_cs, frames);
    }
    fs::path record_frames(const std::string& name, int width, int height, int sample_cs,
                           const std::vector<vpc::Frame>& frames, int threads = 2) {
        fs::path file = dir / name;
        host::GifRecorder gif;
        gif.set_encoder_threads(threads);
        std::string error;
        EXPECT_TRUE(gif.open(file.string(), width, height, sample_cs, error)) << error;
        for (const vpc::Frame& frame : frames) EXPECT_TRUE(gif.add_sample(frame));
        EXPECT_TRUE(gif.close(error)) << error;
        return file;
    }

    test_files::TempDir scratch{"gif-test"};
    fs::path dir = scratch.path();
};

// A picture of few colours that differs from pixel to pixel.
Picture pattern(int width, int height, int seed) {
    Picture p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int k = (x * 7 + y * 13 + seed) % 24;
            p.at(x, y) = {static_cast<uint8_t>(k * 10), static_cast<uint8_t>(255 - k * 9),
                          static_cast<uint8_t>((k * 53) & 255)};
        }
    return p;
}

struct Expected {
    Picture picture;
    int delay_cs;
};

// Every frame as shown equals the picture it stands for, wholly drawn, for its time, and the
// frames after the first hold just the rectangle of what changed.
void expect_shows(const Decoded& decoded, int width, int height,
                  const std::vector<Expected>& expected) {
    EXPECT_EQ(decoded.width, width);
    EXPECT_EQ(decoded.height, height);
    ASSERT_EQ(decoded.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const Shown& shown = decoded.frames[i];
        EXPECT_EQ(std::count(shown.covered.begin(), shown.covered.end(), false), 0);
        EXPECT_TRUE(shown.picture == expected[i].picture);
        EXPECT_EQ(shown.delay_cs, expected[i].delay_cs);
        Rect rect = i == 0 ? Rect{0, 0, width, height}
                           : changed_between(expected[i - 1].picture, expected[i].picture);
        EXPECT_EQ(shown.rect, rect);
    }
}

TEST_F(GifRecorderTest, FramesAfterTheFirstHoldWhatChangedAndShowThePicturesGiven) {
    const int w = 16, h = 12;
    const Picture base = pattern(w, h, 0);
    Picture corner = base;
    for (int y = 9; y < h; ++y)
        for (int x = 13; x < w; ++x) corner.at(x, y) = {255, 255, 255};
    Picture two_places = corner;
    two_places.at(1, 0) = {1, 2, 3};
    two_places.at(10, 6) = {4, 5, 6};
    Picture palette = two_places;  // the same pixels through another palette
    for (Rgb& c : palette.pixels)
        c = {static_cast<uint8_t>(255 - c[0]), c[2], static_cast<uint8_t>(c[1] / 2)};
    Picture small = pattern(w / 2 - 1, h / 3, 5);  // another mode, shown on the same screen
    Picture back_in_corner = scaled(small, w, h);
    back_in_corner.at(w - 1, h - 1) = {9, 9, 9};

    const fs::path file = record("sequence.gif", w, h, 2,
                                 {base, corner, two_places, two_places, two_places, palette, small,
                                  back_in_corner, back_in_corner});
    expect_shows(decode(file), w, h,
                 {{base, 2},
                  {corner, 2},
                  {two_places, 6},
                  {palette, 2},
                  {scaled(small, w, h), 2},
                  {back_in_corner, 4}});
}

TEST_F(GifRecorderTest, DelaysAreAtLeastTwoAndAtMostWhatAFrameCarries) {
    const Picture still = pattern(5, 4, 3);
    Picture moved = still;
    moved.at(2, 3) = {200, 100, 0};
    struct Case {
        int sample_cs;
        std::vector<Picture> samples;
        std::vector<Expected> shown;
    };
    const Case cases[] = {
        {1, {still, still, moved}, {{still, 4}, {moved, 2}}},
        // Three equal samples last longer than one frame can: the third is a frame of its own
        // that changes nothing.
        {30000, {still, still, still, moved}, {{still, 60000}, {still, 30000}, {moved, 30000}}},
        {65535, {still, still}, {{still, 65535}, {still, 65535}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("sample_cs " + std::to_string(c.sample_cs));
        fs::path file = record("delays.gif", 5, 4, c.sample_cs, c.samples);
        expect_shows(decode(file), 5, 4, c.shown);
    }
}

TEST_F(GifRecorderTest, MoreThan256ColoursAreReducedOnlyWhereTheyChanged) {
    const int w = 40, h = 30;
    const Picture base = pattern(w, h, 1);
    Picture rich = base;  // 20 x 15 = 300 colours of their own
    for (int y = 5; y < 20; ++y)
        for (int x = 10; x < 30; ++x)
            rich.at(x, y) = {static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 8),
                             static_cast<uint8_t>(x * 3 + y)};
    const Decoded decoded = decode(record("rich.gif", w, h, 2, {base, rich}));
    ASSERT_EQ(decoded.frames.size(), 2u);
    EXPECT_TRUE(decoded.frames[0].picture == base);
    EXPECT_EQ(decoded.frames[1].rect, (Rect{10, 5, 20, 15}));
    const Picture& shown = decoded.frames[1].picture;
    int far = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool in_rect = x >= 10 && x < 30 && y >= 5 && y < 20;
            if (!in_rect) {
                EXPECT_EQ(shown.at(x, y), base.at(x, y)) << x << ", " << y;
                continue;
            }
            for (int k = 0; k < 3; ++k) far += std::abs(shown.at(x, y)[k] - rich.at(x, y)[k]) > 24;
        }
    EXPECT_EQ(far, 0);
}

TEST_F(GifRecorderTest, MostlyStillRunIsSmallAndTheSameBytesEveryTime) {
    // A base of 256 colours in no order (LZW cannot pack it below 8 bits a pixel), with a small
    // block moving over it.
    const int w = 320, h = 200, frames = 50, block = 8;
    Picture base(w, h);
    uint32_t state = 12345;
    for (Rgb& c : base.pixels) {
        state = state * 1103515245u + 12345u;
        uint8_t k = static_cast<uint8_t>(state >> 24);
        c = {k, static_cast<uint8_t>(k * 3), static_cast<uint8_t>(k * 7)};
    }
    std::vector<Picture> samples;
    std::vector<Expected> expected;
    for (int i = 0; i < frames; ++i) {
        Picture p = base;
        for (int y = 0; y < block; ++y)
            for (int x = 0; x < block; ++x) p.at(i * 6 + x, 100 + y) = base.pixels[0];
        samples.push_back(p);
        expected.push_back({p, 2});
    }
    const fs::path file = record("still.gif", w, h, 2, samples);
    expect_shows(decode(file), w, h, expected);

    // Whole frames would take at least a byte a pixel each. LZW codes are at most 12 bits and
    // stand for at least a pixel, in blocks of 255 bytes: the first frame takes at most about 1.5
    // bytes a pixel, each later one a rectangle the block covers moving 6 pixels, a full colour
    // table and its headers.
    auto at_most = [](uintmax_t pixels) { return pixels * 3 / 2 + pixels / 100 + 1000; };
    const uintmax_t whole_frames = uintmax_t{frames} * w * h;
    const uintmax_t bound = at_most(uintmax_t{w} * h) + (frames - 1) * at_most((block + 6) * block);
    const uintmax_t size = fs::file_size(file);
    EXPECT_LE(size, bound);
    EXPECT_LT(bound * 10, whole_frames);

    const fs::path again = record("again.gif", w, h, 2, samples);
    EXPECT_EQ(read_bytes(file), read_bytes(again));
}

// Rows under different palettes: the same index shows another colour, another index the same
// one. The frame's colour table holds each colour once, whatever palette it came through.
TEST_F(GifRecorderTest, RowsUnderDifferentPalettesShowTheirOwnColoursEachOnceInTheTable) {
    const int w = 6, h = 4;
    vpc::Frame frame;
    frame.width = w;
    frame.height = h;
    frame.palettes.assign(3, vpc::Palette{});
    frame.palettes[1][5] = {255, 0, 0};
    frame.palettes[1][6] = {0, 0, 255};
    frame.palettes[2][5] = {0, 0, 255};  // index 5 under the second palette: blue
    frame.palettes[2][7] = {255, 0, 0};  // red at another index
    frame.line_palette = {1, 2, 0, 1};   // a black row between
    const uint8_t rows[h][w] = {
        {5, 5, 6, 6, 5, 6}, {5, 7, 7, 5, 5, 7}, {9, 9, 9, 9, 9, 9}, {6, 6, 6, 5, 5, 5}};
    for (const auto& row : rows) frame.index.insert(frame.index.end(), row, row + w);
    Picture expected(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = frame.rgb(x, y);
            expected.at(x, y) = {c[0], c[1], c[2]};
        }
    EXPECT_EQ(expected.at(0, 1), (Rgb{0, 0, 255}));
    EXPECT_EQ(expected.at(1, 1), (Rgb{255, 0, 0}));

    const fs::path file = record_frames("palettes.gif", w, h, 2, {frame});
    expect_shows(decode(file), w, h, {{expected, 2}});
    int error = 0;
    GifFileType* gif = DGifOpenFileName(file.c_str(), &error);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    ASSERT_EQ(gif->ImageCount, 1);
    const ColorMapObject* map = gif->SavedImages[0].ImageDesc.ColorMap;
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->ColorCount, 4);  // red, blue, black and one spare
    std::vector<Rgb> table;
    for (int i = 0; i < map->ColorCount; ++i)
        table.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    EXPECT_EQ(table, (std::vector<Rgb>{{255, 0, 0}, {0, 0, 255}, {0, 0, 0}, {0, 0, 0}}));
    DGifCloseFile(gif, &error);
}

// The frames' image data encoded on workers is written in order: however many there are, the
// file is the one a single thread writes.
TEST_F(GifRecorderTest, FramesEncodedOnWorkersGiveTheBytesOfOneThread) {
    const int w = 64, h = 40;
    std::vector<Picture> samples;
    uint32_t state = 99;
    for (int i = 0; i < 40; ++i) {
        Picture p = pattern(w, h, i % 7);
        for (int k = 0; k < 50 + i * 20; ++k) {  // noise, more of it as it goes
            state = state * 1103515245u + 12345u;
            p.pixels[(state >> 8) % p.pixels.size()] = {static_cast<uint8_t>(state >> 24),
                                                        static_cast<uint8_t>(i * 5), 7};
        }
        samples.push_back(p);
        if (i % 9 == 0) samples.push_back(p);                          // a longer delay
        if (i % 13 == 0) samples.push_back(pattern(w / 2, h / 2, i));  // scaled to the canvas
    }
    std::vector<vpc::Frame> frames;
    for (const Picture& sample : samples) frames.push_back(frame_of(sample));
    const std::vector<uint8_t> one = read_bytes(record_frames("one.gif", w, h, 2, frames, 0));
    ASSERT_GT(one.size(), 1000u);
    for (int threads : {1, 2, 3, 8}) {
        const fs::path file =
            record_frames("threads-" + std::to_string(threads) + ".gif", w, h, 2, frames, threads);
        EXPECT_EQ(read_bytes(file), one) << threads << " workers";
    }
}

// giflib's own encoder, through a GIF written in memory: the bytes after the image's colour
// table up to the trailer.
std::vector<uint8_t> giflib_image_data(const std::vector<uint8_t>& indices, int width, int bits) {
    std::vector<uint8_t> bytes;
    auto output = [](GifFileType* gif, const GifByteType* data, int length) {
        auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
        out->insert(out->end(), data, data + length);
        return length;
    };
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, output, &error);
    EXPECT_NE(gif, nullptr);
    if (!gif) return {};
    const int height = static_cast<int>(indices.size()) / width;
    ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
    EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, nullptr), GIF_OK);
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, width, height, false, map), GIF_OK);
    std::vector<GifPixelType> line(indices.begin(), indices.end());
    EXPECT_EQ(EGifPutLine(gif, line.data(), static_cast<int>(line.size())), GIF_OK);
    GifFreeMapObject(map);
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    const size_t data_at = 13 + 10 + 3 * (size_t{1} << bits);  // header, screen, image, table
    EXPECT_GT(bytes.size(), data_at + 1);
    if (bytes.size() <= data_at + 1) return {};
    return {bytes.begin() + static_cast<std::ptrdiff_t>(data_at), bytes.end() - 1};
}

TEST(GifImageDataTest, SameBytesAsGiflibsEncoder) {
    struct Case {
        const char* name;
        int bits, width, height;
        uint32_t (*pixel)(uint32_t i, uint32_t random);
    };
    const Case cases[] = {
        {"one pixel", 1, 1, 1, [](uint32_t, uint32_t) { return 1u; }},
        {"two colours alternating", 1, 7, 3, [](uint32_t i, uint32_t) { return i & 1; }},
        {"noise, 2 bits", 2, 320, 200, [](uint32_t, uint32_t r) { return r; }},
        {"noise, 4 bits", 4, 200, 100, [](uint32_t, uint32_t r) { return r; }},
        {"noise, 8 bits (many clears)", 8, 320, 200, [](uint32_t, uint32_t r) { return r; }},
        {"one colour (long strings)", 8, 320, 240, [](uint32_t, uint32_t) { return 3u; }},
        {"ramp", 8, 256, 64, [](uint32_t i, uint32_t) { return i; }},
        {"runs", 5, 300, 50, [](uint32_t i, uint32_t r) { return (i / 37) ^ (r & 1); }},
        {"three bits, a row of 255", 3, 255, 3, [](uint32_t i, uint32_t) { return i % 5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> indices(static_cast<size_t>(c.width) * c.height);
        uint32_t state = 7;
        for (size_t i = 0; i < indices.size(); ++i) {
            state = state * 1103515245u + 12345u;
            indices[i] = static_cast<uint8_t>(c.pixel(static_cast<uint32_t>(i), state >> 16) &
                                              ((1u << c.bits) - 1));
        }
        std::vector<uint8_t> ours = {0xAA};  // appended after what is there
        host::gif_image_data(indices.data(), indices.size(), c.bits, ours);
        ASSERT_EQ(ours[0], 0xAA);
        ours.erase(ours.begin());
        EXPECT_EQ(ours, giflib_image_data(indices, c.width, c.bits));
    }
}

}  // namespace
