// The window's pixels shared with the X server.
#include "host/window/x11_image.h"

#include <SDL_syswm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
// After SDL's headers, which include it themselves with the driver's configuration.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstring>

namespace host {

namespace {

// Whether the attach failed: the only error expected while it is tried.
bool g_attach_failed = false;
int on_attach_error(Display*, XErrorEvent*) {
    g_attach_failed = true;
    return 0;
}

// Shared memory reaches only a server on this machine: ":0", "unix:0", a socket path.
bool is_local(Display* display) {
    const char* name = XDisplayString(display);
    return name && (name[0] == ':' || name[0] == '/' || std::strncmp(name, "unix:", 5) == 0);
}

}  // namespace

X11Image::~X11Image() {
    close();
}

bool X11Image::open(SDL_Window* window, int width, int height) {
    close();
    if (width <= 0 || height <= 0) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* display = info.info.x11.display;
    if (!is_local(display) || !XShmQueryExtension(display)) return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, info.info.x11.window, &attributes)) return false;
    const Visual* visual = attributes.visual;
    if (attributes.depth != 24 || !visual || visual->red_mask != 0xFF0000 ||
        visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF)
        return false;

    auto* segment = new XShmSegmentInfo{};
    XImage* image = XShmCreateImage(display, attributes.visual, 24, ZPixmap, nullptr, segment,
                                    static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image || image->bits_per_pixel != 32 || image->byte_order != LSBFirst ||
        image->bytes_per_line % 4 != 0) {
        if (image) XDestroyImage(image);
        delete segment;
        return false;
    }
    // Private to this user; removed at once, so that it goes with the process however it ends.
    segment->shmid =
        shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    void* memory =
        segment->shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(segment->shmid, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        if (segment->shmid >= 0) shmctl(segment->shmid, IPC_RMID, nullptr);
        XDestroyImage(image);
        delete segment;
        return false;
    }
    segment->shmaddr = image->data = static_cast<char*>(memory);
    segment->readOnly = False;
    g_attach_failed = false;
    XErrorHandler previous = XSetErrorHandler(on_attach_error);
    const bool attached = XShmAttach(display, segment);
    XSync(display, False);
    XSetErrorHandler(previous);
    shmctl(segment->shmid, IPC_RMID, nullptr);
    if (!attached || g_attach_failed) {
        shmdt(memory);
        image->data = nullptr;
        XDestroyImage(image);
        delete segment;
        return false;
    }
    display_ = display;
    window_ = info.info.x11.window;
    gc_ = XCreateGC(display, window_, 0, nullptr);
    image_ = image;
    segment_ = segment;
    pixels_ = static_cast<uint32_t*>(memory);
    width_ = width;
    height_ = height;
    pitch_ = image->bytes_per_line / 4;
    completion_type_ = XShmGetEventBase(display) + ShmCompletion;
    put_pending_ = false;
    return true;
}

void X11Image::close() {
    if (!pixels_) return;
    auto* display = static_cast<Display*>(display_);
    XShmDetach(display, static_cast<XShmSegmentInfo*>(segment_));
    XSync(display, False);  // the server has let go of the memory
    XFreeGC(display, static_cast<GC>(gc_));
    abandon();
}

void X11Image::abandon() {
    if (!pixels_) return;
    auto* segment = static_cast<XShmSegmentInfo*>(segment_);
    auto* image = static_cast<XImage*>(image_);
    shmdt(segment->shmaddr);
    image->data = nullptr;
    XDestroyImage(image);  // now only the structure
    delete segment;
    display_ = nullptr;
    gc_ = image_ = segment_ = nullptr;
    pixels_ = nullptr;
    width_ = height_ = pitch_ = 0;
    put_pending_ = false;
}

uint32_t* X11Image::pixels() {
    if (!pixels_ || !put_pending_) return pixels_;
    auto* display = static_cast<Display*>(display_);
    // Normally the completion came long ago and SDL has passed it on; if it is still queued it
    // is taken here, and otherwise the server is asked to finish.
    XEvent event;
    if (!XCheckTypedEvent(display, completion_type_, &event)) XSync(display, False);
    put_pending_ = false;
    return pixels_;
}

void X11Image::put(const std::vector<SDL_Rect>& rects) {
    if (!pixels_) return;
    // Each part within the pixels (the server refuses any other).
    std::vector<SDL_Rect> parts;
    const SDL_Rect whole{0, 0, width_, height_};
    for (const SDL_Rect& r : rects) {
        SDL_Rect part;
        if (SDL_IntersectRect(&r, &whole, &part)) parts.push_back(part);
    }
    if (parts.empty()) return;
    auto* display = static_cast<Display*>(display_);
    for (size_t i = 0; i < parts.size(); ++i) {
        const SDL_Rect& r = parts[i];
        // Only the last asks for the completion: the server reads the puts in order.
        XShmPutImage(display, window_, static_cast<GC>(gc_), static_cast<XImage*>(image_), r.x, r.y,
                     r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h),
                     i + 1 == parts.size());
    }
    XFlush(display);
    put_pending_ = true;
}

void X11Image::note(const SDL_Event& event) {
    if (!pixels_ || event.type != SDL_SYSWMEVENT || !event.syswm.msg ||
        event.syswm.msg->subsystem != SDL_SYSWM_X11)
        return;
    const XEvent& x = event.syswm.msg->msg.x11.event;
    if (x.type != completion_type_) return;
    const auto& done = reinterpret_cast<const XShmCompletionEvent&>(x);
    if (done.shmseg == static_cast<XShmSegmentInfo*>(segment_)->shmseg) put_pending_ = false;
}

}  // namespace host
