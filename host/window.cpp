// The desktop window (SDL2): the monitor's picture, the keyboard, real-time pacing.
#include "host/window.h"

#include <SDL.h>
#include <png.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "host/window_strip.h"
#include "host/x11_image.h"
#include "host/x11_watch.h"
#include "vpc/timeline.h"

namespace host {

// ---- the picture's place ----

PictureRect picture_rect(int window_width, int window_height) {
    PictureRect rect;
    if (window_width <= 0 || window_height <= 0) return rect;
    if (window_width >= kMonitorWidth && window_height >= kMonitorHeight) {
        const int n = std::min(window_width / kMonitorWidth, window_height / kMonitorHeight);
        rect.width = n * kMonitorWidth;
        rect.height = n * kMonitorHeight;
    } else if (window_width * 3 <= window_height * 4) {
        rect.width = window_width;
        rect.height = std::max(1, window_width * 3 / 4);
    } else {
        rect.height = window_height;
        rect.width = std::max(1, window_height * 4 / 3);
    }
    rect.x = (window_width - rect.width) / 2;
    rect.y = (window_height - rect.height) / 2;
    return rect;
}

namespace {

// Each of the frame's palettes as the words the window draws: 0x00RRGGBB for each DAC index.
using PaletteWords = std::array<uint32_t, 256>;

std::vector<PaletteWords> palette_words(const vpc::Frame& frame) {
    std::vector<PaletteWords> words(frame.palettes.size());
    for (size_t p = 0; p < words.size(); ++p)
        for (size_t i = 0; i < 256; ++i) {
            const auto& c = frame.palettes[p][i];
            words[p][i] = (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
        }
    return words;
}

// Four source pixels' words as 4N target pixels, in N stores of four words: word j of the 4N
// is source pixel j / N.
using Words4 = uint32_t __attribute__((vector_size(16)));
template <int N, size_t K>
void store_part(const Words4& four, uint32_t* out) {
    const Words4 part = __builtin_shufflevector(four, four, (4 * K) / N, (4 * K + 1) / N,
                                                (4 * K + 2) / N, (4 * K + 3) / N);
    std::memcpy(out + 4 * K, &part, sizeof part);
}
template <int N, size_t... K>
void store_parts(const Words4& four, uint32_t* out, std::index_sequence<K...>) {
    (store_part<N, K>(four, out), ...);
}

// `count` source pixels, each as N target pixels: four at a time, then one by one.
template <int N>
void widen(const uint8_t* in, const PaletteWords& words, uint32_t* out, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4, out += 4 * N) {
        const Words4 four = {words[in[i]], words[in[i + 1]], words[in[i + 2]], words[in[i + 3]]};
        store_parts<N>(four, out, std::make_index_sequence<N>{});
    }
    for (; i < count; ++i, out += N) {
        const uint32_t word = words[in[i]];
        for (int k = 0; k < N; ++k) out[k] = word;
    }
}

// Target pixels [x0, x1) of one row at a whole multiple `n` of the source width.
void widen_row(const uint8_t* in, const PaletteWords& words, uint32_t* row, int n, int x0, int x1) {
    int x = x0;
    // A source pixel cut by the region's left edge, then whole ones, then one cut by the right.
    for (; x < x1 && x % n != 0; ++x) row[x] = words[in[x / n]];
    const int whole = (x1 - x) / n;
    const uint8_t* from = in + x / n;
    uint32_t* to = row + x;
    switch (n) {
        case 1:
            widen<1>(from, words, to, whole);
            break;
        case 2:
            widen<2>(from, words, to, whole);
            break;
        case 3:
            widen<3>(from, words, to, whole);
            break;
        case 4:
            widen<4>(from, words, to, whole);
            break;
        case 5:
            widen<5>(from, words, to, whole);
            break;
        case 6:
            widen<6>(from, words, to, whole);
            break;
        default:
            for (int i = 0; i < whole; ++i) std::fill_n(to + i * n, n, words[from[i]]);
            break;
    }
    for (x += whole * n; x < x1; ++x) row[x] = words[in[x / n]];
}

}  // namespace

void scale_picture(const vpc::Frame& frame, uint32_t* target, int target_pitch, int target_width,
                   int target_height, const PictureRect& region) {
    if (!frame.has_picture() || target_width <= 0 || target_height <= 0) return;
    const int source_width = frame.width, source_height = frame.height;
    const int x0 = std::max(0, region.x), x1 = std::min(target_width, region.x + region.width);
    const int y0 = std::max(0, region.y), y1 = std::min(target_height, region.y + region.height);
    if (x0 >= x1 || y0 >= y1) return;
    const std::vector<PaletteWords> words = palette_words(frame);
    const int multiple = target_width % source_width == 0 ? target_width / source_width : 0;
    std::vector<int> columns;
    if (multiple == 0) {
        columns.resize(static_cast<size_t>(x1 - x0));
        for (int x = x0; x < x1; ++x)
            columns[static_cast<size_t>(x - x0)] =
                static_cast<int>(int64_t{x} * source_width / target_width);
    }
    // Each source row is widened once; the target rows that repeat it are copies.
    int previous = -1;
    for (int y = y0; y < y1; ++y) {
        const int source_y = static_cast<int>(int64_t{y} * source_height / target_height);
        uint32_t* row = target + static_cast<ptrdiff_t>(y) * target_pitch;
        if (source_y == previous) {
            std::copy(row - target_pitch + x0, row - target_pitch + x1, row + x0);
            continue;
        }
        const uint8_t* in = &frame.index[static_cast<size_t>(source_y) * source_width];
        const PaletteWords& row_words = words[frame.line_palette[static_cast<size_t>(source_y)]];
        if (multiple > 0) {
            widen_row(in, row_words, row, multiple, x0, x1);
        } else {
            for (int x = x0; x < x1; ++x)
                row[x] = row_words[in[columns[static_cast<size_t>(x - x0)]]];
        }
        previous = source_y;
    }
}

std::vector<PictureRect> changed_boxes(const vpc::Frame& now, const vpc::Frame& before) {
    std::vector<PictureRect> boxes;
    if (!now.has_picture()) return boxes;
    const int width = now.width, height = now.height;
    if (!before.has_picture() || before.width != width || before.height != height)
        return {PictureRect{0, 0, width, height}};
    // Whether row y's palette is the one it had: compared once for each pair of palettes met.
    std::vector<std::pair<uint32_t, bool>> same_palette;  // (now << 16 | before) -> same
    auto palette_same = [&](int y) {
        const uint16_t a = now.line_palette[static_cast<size_t>(y)];
        const uint16_t b = before.line_palette[static_cast<size_t>(y)];
        const uint32_t key = (uint32_t{a} << 16) | b;
        for (const auto& [k, same] : same_palette)
            if (k == key) return same;
        const bool same = now.palettes[a] == before.palettes[b];
        same_palette.emplace_back(key, same);
        return same;
    };
    // Which rows and which columns hold a change.
    std::vector<uint8_t> row_changed(static_cast<size_t>(height), 0);
    std::vector<uint8_t> column_changed(static_cast<size_t>(width), 0);
    bool any = false;
    for (int y = 0; y < height; ++y) {
        const size_t at = static_cast<size_t>(y) * width;
        const uint8_t* a = &now.index[at];
        const uint8_t* b = &before.index[at];
        if (!palette_same(y)) {
            std::fill(column_changed.begin(), column_changed.end(), uint8_t{1});
            row_changed[static_cast<size_t>(y)] = 2;  // changed whole
            any = true;
            continue;
        }
        if (std::memcmp(a, b, static_cast<size_t>(width)) == 0) continue;
        // The columns' marks gather the bits that differ, eight columns a step.
        uint8_t* marks = column_changed.data();
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            uint64_t now_word, before_word, mark;
            std::memcpy(&now_word, a + x, 8);
            std::memcpy(&before_word, b + x, 8);
            std::memcpy(&mark, marks + x, 8);
            mark |= now_word ^ before_word;
            std::memcpy(marks + x, &mark, 8);
        }
        for (; x < width; ++x) marks[x] |= a[x] ^ b[x];
        row_changed[static_cast<size_t>(y)] = 1;
        any = true;
    }
    if (!any) return boxes;
    // Runs of changed columns, joined across gaps narrower than kChangedBoxGap; then the rows
    // in which each run changed.
    for (int x = 0; x < width;) {
        if (!column_changed[static_cast<size_t>(x)]) {
            ++x;
            continue;
        }
        int end = x + 1, last = x;
        while (end < width && end - last <= kChangedBoxGap) {
            if (column_changed[static_cast<size_t>(end)]) last = end;
            ++end;
        }
        const int x1 = last + 1;
        int y0 = height, y1 = 0;
        for (int y = 0; y < height; ++y) {
            const uint8_t kind = row_changed[static_cast<size_t>(y)];
            if (kind == 0) continue;
            const size_t at = static_cast<size_t>(y) * width;
            if (kind == 1 && std::memcmp(&now.index[at + x], &before.index[at + x],
                                         static_cast<size_t>(x1 - x)) == 0)
                continue;
            y0 = std::min(y0, y);
            y1 = y + 1;
        }
        boxes.push_back({x, y0, x1 - x, y1 - y0});
        x = x1;
    }
    return boxes;
}

