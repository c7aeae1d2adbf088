// Capture of what the display showed: PNG screenshots, an animated GIF, and the sampling of the
// finished frames at chosen emulated times that both are taken from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "vpc/frame.h"
#include "vpc/time.h"

namespace host {

// When a frame is done: the start of the next one (its start plus its period). Its last line has
// been scanned out by then, so a frame "completed at or before T" is one wholly on screen by T.
vpc::Time completion_time(const vpc::Frame& frame);

// Writes `rgb` (width x height x 3 bytes) as an 8-bit RGB PNG with no time stamp, so the same
// picture gives the same bytes. On failure returns false with `error` naming the file and the
// reason.
bool write_png(const std::string& file, int width, int height, const uint8_t* rgb,
               std::string& error);
bool write_png(const std::string& file, const vpc::Frame& frame, std::string& error);

// Gives, for each time of a rising sequence, the last frame completed at or before that time.
// Frames arrive in the order they complete; only the latest is kept.
class FrameSampler {
  public:
    // `frame` is nullptr when no frame had completed by `at`.
    using Take = std::function<void(const vpc::Frame* frame, vpc::Time at)>;

    // The times `first`, `first + period`, ... (a timeline without end).
    void add_timeline(vpc::Time first, vpc::Time period, Take take);
    // Single times, in any order.
    void add_time(vpc::Time at, Take take);

    void frame_completed(const vpc::Frame& frame);
    // The run has reached `end`: every time up to it is taken from the frames so far.
    void finish(vpc::Time end);
    // The earliest time still waiting for its frame (Scheduler::kNever when none).
    vpc::Time next_time() const;

  private:
    struct Request {
        vpc::Time at;
        vpc::Time period;  // 0: a single time
        Take take;
    };
    void take_before(vpc::Time limit, bool inclusive);

    std::vector<Request> requests_;
    vpc::Frame last_;
    bool have_frame_ = false;
};

// An animated GIF written as the run goes: each frame is a sample of the display, shown for
// `sample_cs` hundredths of a second; equal consecutive samples become one frame with a longer
// delay. The first frame covers the whole picture; each later one only the smallest rectangle
// holding every pixel that changed since the frame before, drawn over it (nothing is disposed).
// A frame that changes nothing (a delay longer than one frame can carry) is a single unchanged
// pixel. Each frame has a local colour table made from its rectangle's colours (exact when there
// are 256 or fewer; otherwise giflib's median-cut quantiser picks 256). Frames of another size
// than the GIF's are scaled to it, nearest pixel, as a monitor shows every mode on the same
// screen. Holds three pictures in memory however long the run.
class GifRecorder {
  public:
    GifRecorder() = default;
    ~GifRecorder();
    GifRecorder(const GifRecorder&) = delete;
    GifRecorder& operator=(const GifRecorder&) = delete;

    bool open(const std::string& file, int width, int height, int sample_cs, std::string& error);
    // Creates PREFIX-001.gif, PREFIX-002.gif, ... in `dir`: the first name not taken, never
    // overwriting a file. file() is the one created.
    bool open_numbered(const std::filesystem::path& dir, const std::string& prefix, int width,
                       int height, int sample_cs, std::string& error);
    const std::string& file() const { return file_; }
    bool is_open() const { return gif_ != nullptr; }
    // One sample of the display.
    bool add_sample(const vpc::Frame& frame);
    // Writes the last frame and the trailer. Returns false with `error` on a write failure (of
    // this call or an earlier add_sample).
    bool close(std::string& error);

  private:
    bool open_file(const std::string& file, int width, int height, int sample_cs, bool exclusive,
                   std::string& error);
    bool flush_pending();

    void* gif_ = nullptr;  // GifFileType
    std::string file_;
    int width_ = 0, height_ = 0, sample_cs_ = 2;
    std::vector<uint8_t> pending_;  // the canvas-sized picture not yet written
    std::vector<uint8_t> written_;  // the picture of the last frame written
    long pending_samples_ = 0;
    std::vector<uint8_t> scaled_;
    int frames_written_ = 0;
    std::string error_;
    bool error_exists_ = false;  // the last open failed because the file exists
};

}  // namespace host
