// What a run writes and records besides the front-end: the port trace, the GIF, the video, the
// screenshots and the timeline pictures, with the machine's timeline they are drawn from. Each file
// is written whole or not at all; each is checked before the run, without being opened.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/output_file.h"
#include "host/frame_sampler.h"
#include "host/options.h"
#include "host/runner.h"
#include "vpc/frame.h"
#include "vpc/scheduler.h"
#include "vpc/time.h"

namespace vpc {
class Machine;
class Timeline;
class Vga;
}  // namespace vpc

namespace host {

using Say = std::function<void(const std::string&)>;

// How long before a --timeline's time the recording starts: longer than the refreshes a picture
// is drawn over, with those before them (Timeline::kKeptRefreshes at 60 Hz).
inline constexpr vpc::Time kTimelineLookback = 400 * vpc::kMillisecond;

// The outputs the options name, checked before anything is made: each one that the run can
// reach, a name for a regular file (or one not taken yet), and a picture only where the build
// has encoders for it. The first problem, as "--gif FILE: why"; empty when there is none.
std::string output_problem(const Options& options, const FileEncoders* files);

// The port trace: one whole line per access, into its file, or into `standard_output` for
// `--trace -`.
class TraceOutput {
  public:
    bool open(const std::string& name, std::FILE* standard_output, std::string& error);
    void attach(vpc::Machine& machine, const vpc::Vga& vga);
    // Whether any access has been written.
    bool empty() const { return lines_ == 0; }
    // Puts the file in place; false with `error` when it could not be written.
    bool finish(std::string& error);
    // Drops the file: an old one of its name stays as it was.
    void discard();

  private:
    files::OutputFile file_;
    std::FILE* stream_ = nullptr;
    std::string name_;
    uint64_t lines_ = 0;
};

// The GIF on its 50 Hz timeline: the file --gif names or, for a run that wanted a display and
// has none, PROGRAM-NNN.gif in the current directory (the temporary directory when the current
// one takes no new file).
class GifCapture {
  public:
    // Nothing to record is no failure: false only where a recording was asked for and cannot be
    // made, with `error` saying why.
    bool open(const ProgramInfo& program, const Options& options, FileEncoders* files,
              bool numbered, std::string& error);
    bool is_open() const { return recording_ != nullptr; }
    const std::string& file() const { return recording_->file(); }
    vpc::Time next_time() const { return sampler_.next_time(); }
    void frame_completed(const vpc::Frame& frame) { sampler_.frame_completed(frame); }
    void finish(vpc::Time end) { sampler_.finish(end); }
    // Puts the file in place; false with `error` when it could not be written.
    bool close(std::string& error);
    // Drops the file: an old one of its name stays as it was.
    void discard() { recording_.reset(); }

  private:
    bool start_sampling();

    std::unique_ptr<FrameRecording> recording_;
    FrameSampler sampler_;
};

// The video of every refresh with a picture, in the file --video names: its picture the
// program's graphics mode (as the GIF's), its times counted from power-on, as --screenshot's
// and --key's are.
class VideoCapture {
  public:
    // Nothing to record is no failure: false only where a recording was asked for and cannot be
    // made, with `error` saying why.
    bool open(const ProgramInfo& program, const Options& options, FileEncoders* files,
              std::string& error);
    bool is_open() const { return recording_ != nullptr; }
    void frame_completed(const vpc::Frame& frame) {
        if (recording_) recording_->add_frame(frame);
    }
    // Puts the file in place; false with `error` when it could not be written.
    bool close(std::string& error);
    // Drops the file: an old one of its name stays as it was.
    void discard() { recording_.reset(); }

  private:
    std::unique_ptr<VideoRecording> recording_;
};

// The screenshots of a run (or its timelines): each of the last frame completed by its time.
// After the program's exit the monitor goes on showing the screen it left, so those asked for
// later are all taken of that screen at once: the machine runs on only until the first frame
// begun after the exit is complete (a frame or two), not until their times.
class Screenshots {
  public:
    // Writes the picture of `frame` for the request; false with `why` ("FILE: reason").
    using Write = std::function<bool(const ScreenshotRequest&, const vpc::Frame&, std::string&)>;
    Screenshots(std::string option, const std::vector<ScreenshotRequest>& requests, Write write,
                Say say);
    void frame_completed(const vpc::Frame& frame) { sampler_.frame_completed(frame); }
    bool waiting() const { return next_time() != vpc::Scheduler::kNever; }
    vpc::Time next_time() const { return sampler_.next_time(); }
    // Those due by `end`.
    void finish(vpc::Time end) { sampler_.finish(end); }
    // Every one still waiting, of the last frame.
    void finish_all();
    // Names those the run did not reach; true when every one was written.
    bool report(vpc::Time end);

  private:
    std::string what(size_t i) const;
    void take(size_t i, const vpc::Frame* frame);

    std::string option_;
    const std::vector<ScreenshotRequest>& requests_;
    std::vector<bool> taken_;
    Write write_;
    Say say_;
    FrameSampler sampler_;
    bool failed_ = false;
};

// The machine's timeline, made where a --timeline asks for a picture of it or the front-end
// shows it, and the --timeline pictures. For the pictures it records only from a little before
// each one's time until it is taken, and never after the program's end.
class TimelineCapture {
  public:
    TimelineCapture(const ProgramInfo& program, const Options& options, FileEncoders* files,
                    Say say);
    ~TimelineCapture();
    // Makes the timeline where it is wanted and hands it to a front-end that shows it.
    void attach(vpc::Machine& machine, vpc::Vga& vga, FrontEnd& front_end, bool front_end_shows);
    Screenshots& pictures() { return pictures_; }
    // Every refresh, and then the pictures' frames.
    void refresh_completed(const vpc::Frame& frame);
    void picture_completed(const vpc::Frame& frame);
    // Nothing of the program is left to record.
    void program_ended(vpc::Time end);

  private:
    vpc::Machine* machine_ = nullptr;
    std::unique_ptr<vpc::Timeline> timeline_;
    FrontEnd* shown_by_ = nullptr;
    Screenshots pictures_;
    const std::vector<ScreenshotRequest>& requests_;
    bool recording_ = false;
    bool program_ended_ = false;
};

}  // namespace host