PictureRect scaled_region(int source_width, int source_height, int target_width, int target_height,
                          int x0, int y0, int x1, int y1) {
    if (source_width <= 0 || source_height <= 0 || x0 >= x1 || y0 >= y1) return {};
    // Target x shows source x * source_width / target_width (rounded down): the first target
    // column at or past source column c is ceil(c * target_width / source_width).
    auto first = [](int c, int target, int source) {
        return static_cast<int>((int64_t{c} * target + source - 1) / source);
    };
    const int left = first(x0, target_width, source_width);
    const int top = first(y0, target_height, source_height);
    return {left, top, first(x1, target_width, source_width) - left,
            first(y1, target_height, source_height) - top};
}

// ---- keys ----

namespace {

struct ScancodeKey {
    SDL_Scancode scancode;
    uint8_t make;
    bool extended;
};

// Scan code set 1 as the keyboard controller hands it to the PC (the IBM PC/AT and enhanced
// keyboard layout; the keys of the enhanced keyboard's separate blocks carry an E0h prefix).
constexpr ScancodeKey kKeys[] = {
    {SDL_SCANCODE_ESCAPE, 0x01, false},
    {SDL_SCANCODE_1, 0x02, false},
    {SDL_SCANCODE_2, 0x03, false},
    {SDL_SCANCODE_3, 0x04, false},
    {SDL_SCANCODE_4, 0x05, false},
    {SDL_SCANCODE_5, 0x06, false},
    {SDL_SCANCODE_6, 0x07, false},
    {SDL_SCANCODE_7, 0x08, false},
    {SDL_SCANCODE_8, 0x09, false},
    {SDL_SCANCODE_9, 0x0A, false},
    {SDL_SCANCODE_0, 0x0B, false},
    {SDL_SCANCODE_MINUS, 0x0C, false},
    {SDL_SCANCODE_EQUALS, 0x0D, false},
    {SDL_SCANCODE_BACKSPACE, 0x0E, false},
    {SDL_SCANCODE_TAB, 0x0F, false},
    {SDL_SCANCODE_Q, 0x10, false},
    {SDL_SCANCODE_W, 0x11, false},
    {SDL_SCANCODE_E, 0x12, false},
    {SDL_SCANCODE_R, 0x13, false},
    {SDL_SCANCODE_T, 0x14, false},
    {SDL_SCANCODE_Y, 0x15, false},
    {SDL_SCANCODE_U, 0x16, false},
    {SDL_SCANCODE_I, 0x17, false},
    {SDL_SCANCODE_O, 0x18, false},
    {SDL_SCANCODE_P, 0x19, false},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, false},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, false},
    {SDL_SCANCODE_RETURN, 0x1C, false},
    {SDL_SCANCODE_LCTRL, 0x1D, false},
    {SDL_SCANCODE_A, 0x1E, false},
    {SDL_SCANCODE_S, 0x1F, false},
    {SDL_SCANCODE_D, 0x20, false},
    {SDL_SCANCODE_F, 0x21, false},
    {SDL_SCANCODE_G, 0x22, false},
    {SDL_SCANCODE_H, 0x23, false},
    {SDL_SCANCODE_J, 0x24, false},
    {SDL_SCANCODE_K, 0x25, false},
    {SDL_SCANCODE_L, 0x26, false},
    {SDL_SCANCODE_SEMICOLON, 0x27, false},
    {SDL_SCANCODE_APOSTROPHE, 0x28, false},
    {SDL_SCANCODE_GRAVE, 0x29, false},
    {SDL_SCANCODE_LSHIFT, 0x2A, false},
    {SDL_SCANCODE_BACKSLASH, 0x2B, false},
    {SDL_SCANCODE_NONUSHASH, 0x2B, false},  // the same key position on ISO keyboards
    {SDL_SCANCODE_Z, 0x2C, false},
    {SDL_SCANCODE_X, 0x2D, false},
    {SDL_SCANCODE_C, 0x2E, false},
    {SDL_SCANCODE_V, 0x2F, false},
    {SDL_SCANCODE_B, 0x30, false},
    {SDL_SCANCODE_N, 0x31, false},
    {SDL_SCANCODE_M, 0x32, false},
    {SDL_SCANCODE_COMMA, 0x33, false},
    {SDL_SCANCODE_PERIOD, 0x34, false},
    {SDL_SCANCODE_SLASH, 0x35, false},
    {SDL_SCANCODE_RSHIFT, 0x36, false},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, false},
    {SDL_SCANCODE_LALT, 0x38, false},
    {SDL_SCANCODE_SPACE, 0x39, false},
    {SDL_SCANCODE_CAPSLOCK, 0x3A, false},
    {SDL_SCANCODE_F1, 0x3B, false},
    {SDL_SCANCODE_F2, 0x3C, false},
    {SDL_SCANCODE_F3, 0x3D, false},
    {SDL_SCANCODE_F4, 0x3E, false},
    {SDL_SCANCODE_F5, 0x3F, false},
    {SDL_SCANCODE_F6, 0x40, false},
    {SDL_SCANCODE_F7, 0x41, false},
    {SDL_SCANCODE_F8, 0x42, false},
    {SDL_SCANCODE_F9, 0x43, false},
    {SDL_SCANCODE_F10, 0x44, false},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45, false},
    {SDL_SCANCODE_SCROLLLOCK, 0x46, false},
    {SDL_SCANCODE_KP_7, 0x47, false},
    {SDL_SCANCODE_KP_8, 0x48, false},
    {SDL_SCANCODE_KP_9, 0x49, false},
    {SDL_SCANCODE_KP_MINUS, 0x4A, false},
    {SDL_SCANCODE_KP_4, 0x4B, false},
    {SDL_SCANCODE_KP_5, 0x4C, false},
    {SDL_SCANCODE_KP_6, 0x4D, false},
    {SDL_SCANCODE_KP_PLUS, 0x4E, false},
    {SDL_SCANCODE_KP_1, 0x4F, false},
    {SDL_SCANCODE_KP_2, 0x50, false},
    {SDL_SCANCODE_KP_3, 0x51, false},
    {SDL_SCANCODE_KP_0, 0x52, false},
    {SDL_SCANCODE_KP_PERIOD, 0x53, false},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56, false},  // the extra key beside left Shift (ISO)
    {SDL_SCANCODE_F11, 0x57, false},
    {SDL_SCANCODE_F12, 0x58, false},
    {SDL_SCANCODE_KP_ENTER, 0x1C, true},
    {SDL_SCANCODE_RCTRL, 0x1D, true},
    {SDL_SCANCODE_KP_DIVIDE, 0x35, true},
    {SDL_SCANCODE_RALT, 0x38, true},
    {SDL_SCANCODE_HOME, 0x47, true},
    {SDL_SCANCODE_UP, 0x48, true},
    {SDL_SCANCODE_PAGEUP, 0x49, true},
    {SDL_SCANCODE_LEFT, 0x4B, true},
    {SDL_SCANCODE_RIGHT, 0x4D, true},
    {SDL_SCANCODE_END, 0x4F, true},
    {SDL_SCANCODE_DOWN, 0x50, true},
    {SDL_SCANCODE_PAGEDOWN, 0x51, true},
    {SDL_SCANCODE_INSERT, 0x52, true},
    {SDL_SCANCODE_DELETE, 0x53, true},
    {SDL_SCANCODE_LGUI, 0x5B, true},
    {SDL_SCANCODE_RGUI, 0x5C, true},
    {SDL_SCANCODE_APPLICATION, 0x5D, true},
};

}  // namespace

