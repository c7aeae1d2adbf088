// What the window holds of SDL and of the X connection under it, shared by the window's own
// sources: window.cpp opens it and handles its events, window_draw.cpp draws in it.
#pragma once

#include <SDL.h>

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "host/window/picture.h"
#include "host/window/window.h"
#include "host/window/window_strip.h"
#include "host/window/x11_image.h"
#include "host/window/x11_watch.h"
#include "vpc/frame.h"

namespace vpc {
class Timeline;
}

namespace host {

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
    // No renderer: the picture is scaled straight into the window's own pixels (see
    // set_up_direct()). Either way only what changed is drawn again: the boxes of the frame that
    // differ from the one before, in frame pixels; everything after a resize, an exposure or a
    // change of mode.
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

    // Window::open's steps, in order; one that returns false has filled in `why`.
    // The window, hidden until show(), at its first size (fitting_scale).
    bool create_window(const WindowOptions& options, std::string& why);
    // SDL's renderer, or the direct way of drawing where it would draw through an OpenGL that
    // the processor emulates.
    bool choose_renderer(std::string& why);
    // The direct way: the X server's shared pixels, else SDL's window surface when it holds
    // 0x00RRGGBB words; else SDL's software renderer after all.
    bool set_up_direct(std::string& why);
    // Shows the window, black, with its X connection watched.
    void show(const std::string& title);
    // Whether the picture's origin is at the bottom of the drawable (OpenGL's).
    bool draws_bottom_up() const;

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

}  // namespace host
