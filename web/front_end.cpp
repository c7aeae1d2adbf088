// The web page's front-end: the runner of the host executables, compiled to WebAssembly, with the
// page (page.js) as what shows the run. Each finished frame goes to the page as RGBA a little
// before the browser's clock reaches it, with the time it is due, and the page draws it at the
// display's refresh it falls due in; the page's keys reach the keyboard as set-1 bytes at the next
// frame; the run waits by handing the browser its event loop (Asyncify), so the page stays
// responsive while the program runs. A frame is mostly finished inside one of the program's
// stores, where nothing can wait: its picture is kept and the wait comes at the layer's next hold
// point (the program's wait loop, port read or DOS service), and only the calls that lead there
// are built to be unwound (ASYNCIFY_REMOVE in web/CMakeLists.txt keeps the stores and the port
// writes out). The picture the program opens is a file in the module's own in-memory file system,
// written by the page.
//
// The pacing is the page's alone: paused, the machine is simply not run (the frame it finished
// last waits to be shown), a step lets exactly one more refresh through, and a speed other than
// real time only changes how long each frame waits for the clock. No key reaches the machine
// while it is paused. The program sees the same machine whatever the user does with it.
//
// While the page shows the timeline, the machine records it, and each frame comes with the strip
// of the refreshes it was drawn over (host/timeline_picture.h), as the desktop window's F12 shows.
//
// A run is one instance of the module: the programs keep their state in static variables with
// fixed initial values, which only a fresh instance gives back.
#include <emscripten.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/frame_sampler.h"
#include "host/keys.h"
#include "host/options.h"
#include "host/runner.h"
#include "host/timeline_picture.h"
#include "pc/host/pc_host.h"
#include "vpc/cost_model.h"
#include "web/web_program.h"

namespace {

// The directory mounted as drive C:, which holds the program's picture and nothing else.
constexpr const char* kPictureDirectory = "/picture";

// A machine more than this far behind the clock (a slow processor, a hidden tab whose timers the
// browser holds back) is not made to catch up in a burst: the clock is taken up again from now.
constexpr double kMostBehindMs = 250;
// The longest the page goes without its event loop while the machine cannot keep up.
constexpr double kLongestBusyMs = 50;
// How long before it is due a frame goes to the page: enough that the page has it by the display
// refresh it falls due in, whatever else the event loop is doing then.
constexpr double kLeadMs = 40;
// The longest single wait: a pause, a step or a change of speed is taken up within it.
constexpr double kLongestWaitMs = 20;
// The most picture bytes kept for their turn on the page. A program mostly goes from one hold
// point to the next within a frame or a few, but on a slow processor it may compute for a second
// or more without one, mostly while its screen stands still: a picture the frame before it
// already has is kept once. Should that still be more than this, the oldest frames waiting are
// never shown rather than filling the module's memory.
constexpr size_t kMostWaitingBytes = 16 << 20;
// The pictures of frames shown kept for reuse.
constexpr size_t kMostSpare = 2;

// clang-format off
EM_JS(void, page_show_frame, (const uint8_t* rgba, int width, int height, double number,
                              double start_ps, double done_ps, double due_ms,
                              const uint8_t* strip, int strip_width, int strip_height,
                              int display_lines), {
    Module["onFrame"](HEAPU8.subarray(rgba, rgba + width * height * 4), width, height, number,
                      start_ps, done_ps, due_ms,
                      strip ? HEAPU8.subarray(strip, strip + strip_width * strip_height * 4) : null,
                      strip_width, strip_height, display_lines);
});
EM_JS(void, page_held, (int held), {
    Module["onHold"](held);
});
EM_JS(void, page_run_ended, (int status, const char* screen, const char* messages), {
    Module["onEnd"](status, UTF8ToString(screen), UTF8ToString(messages));
});
// clang-format on

std::vector<uint8_t> pending_keys;
bool stop_requested = false;
bool timeline_wanted = false;  // the page shows the timeline

// The page's pacing, which only this front-end sees.
struct Pacing {
    bool paused = false;
    bool step = false;  // a step asked for while paused, until its frame is let through
    int speed_num = 1, speed_den = 1;
    bool clock_moved = false;  // the speed changed or the run went on: the clock is taken up again
};
Pacing pacing;

class WebFrontEnd : public host::FrontEnd {
  public:
    WebFrontEnd() {
        pc_host::set_hold_point([](void* self) { static_cast<WebFrontEnd*>(self)->hold(); }, this);
    }
    ~WebFrontEnd() override { pc_host::set_hold_point(nullptr, nullptr); }
    WebFrontEnd(const WebFrontEnd&) = delete;
    WebFrontEnd& operator=(const WebFrontEnd&) = delete;

