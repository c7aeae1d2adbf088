/*
 * Keeps pending events in a binary heap and cancels lazily: a cancelled id waits in a sorted list
 * until its event reaches the front. The front is cleared after each cancel and each run, so
 * next_time() does not report a cancelled event.
 */
#include "vpc/scheduler.h"

#include <algorithm>

namespace vpc {

Scheduler::EventId Scheduler::schedule(Time when, std::function<void()> action) {
    EventId id = next_id_++;
    heap_.push_back(Event{when, next_sequence_++, id, std::move(action)});
    std::push_heap(heap_.begin(), heap_.end(), later);
    return id;
}

void Scheduler::cancel(EventId id) {
    bool present =
        std::any_of(heap_.begin(), heap_.end(), [id](const Event& e) { return e.id == id; });
    if (!present) return;
    cancelled_.insert(std::lower_bound(cancelled_.begin(), cancelled_.end(), id), id);
    drop_cancelled_front();
}

void Scheduler::drop_cancelled_front() {
    while (!heap_.empty()) {
        auto it = std::lower_bound(cancelled_.begin(), cancelled_.end(), heap_.front().id);
        if (it == cancelled_.end() || *it != heap_.front().id) return;
        cancelled_.erase(it);
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
    }
}

bool Scheduler::run_one(Time until) {
    drop_cancelled_front();
    if (heap_.empty() || heap_.front().when > until) return false;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    // The event is moved out of the heap before its action runs, so the action may itself schedule
    // or cancel events.
    Event event = std::move(heap_.back());
    heap_.pop_back();
    due_ = event.when;
    event.action();
    drop_cancelled_front();
    return true;
}

}  // namespace vpc
