// The anchor of bench/window_cpu.sh: the plainest SDL program that shows what the demos' window
// shows. Each frame it draws a moving 8-bit picture of 320 x 240 (a diagonal pattern that moves
// one pixel a frame) with a palette that turns every frame, and shows it three times as large in
// a window of 960 x 720, 60 frames a second, through the window surface: the 8-bit surface
// blitted into a 32-bit one of the window's format (SDL's blit looks each pixel up in the
// palette; SDL_BlitScaled refuses an 8-bit source), that one stretched onto the window surface
// with SDL_BlitScaled, and SDL_UpdateWindowSurface. No OpenGL under the window surface (SDL puts
// one there where it can, and on a server without a graphics card that OpenGL is emulated by the
// processor at many times the cost): the demos' window turns it off as well.
//
// Usage: bench_presenter [SECONDS]   (default 10; closing the window ends it too)
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kWidth = 320, kHeight = 240, kScale = 3, kRate = 60;

// The picture of frame `t`: each pixel's index runs along a diagonal and moves one pixel a frame.
void draw_pattern(SDL_Surface* picture, int t) {
    auto* pixels = static_cast<Uint8*>(picture->pixels);
    for (int y = 0; y < kHeight; ++y) {
        Uint8* row = pixels + y * picture->pitch;
        for (int x = 0; x < kWidth; ++x) row[x] = static_cast<Uint8>(x + y / 2 + t);
    }
}

// The palette of frame `t`: a ramp through the colours that turns a step a frame.
void set_palette(SDL_Palette* palette, int t) {
    SDL_Color colours[256];
    for (int i = 0; i < 256; ++i) {
        const int k = (i + t) & 255;
        colours[i] = {static_cast<Uint8>(k), static_cast<Uint8>(255 - k),
                      static_cast<Uint8>((k * 4) & 255), 255};
    }
    SDL_SetPaletteColors(palette, colours, 0, 256);
}

int fail(const char* what) {
    std::fprintf(stderr, "bench_presenter: %s: %s\n", what, SDL_GetError());
    SDL_Quit();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    if (argc > 1) {
        char* end = nullptr;
        seconds = std::strtod(argv[1], &end);
        if (argc > 2 || end == argv[1] || *end != '\0' || !(seconds > 0 && seconds <= 3600)) {
            std::fprintf(stderr, "usage: bench_presenter [SECONDS]  (more than 0, at most 3600)\n");
            return 2;
        }
    }
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("cannot start SDL's video");
    SDL_Window* window =
        SDL_CreateWindow("bench_presenter", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         kWidth * kScale, kHeight * kScale, 0);
    if (!window) return fail("cannot open a window");
    SDL_Surface* screen = SDL_GetWindowSurface(window);
    if (!screen) return fail("no window surface");
    SDL_Surface* picture =
        SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 8, SDL_PIXELFORMAT_INDEX8);
    SDL_Surface* colour =
        SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, screen->format->format);
    if (!picture || !colour) return fail("cannot make the picture's surfaces");

    const Uint64 ticks_per_second = SDL_GetPerformanceFrequency();
    const Uint64 start = SDL_GetPerformanceCounter();
    const auto frames = static_cast<long>(seconds * kRate);
    bool closed = false;
    for (long frame = 0; frame < frames && !closed; ++frame) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (event.type == SDL_QUIT) closed = true;
        const int t = static_cast<int>(frame);
        draw_pattern(picture, t);
        set_palette(picture->format->palette, t);
        SDL_BlitSurface(picture, nullptr, colour, nullptr);
        screen = SDL_GetWindowSurface(window);
        if (!screen || SDL_BlitScaled(colour, nullptr, screen, nullptr) != 0)
            return fail("cannot draw in the window");
        SDL_UpdateWindowSurface(window);
        // The next frame is due at a fixed beat from the start, whatever this one took.
        const Uint64 due = start + static_cast<Uint64>(frame + 1) * ticks_per_second / kRate;
        const Uint64 now = SDL_GetPerformanceCounter();
        if (due > now) SDL_Delay(static_cast<Uint32>((due - now) * 1000 / ticks_per_second));
    }
    SDL_FreeSurface(colour);
    SDL_FreeSurface(picture);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