std::optional<KeyCode> pc_key_for_scancode(int sdl_scancode) {
    for (const ScancodeKey& key : kKeys)
        if (key.scancode == sdl_scancode) return KeyCode{key.make, key.extended};
    return std::nullopt;
}

std::vector<uint8_t> key_bytes(int sdl_scancode, bool down, bool ctrl_held) {
    switch (sdl_scancode) {
        case SDL_SCANCODE_PRINTSCREEN:
            // The enhanced keyboard sends Print Screen as a fake left Shift plus the keypad '*'
            // code, both with E0h.
            if (down) return {0xE0, 0x2A, 0xE0, 0x37};
            return {0xE0, 0xB7, 0xE0, 0xAA};
        case SDL_SCANCODE_PAUSE:
            // Pause sends its make and break at once when pressed and nothing when released;
            // with Ctrl held it is Break, an E0h-prefixed Scroll Lock.
            if (!down) return {};
            if (ctrl_held) return {0xE0, 0x46, 0xE0, 0xC6};
            return {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
        default:
            break;
    }
    const std::optional<KeyCode> key = pc_key_for_scancode(sdl_scancode);
    if (!key) return {};
    return down ? make_bytes(*key) : break_bytes(*key);
}

// ---- pacing ----

Pacer::Clock::time_point Pacer::due(vpc::Time virtual_now, Clock::time_point wall_now) {
    if (anchored_) {
        const auto since_origin =
            std::chrono::nanoseconds((virtual_now - virtual_origin_) / vpc::kNanosecond);
        const Clock::time_point target =
            wall_origin_ + std::chrono::duration_cast<Clock::duration>(since_origin);
        if (wall_now - target <= max_lag_ && target - wall_now <= max_lead_) return target;
    }
    anchored_ = true;
    virtual_origin_ = virtual_now;
    wall_origin_ = wall_now;
    return wall_now;
}

// ---- the window ----

int fitting_scale(int asked, int usable_width, int usable_height) {
    int scale = asked > 0 ? asked : 3;
    if (usable_width <= 0 || usable_height <= 0) return scale;
    while (scale > 1 &&
           (scale * kMonitorWidth > usable_width || scale * kMonitorHeight > usable_height))
        --scale;
    return scale;
}

namespace {

// Writes `rgb` as an 8-bit RGB PNG to a file that did not exist before ("x" mode: the open fails
// rather than overwrite). Returns an empty string or what went wrong.
std::string write_new_png(const std::string& path, int width, int height,
                          const std::vector<uint8_t>& rgb) {
    FILE* file = std::fopen(path.c_str(), "wbx");
    if (!file) return std::strerror(errno);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        std::remove(path.c_str());
        return "cannot encode the PNG";
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) {
        std::remove(path.c_str());
        return std::strerror(errno);
    }
    return {};
}

// True when the renderer draws through an OpenGL that the processor emulates (Mesa's llvmpipe
// or softpipe, as on a virtual X server without a graphics card): there SDL's own software
// renderer does the same work at a fraction of the cost.
bool renders_through_software_gl(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return false;
    if (std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned int);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!get_string) return false;
    constexpr unsigned int kGlRenderer = 0x1F01;
    const unsigned char* name = get_string(kGlRenderer);
    if (!name) return false;
    const std::string text(reinterpret_cast<const char*>(name));
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (text.find(software) != std::string::npos) return true;
    return false;
}

