// The web page's front-end: the runner of the host executables, compiled to WebAssembly, with the
// page (page.js) as what shows the run. Each finished frame goes to the page as RGBA; the page's
// keys reach the keyboard as set-1 bytes at the next frame; the run is held back to the browser's
// clock for each frame, and waits by handing the browser its event loop (Asyncify), so the page
// stays responsive while the program runs. A frame is mostly finished inside one of the program's
// stores, where nothing can wait: the wait comes at the layer's next hold point (the program's
// wait loop, port read or DOS service), and only the calls that lead there are built to be
// unwound (ASYNCIFY_REMOVE in web/CMakeLists.txt keeps the stores and the port writes out). The
// picture the program opens is a file in the module's own in-memory file system, written by the
// page.
//
// A run is one instance of the module: the programs keep their state in static variables with
// fixed initial values, which only a fresh instance gives back.
#include <emscripten.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/frame_sampler.h"
#include "host/keys.h"
#include "host/options.h"
#include "host/runner.h"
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

// clang-format off
EM_JS(void, page_show_frame, (const uint8_t* rgba, int width, int height, double number,
                              double start_ps, double done_ps), {
    Module["onFrame"](HEAPU8.subarray(rgba, rgba + width * height * 4), width, height, number,
                      start_ps, done_ps);
});
EM_JS(void, page_run_ended, (int status, const char* screen, const char* messages), {
    Module["onEnd"](status, UTF8ToString(screen), UTF8ToString(messages));
});
// clang-format on

std::vector<uint8_t> pending_keys;
bool stop_requested = false;

class WebFrontEnd : public host::FrontEnd {
  public:
    WebFrontEnd() {
        pc_host::set_hold_point([](void* self) { static_cast<WebFrontEnd*>(self)->hold(); }, this);
    }
    ~WebFrontEnd() override { pc_host::set_hold_point(nullptr, nullptr); }
    WebFrontEnd(const WebFrontEnd&) = delete;
    WebFrontEnd& operator=(const WebFrontEnd&) = delete;

    bool frame(const vpc::Frame& frame, vpc::Time, const host::KeySender& keys) override {
        if (frame.has_picture()) show(frame);
        due_ = host::completion_time(frame);
        if (!pending_keys.empty()) {
            keys(pending_keys);
            pending_keys.clear();
        }
        return !stop_requested;
    }
    // Every frame is shown, and so is the screen the program left, in the frames after its
    // exit; the page shows no timeline.
    Needs needs() const override { return {.every_frame = true, .screen_left = true}; }
    void finish(vpc::Time) override { hold(); }

  private:
    // The wait for the frames finished since the last hold point.
    void hold() {
        if (!due_) return;
        keep_time(*due_);
        due_.reset();
    }

    void show(const vpc::Frame& frame) {
        rgba_.resize(static_cast<size_t>(frame.width) * frame.height * 4);
        uint8_t* out = rgba_.data();
        for (int y = 0; y < frame.height; ++y) {
            const vpc::Palette& palette = frame.palette_of_row(y);
            const uint8_t* in = &frame.index[static_cast<size_t>(y) * frame.width];
            for (int x = 0; x < frame.width; ++x, out += 4) {
                const auto& c = palette[in[x]];
                out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = 255;
            }
        }
        page_show_frame(rgba_.data(), frame.width, frame.height, static_cast<double>(frame.number),
                        static_cast<double>(frame.start),
                        static_cast<double>(host::completion_time(frame)));
    }

    // The frame done at `done` is shown when the clock reaches it: the VGA's own rate.
    void keep_time(vpc::Time done) {
        const double now_ms = emscripten_get_now();
        if (!started_ || now_ms - due_ms(done) > kMostBehindMs) {
            started_ = true;
            clock_origin_ms_ = now_ms;
            machine_origin_ = done;
        }
        const double wait_ms = due_ms(done) - now_ms;
        if (wait_ms >= 1 || now_ms - last_yield_ms_ > kLongestBusyMs) {
            emscripten_sleep(wait_ms >= 1 ? static_cast<unsigned>(wait_ms) : 0);
            last_yield_ms_ = emscripten_get_now();
        }
    }
    double due_ms(vpc::Time done) const {
        return clock_origin_ms_ + static_cast<double>(done - machine_origin_) / vpc::kMillisecond;
    }

    std::vector<uint8_t> rgba_;
    std::optional<vpc::Time> due_;  // the last frame's completion, until the program is held
    bool started_ = false;
    double clock_origin_ms_ = 0;
    vpc::Time machine_origin_ = 0;
    double last_yield_ms_ = 0;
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
// E0h-prefixed keys. Its bytes reach the keyboard at the next frame.
EMSCRIPTEN_KEEPALIVE void web_key(int make, int extended, int pressed) {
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
