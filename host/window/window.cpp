// The desktop window (SDL2): opened on the display, its events and keys, real-time pacing, the
// screenshot key. window_draw.cpp draws the picture.
#include "host/window/window.h"

#include <SDL.h>
#include <poll.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "host/window/key_table.h"
#include "host/window/screenshot.h"
#include "host/window/window_sdl.h"
#include "host/window/x11_watch.h"

namespace host {

int fitting_scale(int asked, int usable_width, int usable_height) {
    int scale = asked > 0 ? asked : 3;
    if (usable_width <= 0 || usable_height <= 0) return scale;
    while (scale > 1 &&
           (scale * kMonitorWidth > usable_width || scale * kMonitorHeight > usable_height))
        --scale;
    return scale;
}

namespace {

// The display the environment names: SDL's video drivers for it ("x11", "wayland" or
// "x11,wayland"; empty when it names none) and its name for messages ("DISPLAY=:0").
struct NamedDisplay {
    std::string drivers;
    std::string named;
};

NamedDisplay named_display() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    NamedDisplay display;
    if (x11 && *x11) display.drivers = "x11";
    if (wayland && *wayland) display.drivers += display.drivers.empty() ? "wayland" : ",wayland";
    if (x11 && *x11) display.named = std::string("DISPLAY=") + x11;
    if (wayland && *wayland)
        display.named += (display.named.empty() ? "WAYLAND_DISPLAY=" : " or WAYLAND_DISPLAY=") +
                         std::string(wayland);
    return display;
}

// Starts SDL's video on the display the environment names. False, with `why` filled in, when
// it names none or that one cannot be opened.
bool start_video(std::string& why) {
    const NamedDisplay display = named_display();
    if (display.drivers.empty()) {
        why = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        return false;
    }
    // The run's own Ctrl+C handling stays the host's; closing the window is the way out.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Only the display the environment names: when it cannot be opened SDL would otherwise go on
    // to a driver without a screen (offscreen, dummy) and run in real time with nobody watching.
    // A driver chosen with SDL_VIDEODRIVER is the user's to choose.
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    const bool user_choice = chosen && *chosen;
    if (!user_choice) SDL_SetHint(SDL_HINT_VIDEODRIVER, display.drivers.c_str());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        why = "cannot open the display " + display.named + ": " + SDL_GetError();
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!user_choice && (!driver || display.drivers.find(driver) == std::string::npos)) {
        why = "cannot open the display " + display.named;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    return true;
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

bool Window::Sdl::create_window(const WindowOptions& options, std::string& why) {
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
    window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              scale * kMonitorWidth, scale * kMonitorHeight, flags);
    if (!window) {
        why = std::string("cannot open a window: ") + SDL_GetError();
        return false;
    }
    SDL_SetWindowMinimumSize(window, kMonitorWidth / 2, kMonitorHeight / 2);
    return true;
}

bool Window::Sdl::choose_renderer(std::string& why) {
    // Where the only OpenGL is one the processor emulates (a virtual X server, a machine without
    // a graphics driver), the window draws its picture itself: a scaled copy into its own
    // pixels costs a fraction of the emulated OpenGL's work. An X server without direct
    // rendering says so at once; elsewhere the renderer's OpenGL names itself. SDL_RENDER_DRIVER
    // still decides.
    const char* renderer_choice = std::getenv("SDL_RENDER_DRIVER");
    const bool renderer_chosen = renderer_choice && *renderer_choice;
    if (!renderer_chosen && !X11Watch::offers_direct_rendering(window)) return set_up_direct(why);
    renderer = create_renderer(window);
    if (!renderer) {
        why = std::string("cannot draw in the window: ") + SDL_GetError();
        return false;
    }
    if (renderer_chosen || !renders_through_software_gl(renderer)) return true;
    SDL_DestroyRenderer(renderer);
    renderer = nullptr;
    return set_up_direct(why);
}

bool Window::Sdl::set_up_direct(std::string& why) {
    int window_width = 0, window_height = 0;
    SDL_GetWindowSize(window, &window_width, &window_height);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (image.open(window, window_width, window_height)) {
        direct = shared = true;
        return true;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface && surface->format->BytesPerPixel == 4 && surface->format->Rmask == 0xFF0000 &&
        surface->format->Gmask == 0xFF00 && surface->format->Bmask == 0xFF) {
        direct = true;
        return true;
    }
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        why = std::string("cannot draw in the window: ") + SDL_GetError();
        return false;
    }
    return true;
}

void Window::Sdl::show(const std::string& title) {
    // Keys are keys: no text input, no input method.
    SDL_StopTextInput();
    SDL_ShowWindow(window);
    x11.attach(window, title);
    if (direct) {
        const Pixels pixels = direct_pixels();
        if (pixels.words) {
            for (int y = 0; y < pixels.height; ++y)
                std::fill_n(pixels.words + static_cast<ptrdiff_t>(y) * pixels.pitch, pixels.width,
                            0u);
            show_direct(pixels, nullptr);
        }
    } else {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderPresent(renderer);
    }
}