// The renderer SDL prefers. No vsync: each frame is shown the moment the virtual PC finishes it,
// at the VGA's own rate.
SDL_Renderer* create_renderer(SDL_Window* window) {
    return SDL_CreateRenderer(window, -1, 0);
}

}  // namespace

struct Window::Sdl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int texture_width = 0;
    int texture_height = 0;
    // The last frame shown, for redraws and screenshots.
    vpc::Frame shown;
    // The picture as the texture holds it (one 0x00RRGGBB word per pixel), when drawn through a
    // renderer.
    std::vector<uint32_t> frame_xrgb;
    // No renderer: the picture is scaled straight into the window's own pixels (see open()).
    // Either way only what changed is drawn again: the boxes of the frame that differ from the
    // one before, in frame pixels; everything after a resize, an exposure or a change of mode.
    bool direct = false;
    bool redraw_all = true;
    std::vector<PictureRect> changed;
    PictureRect drawn_rect;
    // Keys whose make went to the host (a shortcut): their repeats and break do too.
    std::bitset<SDL_NUM_SCANCODES> held_by_host;
    // The X connection, when the window is on X11; and whether the renderer's picture has its
    // origin at the bottom of the drawable as SDL takes it to be (OpenGL's).
    X11Watch x11;
    bool bottom_origin = false;
    // Drawn straight into pixels shared with a local X server, when it offers them; else into
    // SDL's window surface.
    X11Image image;
    bool shared = false;
    // The timeline's strip (F12): the one of the frame shown, and its texture.
    vpc::Timeline* timeline = nullptr;
    bool strip_shown = false;
    StripPicture strip;
    SDL_Texture* strip_texture = nullptr;
    int strip_texture_width = 0, strip_texture_height = 0;

    // The window's own pixels for a direct draw, as large as SDL takes the window to be; the
    // shared ones follow a resize, and where they cannot, SDL's window surface takes over. Null
    // pixels when there are none.
    struct Pixels {
        uint32_t* words = nullptr;
        int pitch = 0, width = 0, height = 0;
        bool renewed = false;  // none of what was drawn before is there
    };
    Pixels direct_pixels() {
        Pixels p;
        if (shared) {
            if (x11.window_gone()) return p;
            int width = 0, height = 0;
            SDL_GetWindowSize(window, &width, &height);
            if (!image.is_open() || image.width() != width || image.height() != height) {
                shared = image.open(window, width, height);
                p.renewed = true;
            }
            if (shared) {
                p.words = image.pixels();
                p.pitch = image.pitch();
                p.width = image.width();
                p.height = image.height();
                return p;
            }
        }
        SDL_Surface* surface = SDL_GetWindowSurface(window);  // renewed after a resize
        if (!surface || surface->format->BytesPerPixel != 4) return p;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return p;
        p.words = static_cast<uint32_t*>(surface->pixels);
        p.pitch = surface->pitch / 4;
        p.width = surface->w;
        p.height = surface->h;
        return p;
    }
    // Lets go of the pixels direct_pixels() gave without showing them.
    void release_direct() {
        if (shared) return;
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (surface && SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    }
    // Shows the given parts of the pixels direct_pixels() gave, or all of them.
    void show_direct(const Pixels& p, const std::vector<SDL_Rect>* parts) {
        if (shared) {
            image.put(parts ? *parts : std::vector<SDL_Rect>{{0, 0, p.width, p.height}});
            return;
        }
        release_direct();
        if (parts)
            SDL_UpdateWindowSurfaceRects(window, parts->data(), static_cast<int>(parts->size()));
        else
            SDL_UpdateWindowSurface(window);
    }

    ~Sdl() {
        // A window another client destroyed, or a connection that is gone, is left as it is:
        // taking it down would wait for the server's answer about a window it no longer has
        // (SDL hides a window before destroying it, and waits for the unmap), or talk to no
        // server. The process's end closes the connection.
        if (x11.window_gone()) {
            image.abandon();
            return;
        }
        image.close();
        if (texture) SDL_DestroyTexture(texture);
        if (strip_texture) SDL_DestroyTexture(strip_texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

Window::Window(const WindowOptions& options) : options_(options), sdl_(std::make_unique<Sdl>()) {}

Window::~Window() = default;

std::unique_ptr<Window> Window::open(const WindowOptions& options, std::string& why) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
        why = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        return nullptr;
    }
    // The run's own Ctrl+C handling stays the host's; closing the window is the way out.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Only the display the environment names: when it cannot be opened SDL would otherwise go on
    // to a driver without a screen (offscreen, dummy) and run in real time with nobody watching.
    // A driver chosen with SDL_VIDEODRIVER is the user's to choose.
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    const bool user_choice = chosen && *chosen;
    std::string drivers;
    if (x11 && *x11) drivers = "x11";
    if (wayland && *wayland) drivers += drivers.empty() ? "wayland" : ",wayland";
    if (!user_choice) SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    std::string named;
    if (x11 && *x11) named = std::string("DISPLAY=") + x11;
    if (wayland && *wayland)
        named +=
            (named.empty() ? "WAYLAND_DISPLAY=" : " or WAYLAND_DISPLAY=") + std::string(wayland);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        why = "cannot open the display " + named + ": " + SDL_GetError();
        return nullptr;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!user_choice && (!driver || drivers.find(driver) == std::string::npos)) {
        why = "cannot open the display " + named;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    std::unique_ptr<Window> window(new Window(options));
    Sdl& sdl = *window->sdl_;

    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{};
    const int scale = fitting_scale(options.scale, usable.w, usable.h);
    if (options.scale > 0 && scale != options.scale)
        std::fprintf(stderr,
                     "%s: --scale %d does not fit the usable desktop (%d x %d); using --scale %d\n",
                     options.title.c_str(), options.scale, usable.w, usable.h, scale);
    // Hidden until it is drawn as it will stay: an OpenGL renderer makes SDL replace the window
    // with a new one, and a client that found the first (to close it, say) would hold a window
    // that no longer exists.
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    sdl.window =
        SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         scale * kMonitorWidth, scale * kMonitorHeight, flags);
    if (!sdl.window) {
        why = std::string("cannot open a window: ") + SDL_GetError();
        return nullptr;
    }
    SDL_SetWindowMinimumSize(sdl.window, kMonitorWidth / 2, kMonitorHeight / 2);
    // Where the only OpenGL is one the processor emulates (a virtual X server, a machine without
    // a graphics driver), the window draws its picture itself: a scaled copy into its own
    // pixels costs a fraction of the emulated OpenGL's work. An X server without direct
    // rendering says so at once; elsewhere the renderer's OpenGL names itself. SDL_RENDER_DRIVER
    // still decides.
    const char* renderer_choice = std::getenv("SDL_RENDER_DRIVER");
    const bool renderer_chosen = renderer_choice && *renderer_choice;
    bool software_only = !renderer_chosen && !X11Watch::offers_direct_rendering(sdl.window);
    if (!software_only) {
        sdl.renderer = create_renderer(sdl.window);
        if (!sdl.renderer) {
            why = std::string("cannot draw in the window: ") + SDL_GetError();
            return nullptr;
        }
        software_only = !renderer_chosen && renders_through_software_gl(sdl.renderer);
        if (software_only) {
            SDL_DestroyRenderer(sdl.renderer);
            sdl.renderer = nullptr;
        }
    }
    int window_width = 0, window_height = 0;
    SDL_GetWindowSize(sdl.window, &window_width, &window_height);
    if (software_only) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (software_only && sdl.image.open(sdl.window, window_width, window_height)) {
        sdl.direct = sdl.shared = true;
    } else if (software_only) {
        SDL_Surface* surface = SDL_GetWindowSurface(sdl.window);
        if (surface && surface->format->BytesPerPixel == 4 && surface->format->Rmask == 0xFF0000 &&
            surface->format->Gmask == 0xFF00 && surface->format->Bmask == 0xFF) {
            sdl.direct = true;
        } else {
            sdl.renderer = SDL_CreateRenderer(sdl.window, -1, SDL_RENDERER_SOFTWARE);
            if (!sdl.renderer) {
                why = std::string("cannot draw in the window: ") + SDL_GetError();
                return nullptr;
            }
        }
    }
    // Keys are keys: no text input, no input method.
    SDL_StopTextInput();
    SDL_ShowWindow(sdl.window);
    sdl.x11.attach(sdl.window, options.title);
    if (sdl.direct) {
        const Sdl::Pixels pixels = sdl.direct_pixels();
        if (pixels.words) {
            for (int y = 0; y < pixels.height; ++y)
                std::fill_n(pixels.words + static_cast<ptrdiff_t>(y) * pixels.pitch, pixels.width,
                            0u);
            sdl.show_direct(pixels, nullptr);
        }
    } else {
        SDL_SetRenderDrawColor(sdl.renderer, 0, 0, 0, 255);
        SDL_RenderClear(sdl.renderer);
        SDL_RenderPresent(sdl.renderer);
    }
    // Drawn through OpenGL: the renderer's own, or the texture SDL puts a window surface in
    // unless told otherwise (SDL's internal name for it).
    SDL_RendererInfo info{};
    if (sdl.renderer && SDL_GetRendererInfo(sdl.renderer, &info) == 0 && info.name &&
        std::strncmp(info.name, "opengl", 6) == 0)
        sdl.bottom_origin = true;
    else if (SDL_GetWindowData(sdl.window, "_SDL_WindowTextureData"))
        sdl.bottom_origin = true;
    return window;
}