    // The frame is kept for its turn at the next hold point; the keys that came meanwhile reach
    // the keyboard now.
    bool frame(const vpc::Frame& frame, vpc::Time, const host::KeySender& keys) override {
        follow_timeline();
        keep(frame);
        if (!pending_keys.empty()) {
            keys(pending_keys);
            pending_keys.clear();
        }
        return !stop_requested;
    }
    // Every frame is shown, and so is the screen the program left, in the frames after its
    // exit; the timeline when the page asks for it.
    Needs needs() const override {
        return {.every_frame = true, .timeline = true, .screen_left = true};
    }
    void finish(vpc::Time) override { hold(); }
    void attach_timeline(vpc::Timeline* timeline) override {
        timeline_ = timeline;
        recording_ = false;
        follow_timeline();
    }

  private:
    using Picture = std::shared_ptr<std::vector<uint8_t>>;  // RGBA
    // The timeline's strip beside a frame.
    struct Strip {
        std::vector<uint8_t> rgba;
        int width = 0, height = 0;
        int display_lines = 0;
    };
    // A finished frame waiting for its turn, with its picture (none: a frame without one). The
    // frames of one picture in a row share it.
    struct Waiting {
        Picture picture;
        int width = 0, height = 0;
        uint64_t number = 0;
        vpc::Time start = 0, done = 0;
        std::shared_ptr<Strip> strip;
    };

    // The timeline recorded while the page shows it, and only then.
    void follow_timeline() {
        if (!timeline_ || recording_ == timeline_wanted) return;
        recording_ = timeline_wanted;
        recording_ ? timeline_->start() : timeline_->stop();
    }
    std::shared_ptr<Strip> strip_of(const vpc::Frame& frame) const {
        if (!timeline_ || !recording_) return nullptr;
        const host::StripPicture picture = host::strip_picture(frame, *timeline_);
        if (picture.image.rgb.empty() || picture.display_lines <= 0) return nullptr;
        auto strip = std::make_shared<Strip>();
        strip->width = picture.image.width;
        strip->height = picture.image.height;
        strip->display_lines = picture.display_lines;
        strip->rgba.resize(static_cast<size_t>(strip->width) * strip->height * 4);
        for (size_t i = 0, o = 0; i < picture.image.rgb.size(); i += 3, o += 4) {
            strip->rgba[o] = picture.image.rgb[i];
            strip->rgba[o + 1] = picture.image.rgb[i + 1];
            strip->rgba[o + 2] = picture.image.rgb[i + 2];
            strip->rgba[o + 3] = 255;
        }
        return strip;
    }

    void keep(const vpc::Frame& frame) {
        Waiting kept{
            .number = frame.number, .start = frame.start, .done = host::completion_time(frame)};
        if (frame.has_picture()) {
            Picture picture = spare_picture();
            picture->resize(static_cast<size_t>(frame.width) * frame.height * 4);
            uint8_t* out = picture->data();
            for (int y = 0; y < frame.height; ++y) {
                const vpc::Palette& palette = frame.palette_of_row(y);
                const uint8_t* in = &frame.index[static_cast<size_t>(y) * frame.width];
                for (int x = 0; x < frame.width; ++x, out += 4) {
                    const auto& c = palette[in[x]];
                    out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = 255;
                }
            }
            kept.width = frame.width;
            kept.height = frame.height;
            kept.strip = strip_of(frame);
            const Waiting* last = waiting_.empty() ? nullptr : &waiting_.back();
            if (last && last->picture && last->width == kept.width && *last->picture == *picture) {
                recycle(std::move(picture));
                kept.picture = last->picture;
            } else {
                waiting_bytes_ += picture->size();
                kept.picture = std::move(picture);
            }
        }
        waiting_.push_back(std::move(kept));
        while (waiting_bytes_ > kMostWaitingBytes && waiting_.size() > 1) drop_first();
    }
    // The first frame waiting taken away, and its picture with it unless the next one shares it.
    void drop_first() {
        Picture picture = std::move(waiting_.front().picture);
        waiting_.pop_front();
        if (!picture || (!waiting_.empty() && waiting_.front().picture == picture)) return;
        waiting_bytes_ -= picture->size();
        recycle(std::move(picture));
    }
    Picture spare_picture() {
        if (spare_.empty()) return std::make_shared<std::vector<uint8_t>>();
        Picture picture = std::move(spare_.back());
        spare_.pop_back();
        return picture;
    }
    void recycle(Picture picture) {
        if (spare_.size() < kMostSpare) spare_.push_back(std::move(picture));
    }

