/*
 * Gives each requested time the newest frame completed by then: an arriving frame first settles
 * the requests that fall before its own completion, from the frame kept earlier, and only then
 * replaces it.
 */
#include "host/frame_sampler.h"

#include <algorithm>

#include "vpc/scheduler.h"

namespace host {

vpc::Time completion_time(const vpc::Frame& frame) {
    return frame.start + frame.period;
}

void FrameSampler::add_timeline(vpc::Time first, vpc::Time period, Take take) {
    // At least 1, because 0 marks a single time and a timeline must move forward for take_before
    // to end.
    requests_.push_back({first, std::max<vpc::Time>(period, 1), std::move(take)});
}

void FrameSampler::add_time(vpc::Time at, Take take) {
    requests_.push_back({at, 0, std::move(take)});
}

void FrameSampler::take_before(vpc::Time limit, bool inclusive) {
    const vpc::Frame* frame = have_frame_ ? &last_ : nullptr;
    for (size_t i = 0; i < requests_.size();) {
        // The index stays put after a take: a timeline is served again until it passes the limit,
        // and an erase moves the next request here.
        Request& request = requests_[i];
        bool due = inclusive ? request.at <= limit : request.at < limit;
        if (!due) {
            ++i;
        } else if (request.period > 0) {
            request.take(frame, request.at);
            request.at += request.period;
        } else {
            request.take(frame, request.at);
            requests_.erase(requests_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void FrameSampler::frame_completed(const vpc::Frame& frame) {
    // Exclusive, since a request at exactly this completion time belongs to this frame.
    take_before(completion_time(frame), false);
    // The frame is kept only while a time waits for one: a sampler with none left (or none at
    // all, as in a window without captures) copies nothing.
    if (requests_.empty()) return;
    last_ = frame;
    have_frame_ = true;
}

void FrameSampler::finish(vpc::Time end) {
    take_before(end, true);
}

vpc::Time FrameSampler::next_time() const {
    vpc::Time next = vpc::Scheduler::kNever;
    for (const Request& request : requests_) next = std::min(next, request.at);
    return next;
}

}  // namespace host