void Window::present(const vpc::Frame& frame) {
    Sdl& sdl = *sdl_;
    if (!frame.has_picture()) return;
    if (sdl.redraw_all) {
        sdl.changed.clear();
    } else {
        sdl.changed = changed_boxes(frame, sdl.shown);
        if (sdl.changed.size() == 1 &&
            sdl.changed[0] == PictureRect{0, 0, frame.width, frame.height})
            sdl.redraw_all = true;  // a new mode, or everything changed
    }
    sdl.shown = frame;
    if (sdl.strip_shown && sdl.timeline) {
        // The strip changes with every frame: drawn again whole, with the picture.
        sdl.strip = strip_picture(frame, *sdl.timeline);
        sdl.redraw_all = true;
    }
    redraw();
}

void Window::set_timeline(vpc::Timeline* timeline) {
    Sdl& sdl = *sdl_;
    if (sdl.timeline && sdl.strip_shown) sdl.timeline->stop();
    sdl.timeline = timeline;
    if (sdl.timeline && sdl.strip_shown) sdl.timeline->start();
}

void Window::toggle_strip() {
    Sdl& sdl = *sdl_;
    sdl.strip_shown = !sdl.strip_shown;
    if (sdl.timeline) {
        if (sdl.strip_shown) {
            sdl.timeline->start();
            sdl.strip = strip_picture(sdl.shown, *sdl.timeline);
        } else {
            sdl.timeline->stop();
        }
    }
    if (!sdl.strip_shown) sdl.strip = {};
    sdl.redraw_all = true;
    redraw();
}

