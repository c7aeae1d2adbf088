// The run shared by the host executables and the web page: the board for the chosen processor
// and directory, the DOS prompt, the program, the scripted keys, the captures, the final text
// screen and the exit status.
//
// What shows the run to the user is a front-end: it receives each frame the display finishes,
// hands the host's keys to the keyboard and may hold the run back to the wall clock. Pacing is
// the front-end's alone: the machine and the programs know nothing of it, and a machine held
// back is simply not run. The headless front-end only reports progress; the window and the web
// page are others. The runner knows none of them but through this interface.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/options.h"
#include "host/run_end.h"
#include "vpc/frame.h"
#include "vpc/time.h"

namespace vpc {
class Timeline;
}

namespace host {

// What the runner needs to know of a program.
struct ProgramInfo {
    std::string_view name;        // the command typed at the prompt: "roto13"
    std::string_view image_file;  // the file it reads from its current directory: "trel.raw"
    int (*entry)() = nullptr;     // program_main
    std::string_view own_key;     // the key that ends it, as --key names it: "esc", "space"
    // The size of the GIF's picture: the program's graphics mode (320 x 200 for mode 13h).
    int gif_width = 320;
    int gif_height = 200;
};

// Set-1 bytes for the keyboard, sent at the current virtual time.
using KeySender = std::function<void(std::span<const uint8_t>)>;

class FrontEnd {
  public:
    // What a front-end asks of the run.
    struct Needs {
        bool every_frame = false;  // every frame composed (else only those a capture takes)
        bool timeline = false;     // the machine's timeline, which it shows (attach_timeline)
        // The screen a program leaves when it exits, shown: the machine then runs on until that
        // screen has been shown in a whole frame.
        bool screen_left = false;
    };

    virtual ~FrontEnd() = default;
    virtual Needs needs() const { return {}; }
    // The display has finished `frame`; the machine stands at `now`. The front-end shows it,
    // passes the host's keys to `keys` and may wait for the wall clock. Returning false ends
    // the run (the window was closed).
    virtual bool frame(const vpc::Frame& frame, vpc::Time now, const KeySender& keys) = 0;
    // The run is over (before the final screen is printed).
    virtual void finish(vpc::Time /*now*/) {}
    // The machine's timeline, for a front-end whose needs() ask for it (nullptr: it is gone).
    // It records only between the front-end's start() and stop().
    virtual void attach_timeline(vpc::Timeline* /*timeline*/) {}
};

// A recording of the display's frames into a file (the GIF).
class FrameRecording {
  public:
    virtual ~FrameRecording() = default;
    virtual bool add_sample(const vpc::Frame& frame) = 0;
    // Finishes the file and puts it in place; false with `error` naming the file.
    virtual bool close(std::string& error) = 0;
    virtual const std::string& file() const = 0;  // after close(), the name it took
};

// A recording of every display refresh into a video file.
class VideoRecording {
  public:
    virtual ~VideoRecording() = default;
    // One refresh (with its picture), stamped with its emulated time: frame.start less the
    // recording's origin. Refreshes come in order; a mode switch changes the rate within the file.
    virtual bool add_frame(const vpc::Frame& frame) = 0;
    // Finishes the file and puts it in place; false with `error` naming the file.
    virtual bool close(std::string& error) = 0;
    virtual const std::string& file() const = 0;  // after close(), the name it took
};

// The encoders of the picture files a run writes, given by the executable. A build without them
// (the web page saves its own screenshots) refuses the options that ask for one.
class FileEncoders {
  public:
    virtual ~FileEncoders() = default;
    // An RGB picture as a PNG file, whole or not at all; false with `error` naming the file.
    virtual bool write_png(const std::string& file, int width, int height, const uint8_t* rgb,
                           std::string& error) = 0;
    // A GIF of `width` x `height` taking a sample each `sample_cs` hundredths of a second, in
    // `file`, or (`numbered`) in the first of DIR/PREFIX-001.gif, ... free: `file` is then
    // DIR/PREFIX. Nullptr with `error` naming the file.
    virtual std::unique_ptr<FrameRecording> open_gif(const std::string& file, bool numbered,
                                                     int width, int height, int sample_cs,
                                                     std::string& error) = 0;
    // A video in `file`, whose name says the container and codec (.mp4: H.264 in yuv420p, .webm:
    // VP9, .mkv: lossless), or (`numbered`) in the first of DIR/PREFIX-001.mp4, ... free: `file`
    // is then DIR/PREFIX. Its picture is `width` x `height` (the program's graphics mode, as the
    // GIF's; 0 x 0: the first frame's), shown at 4:3, each pixel a `scale` x `scale` block;
    // times count from `origin`. Nullptr with `error` naming the file.
    virtual std::unique_ptr<VideoRecording> open_video(const std::string& file, bool numbered,
                                                       int width, int height, int scale,
                                                       vpc::Time origin, std::string& error) = 0;
};

// Emulated time as fast as the host allows. On a terminal, a run of more than about a second of
// host time shows a progress line on standard error, cleared at the end.
class HeadlessFrontEnd : public FrontEnd {
  public:
    explicit HeadlessFrontEnd(std::string_view program, bool show_progress);
    bool frame(const vpc::Frame& frame, vpc::Time now, const KeySender& keys) override;
    void finish(vpc::Time now) override;

