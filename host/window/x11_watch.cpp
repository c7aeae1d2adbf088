// The window's X connection: errors and a lost server noted instead of ending the process.
#include "host/window/x11_watch.h"

#include <SDL_syswm.h>
// After SDL's headers, which include it themselves with the driver's configuration.
#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>

namespace host {

namespace {

// Xlib's handlers belong to the process, not to a connection: one watched window at a time.
struct Watched {
    Display* display = nullptr;
    Window window = 0;
    std::string name;
    bool window_gone = false;
    bool connection_lost = false;
    bool error_reported = false;
    XErrorHandler previous_error = nullptr;
    XIOErrorHandler previous_io_error = nullptr;
    struct sigaction previous_pipe {};
};
Watched g_watched;

int on_error(Display* display, XErrorEvent* error) {
    // A request that named the window after another client destroyed it: the window is gone.
    if (error->resourceid == g_watched.window &&
        (error->error_code == BadWindow || error->error_code == BadDrawable)) {
        g_watched.window_gone = true;
        return 0;
    }
    if (!g_watched.error_reported) {
        g_watched.error_reported = true;
        char text[160] = "";
        XGetErrorText(display, error->error_code, text, sizeof text);
        std::fprintf(stderr, "%s: X error ignored: %s (request %d.%d, resource 0x%lx)\n",
                     g_watched.name.c_str(), text, error->request_code, error->minor_code,
                     error->resourceid);
    }
    return 0;
}

// Called first when a connection breaks; then the connection's exit handler, which for the
// watched one returns instead of exiting. Xlib marks the connection broken and every later call
// on it returns at once.
int on_io_error(Display* display) {
    if (display == g_watched.display) g_watched.connection_lost = true;
    return 0;
}

void on_io_exit(Display*, void*) {
    g_watched.connection_lost = true;
}

}  // namespace

X11Watch::~X11Watch() {
    if (!display_) return;
    XSetErrorHandler(g_watched.previous_error);
    XSetIOErrorHandler(g_watched.previous_io_error);
    sigaction(SIGPIPE, &g_watched.previous_pipe, nullptr);
    g_watched = Watched{};
}

bool X11Watch::offers_direct_rendering(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    int opcode = 0, event = 0, error = 0;
    for (const char* extension : {"DRI3", "DRI2"})
        if (XQueryExtension(info.info.x11.display, extension, &opcode, &event, &error)) return true;
    return false;
}

bool X11Watch::attach(SDL_Window* window, const std::string& name) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (display_ || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    Display* display = info.info.x11.display;
    display_ = display;
    window_ = info.info.x11.window;
    g_watched = Watched{};
    g_watched.display = display;
    g_watched.window = window_;
    g_watched.name = name;
    g_watched.previous_error = XSetErrorHandler(on_error);
    g_watched.previous_io_error = XSetIOErrorHandler(on_io_error);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_watched.previous_pipe);
    XSetIOErrorExitHandler(display, on_io_exit, nullptr);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window_, &attributes)) {
        width_ = attributes.width;
        height_ = attributes.height;
    }
    // The raw events too: SDL passes on neither a destroyed window nor a size it did not ask for.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    return true;
}

void X11Watch::note(const SDL_Event& event) {
    if (!display_ || event.type != SDL_SYSWMEVENT || !event.syswm.msg ||
        event.syswm.msg->subsystem != SDL_SYSWM_X11)
        return;
    const XEvent& x = event.syswm.msg->msg.x11.event;
    if (x.type == DestroyNotify && x.xdestroywindow.window == window_) g_watched.window_gone = true;
    if (x.type == ConfigureNotify && x.xconfigure.window == window_) {
        width_ = x.xconfigure.width;
        height_ = x.xconfigure.height;
    }
}

bool X11Watch::window_gone() const {
    return display_ && (g_watched.window_gone || g_watched.connection_lost);
}

bool X11Watch::connection_lost() const {
    return display_ && g_watched.connection_lost;
}

}  // namespace host