void Window::draw_direct() {
    Sdl& sdl = *sdl_;
    const Sdl::Pixels pixels = sdl.direct_pixels();
    if (!pixels.words) return;
    PictureRect strip;
    const PictureRect rect = layout(pixels.width, pixels.height, strip);
    const bool all = sdl.redraw_all || pixels.renewed || !(rect == sdl.drawn_rect);
    if (!all && sdl.changed.empty()) {  // nothing new
        sdl.release_direct();
        return;
    }
    uint32_t* const target = pixels.words;
    const int pitch = pixels.pitch;
    uint32_t* picture = target + static_cast<ptrdiff_t>(rect.y) * pitch + rect.x;
    std::vector<SDL_Rect> updated;
    if (all) {
        // The bars, then the whole picture.
        for (int y = 0; y < pixels.height; ++y) {
            uint32_t* row = target + static_cast<ptrdiff_t>(y) * pitch;
            if (y < rect.y || y >= rect.y + rect.height) {
                std::fill(row, row + pixels.width, 0u);
            } else {
                std::fill(row, row + rect.x, 0u);
                std::fill(row + rect.x + rect.width, row + pixels.width, 0u);
            }
        }
        scale_picture(sdl.shown, picture, pitch, rect.width, rect.height,
                      {0, 0, rect.width, rect.height});
        // The strip on the bars.
        if (strip.width > 0)
            draw_scaled(sdl.strip.image, target, pitch, pixels.width, pixels.height, strip);
    } else {
        for (const PictureRect& box : sdl.changed) {
            const PictureRect region =
                scaled_region(sdl.shown.width, sdl.shown.height, rect.width, rect.height, box.x,
                              box.y, box.x + box.width, box.y + box.height);
            scale_picture(sdl.shown, picture, pitch, rect.width, rect.height, region);
            updated.push_back({rect.x + region.x, rect.y + region.y, region.width, region.height});
        }
    }
    sdl.show_direct(pixels, all ? nullptr : &updated);
    sdl.drawn_rect = rect;
    sdl.redraw_all = false;
}

