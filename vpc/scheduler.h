// The event scheduler: device events in a min-heap keyed by (time, sequence), so that events due
// at the same time run in the order they were scheduled.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "vpc/time.h"

namespace vpc {

class Scheduler {
  public:
    using EventId = uint64_t;
    static constexpr Time kNever = std::numeric_limits<Time>::max();

    // Schedules `action` to run when virtual time reaches `when`. A periodic device re-arms from
    // the time its event was due (`due_time()` inside the action), not from "now".
    EventId schedule(Time when, std::function<void()> action);
    // Cancels an event that has not run yet; cancelling one that has run or is unknown is a no-op.
    void cancel(EventId id);

    // The time of the earliest pending event, or kNever.
    Time next_time() const { return heap_.empty() ? kNever : heap_.front().when; }
    // While an action runs: the time it was scheduled for.
    Time due_time() const { return due_; }

    // Pops the earliest event if it is due at or before `until` and runs it; returns false when
    // none is due.
    bool run_one(Time until);

    size_t pending() const { return heap_.size(); }

    // The place in the order of events due at the same time: the earliest event's, and a new
    // one for a timer kept outside the heap (the machine's line clock), as schedule() gives.
    uint64_t next_sequence() const { return heap_.empty() ? UINT64_MAX : heap_.front().sequence; }
    uint64_t take_sequence() { return next_sequence_++; }

  private:
    struct Event {
        Time when;
        uint64_t sequence;
        EventId id;
        std::function<void()> action;
    };
    static bool later(const Event& a, const Event& b) {
        return a.when != b.when ? a.when > b.when : a.sequence > b.sequence;
    }
    void drop_cancelled_front();

    std::vector<Event> heap_;
    std::vector<EventId> cancelled_;  // sorted
    uint64_t next_sequence_ = 0;
    EventId next_id_ = 1;
    Time due_ = 0;
};

}  // namespace vpc
