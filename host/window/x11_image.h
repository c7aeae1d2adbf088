// The window's pixels in memory shared with a local X server (MIT-SHM), put on the screen
// without a round trip: the server sends a completion event when it has read them, and the
// pixels are written again only after that. SDL's own window surface waits for the server at
// every update instead.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

namespace host {

class X11Image {
  public:
    X11Image() = default;
    ~X11Image();
    X11Image(const X11Image&) = delete;
    X11Image& operator=(const X11Image&) = delete;

    // Pixels of `width` x `height` for `window`, as 0x00RRGGBB words. False (and nothing held)
    // where the window is not on X11, the server is not local or has no MIT-SHM, or its visual
    // is not 24-bit colour in 32-bit words.
    bool open(SDL_Window* window, int width, int height);
    void close();
    // Lets go of everything without a word to the server (its window or connection is gone).
    void abandon();
    bool is_open() const { return pixels_ != nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }
    int pitch() const { return pitch_; }  // in words

    // The pixels, once the server has finished reading them for the last put.
    uint32_t* pixels();
    // Puts the given parts of the pixels into the window.
    void put(const std::vector<SDL_Rect>& rects);
    // Takes note of a raw X event (SDL_SYSWMEVENT): the server's completion of a put.
    void note(const SDL_Event& event);

  private:
    void* display_ = nullptr;  // Display*
    unsigned long window_ = 0;
    void* gc_ = nullptr;       // GC
    void* image_ = nullptr;    // XImage*
    void* segment_ = nullptr;  // XShmSegmentInfo*
    uint32_t* pixels_ = nullptr;
    int width_ = 0, height_ = 0, pitch_ = 0;
    int completion_type_ = 0;
    bool put_pending_ = false;
};

}  // namespace host