void Window::redraw() {
    Sdl& sdl = *sdl_;
    const vpc::Frame& frame = sdl.shown;
    if (!frame.has_picture()) return;
    if (sdl.direct) {
        draw_direct();
        return;
    }

    // The texture holds the frame at its own size, in the 32-bit form every renderer takes
    // without converting (and scales fastest); only the boxes that changed are converted again.
    const bool new_texture =
        !sdl.texture || sdl.texture_width != frame.width || sdl.texture_height != frame.height;
    if (new_texture) {
        if (sdl.texture) SDL_DestroyTexture(sdl.texture);
        sdl.texture = SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_RGB888,
                                        SDL_TEXTUREACCESS_STREAMING, frame.width, frame.height);
        if (!sdl.texture) return;
        // Nearest-neighbour: the pixels stay sharp; at whole multiples they are exact squares
        // (or, for 320 x 200, exact 5 : 6 rectangles at five times).
        SDL_SetTextureScaleMode(sdl.texture, SDL_ScaleModeNearest);
        sdl.texture_width = frame.width;
        sdl.texture_height = frame.height;
    }
    const bool all = sdl.redraw_all || new_texture;
    if (!all && sdl.changed.empty()) return;  // nothing new
    sdl.frame_xrgb.resize(static_cast<size_t>(frame.width) * frame.height);
    const std::vector<PictureRect> whole{{0, 0, frame.width, frame.height}};
    for (const PictureRect& box : all ? whole : sdl.changed) {
        scale_picture(frame, sdl.frame_xrgb.data(), frame.width, frame.width, frame.height, box);
        const SDL_Rect area{box.x, box.y, box.width, box.height};
        SDL_UpdateTexture(sdl.texture, &area,
                          &sdl.frame_xrgb[static_cast<size_t>(box.y) * frame.width + box.x],
                          frame.width * 4);
    }
    int output_width = 0, output_height = 0;
    SDL_GetRendererOutputSize(sdl.renderer, &output_width, &output_height);
    PictureRect strip;
    const PictureRect rect = layout(output_width, output_height, strip);
    const SDL_Rect destination{rect.x, rect.y, rect.width, rect.height};
    SDL_SetRenderDrawColor(sdl.renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl.renderer);
    SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, &destination);
    if (strip.width > 0) {
        const RgbImage& image = sdl.strip.image;
        if (!sdl.strip_texture || sdl.strip_texture_width != image.width ||
            sdl.strip_texture_height != image.height) {
            if (sdl.strip_texture) SDL_DestroyTexture(sdl.strip_texture);
            sdl.strip_texture =
                SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                  image.width, image.height);
            if (sdl.strip_texture) SDL_SetTextureScaleMode(sdl.strip_texture, SDL_ScaleModeNearest);
            sdl.strip_texture_width = image.width;
            sdl.strip_texture_height = image.height;
        }
        if (sdl.strip_texture) {
            const std::vector<uint32_t> words = xrgb_words(image);
            SDL_UpdateTexture(sdl.strip_texture, nullptr, words.data(), image.width * 4);
            const SDL_Rect place{strip.x, strip.y, strip.width, strip.height};
            SDL_RenderCopy(sdl.renderer, sdl.strip_texture, nullptr, &place);
        }
    }
    SDL_RenderPresent(sdl.renderer);
    sdl.redraw_all = false;
}

void Window::toggle_fullscreen() {
    const bool full = (SDL_GetWindowFlags(sdl_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(sdl_->window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    sdl_->redraw_all = true;
    redraw();
}

WindowEvents Window::poll(const std::function<void(std::span<const uint8_t>)>& send_keys) {
    Sdl& sdl = *sdl_;
    SDL_Event event;
    while (!closed_ && SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                closed_ = true;
                break;
            case SDL_SYSWMEVENT: {
                const int width = sdl.x11.width(), height = sdl.x11.height();
                sdl.x11.note(event);
                sdl.image.note(event);
                if (sdl.x11.width() != width || sdl.x11.height() != height) {
                    sdl.redraw_all = true;
                    redraw();
                }
                break;
            }
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
                if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                    event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                    sdl.redraw_all = true;
                    redraw();
                }
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                const SDL_Scancode scancode = event.key.keysym.scancode;
                if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) break;
                const bool down = event.type == SDL_KEYDOWN;
                const Uint16 mod = event.key.keysym.mod;
                if (down && !event.key.repeat) {
                    const bool enter =
                        scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_KP_ENTER;
                    if (enter && (mod & KMOD_ALT)) {
                        sdl.held_by_host.set(scancode);
                        toggle_fullscreen();
                    } else if (scancode == SDL_SCANCODE_F5 && (mod & KMOD_CTRL)) {
                        sdl.held_by_host.set(scancode);
                        save_screenshot();
                    } else if (scancode == SDL_SCANCODE_F12 && sdl.timeline &&
                               !(mod & (KMOD_CTRL | KMOD_ALT | KMOD_SHIFT))) {
                        sdl.held_by_host.set(scancode);
                        toggle_strip();
                    }
                }
                if (sdl.held_by_host.test(scancode)) {
                    if (!down) sdl.held_by_host.reset(scancode);
                    break;
                }
                // Held keys repeat as the keyboard's typematic does: make codes again.
                const std::vector<uint8_t> bytes =
                    key_bytes(scancode, down, (mod & KMOD_CTRL) != 0);
                if (!bytes.empty()) send_keys(bytes);
                break;
            }
            default:
                break;
        }
    }
    if (sdl.x11.window_gone()) closed_ = true;
    return WindowEvents{closed_};
}