bool Window::Sdl::draws_bottom_up() const {
    // Drawn through OpenGL: the renderer's own, or the texture SDL puts a window surface in
    // unless told otherwise (SDL's internal name for it).
    SDL_RendererInfo info{};
    if (renderer && SDL_GetRendererInfo(renderer, &info) == 0 && info.name &&
        std::strncmp(info.name, "opengl", 6) == 0)
        return true;
    return SDL_GetWindowData(window, "_SDL_WindowTextureData") != nullptr;
}

Window::Window(const WindowOptions& options) : options_(options), sdl_(std::make_unique<Sdl>()) {}

Window::~Window() = default;

std::unique_ptr<Window> Window::open(const WindowOptions& options, std::string& why) {
    if (!start_video(why)) return nullptr;
    std::unique_ptr<Window> window(new Window(options));
    Sdl& sdl = *window->sdl_;
    if (!sdl.create_window(options, why) || !sdl.choose_renderer(why)) return nullptr;
    sdl.show(options.title);
    sdl.bottom_origin = sdl.draws_bottom_up();
    return window;
}

void Window::toggle_fullscreen() {
    const bool full = (SDL_GetWindowFlags(sdl_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(sdl_->window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    sdl_->redraw_all = true;
    redraw();
}

WindowEvents Window::poll(const std::function<void(std::span<const uint8_t>)>& send_keys) {
    Sdl& sdl = *sdl_;
    // One look at the server for all that came; SDL_PollEvent would look again for each event.
    SDL_PumpEvents();
    SDL_Event event;
    while (!closed_ && SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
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
                if (down && !event.key.repeat && host_key(scancode, mod))
                    sdl.held_by_host.set(scancode);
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
    WindowEvents events = pending_;
    pending_ = {};
    events.closed = closed_;
    return events;
}

bool Window::host_key(int scancode, unsigned mod) {
    const bool ctrl = (mod & KMOD_CTRL) != 0, alt = (mod & KMOD_ALT) != 0;
    const bool plain = !(mod & (KMOD_CTRL | KMOD_ALT | KMOD_SHIFT));
    WindowEvents& host = pending_;
    switch (scancode) {
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER:
            if (!alt) return false;
            toggle_fullscreen();
            return true;
        case SDL_SCANCODE_PAUSE:
            host.pause = !host.pause;
            return true;
        case SDL_SCANCODE_RIGHT:
        case SDL_SCANCODE_PERIOD:
            // A step only while paused; otherwise the program's keys.
            if (!paused_ || ctrl || alt) return false;
            host.step = true;
            return true;
        case SDL_SCANCODE_F9:
        case SDL_SCANCODE_F10:
            if (!ctrl) return false;
            host.speed_steps += scancode == SDL_SCANCODE_F10 ? 1 : -1;
            return true;
        case SDL_SCANCODE_F5:
            if (!ctrl) return false;
            // A recording: Ctrl+Shift+F5, or Ctrl+Alt+F5 where it reaches the window (an X
            // server or a Linux desktop keeps Ctrl+Alt+F5 for switching to a text console).
            if (alt || (mod & KMOD_SHIFT))
                host.record = !host.record;
            else
                save_screenshot();
            return true;
        case SDL_SCANCODE_F12:
            if (!sdl_->timeline || !plain) return false;
            toggle_strip();
            return true;
        default:
            return false;
    }
}

WindowEvents Window::wait_paused(std::chrono::milliseconds most) {
    const auto none = [](std::span<const uint8_t>) {};
    WindowEvents events = poll(none);
    if (events.closed || events.pause || events.step || events.speed_steps || events.record)
        return events;
    if (sdl_->x11.attached()) {
        // As pace() does on X11: a plain sleep, then what came meanwhile.
        const timespec limit{0, static_cast<long>(most.count()) * 1000000L};
        ppoll(nullptr, 0, &limit, nullptr);
    } else {
        SDL_WaitEventTimeout(nullptr, static_cast<int>(most.count()));
    }
    events.add(poll(none));
    pacer_.reset();
    return events;
}

void Window::set_pacing(bool paused, Speed speed) {
    paused_ = paused;
    pacer_.set_speed(speed);
    std::string state = paused ? "paused" : "";
    if (const std::string words = speed_text(speed); !words.empty())
        state += (state.empty() ? "" : ", ") + words;
    const std::string title = state.empty() ? options_.title : options_.title + ": " + state;
    SDL_SetWindowTitle(sdl_->window, title.c_str());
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
    WindowEvents events;
    for (;;) {
        events.add(poll(send_keys));
        if (events.closed || events.pause || Pacer::Clock::now() >= due) break;
        if (!wait_for_events(due)) break;
    }
    return events;
}

std::string Window::save_screenshot() {
    const Sdl& sdl = *sdl_;
    if (!sdl.shown.has_picture()) {
        std::fprintf(stderr, "%s: no picture yet to save\n", options_.title.c_str());
        return {};
    }
    return save_numbered_screenshot(options_.screenshot_prefix, sdl.shown, options_.title);
}

}  // namespace host
