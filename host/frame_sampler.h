// The sampling of finished frames at chosen emulated times, which the screenshots, the timelines
// and the GIF are taken from.
#pragma once

#include <functional>
#include <vector>

#include "vpc/frame.h"
#include "vpc/time.h"

namespace host {

// When a frame is done: the start of the next one (its start plus its period). Its last line has
// been scanned out by then, so a frame "completed at or before T" is one wholly on screen by T.
vpc::Time completion_time(const vpc::Frame& frame);

// Gives, for each time of a rising sequence, the last frame completed at or before that time.
// Frames arrive in the order they complete; only the latest is kept.
class FrameSampler {
  public:
    // `frame` is nullptr when no frame had completed by `at`.
    using Take = std::function<void(const vpc::Frame* frame, vpc::Time at)>;

    // The times are all added before the first frame completes.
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

}  // namespace host
