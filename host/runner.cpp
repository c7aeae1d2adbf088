#include "host/runner.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <system_error>

#include "host/capture.h"
#include "host/text_screen.h"
#include "host/window.h"
#include "pc/host/pc_host.h"
#include "pc/pc.h"
#include "vpc/board.h"
#include "vpc/keyboard_controller.h"
#include "vpc/vga.h"

#ifndef ROTOZOOM_DEMO_DIR
#define ROTOZOOM_DEMO_DIR "demo"
#endif

namespace host {

namespace {

int64_t host_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counts the stores to the VGA window on their way to the VGA (for --stats).
class CountingVideoMemory : public vpc::VideoMemory {
  public:
    explicit CountingVideoMemory(vpc::VideoMemory* inner) : inner_(inner) {}
    uint8_t video_read(uint32_t address) override { return inner_->video_read(address); }
    void video_write(uint32_t address, uint8_t value) override {
        ++writes;
        inner_->video_write(address, value);
    }
    uint64_t writes = 0;

  private:
    vpc::VideoMemory* inner_;
};

bool names_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool holds_file(const std::filesystem::path& dir, std::string_view name) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (names_equal(entry.path().filename().string(), name) && entry.is_regular_file(error))
            return true;
    }
    return false;
}

// One port access per line: the virtual time in seconds (exact to the picosecond), the
// direction, the port and the value, in hexadecimal.
void trace_line(std::FILE* out, vpc::Time time, bool write, uint16_t port, uint16_t value,
                int bits) {
    std::fprintf(out, "%" PRId64 ".%012" PRId64 " %s %04X %0*X\n", time / vpc::kSecond,
                 time % vpc::kSecond, write ? (bits == 16 ? "out16" : "out") : "in", port,
                 bits == 16 ? 4 : 2, value);
}

}  // namespace

// ---- the headless front-end
// ----------------------------------------------------------------------

HeadlessFrontEnd::HeadlessFrontEnd(std::string_view program, bool show_progress)
    : program_(program), show_progress_(show_progress), start_ns_(host_ns()) {}

