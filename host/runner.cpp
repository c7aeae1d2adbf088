#include "host/runner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <limits>
#include <system_error>

#include "host/capture.h"
#include "host/text_screen.h"
#include "host/timeline_picture.h"
#include "host/window.h"
#include "pc/host/pc_host.h"
#include "pc/pc.h"
#include "vpc/board.h"
#include "vpc/dos.h"
#include "vpc/keyboard_controller.h"
#include "vpc/timeline.h"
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

// By the rule the program's open follows, so that a directory is taken only where the file opens.
bool holds_file(const std::filesystem::path& dir, std::string_view name) {
    return vpc::Dos::file_size(dir, name).has_value();
}

// One port access per line: the virtual time in seconds (exact to the picosecond), where the
// beam was then as scan line and dot ("480:12", both counted from 0 at the first displayed one),
// the direction, the port and the value, in hexadecimal.
void trace_line(std::FILE* out, vpc::Time time, vpc::Vga::Beam beam, bool write, uint16_t port,
                uint16_t value, int bits) {
    std::fprintf(out, "%" PRId64 ".%012" PRId64 " %d:%d %s %04X %0*X\n", time / vpc::kSecond,
                 time % vpc::kSecond, beam.line, beam.dot,
                 write ? (bits == 16 ? "out16" : "out") : "in", port, bits == 16 ? 4 : 2, value);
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

namespace {

// The port trace: one whole line per access, written as the run goes.
class TraceOutput {
  public:
    ~TraceOutput() {
        if (file_) std::fclose(file_);
    }
    bool open(const std::string& name, std::string& error) {
        file_ = std::fopen(name.c_str(), "w");
        if (!file_) error = "--trace " + name + ": cannot create the file: " + std::strerror(errno);
        name_ = name;
        return file_ != nullptr;
    }
    void attach(vpc::Machine& machine, const vpc::Vga& vga) {
        if (!file_) return;
        machine.set_port_trace([file = file_, &vga](vpc::Time time, bool write, uint16_t port,
                                                    uint16_t value, int bits) {
            trace_line(file, time, vga.beam_at(time), write, port, value, bits);
        });
    }
    bool finish(std::string& error) {
        if (!file_) return true;
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!ok) error = "--trace " + name_ + ": cannot write the file: " + std::strerror(errno);
        return ok;
    }

  private:
    std::FILE* file_ = nullptr;
    std::string name_;
};

// The GIF of the run: the file --gif names, or for a run without a display a numbered one.
bool open_gif(GifRecorder& gif, const ProgramInfo& program, const Options& options,
              const HeadlessFallback* fallback, std::string& error) {
    if (!options.gif.empty()) {
        if (gif.open(options.gif, program.gif_width, program.gif_height, kGifSampleCs, error))
            return true;
        error = "--gif " + error;
        return false;
    }
    if (!fallback) return true;
    std::error_code ignored;
    const std::string prefix(program.name);
    std::filesystem::path here = std::filesystem::current_path(ignored);
    if (gif.open_numbered(here, prefix, program.gif_width, program.gif_height, kGifSampleCs, error))
        return true;
    const std::string first_error = error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ignored);
    if (!temp.empty() && temp != here &&
        gif.open_numbered(temp, prefix, program.gif_width, program.gif_height, kGifSampleCs, error))
        return true;
    error = first_error;
    return false;
}

// Screenshots and timelines that the run's own end would never reach are refused before it
// starts.
bool screenshots_reachable(const Options& options, std::string& error) {
    if (!options.duration) return true;
    for (const auto& [option, requests] : {std::pair{"--screenshot ", &options.screenshots},
                                           std::pair{"--timeline ", &options.timelines}})
        for (const ScreenshotRequest& shot : *requests)
            if (shot.at > *options.duration) {
                error = option + shot.file + "@" + shot.time_text + ": later than --duration " +
                        format_time(*options.duration) + ", when the run stops";
                return false;
            }
    return true;
}

