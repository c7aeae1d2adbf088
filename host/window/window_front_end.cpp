// The window as the run's front-end: each frame paced to the wall clock, then shown.
#include "host/window/window_front_end.h"

#include <utility>

#include "host/window/window.h"

namespace host {

namespace {

class WindowFrontEnd : public FrontEnd {
  public:
    explicit WindowFrontEnd(std::unique_ptr<Window> window) : window_(std::move(window)) {}

    // Every frame is shown, and F12 shows the timeline beside it.
    Needs needs() const override { return {.every_frame = true, .timeline = true}; }

    // The frame was finished at virtual time `now`: wait for the wall clock to get there, then
    // show it. The keys that came meanwhile reach the keyboard at `now`.
    bool frame(const vpc::Frame& frame, vpc::Time now, const KeySender& keys) override {
        if (window_->pace(now, keys).closed) return false;
        window_->present(frame);
        return true;
    }
    void attach_timeline(vpc::Timeline* timeline) override { window_->set_timeline(timeline); }

  private:
    std::unique_ptr<Window> window_;
};

}  // namespace

std::unique_ptr<FrontEnd> make_window_front_end(const ProgramInfo& program, const Options& options,
                                                std::string& why) {
    WindowOptions window_options;
    window_options.title = std::string(program.name);
    window_options.screenshot_prefix = std::string(program.name);
    window_options.scale = options.scale;
    window_options.fullscreen = options.fullscreen;
    std::unique_ptr<Window> window = Window::open(window_options, why);
    if (!window) return nullptr;
    return std::make_unique<WindowFrontEnd>(std::move(window));
}

}  // namespace host
