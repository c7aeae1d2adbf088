// Virtual time: one integer time base for the whole machine.
//
// Time is counted in picoseconds from power-on in a signed 64-bit integer (good for 106 days).
// Every clock (the timer's 1,193,182 Hz, the VGA's 25.175 and 28.322 MHz dot clocks) is turned
// into this base through exact integer arithmetic on absolute clock counts, never by adding up
// rounded periods, so nothing drifts however long the machine runs.
#pragma once

#include <cstdint>

namespace vpc {

using Time = int64_t;  // picoseconds

inline constexpr Time kPicosecond = 1;
inline constexpr Time kNanosecond = 1'000;
inline constexpr Time kMicrosecond = 1'000'000;
inline constexpr Time kMillisecond = 1'000'000'000;
inline constexpr Time kSecond = 1'000'000'000'000;

// The time at which clock edge `count` of a clock running at `hz` falls, counted from the
// clock's own origin: ceil(count / hz) in picoseconds.
constexpr Time clocks_to_time(uint64_t count, uint64_t hz) {
    unsigned __int128 product = static_cast<unsigned __int128>(count) * kSecond;
    return static_cast<Time>((product + hz - 1) / hz);
}

// The number of whole clock periods of a clock at `hz` that have passed after `elapsed`.
constexpr uint64_t time_to_clocks(Time elapsed, uint64_t hz) {
    if (elapsed <= 0) return 0;
    unsigned __int128 product = static_cast<unsigned __int128>(elapsed) * hz;
    return static_cast<uint64_t>(product / kSecond);
}

}  // namespace vpc
