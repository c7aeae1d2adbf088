// The window as the run's front-end: each frame paced to the wall clock, then shown. The pacing
// is the window's alone: paused, the machine is simply not run (the frame just finished waits to
// be shown), a step lets exactly one more refresh through, and a speed other than real time only
// changes how long each frame waits for the wall clock. The program sees the same machine
// whatever the user does with it.
#include "host/window/window_front_end.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "host/window/window.h"

namespace host {

namespace {

// How long a paused window waits for the host's events before it looks again.
constexpr std::chrono::milliseconds kPausedWait{50};

class WindowFrontEnd : public FrontEnd {
  public:
    WindowFrontEnd(std::unique_ptr<Window> window, const ProgramInfo& program,
                   const Options& options, FileEncoders* files)
        : window_(std::move(window)),
          name_(program.name),
          width_(program.gif_width),
          height_(program.gif_height),
          files_(files),
          video_scale_(options.video_scale),
          paused_(options.paused),
          speed_(options.speed) {
        window_->set_pacing(paused_, speed_);
    }

    // Every frame is shown, and F12 shows the timeline beside it.
    Needs needs() const override { return {.every_frame = true, .timeline = true}; }

    // The frame was finished at virtual time `now`: wait for the wall clock to get there (or,
    // paused, for a step or the end of the pause), then show it. The keys that came meanwhile
    // reach the keyboard at `now`; none does while paused.
    bool frame(const vpc::Frame& frame, vpc::Time now, const KeySender& keys) override {
        if (!paused_ && !take(window_->pace(now, keys), now)) return false;
        while (paused_ && !stepping_)
            if (!take(window_->wait_paused(kPausedWait), now)) return false;
        stepping_ = false;
        window_->present(frame);
        if (recording_ && !recording_->add_frame(frame)) stop_recording();
        return true;
    }
    void finish(vpc::Time) override {
        if (recording_) stop_recording();
    }
    void attach_timeline(vpc::Timeline* timeline) override { window_->set_timeline(timeline); }

  private:
    // The host's keys: false when the window is gone.
    bool take(const WindowEvents& events, vpc::Time now) {
        if (events.closed) return false;
        Speed speed = speed_;
        for (int i = 0;
             i < events.speed_steps && speed.num * kFastest.den < kFastest.num * speed.den; ++i)
            speed = speed.den % 2 == 0 ? Speed{speed.num, speed.den / 2}
                                       : Speed{speed.num * 2, speed.den};
        for (int i = 0;
             i > events.speed_steps && speed.num * kSlowest.den > kSlowest.num * speed.den; --i)
            speed = speed.num % 2 == 0 ? Speed{speed.num / 2, speed.den}
                                       : Speed{speed.num, speed.den * 2};
        const bool paused = events.pause ? !paused_ : paused_;
        stepping_ = stepping_ || (paused && events.step);
        if (paused != paused_ || speed != speed_) {
            paused_ = paused;
            speed_ = speed;
            window_->set_pacing(paused_, speed_);
        }
        if (events.record) recording_ ? stop_recording() : start_recording(now);
        return true;
    }

    // Ctrl+Shift+F5: PROGRAM-001.mp4, -002, ... in the current directory, never overwriting.
    void start_recording(vpc::Time now) {
        if (!files_) {
            std::fprintf(stderr, "%s: this build records no video\n", name_.c_str());
            return;
        }
        std::error_code ignored;
        const std::filesystem::path where = std::filesystem::current_path(ignored) / name_;
        std::string error;
        // A pixel is the even block yuv420p needs.
        const int scale = video_scale_ % 2 == 0 ? video_scale_ : video_scale_ + 1;
        recording_ = files_->open_video(where.string(), true, width_, height_, scale, now, error);
        if (!recording_) {
            std::fprintf(stderr, "%s: cannot record: %s\n", name_.c_str(), error.c_str());
            return;
        }
        std::fprintf(stderr, "%s: recording to %s (Ctrl+Shift+F5 stops it)\n", name_.c_str(),
                     recording_->file().c_str());
    }
    void stop_recording() {
        std::string error;
        if (recording_->close(error))
            std::fprintf(stderr, "%s: recording saved to %s\n", name_.c_str(),
                         recording_->file().c_str());
        else
            std::fprintf(stderr, "%s: the recording is lost: %s\n", name_.c_str(), error.c_str());
        recording_.reset();
    }

    std::unique_ptr<Window> window_;
    std::string name_;
    int width_, height_;  // the program's graphics mode, the recording's picture
    FileEncoders* files_;
    int video_scale_;
    bool paused_;
    bool stepping_ = false;
    Speed speed_;
    std::unique_ptr<VideoRecording> recording_;
};

}  // namespace

std::unique_ptr<FrontEnd> make_window_front_end(const ProgramInfo& program, const Options& options,
                                                FileEncoders* files, std::string& why) {
    WindowOptions window_options;
    window_options.title = std::string(program.name);
    window_options.screenshot_prefix = std::string(program.name);
    window_options.scale = options.scale;
    window_options.fullscreen = options.fullscreen;
    std::unique_ptr<Window> window = Window::open(window_options, why);
    if (!window) return nullptr;
    return std::make_unique<WindowFrontEnd>(std::move(window), program, options, files);
}

}  // namespace host