// The screenshots of a run (or its timelines): each of the last frame completed by its time.
// After the program's exit the monitor goes on showing the screen it left, so those asked for
// later are all taken of that screen at once: the machine runs on only until the first frame
// begun after the exit is complete (a frame or two), not until their times.
class Screenshots {
  public:
    using Say = std::function<void(const std::string&)>;
    // Writes the picture of `frame` for the request; false with `why` ("FILE: reason").
    using Write = std::function<bool(const ScreenshotRequest&, const vpc::Frame&, std::string&)>;
    Screenshots(std::string option, const std::vector<ScreenshotRequest>& requests, Write write,
                Say say)
        : option_(std::move(option)),
          requests_(requests),
          taken_(requests.size()),
          write_(std::move(write)),
          say_(std::move(say)) {
        for (size_t i = 0; i < requests_.size(); ++i)
            sampler_.add_time(requests_[i].at,
                              [this, i](const vpc::Frame* frame, vpc::Time) { take(i, frame); });
    }
    void frame_completed(const vpc::Frame& frame) { sampler_.frame_completed(frame); }
    bool waiting() const { return sampler_.next_time() != vpc::Scheduler::kNever; }
    vpc::Time next_time() const { return sampler_.next_time(); }
    // Those due by `end`.
    void finish(vpc::Time end) { sampler_.finish(end); }
    // Every one still waiting, of the last frame.
    void finish_all() { sampler_.finish(std::numeric_limits<vpc::Time>::max()); }
    // Names those the run did not reach; true when every one was written.
    bool report(vpc::Time end) {
        for (size_t i = 0; i < requests_.size(); ++i)
            if (!taken_[i]) {
                say_(option_ + " " + what(i) + ": not taken; the run ended at " + format_time(end) +
                     " of emulated time");
                failed_ = true;
            }
        return !failed_;
    }

  private:
    std::string what(size_t i) const { return requests_[i].file + "@" + requests_[i].time_text; }
    void take(size_t i, const vpc::Frame* frame) {
        taken_[i] = true;
        std::string why;
        if (!frame) {
            say_(option_ + " " + what(i) + ": no frame had been completed by then");
            failed_ = true;
        } else if (!write_(requests_[i], *frame, why)) {
            say_(option_ + " " + why);
            failed_ = true;
        }
    }

    std::string option_;
    const std::vector<ScreenshotRequest>& requests_;
    std::vector<bool> taken_;
    Write write_;
    Say say_;
    FrameSampler sampler_;
    bool failed_ = false;
};

constexpr vpc::Time kSettleLimit = 200 * vpc::kMillisecond;
// How long before a --timeline's time the recording starts: longer than the refreshes a picture
// is drawn over, with those before them (Timeline::kKeptRefreshes at 60 Hz).
constexpr vpc::Time kTimelineLookback = 400 * vpc::kMillisecond;

// The DOS prompt with the command that started the program; the cursor on the next line.
void type_prompt(vpc::Machine& machine, const std::string& command) {
    const std::string prompt = "C:\\>" + command + "\r\n";
    for (char c : prompt) {
        vpc::Regs regs;
        regs.ax = static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(c));  // teletype output
        regs.bx = 0x0007;
        machine.software_interrupt(0x10, regs);
    }
}

// The keys: pressed at their times, released a moment later.
void schedule_keys(vpc::Board& board, const std::vector<ScriptedKey>& keys) {
    vpc::Machine& machine = board.machine();
    for (const ScriptedKey& key : keys) {
        machine.schedule(key.at, [&board, &machine, code = key.code] {
            std::vector<uint8_t> bytes = make_bytes(code);
            board.keyboard().send_bytes(machine.due_time(), bytes);
        });
        machine.schedule(key.at + kKeyHoldTime, [&board, &machine, code = key.code] {
            std::vector<uint8_t> bytes = break_bytes(code);
            board.keyboard().send_bytes(machine.due_time(), bytes);
        });
    }
}

// The program, as the start-up code runs it: its result is the status passed to DOS.
RunEnd run_entry(const ProgramInfo& program, vpc::Machine& machine, RunEnds& ends) {
    pc_host::attach(&machine);
    struct Detach {
        ~Detach() { pc_host::attach(nullptr); }
    } detach;
    try {
        int result = program.entry();
        dos_exit(static_cast<uint8_t>(result));
    } catch (const vpc::ProgramExit& exit) {
        return ends.program_exited(exit.status);
    } catch (const vpc::RunStopped&) {
        return ends.stopped();
    } catch (const vpc::MachineFault& fault) {
        return ends.machine_fault(fault);
    }
    return ends.program_exited(0);  // dos_exit does not return
}

void print_stats(std::FILE* messages, const std::string& name, vpc::Time end, int64_t host_start,
                 uint64_t refreshes, uint64_t video_writes) {
    double emulated = static_cast<double>(end) / vpc::kSecond;
    double host = static_cast<double>(host_ns() - host_start) / 1e9;
    std::fprintf(messages,
                 "%s: %.3f s emulated in %.3f s on the host (%.2f emulated s per host s), "
                 "%" PRIu64 " display refreshes scanned out (%.2f per emulated s)",
                 name.c_str(), emulated, host, host > 0 ? emulated / host : 0.0, refreshes,
                 emulated > 0 ? static_cast<double>(refreshes) / emulated : 0.0);
    std::fprintf(messages, ", %" PRIu64 " video memory writes", video_writes);
    std::fputc('\n', messages);
}

