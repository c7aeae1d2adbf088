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
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/keys.h"
#include "host/options.h"
#include "host/runner.h"
#include "vpc/frame.h"
#include "vpc/time.h"

namespace vpc {
class Timeline;
}

namespace host {

// ---- the picture's place in the window ----

// Every mode (320 x 200 with its tall pixels, 320 x 240, the 720 x 400 text mode) fills the same
// 4:3 area of the monitor's tube.
inline constexpr int kMonitorWidth = 320;
inline constexpr int kMonitorHeight = 240;

struct PictureRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PictureRect&) const = default;
};

// Where the picture goes in a window of the given size: the largest whole multiple of 320 x 240
// that fits, centred between black bars; in a window smaller than 320 x 240, the largest 4:3
// area that fits.
PictureRect picture_rect(int window_width, int window_height);

// Draws the frame scaled to `target_width` x `target_height` pixels of 0x00RRGGBB, nearest
// pixel: target pixel (x, y) shows frame pixel (x * frame.width / target_width,
// y * frame.height / target_height), each row through its own palette. Only the target pixels
// inside `region` are written. `target_pitch` is the distance between target rows, in pixels.
// A width that is a whole multiple of the frame's takes a fast path.
void scale_picture(const vpc::Frame& frame, uint32_t* target, int target_pitch, int target_width,
                   int target_height, const PictureRect& region);

// The target pixels that show source pixels [x0, x1) x [y0, y1) under scale_picture.
PictureRect scaled_region(int source_width, int source_height, int target_width, int target_height,
                          int x0, int y0, int x1, int y1);

// The boxes of `now` that differ from `before` (the same size), in frame pixels: every pixel
// whose colour changed lies in one of them, and they share no column. Columns that changed are
// grouped where fewer than `kChangedBoxGap` unchanged columns part them, so two windows drawn
// side by side are two boxes and the still picture between them is not drawn again. A row shown
// through a palette that changed counts as changed whole.
inline constexpr int kChangedBoxGap = 16;
std::vector<PictureRect> changed_boxes(const vpc::Frame& now, const vpc::Frame& before);

// ---- keys ----

// The PC key for an SDL scancode, or nothing for keys a PC keyboard does not have.
std::optional<KeyCode> pc_key_for_scancode(int sdl_scancode);

// The bytes the keyboard sends for a key going down or up, including the keys whose codes are
// sequences of their own (Print Screen, Pause).
std::vector<uint8_t> key_bytes(int sdl_scancode, bool down, bool ctrl_held);

// ---- pacing ----

// Maps virtual time onto the wall clock. The first frame anchors the two; a frame that comes
// later than its wall-clock time by more than `max_lag` (the host was too slow, or the window was
// being dragged) re-anchors instead of racing to catch up, and so does one due more than
// `max_lead` ahead (virtual time that passed without frames): the wait for a frame stays within
// a few frames, and a stop is noticed within that.
class Pacer {
  public:
    using Clock = std::chrono::steady_clock;
    explicit Pacer(Clock::duration max_lag = std::chrono::milliseconds(100),
                   Clock::duration max_lead = std::chrono::milliseconds(50))
        : max_lag_(max_lag), max_lead_(max_lead) {}

    // The wall-clock time at which virtual time `virtual_now` is due, given the wall clock now.
    Clock::time_point due(vpc::Time virtual_now, Clock::time_point wall_now);
    // Forgets the anchor (after a pause such as a full-screen switch).
    void reset() { anchored_ = false; }

  private:
    Clock::duration max_lag_;
    Clock::duration max_lead_;
    bool anchored_ = false;
    vpc::Time virtual_origin_ = 0;
    Clock::time_point wall_origin_{};
};

// ---- the window ----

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

// What the window reports to the run after handling the host's events.
struct WindowEvents {
    bool closed = false;  // closed by the user, destroyed by another client, or its display gone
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

    WindowOptions options_;
    std::unique_ptr<Sdl> sdl_;
    Pacer pacer_;
    bool closed_ = false;
};

// ---- the window as the run's front-end ----

// The front-end of a run that is not headless: a window titled with the program's name, paced at
// every frame; nullptr with `why` set when there is no display.
std::unique_ptr<FrontEnd> make_window_front_end(const ProgramInfo& program, const Options& options,
                                                std::string& why);

}  // namespace host
