#include "host/runner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <limits>
#include <system_error>

#include "host/run_outputs.h"
#include "host/text_screen.h"
#include "pc/host/pc_host.h"
#include "pc/pc.h"
#include "vpc/board.h"
#include "vpc/dos.h"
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

// By the rule the program's open follows, so that a directory is taken only where the file opens.
bool holds_file(const std::filesystem::path& dir, std::string_view name) {
    return vpc::Dos::file_size(dir, name).has_value();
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

// The longest the machine runs on after the program's exit to show the screen it left.
constexpr vpc::Time kSettleLimit = 200 * vpc::kMillisecond;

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

// Whether the frame's rows all have their palettes.
bool picture_whole(const vpc::Frame& frame) {
    if (!frame.has_picture()) return false;
    for (uint16_t palette : frame.line_palette)
        if (palette >= frame.palettes.size()) return false;
    return true;
}

// One run of the program, in the order it happens: check the outputs, make the board, attach
// what takes its frames, run the program, let the screen it left be shown, finish and report.
// Each step owns the state that only it and those after it need.
class Run {
  public:
    Run(const ProgramInfo& program, const Options& options, FrontEnd& front_end, std::FILE* screen,
        std::FILE* messages, const HeadlessFallback* fallback, FileEncoders* files)
        : program_(program),
          options_(options),
          front_end_(front_end),
          needs_(front_end.needs()),
          screen_(screen),
          messages_(messages),
          fallback_(fallback),
          files_(files),
          name_(program.name),
          plan_(plan_end(options, program.own_key)),
          say_([this](const std::string& text) { say(text); }),
          shots_("--screenshot", options.screenshots, write_screenshot(files), say_),
          timeline_(program, options, files, say_) {}
    ~Run() { signals_.attach(nullptr); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    int go() {
        // Pacing is the front-end's: a headless run has none to give.
        if (options_.headless && (options_.speed != Speed{} || options_.paused))
            say("a headless run ignores --speed and --paused: its emulated time runs as fast as "
                "the host allows");
        if (!check_outputs()) return kStatusBadOption;
        make_board();
        attach_consumers();
        const RunEnd end = run();
        settle(end);
        return finish(end);
    }

  private:
    void say(const std::string& text) {
        std::fprintf(messages_, "%s: %s\n", name_.c_str(), text.c_str());
        std::fflush(messages_);
    }

    static Screenshots::Write write_screenshot(FileEncoders* files) {
        return [files](const ScreenshotRequest& shot, const vpc::Frame& frame, std::string& why) {
            if (!picture_whole(frame)) {
                why = shot.file + ": the frame's picture does not match its size";
                return false;
            }
            return files->write_png(shot.file, frame.width, frame.height, frame.to_rgb().data(),
                                    why);
        };
    }

    // 1. Every output is checked before anything is made, and the files are begun.
    bool check_outputs();
    // 2. The board, booted to the DOS prompt, with the program's directory mounted.
    void make_board();
    // 3. What takes the frames: the captures, the timeline and the front-end; the keys.
    void attach_consumers();
    // 4. The program, as the start-up code runs it: its result is the status passed to DOS.
    RunEnd run();
    // 5. After the program's exit the monitor goes on showing the screen it left, for the
    //    screenshots still due and a front-end that shows it.
    void settle(const RunEnd& end);
    // 6. The outputs put in place, the final text screen, the status.
    int finish(const RunEnd& end);

    void frame_done(const vpc::Frame& frame);
    void want_frames();
    bool write_text_screen();
    void print_stats(vpc::Time end);

    const ProgramInfo& program_;
    const Options& options_;
    FrontEnd& front_end_;
    const FrontEnd::Needs needs_;
    std::FILE* screen_;
    std::FILE* messages_;
    const HeadlessFallback* fallback_;
    FileEncoders* files_;
    const std::string name_;
    const EndPlan plan_;
    const int64_t host_start_ = host_ns();
    // Signals are caught before the first output is made.
    SignalStop signals_;
    std::optional<vpc::Board> board_;
    Say say_;

    TraceOutput trace_;
    GifCapture gif_;
    VideoCapture video_;
    Screenshots shots_;
    TimelineCapture timeline_;

    std::optional<RunEnds> ends_;
    std::string gif_announced_;  // where the recording of a run without a display was said to go
    uint64_t video_writes_before_ = 0;
    uint64_t refreshes_ = 0;
    bool every_frame_ = false;
    bool began_ = false;  // the program's first instruction ran
    bool front_end_open_ = true;
    vpc::Time exited_at_ = vpc::Scheduler::kNever;  // after the exit: a frame of the screen left
};

bool Run::check_outputs() {
    std::string error = output_problem(options_, files_);
    if (error.empty() && !options_.trace.empty()) trace_.open(options_.trace, screen_, error);
    if (error.empty()) video_.open(program_, options_, files_, error);
    if (!error.empty()) {
        say(error);
        return false;
    }
    if (gif_.open(program_, options_, files_, fallback_ != nullptr, error)) {
        if (fallback_ && gif_.is_open()) {
            std::error_code ignored;
            gif_announced_ = std::filesystem::absolute(gif_.file(), ignored).string();
            say(fallback_->why + "; running headless instead, recording " + gif_announced_ +
                (plan_.describe().empty() ? "" : ", " + plan_.describe()));
        }
        return true;
    }
    if (!fallback_ || !options_.gif.empty()) {
        say(error);
        return false;
    }
    say(fallback_->why + "; running headless instead, without a recording (" + error + ")");
    return true;
}

void Run::make_board() {
    std::error_code cwd_error;
    std::filesystem::path current = std::filesystem::current_path(cwd_error);
    if (cwd_error) current = ".";
    vpc::BoardConfig config;
    config.costs = options_.costs;
    config.dos_directory =
        choose_directory(program_, options_, current, demo_directory(), messages_);
    note_image_size(program_, config.dos_directory, messages_);
    config.dos_output = [screen = screen_, messages = messages_](int handle,
                                                                 std::string_view bytes) {
        std::FILE* out = handle == 2 ? messages : screen;
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        if (handle == 2) std::fflush(out);
    };
    board_.emplace(config);
    vpc::Machine& machine = board_->machine();
    board_->boot();
    type_prompt(machine, name_);
    // The machine counts the stores to the window (the layer's fast path stays on).
    video_writes_before_ = machine.video_writes();
    signals_.attach(&machine);
    ends_.emplace(machine, plan_, signals_);
}

void Run::attach_consumers() {
    vpc::Machine& machine = board_->machine();
    trace_.attach(machine, board_->vga());
    timeline_.attach(machine, board_->vga(), front_end_, needs_.timeline);
    // A front-end that shows the picture, or the video, has every frame composed; otherwise only
    // the captures' frames are. Every refresh still reaches the sink.
    every_frame_ = needs_.every_frame || video_.is_open();
    want_frames();
    board_->vga().add_frame_sink([this](const vpc::Frame& frame) { frame_done(frame); });

    std::vector<ScriptedKey> keys = options_.keys;
    if (plan_.own_key) {
        keys.push_back(*plan_.own_key);
        // Said when it happens: a program that ends by itself before needs no word of it.
        if (!fallback_)
            machine.schedule(plan_.own_key->at, [this] {
                say("a headless run with neither --key nor --duration: " + plan_.describe());
            });
    }
    schedule_keys(*board_, keys);
}

void Run::want_frames() {
    board_->vga().set_frames_wanted(every_frame_ ? vpc::Vga::kEveryFrame
                                                 : std::min({gif_.next_time(), shots_.next_time(),
                                                             timeline_.pictures().next_time()}));
}

void Run::frame_done(const vpc::Frame& frame) {
    vpc::Machine& machine = board_->machine();
    ++refreshes_;
    timeline_.refresh_completed(frame);
    if (frame.has_picture()) {
        gif_.frame_completed(frame);
        video_.frame_completed(frame);
        shots_.frame_completed(frame);
        timeline_.picture_completed(frame);
        want_frames();
    }
    if (frame.start >= exited_at_) machine.request_stop();
    const KeySender keys = [&](std::span<const uint8_t> bytes) {
        board_->keyboard().send_bytes(machine.now(), bytes);
    };
    if (front_end_open_ && !front_end_.frame(frame, machine.now(), keys)) {
        front_end_open_ = false;
        ends_->window_closed();
    }
}

RunEnd Run::run() {
    // A signal before the program's first instruction: nothing of it is recorded.
    if (signals_.signal() != 0) return ends_->stopped();
    began_ = true;
    pc_host::attach(&board_->machine());
    struct Detach {
        ~Detach() { pc_host::attach(nullptr); }
    } detach;
    try {
        int result = program_.entry();
        dos_exit(static_cast<uint8_t>(result));
    } catch (const vpc::ProgramExit& exit) {
        return ends_->program_exited(exit.status);
    } catch (const vpc::RunStopped&) {
        return ends_->stopped();
    } catch (const vpc::MachineFault& fault) {
        return ends_->machine_fault(fault);
    }
    return ends_->program_exited(0);  // dos_exit does not return
}

void Run::settle(const RunEnd& end) {
    timeline_.program_ended(end.at);
    gif_.finish(end.at);
    shots_.finish(end.at);
    Screenshots& timelines = timeline_.pictures();
    if (end.cause != EndCause::kProgramExit ||
        !(shots_.waiting() || timelines.waiting() || (front_end_open_ && needs_.screen_left)))
        return;
    exited_at_ = end.at;
    every_frame_ = true;  // the screen the program left, in the first frame begun after
    want_frames();
    try {
        board_->machine().run_until(end.at + kSettleLimit);
    } catch (const vpc::RunStopped&) {
    }
    if (signals_.signal() == 0) {
        shots_.finish_all();
        timelines.finish_all();
    }
}

int Run::finish(const RunEnd& end) {
    // A run stopped before the program did anything leaves the old files as they were.
    if (end.cause == EndCause::kSignal &&
        (!began_ || (trace_.empty() && !options_.trace.empty()))) {
        gif_.discard();
        video_.discard();
        trace_.discard();
        say(end.message + ", before the program had begun: no output written");
        write_text_screen();
        return RunEnds::exit_status(end, true, signals_.signal());
    }
    bool outputs_whole = shots_.report(end.at);
    outputs_whole = timeline_.pictures().report(end.at) && outputs_whole;
    front_end_.finish(board_->machine().now());
    std::string error;
    if (!gif_.close(error)) {
        say(error);
        outputs_whole = false;
    } else if (!gif_announced_.empty()) {
        // A numbered recording whose name was taken meanwhile took the next free one.
        std::error_code ignored;
        const std::string placed = std::filesystem::absolute(gif_.file(), ignored).string();
        if (placed != gif_announced_)
            say("the recording is " + placed + " (" + gif_announced_ + " was made meanwhile)");
    }
    if (!video_.close(error)) {
        say(error);
        outputs_whole = false;
    }
    if (!trace_.finish(error)) {
        say(error);
        outputs_whole = false;
    }
    if (!end.message.empty()) say(end.message);
    outputs_whole = write_text_screen() && outputs_whole;
    if (options_.stats) print_stats(end.at);
    return RunEnds::exit_status(end, outputs_whole, signals_.signal());
}

// The final text screen on standard output; a screen that cannot be written is said.
bool Run::write_text_screen() {
    const std::string text = machine_text_screen(board_->machine());
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), screen_) == text.size();
    if (std::fflush(screen_) == 0 && written) return true;
    say(std::string("cannot write the final text screen to standard output: ") +
        std::strerror(errno ? errno : EIO));
    return false;
}

