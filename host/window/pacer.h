// The window's real-time pacing: virtual time held to the wall clock.
#pragma once

#include <chrono>

#include "host/options.h"
#include "vpc/time.h"

namespace host {

// Maps virtual time onto the wall clock. The first frame anchors the two; a frame that comes
// later than its wall-clock time by more than `max_lag` (the host was too slow, or the window was
// being dragged) re-anchors instead of racing to catch up, and so does one due more than
// `max_lead` ahead (virtual time that passed without frames): the wait for a frame stays within
// a few frames, and a stop is noticed within that. At a speed below real time the lead it takes
// grows with the slowness, so that one slow frame is not mistaken for a gap.
class Pacer {
  public:
    using Clock = std::chrono::steady_clock;
    explicit Pacer(Clock::duration max_lag = std::chrono::milliseconds(100),
                   Clock::duration max_lead = std::chrono::milliseconds(50))
        : max_lag_(max_lag), max_lead_(max_lead) {}

    // The wall-clock time at which virtual time `virtual_now` is due, given the wall clock now.
    Clock::time_point due(vpc::Time virtual_now, Clock::time_point wall_now);
    // Forgets the anchor (after a pause such as a full-screen switch).
    void reset() { anchored_ = false; }
    // Virtual time runs at `speed` times the wall clock from now on.
    void set_speed(Speed speed) {
        speed_ = speed;
        reset();
    }

  private:
    Speed speed_;
    Clock::duration max_lag_;
    Clock::duration max_lead_;
    bool anchored_ = false;
    vpc::Time virtual_origin_ = 0;
    Clock::time_point wall_origin_{};
};

}  // namespace host
