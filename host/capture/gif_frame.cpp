// The frames of the GIF as its workers make them: the pictures compared, the rectangle that
// changed, its colours and its image data.
#include <gif_lib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "host/capture/capture.h"

namespace host {

void GifRecorder::Canvas::clear(int canvas_width, int height) {
    width = canvas_width;
    index.assign(static_cast<size_t>(width) * height, 0);
    line_palette.assign(static_cast<size_t>(height), 0);
    palettes.assign(1, vpc::Palette{});
}

// Which entries of two palettes show the same colour (all of them when the palettes are
// equal), looked up once for each pair of palettes met.
class GifRecorder::PaletteMatch {
  public:
    PaletteMatch(const Canvas& a, const Canvas& b)
        : a_(a), b_(b), known_(a.palettes.size() * b.palettes.size()) {}
    // Entry i of the one palette for each i, and whether they are all alike.
    const std::array<bool, 256>& entries(uint16_t pa, uint16_t pb, bool& all) {
        Known& known = known_[size_t{pa} * b_.palettes.size() + pb];
        if (!known.made) {
            const vpc::Palette& x = a_.palettes[pa];
            const vpc::Palette& y = b_.palettes[pb];
            known.all = true;
            for (int i = 0; i < 256; ++i) known.all = (known.same[i] = x[i] == y[i]) && known.all;
            known.made = true;
        }
        all = known.all;
        return known.same;
    }

  private:
    struct Known {
        bool made = false, all = false;
        std::array<bool, 256> same{};
    };
    const Canvas& a_;
    const Canvas& b_;
    std::vector<Known> known_;
};

bool GifRecorder::Canvas::same_row(const Canvas& other, int y, PaletteMatch& match) const {
    const uint16_t pa = line_palette[static_cast<size_t>(y)];
    const uint16_t pb = other.line_palette[static_cast<size_t>(y)];
    bool all = false;
    const std::array<bool, 256>& same = match.entries(pa, pb, all);
    const uint8_t* a = &index[static_cast<size_t>(y) * width];
    const uint8_t* b = &other.index[static_cast<size_t>(y) * width];
    const bool same_indices = std::memcmp(a, b, static_cast<size_t>(width)) == 0;
    if (same_indices && all) return true;
    if (same_indices) {
        for (int x = 0; x < width; ++x)
            if (!same[a[x]]) return false;
        return true;
    }
    // Other indices may still show the same colours.
    const vpc::Palette& mine = palettes[pa];
    const vpc::Palette& theirs = other.palettes[pb];
    for (int x = 0; x < width; ++x)
        if ((a[x] != b[x] || !same[a[x]]) && mine[a[x]] != theirs[b[x]]) return false;
    return true;
}

bool GifRecorder::Canvas::same_picture(const Canvas& other, int& differed) const {
    PaletteMatch match(*this, other);
    const int height = static_cast<int>(line_palette.size());
    if (differed > 0 && differed < height && !same_row(other, differed, match)) return false;
    for (int y = 0; y < height; ++y)
        if (!same_row(other, y, match)) {
            differed = y;
            return false;
        }
    return true;
}

// The rectangle to write: the whole picture at first, then what changed since the frame before
// (the earlier frames stay underneath).
void GifRecorder::changed_rectangle(Job& job) {
    const Canvas& picture = *job.picture;
    const int width = picture.width, height = static_cast<int>(picture.line_palette.size());
    int left = 0, top = 0, right = width, bottom = height;  // right and bottom exclusive
    if (job.previous) {
        const Canvas& before = *job.previous;
        left = width;
        right = 0;
        top = -1;
        auto words_same = [](const uint8_t* a, const uint8_t* b) {
            uint64_t x, y;
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            return x == y;
        };
        PaletteMatch match(picture, before);
        for (int y = 0; y < height; ++y) {
            if (picture.same_row(before, y, match)) continue;
            if (top < 0) top = y;
            bottom = y + 1;
            const uint16_t pa = picture.line_palette[static_cast<size_t>(y)];
            const uint16_t pb = before.line_palette[static_cast<size_t>(y)];
            bool all = false;
            const std::array<bool, 256>& entry_same = match.entries(pa, pb, all);
            const vpc::Palette& mine = picture.palettes[pa];
            const vpc::Palette& theirs = before.palettes[pb];
            const uint8_t* a = &picture.index[static_cast<size_t>(y) * width];
            const uint8_t* b = &before.index[static_cast<size_t>(y) * width];
            auto same = [&](int x) {
                return a[x] == b[x] ? entry_same[a[x]] : mine[a[x]] == theirs[b[x]];
            };
            // Only as far as the rectangle so far: within it a pixel changes nothing. Under one
            // palette equal indices are equal colours, compared eight at a time.
            int x = 0;
            if (all)
                while (x + 8 <= left && words_same(a + x, b + x)) x += 8;
            while (x < left && same(x)) ++x;
            left = x;
            x = width;  // exclusive
            if (all)
                while (x - 8 >= right && words_same(a + x - 8, b + x - 8)) x -= 8;
            while (x > right && same(x - 1)) --x;
            right = x;
        }
        // Nothing changed (a delay longer than one frame carries): one unchanged pixel.
        if (top < 0) {
            left = top = 0;
            right = bottom = 1;
        }
    }
    job.left = left, job.top = top, job.width = right - left, job.height = bottom - top;
}

// The rectangle's own colours, in the order they first appear: looked up once for each DAC entry
// of each palette met, then by index. False when there are more than 256.
bool GifRecorder::exact_colours(Job& job) {
    const Canvas& picture = *job.picture;
    // Each palette's entries: the table index given to their colour, or -1 before it is met.
    std::vector<int16_t>& slot = job.entry_slot;
    slot.assign(picture.palettes.size() * 256, -1);
    // The colours in the table by their value, 1 << 24 | red << 16 | green << 8 | blue (0: an
    // empty slot), four slots a colour, found from the value's hash and the slots after it.
    constexpr uint32_t kColourSlots = 1024;
    std::array<uint32_t, kColourSlots> colour_key{};
    std::array<uint8_t, kColourSlots> colour_slot;
    std::vector<uint8_t>& colours = job.colours;
    colours.clear();
    auto slot_of_colour = [&](const std::array<uint8_t, 3>& c) -> int {
        const uint32_t key = uint32_t{1} << 24 | uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2];
        uint32_t at = (key * 2654435761u) >> 22;
        while (colour_key[at] != 0 && colour_key[at] != key) at = (at + 1) % kColourSlots;
        if (colour_key[at] == 0) {
            if (colours.size() == 256 * 3) return -1;
            colour_key[at] = key;
            colour_slot[at] = static_cast<uint8_t>(colours.size() / 3);
            colours.insert(colours.end(), c.begin(), c.end());
        }
        return colour_slot[at];
    };
    uint8_t* out = job.indices.data();
    for (int y = job.top; y < job.top + job.height; ++y) {
        const uint16_t id = picture.line_palette[static_cast<size_t>(y)];
        const vpc::Palette& palette = picture.palettes[id];
        int16_t* slot_of = &slot[size_t{id} * 256];
        const uint8_t* in = &picture.index[static_cast<size_t>(y) * picture.width + job.left];
        for (int x = 0; x < job.width; ++x) {
            int at = slot_of[in[x]];
            if (at < 0) [[unlikely]] {
                at = slot_of_colour(palette[in[x]]);
                if (at < 0) return false;
                slot_of[in[x]] = static_cast<int16_t>(at);
            }
            *out++ = static_cast<uint8_t>(at);
        }
    }
    int table_size = 2;
    while (table_size * 3 < static_cast<int>(colours.size())) table_size *= 2;
    colours.resize(static_cast<size_t>(table_size) * 3, 0);
    return true;
}

