// The command line of the host executables. Every option belongs to the virtual PC: the programs
// themselves read no command line.
#pragma once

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

struct Options {
    bool headless = false;
    std::optional<vpc::Time> duration;
    std::vector<ScriptedKey> keys;
    std::vector<ScreenshotRequest> screenshots;
    std::string gif;                           // empty: no GIF
    std::optional<std::filesystem::path> dir;  // as given with --dir
    vpc::CostModel costs = vpc::default_cost_model();
    std::string trace;  // empty: no trace
    bool stats = false;
    // The window: its first size as a multiple of the 320 x 240 picture (0: chosen to fit the
    // desktop), and whether it starts full screen.
    int scale = 0;
    bool fullscreen = false;
};

// An emulated time as the options write it: a decimal number with an optional unit, `s` (the
// default), `ms`, `us` or `ns`: `10s`, `250ms`, `1.5s`, `0`. Exact to the picosecond (no
// floating point); nullopt when malformed, negative or beyond the clock's range.
std::optional<vpc::Time> parse_time(std::string_view text);

// `time` in seconds, shortest exact decimal form: "1.5 s", "0.02 s".
std::string format_time(vpc::Time time);

// Splits "WHAT@TIME" at its last '@'. Nullopt when there is none or either side is empty.
std::optional<std::pair<std::string, std::string>> split_at_time(std::string_view text);

// Parses the command line of `program` ("roto13"). Returns nullopt and sets `exit_status` when
// the run should not happen: 0 after --help, 2 after a message on standard error about a bad
// option or value.
std::optional<Options> parse_options(std::string_view program, int argc, const char* const* argv,
                                     int& exit_status);

}  // namespace host