bool HeadlessFrontEnd::frame(const vpc::Frame&, vpc::Time now, const KeySender&) {
    if (!show_progress_) return true;
    int64_t elapsed = host_ns() - start_ns_;
    if (elapsed < 1'000'000'000 || elapsed - last_report_ns_ < 250'000'000) return true;
    last_report_ns_ = elapsed;
    progress_shown_ = true;
    std::fprintf(stderr, "\r%s: %.1f s emulated, %.1f s on the host ", program_.c_str(),
                 static_cast<double>(now) / vpc::kSecond, static_cast<double>(elapsed) / 1e9);
    std::fflush(stderr);
    return true;
}

void HeadlessFrontEnd::finish(vpc::Time) {
    if (progress_shown_) {
        std::fputs("\r\033[K", stderr);  // erase the progress line
        std::fflush(stderr);
    }
}

std::filesystem::path demo_directory() {
    // The build puts the picture beside the executables, so the directory is found from where
    // the executable lies, whatever the current directory.
    std::filesystem::path demo = ROTOZOOM_DEMO_DIR;
    if (demo.is_absolute()) return demo;
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return demo;
    return self.parent_path() / demo;
}

std::filesystem::path choose_directory(const ProgramInfo& program, const Options& options,
                                       const std::filesystem::path& current,
                                       const std::filesystem::path& demo, std::FILE* notes) {
    if (options.dir) return *options.dir;
    if (holds_file(current, program.image_file) || !holds_file(demo, program.image_file))
        return current;
    std::fprintf(notes, "%.*s: no %.*s in the current directory; using the demo picture in %s\n",
                 static_cast<int>(program.name.size()), program.name.data(),
                 static_cast<int>(program.image_file.size()), program.image_file.data(),
                 demo.string().c_str());
    return demo;
}

// ---- the run
// -------------------------------------------------------------------------------------

int run_program(const ProgramInfo& program, const Options& options, FrontEnd& front_end,
                std::FILE* screen, std::FILE* messages) {
    const std::string name(program.name);
    auto say = [&](const std::string& text) {
        std::fprintf(messages, "%s: %s\n", name.c_str(), text.c_str());
    };
    int64_t host_start = host_ns();

    // Output files that cannot be created are found before the run starts.
    std::FILE* trace = nullptr;
    if (!options.trace.empty()) {
        trace = std::fopen(options.trace.c_str(), "w");
        if (!trace) {
            say("--trace " + options.trace + ": cannot create the file: " + std::strerror(errno));
            return kStatusBadOption;
        }
    }
    struct TraceCloser {
        std::FILE*& file;
        ~TraceCloser() {
            if (file) std::fclose(file);
        }
    } trace_closer{trace};
    GifRecorder gif;
    std::string error;
    if (!options.gif.empty() &&
        !gif.open(options.gif, program.gif_width, program.gif_height, kGifSampleCs, error)) {
        say("--gif " + error);
        return kStatusBadOption;
    }

    std::error_code cwd_error;
    std::filesystem::path current = std::filesystem::current_path(cwd_error);
    if (cwd_error) current = ".";
    vpc::BoardConfig config;
    config.costs = options.costs;
    config.dos_directory = choose_directory(program, options, current, demo_directory(), messages);
    config.dos_output = [screen, messages](int handle, std::string_view bytes) {
        std::FILE* out = handle == 2 ? messages : screen;
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        if (handle == 2) std::fflush(out);
    };
    vpc::Board board(config);
    vpc::Machine& machine = board.machine();
    board.boot();

    // The DOS prompt with the command that started the program; the cursor on the next line.
    std::string prompt = "C:\\>" + name + "\r\n";
    for (char c : prompt) {
        vpc::Regs regs;
        regs.ax = static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(c));  // teletype output
        regs.bx = 0x0007;
        machine.software_interrupt(0x10, regs);
    }

    if (trace)
        machine.set_port_trace(
            [trace](vpc::Time time, bool write, uint16_t port, uint16_t value, int bits) {
                trace_line(trace, time, write, port, value, bits);
            });
    std::unique_ptr<CountingVideoMemory> counter;
    vpc::VideoMemory* const video = machine.video_memory();
    if (options.stats && video) {
        counter = std::make_unique<CountingVideoMemory>(video);
        machine.attach_video_memory(counter.get());
    }

    // Captures: the GIF on its 50 Hz timeline, the screenshots at their times.
    FrameSampler gif_sampler, shot_sampler;
    bool capture_failed = false;
    if (gif.is_open())
        gif_sampler.add_timeline(0, kGifSamplePeriod, [&](const vpc::Frame* frame, vpc::Time) {
            if (frame) gif.add_sample(*frame);
        });
    vpc::Time last_shot = 0;
    for (const ScreenshotRequest& shot : options.screenshots) {
        last_shot = std::max(last_shot, shot.at);
        shot_sampler.add_time(shot.at,
                              [&, file = shot.file](const vpc::Frame* frame, vpc::Time at) {
                                  std::string why;
                                  if (!frame) {
                                      say("--screenshot " + file + "@" + format_time(at) +
                                          ": no frame had been completed by then");
                                      capture_failed = true;
                                  } else if (!write_png(file, *frame, why)) {
                                      say("--screenshot " + why);
                                      capture_failed = true;
                                  }
                              });
    }

    uint64_t frames = 0;
    bool closed = false;
    KeySender send_keys = [&](std::span<const uint8_t> bytes) {
        board.keyboard().send_bytes(machine.now(), bytes);
    };
    board.vga().add_frame_sink([&](const vpc::Frame& frame) {
        ++frames;
        gif_sampler.frame_completed(frame);
        shot_sampler.frame_completed(frame);
        if (!closed && !front_end.frame(frame, machine.now(), send_keys)) {
            closed = true;
            machine.request_stop();
        }
    });

    // The scripted keys: pressed at their times, released a moment later.
    for (const ScriptedKey& key : options.keys) {
        machine.schedule(key.at, [&board, &machine, code = key.code] {
            std::vector<uint8_t> bytes = make_bytes(code);
            board.keyboard().send_bytes(machine.due_time(), bytes);
        });
        machine.schedule(key.at + kKeyHoldTime, [&board, &machine, code = key.code] {
            std::vector<uint8_t> bytes = break_bytes(code);
            board.keyboard().send_bytes(machine.due_time(), bytes);
        });
    }
    bool time_up = false;
    if (options.duration)
        machine.schedule(*options.duration, [&] {
            time_up = true;
            machine.request_stop();
        });

    // The program, as the start-up code runs it: its result is the status passed to DOS.
    int status = 0;
    bool exited = false;
    pc_host::attach(&machine);
    try {
        int result = program.entry();
        dos_exit(static_cast<uint8_t>(result));
    } catch (const vpc::ProgramExit& exit) {
        status = exit.status;
        exited = true;
    } catch (const vpc::RunStopped&) {
        if (time_up) {
            say("the program had not exited after " + format_time(*options.duration) +
                " of emulated time");
            status = kStatusTimeLimit;
        }
    } catch (const vpc::MachineFault& fault) {
        say(std::string("machine fault: ") + fault.what());
        status = kStatusMachineFault;
    }
    vpc::Time end = machine.now();
    gif_sampler.finish(end);

    // The monitor goes on showing the DOS screen after the exit: screenshots asked for later
    // than that are taken from it, up to the time limit.
    if (exited && last_shot > end) {
        vpc::Time until = options.duration ? std::min(last_shot, *options.duration) : last_shot;
        try {
            machine.run_until(until);
        } catch (const vpc::RunStopped&) {
        }
    }
    shot_sampler.finish(std::max(end, machine.now()));
    pc_host::attach(nullptr);
    front_end.finish(machine.now());

    if (gif.is_open() && !gif.close(error)) {
        say("--gif " + error);
        capture_failed = true;
    }
    if (trace && std::fclose(trace) != 0) {
        say("--trace " + options.trace + ": cannot write the file: " + std::strerror(errno));
        capture_failed = true;
    }
    trace = nullptr;

    std::string text = machine_text_screen(machine);
    std::fwrite(text.data(), 1, text.size(), screen);
    std::fflush(screen);

    if (options.stats) {
        double emulated = static_cast<double>(end) / vpc::kSecond;
        double host = static_cast<double>(host_ns() - host_start) / 1e9;
        std::fprintf(messages,
                     "%s: %.3f s emulated in %.3f s on the host (%.2f emulated s per host s), "
                     "%" PRIu64 " frames shown (%.2f per emulated s)",
                     name.c_str(), emulated, host, host > 0 ? emulated / host : 0.0, frames,
                     emulated > 0 ? static_cast<double>(frames) / emulated : 0.0);
        if (counter) std::fprintf(messages, ", %" PRIu64 " video memory writes", counter->writes);
        std::fputc('\n', messages);
    }
    if (counter) machine.attach_video_memory(video);
    if (capture_failed && status == 0) status = kStatusBadOption;
    return status;
}

int run_main(const ProgramInfo& program, int argc, const char* const* argv) {
    int status = 0;
    std::optional<Options> options = parse_options(program.name, argc, argv, status);
    if (!options) return status;
    std::unique_ptr<FrontEnd> front_end;
    if (!options->headless) {
        std::string why;
        front_end = make_window_front_end(program, *options, why);
        if (!front_end) use_headless_fallback(program, *options, why);
    }
    if (!front_end)
        front_end = std::make_unique<HeadlessFrontEnd>(program.name, isatty(STDERR_FILENO) != 0);
    return run_program(program, *options, *front_end);
}

}  // namespace host