// More than 256 colours: giflib's median-cut quantiser picks 256.
bool GifRecorder::quantised_colours(Job& job) {
    const Canvas& picture = *job.picture;
    const size_t pixels = job.indices.size();
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels);
    for (size_t k = 0; k < pixels; ++k) {
        const int y = job.top + static_cast<int>(k / static_cast<size_t>(job.width));
        const int x = job.left + static_cast<int>(k % static_cast<size_t>(job.width));
        const uint8_t* p = picture.colour(x, y);
        red[k] = p[0];
        green[k] = p[1];
        blue[k] = p[2];
    }
    int table_size = 256;
    std::vector<GifColorType> map(256, GifColorType{0, 0, 0});
    // giflib's quantiser sorts through a static of its own: one frame at a time.
    static std::mutex quantiser;
    std::lock_guard lock(quantiser);
    if (GifQuantizeBuffer(static_cast<unsigned>(job.width), static_cast<unsigned>(job.height),
                          &table_size, red.data(), green.data(), blue.data(), job.indices.data(),
                          map.data()) == GIF_ERROR) {
        job.error = "cannot reduce a frame to 256 colours";
        return false;
    }
    job.colours.resize(256 * 3);
    for (size_t k = 0; k < 256; ++k) {
        job.colours[k * 3] = map[k].Red;
        job.colours[k * 3 + 1] = map[k].Green;
        job.colours[k * 3 + 2] = map[k].Blue;
    }
    return true;
}

void GifRecorder::make_frame(Job& job) {
    changed_rectangle(job);
    job.indices.resize(static_cast<size_t>(job.width) * job.height);
    if (!exact_colours(job)) {
        job.colours.clear();
        if (!quantised_colours(job)) return;
    }
    const auto table_size = static_cast<unsigned>(job.colours.size() / 3);
    job.bits = std::max(2, static_cast<int>(std::bit_width(table_size)) - 1);
    job.data.clear();
    gif_image_data(job.indices.data(), job.indices.size(), job.bits, job.data);
    // The pictures are no longer needed once the frame is made.
    job.picture.reset();
    job.previous.reset();
}

}  // namespace host
