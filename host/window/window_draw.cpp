// The window's drawing: the picture (and the timeline's strip) through a renderer or straight
// into the window's own pixels, only what changed.
#include "host/window/window.h"

#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "host/window/picture.h"
#include "host/window/window_sdl.h"
#include "host/window/window_strip.h"
#include "vpc/timeline.h"

namespace host {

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

}  // namespace host
