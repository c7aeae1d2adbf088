// The desktop window: the virtual PC's monitor and keyboard, in real time.
//
// The window shows each frame the VGA finishes, scaled to the 4:3 shape of a PC monitor, and
// paces virtual time against the wall clock at every frame: the machine runs ahead to the end of
// a frame, then the host sleeps until the wall clock has caught up with it. A program that
// busy-waits on the retrace therefore costs the host little more than drawing its frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "host/options.h"
#include "host/window/pacer.h"
#include "host/window/picture.h"
#include "vpc/frame.h"
#include "vpc/time.h"

namespace vpc {
class Timeline;
}

namespace host {

// The window's first size as a multiple of 320 x 240: `asked` (0: at most 3), or the largest that
// fits a usable desktop of `usable_width` x `usable_height` when that is smaller (at least 1).
// A size of 0 x 0 (unknown) takes `asked` as it is.
int fitting_scale(int asked, int usable_width, int usable_height);

struct WindowOptions {
    std::string title = "rotox";
    std::string screenshot_prefix = "rotox";  // Ctrl+F5 writes PREFIX-NNN.png
    int scale = 0;                            // first size: scale x 320 x 240; 0 picks one
    bool fullscreen = false;
};

// What the window reports to the run after handling the host's events: the window's end, and
// the host's own keys for its pacing and recording, which never reach the program.
struct WindowEvents {
    bool closed = false;  // closed by the user, destroyed by another client, or its display gone
    bool pause = false;   // Pause: pauses or resumes
    bool step = false;    // while paused, Right or .: one display refresh more
    int speed_steps = 0;  // Ctrl+F10 doubles the speed (+1), Ctrl+F9 halves it (-1)
    bool record = false;  // Ctrl+Shift+F5 (or Ctrl+Alt+F5): starts or stops a recording
    void add(const WindowEvents& more) {
        closed = closed || more.closed;
        pause = pause != more.pause;
        step = step || more.step;
        speed_steps += more.speed_steps;
        record = record != more.record;
    }
};

class Window {
  public:
    // Opens the window. Returns nullptr with `why` filled in when there is no display.
    static std::unique_ptr<Window> open(const WindowOptions& options, std::string& why);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Shows a finished frame at once.
    void present(const vpc::Frame& frame);
    // Sleeps until the wall clock reaches virtual time `virtual_now`, handling the host's events
    // meanwhile; PC keys go to `send_keys`. Returns what happened. A signal ends the sleep early,
    // so that a stop it asks for is seen at once.
    WindowEvents pace(vpc::Time virtual_now,
                      const std::function<void(std::span<const uint8_t>)>& send_keys);
    // Handles pending events without sleeping.
    WindowEvents poll(const std::function<void(std::span<const uint8_t>)>& send_keys);
    // While paused: waits for the host's events for at most `most`, redrawing what needs it; no
    // key reaches the program. The pacing starts again from the wall clock when it resumes.
    WindowEvents wait_paused(std::chrono::milliseconds most);
    // What the front-end makes of the pacing: whether Right and . step (paused), the speed its
    // clock runs at, and the title's word on it ("rotox: paused").
    void set_pacing(bool paused, Speed speed);

    // The screenshot Ctrl+F5 takes, callable directly (tests). Returns the file written, or an
    // empty string (with a message on standard error) when there is no frame or it failed.
    std::string save_screenshot();

    // The timeline whose strip F12 shows beside the picture, live, and hides again (nullptr:
    // none). It records while the strip is shown.
    void set_timeline(vpc::Timeline* timeline);
    // What F12 does.
    void toggle_strip();

  private:
    struct Sdl;
    explicit Window(const WindowOptions& options);
    void toggle_fullscreen();
    // A key the host keeps for itself (full screen, pacing, screenshots, recording, the
    // strip): done, and true; false for a key of the program.
    bool host_key(int scancode, unsigned mod);
    void redraw();
    void draw_direct();
    // Waits for the host's events until `until` where the window is not on X11; false when a
    // signal came meanwhile.
    bool wait_for_events(std::chrono::steady_clock::time_point until);
    // Where the picture goes in a drawable that SDL takes to be `width` x `height`, laid out
    // for as much of it as the window really shows.
    PictureRect layout(int width, int height) const;
    // The same, with the strip's place beside it when the strip is shown (else empty).
    PictureRect layout(int width, int height, PictureRect& strip) const;

    WindowEvents pending_;  // host keys taken while pacing, for the front-end
    WindowOptions options_;
    std::unique_ptr<Sdl> sdl_;
    Pacer pacer_;
    bool closed_ = false;
    bool paused_ = false;
};

}  // namespace host