    // Each frame finished since the last hold point, shown in its turn.
    void hold() {
        while (!waiting_.empty()) {
            const Waiting& next = waiting_.front();
            const double due = wait_turn(next.done);
            const Strip* strip = next.strip.get();
            if (next.picture)
                page_show_frame(next.picture->data(), next.width, next.height,
                                static_cast<double>(next.number), static_cast<double>(next.start),
                                static_cast<double>(next.done), due,
                                strip ? strip->rgba.data() : nullptr, strip ? strip->width : 0,
                                strip ? strip->height : 0, strip ? strip->display_lines : 0);
            drop_first();
        }
    }

    // Waits until the frame done at `done` may go to the page, kLeadMs before the clock reaches
    // it at the speed (the VGA's own rate at real time), or, paused, until a step lets it
    // through; then when it is due on the page's clock (a step's at once). A run being stopped
    // waits for nothing.
    double wait_turn(vpc::Time done) {
        double due = emscripten_get_now();
        while (!stop_requested) {
            if (pacing.paused) {
                if (pacing.step) {
                    pacing.step = false;
                    due = emscripten_get_now();
                    break;
                }
                if (!held_) page_held(1);
                held_ = true;
                emscripten_sleep(static_cast<unsigned>(kLongestWaitMs));
                continue;
            }
            if (held_) page_held(0);
            held_ = false;
            const double now_ms = emscripten_get_now();
            if (!started_ || pacing.clock_moved || now_ms - due_ms(done) > kMostBehindMs) {
                started_ = true;
                pacing.clock_moved = false;
                clock_origin_ms_ = now_ms;
                machine_origin_ = done;
            }
            due = due_ms(done);
            const double wait_ms = due - now_ms - kLeadMs;
            if (wait_ms >= 1) {
                emscripten_sleep(static_cast<unsigned>(std::min(wait_ms, kLongestWaitMs)));
                last_yield_ms_ = emscripten_get_now();
                continue;
            }
            if (now_ms - last_yield_ms_ > kLongestBusyMs) {
                emscripten_sleep(0);
                last_yield_ms_ = emscripten_get_now();
            }
            break;
        }
        if (held_) page_held(0);
        held_ = false;
        return due;
    }
    // When the frame done at `done` is due on the browser's clock, at the speed.
    double due_ms(vpc::Time done) const {
        return clock_origin_ms_ + static_cast<double>(done - machine_origin_) / vpc::kMillisecond *
                                      pacing.speed_den / pacing.speed_num;
    }

    std::deque<Waiting> waiting_;
    size_t waiting_bytes_ = 0;  // of the pictures waiting, each counted once
    std::vector<Picture> spare_;
    bool held_ = false;  // the page has been told the run is held
    bool started_ = false;
    double clock_origin_ms_ = 0;
    vpc::Time machine_origin_ = 0;
    double last_yield_ms_ = 0;
    vpc::Timeline* timeline_ = nullptr;
    bool recording_ = false;  // the timeline, started by this front-end
};

// What a FILE written in memory holds, and the FILE closed.
std::string close_text(std::FILE* file, char*& text, size_t& size) {
    if (file) std::fclose(file);
    std::string out(text ? text : "", text ? size : 0);
    std::free(text);
    return out;
}

}  // namespace

