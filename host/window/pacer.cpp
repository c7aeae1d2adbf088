// The pacer: the wall-clock time at which each frame is due.
#include "host/window/pacer.h"

namespace host {

Pacer::Clock::time_point Pacer::due(vpc::Time virtual_now, Clock::time_point wall_now) {
    if (anchored_) {
        // Virtual picoseconds to wall nanoseconds at the speed: exact in integers for a day of
        // emulated time at 1/16.
        const auto since_origin = std::chrono::nanoseconds(
            (virtual_now - virtual_origin_) / vpc::kNanosecond * speed_.den / speed_.num);
        const Clock::time_point target =
            wall_origin_ + std::chrono::duration_cast<Clock::duration>(since_origin);
        const auto lead = speed_.num < speed_.den ? max_lead_ * speed_.den / speed_.num : max_lead_;
        if (wall_now - target <= max_lag_ && target - wall_now <= lead) return target;
    }
    anchored_ = true;
    virtual_origin_ = virtual_now;
    wall_origin_ = wall_now;
    return wall_now;
}

}  // namespace host
