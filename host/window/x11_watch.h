// The X connection under the window, watched by the window itself.
//
// Xlib's own handlers end the process on any error: a request that names a window another
// client has destroyed (BadWindow, BadDrawable), or a connection the server has closed (the
// server ended, XKillClient). SDL's X11 driver keeps Xlib's handler as its last resort. And a
// request written after the server has gone raises SIGPIPE, which ends the process before Xlib
// hears of it. While a watch is attached, all three are only noted (SIGPIPE is ignored, so the
// write fails and Xlib's connection handler runs), and the run can end as for a closed window:
// the machine stopped, every output finished, status 0.
#pragma once

#include <SDL.h>

#include <string>

namespace host {

class X11Watch {
  public:
    X11Watch() = default;
    ~X11Watch();
    X11Watch(const X11Watch&) = delete;
    X11Watch& operator=(const X11Watch&) = delete;

    // Takes over Xlib's error handling for the connection SDL shows `window` on. False (and
    // nothing watched) when the window is not on X11. `name` begins the one line an unexpected
    // error gets on standard error. One watch at a time.
    bool attach(SDL_Window* window, const std::string& name);
    bool attached() const { return display_ != nullptr; }

    // Whether the X server that shows `window` offers direct rendering (DRI2 or DRI3), without
    // which any OpenGL there is one the processor emulates. True when the window is not on X11.
    static bool offers_direct_rendering(SDL_Window* window);

    // Takes note of a raw X event (SDL_SYSWMEVENT): the window destroyed, its real size.
    void note(const SDL_Event& event);

    // The window was destroyed (by another client), or the connection is gone.
    bool window_gone() const;
    // The connection is gone: nothing more can be asked of the server, not even to tidy up.
    bool connection_lost() const;

    // The size of the X window as the server has it, which is not always SDL's: a full-screen
    // request that no window manager carries out leaves the window as it was while SDL takes it
    // to be the size of the desktop. {0, 0} until known.
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    void* display_ = nullptr;  // Display*
    unsigned long window_ = 0;
    int width_ = 0, height_ = 0;
};

}  // namespace host
