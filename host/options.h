// The command line of the host executables. Every option belongs to the virtual PC: the programs
// themselves read no command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/keys.h"
#include "vpc/cost_model.h"
#include "vpc/time.h"

namespace host {

struct ScriptedKey {
    std::string name;
    KeyCode code;
    vpc::Time at = 0;  // emulated time of the press
};

struct ScreenshotRequest {
    std::string file;
    vpc::Time at = 0;
    std::string time_text;  // the time as typed, for messages: "0s"
};

// How fast a window runs against the wall clock: num / den times real time, from 1/16 to 4.
struct Speed {
    int64_t num = 1, den = 1;  // in lowest terms
    bool operator==(const Speed&) const = default;
};
inline constexpr Speed kSlowest{1, 16};
inline constexpr Speed kFastest{4, 1};

// "FACTOR" as --speed takes it: a decimal ("0.25", "2") or a fraction ("1/4"), from 1/16 to 4.
// Nullopt when it is neither or out of range; `why` then says which.
std::optional<Speed> parse_speed(std::string_view text, std::string* why = nullptr);
// The speed in words for a title: "1/4 speed", "2x speed"; empty for real time.
std::string speed_text(Speed speed);

struct Options {
    bool headless = false;
    std::optional<vpc::Time> duration;
    std::vector<ScriptedKey> keys;
    std::vector<ScreenshotRequest> screenshots;
    // --timeline: the frame completed by the time beside the timeline of its drawing.
    std::vector<ScreenshotRequest> timelines;
    std::string gif;                           // empty: no GIF
    std::optional<std::filesystem::path> dir;  // as given with --dir
    vpc::CostModel costs = vpc::default_cost_model();
    std::string trace;  // empty: no trace
    bool stats = false;
    // The window: its first size as a multiple of the 320 x 240 picture (0: chosen to fit the
    // desktop), and whether it starts full screen.
    int scale = 0;
    bool fullscreen = false;
    // The window's pacing at the start: its speed, and paused before the first frame is shown.
    Speed speed;
    bool paused = false;
    // --video: every display refresh into a video file (.mp4, .webm, .mkv), each pixel an N x N
    // block.
    std::string video;  // empty: none
    int video_scale = 2;
};

// The latest emulated time any option may name: 24 hours, so that what the runner adds to one (a
// key's hold, a headless run's grace) stays far inside the clock's 106 days.
inline constexpr vpc::Time kMaxTime = 86400 * vpc::kSecond;

// An emulated time as the options write it: a decimal number and its unit, `s`, `ms`, `us` or
// `ns`: `10s`, `250ms`, `1.5s`. A bare `0` needs none; any other bare number is refused rather
// than guessed. Exact to the picosecond (no floating point). Nullopt when malformed, without a
// unit, finer than a picosecond or later than kMaxTime; `why` then says which, for a message.
std::optional<vpc::Time> parse_time(std::string_view text, std::string* why = nullptr);

// `time` in seconds, shortest exact decimal form: "1.5 s", "0.02 s".
std::string format_time(vpc::Time time);

// Splits "WHAT@TIME" at its last '@'. Nullopt when there is none or either side is empty.
std::optional<std::pair<std::string, std::string>> split_at_time(std::string_view text);

// Parses the command line of `program` ("roto13"). Returns nullopt and sets `exit_status` when
// the run should not happen: 0 after --help (written to `out`), 2 after a message on `messages`
// about a bad option or value, or an output file that cannot be written or that two options
// name.
std::optional<Options> parse_options(std::string_view program, int argc, const char* const* argv,
                                     int& exit_status, std::FILE* out = stdout,
                                     std::FILE* messages = stderr);

}  // namespace host