// A picture file of another size than the programs' layout: said once, with what the program
// will make of it (the loaders read 32 + 768 + 65,535 bytes and stop where the file does).
void note_image_size(const ProgramInfo& program, const std::filesystem::path& dir,
                     std::FILE* messages) {
    constexpr uint64_t kPictureBytes = 66336;
    std::optional<uint64_t> size = vpc::Dos::file_size(dir, program.image_file);
    if (!size || *size == kPictureBytes) return;
    auto grouped = [](uint64_t n) {
        std::string digits = std::to_string(n);
        for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
        return digits;
    };
    std::fprintf(messages, "%.*s: %.*s is %s byte%s where a picture file is 66,336: %s\n",
                 static_cast<int>(program.name.size()), program.name.data(),
                 static_cast<int>(program.image_file.size()), program.image_file.data(),
                 grouped(*size).c_str(), *size == 1 ? "" : "s",
                 *size < kPictureBytes ? "the palette entries and texels it does not reach stay 0"
                                       : "the bytes after the first 66,336 are not read");
    std::fflush(messages);
}

}  // namespace

int run_program(const ProgramInfo& program, const Options& options, FrontEnd& front_end,
                std::FILE* screen, std::FILE* messages, const HeadlessFallback* fallback) {
    const std::string name(program.name);
    auto say = [&](const std::string& text) {
        std::fprintf(messages, "%s: %s\n", name.c_str(), text.c_str());
        std::fflush(messages);
    };
    const int64_t host_start = host_ns();

    // Outputs that cannot be made are found before the run starts.
    std::string error;
    if (!screenshots_reachable(options, error)) {
        say(error);
        return kStatusBadOption;
    }
    TraceOutput trace;
    if (!options.trace.empty() && !trace.open(options.trace, error)) {
        say(error);
        return kStatusBadOption;
    }
    GifRecorder gif;
    if (!open_gif(gif, program, options, fallback, error)) {
        if (!fallback || !options.gif.empty()) {
            say(error);
            return kStatusBadOption;
        }
        say(fallback->why + "; running headless instead, without a recording (" + error + ")");
    }
    const EndPlan plan = plan_end(options, program.own_key);
    if (fallback && gif.is_open()) {
        std::error_code ignored;
        say(fallback->why + "; running headless instead, recording " +
            std::filesystem::absolute(gif.file(), ignored).string() +
            (plan.describe().empty() ? "" : ", " + plan.describe()));
    }

    std::error_code cwd_error;
    std::filesystem::path current = std::filesystem::current_path(cwd_error);
    if (cwd_error) current = ".";
    vpc::BoardConfig config;
    config.costs = options.costs;
    config.dos_directory = choose_directory(program, options, current, demo_directory(), messages);
    note_image_size(program, config.dos_directory, messages);
    config.dos_output = [screen, messages](int handle, std::string_view bytes) {
        std::FILE* out = handle == 2 ? messages : screen;
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        if (handle == 2) std::fflush(out);
    };
    vpc::Board board(config);
    vpc::Machine& machine = board.machine();
    board.boot();
    type_prompt(machine, name);

    trace.attach(machine, board.vga());
    // The machine counts the stores to the window (the layer's fast path stays on).
    const uint64_t video_writes_before = machine.video_writes();

    SignalStop signals(machine);
    RunEnds ends(machine, plan, signals);

    // What sees the frames: the GIF on its 50 Hz timeline, the screenshots, the front-end.
    FrameSampler gif_sampler;
    if (gif.is_open())
        gif_sampler.add_timeline(0, kGifSamplePeriod, [&](const vpc::Frame* frame, vpc::Time) {
            if (frame) gif.add_sample(*frame);
        });
    Screenshots shots(
        "--screenshot", options.screenshots,
        [](const ScreenshotRequest& shot, const vpc::Frame& frame, std::string& why) {
            return write_png(shot.file, frame, why);
        },
        say);
    // The timeline records only from a little before each --timeline's time until it is taken,
    // and while the window shows it.
    const bool window = dynamic_cast<HeadlessFrontEnd*>(&front_end) == nullptr;
    std::unique_ptr<vpc::Timeline> timeline;
    if (!options.timelines.empty() || window)
        timeline = std::make_unique<vpc::Timeline>(machine, board.vga());
    struct Attached {
        FrontEnd& front_end;
        ~Attached() { front_end.attach_timeline(nullptr); }
    } attached{front_end};
    front_end.attach_timeline(timeline.get());
    bool recording_timelines = false;
    bool program_ended = false;  // nothing of the program is left to record
    Screenshots timelines(
        "--timeline", options.timelines,
        [&](const ScreenshotRequest& shot, const vpc::Frame& frame, std::string& why) {
            const std::string title = name + ", --cpu " + std::string(options.costs.name) +
                                      ": frame " + std::to_string(frame.number) +
                                      ", the last completed by " + format_time(shot.at);
            const RgbImage picture = timeline_picture(frame, *timeline, title);
            return write_png(shot.file, picture.width, picture.height, picture.rgb.data(), why);
        },
        say);
    auto timeline_due = [&] {
        if (!recording_timelines ||
            (timelines.waiting() && timelines.next_time() - kTimelineLookback <= machine.now()))
            return;
        timeline->stop();
        recording_timelines = false;
    };
    for (const ScreenshotRequest& shot : options.timelines)
        machine.schedule(std::max<vpc::Time>(0, shot.at - kTimelineLookback), [&] {
            if (recording_timelines || program_ended) return;
            timeline->start();
            recording_timelines = true;
        });
    uint64_t refreshes = 0;
    bool front_end_open = true;
    vpc::Time exited_at = vpc::Scheduler::kNever;  // after the exit: a frame of the screen left
    KeySender send_keys = [&](std::span<const uint8_t> bytes) {
        board.keyboard().send_bytes(machine.now(), bytes);
    };
    // The window shows every frame; a headless run has only the samplers' frames composed (the
    // headless front-end looks at no picture). Every refresh still reaches the sink.
    bool every_frame = window;
    auto want_frames = [&] {
        board.vga().set_frames_wanted(
            every_frame
                ? vpc::Vga::kEveryFrame
                : std::min({gif_sampler.next_time(), shots.next_time(), timelines.next_time()}));
    };
    want_frames();
    board.vga().add_frame_sink([&](const vpc::Frame& frame) {
        ++refreshes;
        if (timeline) timeline->frame_completed(frame);
        if (frame.has_picture()) {
            gif_sampler.frame_completed(frame);
            shots.frame_completed(frame);
            timelines.frame_completed(frame);
            timeline_due();
            want_frames();
        }
        if (frame.start >= exited_at) machine.request_stop();
        if (front_end_open && !front_end.frame(frame, machine.now(), send_keys)) {
            front_end_open = false;
            ends.window_closed();
        }
    });

    std::vector<ScriptedKey> keys = options.keys;
    if (plan.own_key) {
        keys.push_back(*plan.own_key);
        // Said when it happens: a program that ends by itself before needs no word of it.
        if (!fallback)
            machine.schedule(plan.own_key->at, [&] {
                say("a headless run with neither --key nor --duration: " + plan.describe());
            });
    }
    schedule_keys(board, keys);

    const RunEnd end = run_entry(program, machine, ends);
    // After the program, nothing of it is left to record.
    program_ended = true;
    if (timeline) timeline->end();

    gif_sampler.finish(end.at);
    shots.finish(end.at);
    timelines.finish(end.at);
    if (end.cause == EndCause::kProgramExit &&
        (shots.waiting() || timelines.waiting() ||
         (front_end_open && front_end.shows_screen_left()))) {
        exited_at = end.at;
        every_frame = true;  // the screen the program left, in the first frame begun after
        want_frames();
        try {
            machine.run_until(end.at + kSettleLimit);
        } catch (const vpc::RunStopped&) {
        }
        if (signals.signal() == 0) {
            shots.finish_all();
            timelines.finish_all();
        }
    }
    bool outputs_whole = shots.report(end.at);
    outputs_whole = timelines.report(end.at) && outputs_whole;
    front_end.finish(machine.now());
    if (gif.is_open() && !gif.close(error)) {
        say("--gif " + error);
        outputs_whole = false;
    }
    if (!trace.finish(error)) {
        say(error);
        outputs_whole = false;
    }
    if (!end.message.empty()) say(end.message);

    std::string text = machine_text_screen(machine);
    std::fwrite(text.data(), 1, text.size(), screen);
    std::fflush(screen);

    if (options.stats)
        print_stats(messages, name, end.at, host_start, refreshes,
                    machine.video_writes() - video_writes_before);
    int status = outputs_whole ? end.status : RunEnds::with_failed_outputs(end);
    // A signal that came while the outputs were being finished still ends the run as a signal.
    if (end.cause != EndCause::kSignal && signals.signal() != 0)
        status = signal_status(signals.signal());
    return status;
}

int run_main(const ProgramInfo& program, int argc, const char* const* argv) {
    int status = 0;
    std::optional<Options> options = parse_options(program.name, argc, argv, status);
    if (!options) return status;
    std::unique_ptr<FrontEnd> front_end;
    std::optional<HeadlessFallback> fallback;
    if (!options->headless) {
        std::string why;
        front_end = make_window_front_end(program, *options, why);
        if (!front_end) {
            fallback = HeadlessFallback{why};
            options->headless = true;
        }
    }
    if (!front_end)
        front_end = std::make_unique<HeadlessFrontEnd>(program.name, isatty(STDERR_FILENO) != 0);
    return run_program(program, *options, *front_end, stdout, stderr,
                       fallback ? &*fallback : nullptr);
}

}  // namespace host