  private:
    std::string program_;
    bool show_progress_;
    bool progress_shown_ = false;
    int64_t start_ns_ = 0;
    int64_t last_report_ns_ = 0;
};

// How long a scripted key is held down before its release codes follow.
inline constexpr vpc::Time kKeyHoldTime = 100 * vpc::kMillisecond;
// The GIF's timeline: one sample each 20 ms (50 Hz), shown for 2 hundredths.
inline constexpr vpc::Time kGifSamplePeriod = 20 * vpc::kMillisecond;
inline constexpr int kGifSampleCs = 2;

// The host directory mounted as drive C:'s current directory: --dir when given; otherwise the
// current directory, unless it holds no `image_file` and the demo directory does (then a note
// on `notes` says so).
std::filesystem::path choose_directory(const ProgramInfo& program, const Options& options,
                                       const std::filesystem::path& current,
                                       const std::filesystem::path& demo, std::FILE* notes);

// The directory the build put the demo picture in: ROTOZOOM_DEMO_DIR ("demo"), taken from the
// directory of the running executable when relative.
std::filesystem::path demo_directory();

// A run that wanted a window but has no display: it runs headless, with the end a headless run
// is given, and records a GIF (unless --gif names one) as PROGRAM-001.gif, PROGRAM-002.gif, ...
// in the current directory, never overwriting a file (in the temporary directory when the
// current one takes no new file). One line on standard error says why, where the recording goes
// and how the run ends.
struct HeadlessFallback {
    std::string why;  // "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"
};

// Runs the program once with `front_end`; the final text screen goes to `screen`, messages to
// `messages`; picture files through `files` (none: the options may ask for none). Returns the
// exit status.
int run_program(const ProgramInfo& program, const Options& options, FrontEnd& front_end,
                std::FILE* screen = stdout, std::FILE* messages = stderr,
                const HeadlessFallback* fallback = nullptr, FileEncoders* files = nullptr);

// Makes the window's front-end (its recordings through the encoders given); nullptr with `why`
// set when there is no display.
using WindowMaker = std::unique_ptr<FrontEnd> (*)(const ProgramInfo&, const Options&,
                                                  FileEncoders* files, std::string& why);

// The whole executable: options, front-end, run. For main(): `window` (nullptr: a build without
// one) for a run that is not headless, `files` for the picture files.
int run_main(const ProgramInfo& program, int argc, const char* const* argv, WindowMaker window,
             FileEncoders* files);

}  // namespace host