extern "C" {

// The picture the program opens: `size` bytes written as its file in the mounted directory.
// 0, or the errno of the write that failed.
EMSCRIPTEN_KEEPALIVE int web_set_picture(const uint8_t* bytes, int size) {
    std::error_code error;
    std::filesystem::create_directories(kPictureDirectory, error);
    if (error) return error.value();
    const std::string file =
        std::string(kPictureDirectory) + "/" + std::string(web_program().image_file);
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return errno;
    const bool written =
        std::fwrite(bytes, 1, static_cast<size_t>(size), out) == static_cast<size_t>(size);
    return std::fclose(out) == 0 && written ? 0 : EIO;
}

// A key pressed (or released) on the page: its set-1 make code and whether it is one of the
// E0h-prefixed keys. Its bytes reach the keyboard at the next frame; while paused, none does.
EMSCRIPTEN_KEEPALIVE void web_key(int make, int extended, int pressed) {
    if (pacing.paused) return;
    const host::KeyCode key{static_cast<uint8_t>(make), extended != 0};
    const std::vector<uint8_t> bytes = pressed ? host::make_bytes(key) : host::break_bytes(key);
    pending_keys.insert(pending_keys.end(), bytes.begin(), bytes.end());
}

// The --cpu presets, separated by commas, the default first.
EMSCRIPTEN_KEEPALIVE const char* web_cpu_presets() {
    static std::string names;
    if (names.empty()) {
        names = vpc::default_cost_model().name;
        for (const vpc::CostModel& model : vpc::cost_presets())
            if (model.name != vpc::default_cost_model().name)
                names += "," + std::string(model.name);
    }
    return names.c_str();
}

// Pauses (`paused` nonzero) or lets the run go on, the clock taken up again from the frame
// waiting. While paused the machine is not run, and no key reaches it.
EMSCRIPTEN_KEEPALIVE void web_pause(int paused) {
    if (pacing.paused && !paused) pacing.clock_moved = true;
    pacing.paused = paused != 0;
    pacing.step = false;
}

// While paused, lets one more display refresh through, after which the run is paused again.
EMSCRIPTEN_KEEPALIVE void web_step() {
    if (pacing.paused) pacing.step = true;
}

// Emulated time runs at `num` / `den` times the browser's clock from now on (1/16 to 4). 0, or
// EINVAL for a speed outside that range.
EMSCRIPTEN_KEEPALIVE int web_speed(int num, int den) {
    const int64_t n = num, d = den;
    if (n <= 0 || d <= 0 || n * 16 < d || n > 4 * d) return EINVAL;
    pacing.speed_num = num;
    pacing.speed_den = den;
    pacing.clock_moved = true;
    return 0;
}

// Shows (`shown` nonzero) or hides the timeline: the machine records it from the next frame on,
// and each frame comes with its strip, or no more.
EMSCRIPTEN_KEEPALIVE void web_timeline(int shown) {
    timeline_wanted = shown != 0;
}

// Ends the run at the next frame, as a closed window does.
EMSCRIPTEN_KEEPALIVE void web_stop() {
    stop_requested = true;
}

// Runs the program on the processor `cpu` (a --cpu preset) until it exits or web_stop; the page
// then gets the exit status, the final text screen and what was said on standard error.
EMSCRIPTEN_KEEPALIVE int web_run(const char* cpu) {
    const host::ProgramInfo program = web_program();
    const std::string name(program.name);
    const char* argv[] = {name.c_str(), "--cpu", cpu, "--dir", kPictureDirectory};
    char* screen_text = nullptr;
    size_t screen_size = 0;
    char* messages_text = nullptr;
    size_t messages_size = 0;
    std::FILE* screen = open_memstream(&screen_text, &screen_size);
    std::FILE* messages = open_memstream(&messages_text, &messages_size);
    int status = 0;
    std::optional<host::Options> options;
    if (!screen || !messages) {
        // No memory for the run's text: the page is told, and nothing runs.
        close_text(screen, screen_text, screen_size);
        close_text(messages, messages_text, messages_size);
        page_run_ended(1, "", (name + ": out of memory for the run's text").c_str());
        return 1;
    }
    options = host::parse_options(program.name, std::size(argv), argv, status, messages, messages);
    if (options) {
        WebFrontEnd front_end;
        status = host::run_program(program, *options, front_end, screen, messages);
    }
    const std::string screen_out = close_text(screen, screen_text, screen_size);
    const std::string messages_out = close_text(messages, messages_text, messages_size);
    page_run_ended(status, screen_out.c_str(), messages_out.c_str());
    return status;
}

}  // extern "C"
