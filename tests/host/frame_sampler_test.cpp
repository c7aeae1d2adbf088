// The frame sampler: for each time, the last frame completed at or before it, where the caller
// keeps each frame whole only during the call: one object spoiled after each call, or two frames'
// contents swapped in one object (as the VGA hands them).
#include "host/frame_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "vpc/time.h"

namespace {

constexpr vpc::Time kMs = vpc::kMillisecond;

// Frame k (from 1) starts where the one before ends; its picture is 4 x 2 pixels of value k.
struct Shown {
    vpc::Time start, period;
};
const std::vector<Shown> kFrames = {
    {0, 17 * kMs},       {17 * kMs, 17 * kMs}, {34 * kMs, 16 * kMs},  {50 * kMs, 40 * kMs},
    {90 * kMs, 5 * kMs}, {95 * kMs, 5 * kMs},  {100 * kMs, 20 * kMs},
};

void fill(vpc::Frame& frame, size_t k) {
    frame.width = 4;
    frame.height = 2;
    frame.index.assign(8, static_cast<uint8_t>(k + 1));
    frame.line_palette.assign(2, 0);
    frame.palettes.assign(1, vpc::Palette{});
    frame.start = kFrames[k].start;
    frame.period = kFrames[k].period;
    frame.number = k + 1;
}

// What a frame no longer kept whole holds.
void spoil(vpc::Frame& frame) {
    frame.index.assign(8, 0xEE);
    frame.number = 999;
}

// The number of the frame taken, 0 for none, or -1 for a frame whose picture is not its own.
int taken_number(const vpc::Frame* frame) {
    if (!frame) return 0;
    for (uint8_t value : frame->index)
        if (value != frame->number) return -1;
    return static_cast<int>(frame->number);
}

// Straight from the rule: the last frame whose next one had begun by `at`.
int expected_number(vpc::Time at) {
    int number = 0;
    for (size_t k = 0; k < kFrames.size(); ++k)
        if (kFrames[k].start + kFrames[k].period <= at) number = static_cast<int>(k + 1);
    return number;
}

enum class Caller { kOneObjectSpoiled, kTwoSwappedInOne };

TEST(FrameSamplerTest, TakesTheLastFrameCompletedByEachTime) {
    struct Case {
        const char* name;
        Caller caller;
    };
    const Case cases[] = {
        {"one object spoiled after each call", Caller::kOneObjectSpoiled},
        {"two swapped in one object", Caller::kTwoSwappedInOne},
    };
    // A timeline of 20 ms from 5 ms, and single times: before any frame, at a completion, after
    // the last one, and at the end of the run.
    const std::vector<vpc::Time> singles = {3 * kMs, 50 * kMs, 0, 130 * kMs, 200 * kMs};
    const vpc::Time end = 130 * kMs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::FrameSampler sampler;
        std::vector<std::pair<vpc::Time, int>> timeline, single;
        sampler.add_timeline(5 * kMs, 20 * kMs, [&](const vpc::Frame* frame, vpc::Time at) {
            timeline.push_back({at, taken_number(frame)});
        });
        for (vpc::Time time : singles)
            sampler.add_time(time, [&](const vpc::Frame* frame, vpc::Time at) {
                single.push_back({at, taken_number(frame)});
            });

        vpc::Frame handed, building;
        for (size_t k = 0; k < kFrames.size(); ++k) {
            if (c.caller == Caller::kTwoSwappedInOne) {
                fill(building, k);
                std::swap(building, handed);
            } else {
                fill(handed, k);
            }
            sampler.frame_completed(handed);
            // What the caller keeps whole no longer.
            if (c.caller == Caller::kOneObjectSpoiled) spoil(handed);
            if (c.caller == Caller::kTwoSwappedInOne) spoil(building);
        }
        sampler.finish(end);

        for (const auto& [at, number] : timeline) EXPECT_EQ(number, expected_number(at)) << at;
        std::vector<std::pair<vpc::Time, int>> want_single;
        for (vpc::Time time : singles)
            if (time <= end) want_single.push_back({time, expected_number(time)});
        std::sort(single.begin(), single.end());
        std::sort(want_single.begin(), want_single.end());
        EXPECT_EQ(single, want_single);
        // Every time of the timeline up to the end, once.
        ASSERT_EQ(timeline.size(), 7u);
        for (size_t i = 0; i < timeline.size(); ++i)
            EXPECT_EQ(timeline[i].first, 5 * kMs + static_cast<vpc::Time>(i) * 20 * kMs);
    }
}

}  // namespace