PictureRect Window::layout(int width, int height) const {
    PictureRect strip;
    return layout(width, height, strip);
}

PictureRect Window::layout(int width, int height, PictureRect& strip) const {
    const Sdl& sdl = *sdl_;
    int view_width = width, view_height = height;
    if (sdl.x11.width() > 0 && sdl.x11.height() > 0) {
        view_width = std::min(width, sdl.x11.width());
        view_height = std::min(height, sdl.x11.height());
    }
    PictureRect rect = picture_rect(view_width, view_height);
    strip = {};
    if (sdl.strip_shown && sdl.strip.image.width > 0) {
        const PictureAndStrip placed =
            place_picture_and_strip(view_width, view_height, sdl.strip.image.width,
                                    sdl.strip.image.height, sdl.strip.display_lines);
        rect = placed.picture;
        strip = placed.strip;
    }
    // OpenGL counts rows from the bottom of the drawable SDL has in mind: when the real one is
    // smaller, what shows is the bottom left of SDL's.
    if (sdl.bottom_origin) {
        rect.y += height - view_height;
        strip.y += height - view_height;
    }
    return rect;
}

bool Window::wait_for_events(Pacer::Clock::time_point until) {
    using namespace std::chrono;
    const auto left = until - Pacer::Clock::now();
    // SDL's own wait, which wakes the display rather than a window: wake for an event or a
    // millisecond before the due time, whichever comes first.
    if (left > milliseconds(2)) {
        SDL_WaitEventTimeout(nullptr,
                             static_cast<int>(duration_cast<milliseconds>(left).count()) - 1);
    } else {
        std::this_thread::sleep_until(until);
    }
    return true;
}

WindowEvents Window::pace(vpc::Time virtual_now,
                          const std::function<void(std::span<const uint8_t>)>& send_keys) {
    const Pacer::Clock::time_point due = pacer_.due(virtual_now, Pacer::Clock::now());
    if (sdl_->x11.attached()) {
        // On X11 the window sleeps until the frame is due and then takes what came meanwhile:
        // keys reach the keyboard at the frame's time either way, and a close or an exposure
        // waits at most a frame. One wake a frame, and no SDL_WaitEventTimeout: an event that
        // comes while it waits makes SDL send a wake-up message to the window over a second
        // connection of its own, whose loss (the server gone) nothing can keep from ending the
        // process, and which fails on a window destroyed meanwhile. A signal (the run being
        // stopped) ends the sleep early.
        const auto left = due - Pacer::Clock::now();
        if (left > Pacer::Clock::duration::zero()) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            const auto nanoseconds =
                std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
            const timespec limit{static_cast<time_t>(seconds.count()),
                                 static_cast<long>(nanoseconds.count())};
            ppoll(nullptr, 0, &limit, nullptr);
        }
        return poll(send_keys);
    }
    while (!poll(send_keys).closed && Pacer::Clock::now() < due)
        if (!wait_for_events(due)) break;
    return WindowEvents{closed_};
}

std::string Window::save_screenshot() {
    const Sdl& sdl = *sdl_;
    if (!sdl.shown.has_picture()) {
        std::fprintf(stderr, "%s: no picture yet to save\n", options_.title.c_str());
        return {};
    }
    for (int n = 1; n < 10000; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "%s-%03d.png", options_.screenshot_prefix.c_str(), n);
        std::error_code ignored;
        if (std::filesystem::exists(name, ignored)) continue;
        const std::string failure =
            write_new_png(name, sdl.shown.width, sdl.shown.height, sdl.shown.to_rgb());
        if (failure == std::strerror(EEXIST)) continue;
        const std::string where = std::filesystem::absolute(name, ignored).string();
        if (!failure.empty()) {
            std::fprintf(stderr, "%s: cannot save the screenshot %s: %s\n", options_.title.c_str(),
                         where.c_str(), failure.c_str());
            return {};
        }
        std::fprintf(stderr, "%s: screenshot saved to %s\n", options_.title.c_str(), where.c_str());
        return where;
    }
    std::fprintf(stderr,
                 "%s: cannot save the screenshot: too many screenshots in the current directory\n",
                 options_.title.c_str());
    return {};
}

// ---- the window as the run's front-end ----

namespace {

class WindowFrontEnd : public FrontEnd {
  public:
    explicit WindowFrontEnd(std::unique_ptr<Window> window) : window_(std::move(window)) {}

    // The frame was finished at virtual time `now`: wait for the wall clock to get there, then
    // show it. The keys that came meanwhile reach the keyboard at `now`.
    bool frame(const vpc::Frame& frame, vpc::Time now, const KeySender& keys) override {
        if (window_->pace(now, keys).closed) return false;
        window_->present(frame);
        return true;
    }
    void attach_timeline(vpc::Timeline* timeline) override { window_->set_timeline(timeline); }

  private:
    std::unique_ptr<Window> window_;
};

}  // namespace

std::unique_ptr<FrontEnd> make_window_front_end(const ProgramInfo& program, const Options& options,
                                                std::string& why) {
    WindowOptions window_options;
    window_options.title = std::string(program.name);
    window_options.screenshot_prefix = std::string(program.name);
    window_options.scale = options.scale;
    window_options.fullscreen = options.fullscreen;
    std::unique_ptr<Window> window = Window::open(window_options, why);
    if (!window) return nullptr;
    return std::make_unique<WindowFrontEnd>(std::move(window));
}

}  // namespace host