void Run::print_stats(vpc::Time end) {
    const uint64_t video_writes = board_->machine().video_writes() - video_writes_before_;
    double emulated = static_cast<double>(end) / vpc::kSecond;
    double host = static_cast<double>(host_ns() - host_start_) / 1e9;
    std::fprintf(messages_,
                 "%s: %.3f s emulated in %.3f s on the host (%.2f emulated s per host s), "
                 "%" PRIu64 " display refreshes scanned out (%.2f per emulated s)",
                 name_.c_str(), emulated, host, host > 0 ? emulated / host : 0.0, refreshes_,
                 emulated > 0 ? static_cast<double>(refreshes_) / emulated : 0.0);
    std::fprintf(messages_, ", %" PRIu64 " video memory writes", video_writes);
    std::fputc('\n', messages_);
}

}  // namespace

int run_program(const ProgramInfo& program, const Options& options, FrontEnd& front_end,
                std::FILE* screen, std::FILE* messages, const HeadlessFallback* fallback,
                FileEncoders* files) {
    return Run(program, options, front_end, screen, messages, fallback, files).go();
}

int run_main(const ProgramInfo& program, int argc, const char* const* argv, WindowMaker window,
             FileEncoders* files) {
    int status = 0;
    std::optional<Options> options = parse_options(program.name, argc, argv, status);
    if (!options) return status;
    std::unique_ptr<FrontEnd> front_end;
    std::optional<HeadlessFallback> fallback;
    if (!options->headless) {
        std::string why = "no window in this build";
        if (window) front_end = window(program, *options, files, why);
        if (!front_end) {
            fallback = HeadlessFallback{why};
            options->headless = true;
        }
    }
    if (!front_end)
        front_end = std::make_unique<HeadlessFrontEnd>(program.name, isatty(STDERR_FILENO) != 0);
    return run_program(program, *options, *front_end, stdout, stderr,
                       fallback ? &*fallback : nullptr, files);
}

}  // namespace host
