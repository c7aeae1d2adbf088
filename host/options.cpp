/*
 * Turns a command line into a checked Options, or into one message and an exit status.
 * parse_options looks for a help request, rewrites the value options as --name=value, lets CLI11
 * sort them into Options and the raw strings of Typed, converts those strings, and last tests the
 * output files. The checking helpers return an empty string for success and otherwise the first
 * problem, which parse_options prints before it gives status 2. Times and speeds are worked out in
 * integers, so nothing typed is rounded.
 */
#include "host/options.h"

#include "files/output_file.h"

#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <numeric>
#include <system_error>

namespace host {

namespace fs = std::filesystem;

namespace {

// True for an empty text as well, which lets parse_time accept ".5s". Callers that need a digit
// test for emptiness themselves.
bool all_digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string limit_text() {
    return format_time(kMaxTime) + " (" + std::to_string(kMaxTime / (3600 * vpc::kSecond)) +
           " hours)";
}

}  // namespace

// Cuts off the unit, then adds up whole and fractional digits in clock steps of a picosecond:
// "1.5s" is 1 * 10^12 plus 5 * 10^11. A sign is refused like any other character that is not a
// digit. `why` may be null and is written only on a refusal.
std::optional<vpc::Time> parse_time(std::string_view text, std::string* why) {
    const std::string typed(text);
    auto refuse = [&](const std::string& reason) -> std::optional<vpc::Time> {
        if (why) *why = reason;
        return std::nullopt;
    };
    struct Unit {
        std::string_view suffix;
        vpc::Time scale;
    };
    // Longest suffixes first, so that "ms" is not read as "s".
    constexpr Unit kUnits[] = {{"ms", vpc::kMillisecond},
                               {"us", vpc::kMicrosecond},
                               {"ns", vpc::kNanosecond},
                               {"s", vpc::kSecond}};
    vpc::Time scale = 0;  // no unit
    for (const Unit& unit : kUnits) {
        // A bare unit never passes as a number: "s" is not longer than its suffix and stays whole,
        // "ms" loses its s and leaves "m", and the digit test below refuses both.
        if (text.size() > unit.suffix.size() && text.ends_with(unit.suffix)) {
            scale = unit.scale;
            text.remove_suffix(unit.suffix.size());
            break;
        }
    }
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
    // ".5s" passes with an empty whole part. "5.s" does not, as a point must be followed by a
    // digit, nor does "1.2.3s", whose fraction "2.3" holds a second point.
    if ((whole.empty() && fraction.empty()) ||
        (dot != std::string_view::npos && fraction.empty()) || !all_digits(whole) ||
        !all_digits(fraction))
        return refuse("'" + typed + "' is not a time (like 10s, 250ms, 1.5s)");
    if (scale == 0) {
        if (whole.find_first_not_of('0') == std::string_view::npos &&
            fraction.find_first_not_of('0') == std::string_view::npos)
            return 0;  // the same in every unit
        return refuse("give a unit, like " + typed + "s or " + typed + "ms");
    }
    const std::string too_late = "more than the limit of " + limit_text();
    // Stops before kMaxTime / scale * 10 + 9, far from overflowing.
    vpc::Time result = 0;
    for (char c : whole) {
        result = result * 10 + (c - '0');
        if (result > kMaxTime / scale) return refuse(too_late);
    }
    result *= scale;
    vpc::Time place = scale;
    for (char c : fraction) {
        // `place` is the weight of the digit before. Once it no longer divides by ten, further
        // digits lie below one clock step, where only zeros change nothing: "1.5000ns" passes,
        // while "1.0005ns" is refused at its last digit, when `place` has gone from 1000 down to
        // 1.
        if (place % 10 != 0) {
            if (c != '0')
                return refuse("'" + typed + "' is finer than a picosecond, the clock's step");
            continue;
        }
        place /= 10;
        result += (c - '0') * place;
    }
    // The loop over the whole part bounds only that part. A whole part right at the limit can
    // still be carried over it by its fraction.
    if (result > kMaxTime) return refuse(too_late);
    return result;
}

// Reads a fraction, a decimal or a whole number as an exact ratio in lowest terms, so that "0.25"
// and "1/4" both give {1, 4}. As in parse_time, `why` may be null and is written only on a
// refusal.
std::optional<Speed> parse_speed(std::string_view text, std::string* why) {
    auto refuse = [&](const char* reason) -> std::optional<Speed> {
        if (why) *why = reason;
        return std::nullopt;
    };
    const size_t slash = text.find('/'), dot = text.find('.');
    const std::string_view whole = text.substr(0, std::min(slash, dot));
    const std::string_view rest = slash != std::string_view::npos ? text.substr(slash + 1)
                                  : dot != std::string_view::npos ? text.substr(dot + 1)
                                                                  : std::string_view{};
    // Six digits on each side keep stoll and the products below far from overflowing. An empty
    // rest is accepted only without a slash or point, so "2" passes but "2." and "2/" do not, and
    // ".5" fails for want of a whole part.
    const bool plain =
        !whole.empty() && all_digits(std::string(whole)) && whole.size() <= 6 &&
        (rest.empty() ? slash == std::string_view::npos && dot == std::string_view::npos
                      : all_digits(std::string(rest)) && rest.size() <= 6);
    if (!plain) return refuse("not a factor like 0.25, 2 or 1/4");
    Speed speed;
    if (slash != std::string_view::npos) {
        speed = {std::stoll(std::string(whole)), std::stoll(std::string(rest))};
        // Refused before the range test, whose cross products hold only for a positive
        // denominator.
        if (speed.den == 0) return refuse("not a factor like 0.25, 2 or 1/4");
    } else {
        // One factor of ten for each decimal: "1.5" has den 10 and num 1 * 10 + 5 = 15, reduced to
        // 3/2 at the end. For "2" the loop does not run and the ratio is 2/1.
        int64_t den = 1;
        for (size_t i = 0; i < rest.size(); ++i) den *= 10;
        speed = {std::stoll(std::string(whole)) * den +
                     (rest.empty() ? 0 : std::stoll(std::string(rest))),
                 den};
    }
    // Cross-multiplied, which compares the ratios without a division. A factor of 0 falls below
    // the lower bound, so the numerator is positive from here on.
    if (speed.num * kSlowest.den < kSlowest.num * speed.den ||
        speed.num * kFastest.den > kFastest.num * speed.den)
        return refuse("out of range: from 1/16 to 4 times real time");
    const int64_t common = std::gcd(speed.num, speed.den);
    return Speed{speed.num / common, speed.den / common};
}

// Gives an empty text for the default Speed. It prints the ratio as it stands and so expects
// lowest terms, as parse_speed returns them: {2, 1} reads "2x speed" and {1, 4} reads "1/4 speed",
// but {4, 2} would read "4/2 speed".
std::string speed_text(Speed speed) {
    if (speed == Speed{}) return {};
    if (speed.den == 1) return std::to_string(speed.num) + "x speed";
    return std::to_string(speed.num) + "/" + std::to_string(speed.den) + " speed";
}

std::string format_time(vpc::Time time) {
    std::string text = std::to_string(time / vpc::kSecond);
    vpc::Time rest = time % vpc::kSecond;
    // A whole number of seconds skips this block. The loop that strips zeros therefore has a digit
    // other than zero to stop at and cannot empty the string.
    if (rest != 0) {
        char digits[16];
        // Padded to the twelve digits of a second in picoseconds, so that leading zeros keep their
        // weight: a rest of 50000000000 becomes "050000000000" and ends as ".05".
        std::snprintf(digits, sizeof digits, "%012lld", static_cast<long long>(rest));
        std::string fraction = digits;
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

std::optional<std::pair<std::string, std::string>> split_at_time(std::string_view text) {
    size_t at = text.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return std::nullopt;
    return std::pair{std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

namespace {

std::string preset_names() {
    std::string names;
    for (const vpc::CostModel& preset : vpc::cost_presets()) {
        if (!names.empty()) names += ", ";
        names += preset.name;
    }
    return names;
}

// Folds A to Z only, whatever the locale. Callers use the result for comparing and keep the text
// as typed for messages and file names.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The options that take a value, and what to say when it is missing or empty. CLI11 would take
// the next option as the value, or a later value as a stray argument, and say neither.
struct ValueOption {
    std::string_view name;
    // Printed after the option's name and a colon.
    std::string_view needs;
    std::string_view empty = {};  // for an empty value, when not `needs`
    // May be given more than once. join_values refuses a second use of the others.
    bool repeats = false;
};
// An option that declare_options gives a value belongs here too. Without an entry join_values
// passes it to CLI11 as typed, and the checks for a missing, empty or repeated value do not cover
// it.
constexpr ValueOption kValueOptions[] = {
    {.name = "--duration", .needs = "needs a time, like 10s"},
    {.name = "--key", .needs = "needs KEY@TIME, like esc@2s", .repeats = true},
    {.name = "--screenshot", .needs = "needs FILE@TIME, like shot.png@1s", .repeats = true},
    {.name = "--timeline", .needs = "needs FILE@TIME, like timeline.png@2s", .repeats = true},
    {.name = "--gif", .needs = "needs a file name", .empty = "the file name is empty"},
    {.name = "--dir", .needs = "needs a directory name", .empty = "the directory name is empty"},
    {.name = "--cpu", .needs = "needs a processor preset"},
    {.name = "--trace", .needs = "needs a file name", .empty = "the file name is empty"},
    {.name = "--scale", .needs = "needs a whole number from 1 to 8"},
    {.name = "--speed", .needs = "needs a factor from 1/16 to 4, like 0.25 or 1/4"},
    {.name = "--video", .needs = "needs a file name", .empty = "the file name is empty"},
    {.name = "--video-scale", .needs = "needs a whole number from 1 to 8"},
};

// An argument that is an option rather than a value: "--key", "-h"; not "-1s" or "-".
bool looks_like_option(std::string_view arg) {
    // A dash before a digit or a point stays a value, so "--duration -1s" gets as far as
    // parse_time and its message about times. A lone "-" is a value too, which "--trace -" needs.
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9') && arg[1] != '.';
}

// Every value option written as "--name=value", so that CLI11 takes the value verbatim. Empty
// when the command line is sound so far, else the message.
std::string join_values(int argc, const char* const* argv, std::vector<std::string>& args) {
    // Uses of each option, at the same index as in kValueOptions.
    int seen[std::size(kValueOptions)] = {};
    args.assign(argv, argv + argc);
    for (size_t i = 1; i < args.size(); ++i) {
        // What follows "--" is not an option, so it goes to CLI11 untouched.
        if (args[i] == "--") break;
        for (size_t k = 0; k < std::size(kValueOptions); ++k) {
            const ValueOption& option = kValueOptions[k];
            const std::string name(option.name);
            std::string value;
            if (args[i] == name) {
                // A following option is not swallowed as the value: "--gif --stats" is reported as
                // a missing file name.
                if (i + 1 == args.size() || looks_like_option(args[i + 1]))
                    return name + ": " + std::string(option.needs);
                value = args[i + 1];
                // Option and value become one element, so "--key", "esc@2s" turns into
                // "--key=esc@2s". The value's own element is gone, and the outer loop goes on with
                // the argument after it without mistaking the value for an option.
                args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                args[i] = name + "=" + value;
            } else if (args[i].starts_with(name + "=")) {
                // The match includes the "=", which keeps --video from claiming --video-scale=2.
                value = args[i].substr(name.size() + 1);
            } else {
                continue;
            }
            // Both ways of giving nothing arrive here, "--gif=" and "--gif" followed by an empty
            // argument.
            if (value.empty())
                return name + ": " +
                       std::string(option.empty.empty() ? option.needs : option.empty);
            if (++seen[k] > 1 && !option.repeats)
                return name +
                       ": given more than once (only --key, --screenshot and --timeline repeat)";
            break;
        }
    }
    return {};
}

// Why `file` cannot be written, or empty when it can: checked before the run, so that a run is
// not lost to an output that fails at its end.
std::string output_problem(const std::string& file) {
    std::error_code error;
    // With an error_code a missing file does not throw. Its status is neither a directory nor an
    // existing file, and the checks go on to the directory that would hold it.
    fs::file_status status = fs::status(file, error);
    if (fs::is_directory(status)) return file + " is a directory";
    // A FIFO, a device, a socket or a link that leads nowhere is never an output either;
    // looking at what the name holds opens nothing.
    if (std::string why = files::output_refusal(file); !why.empty()) return why;
    if (fs::exists(status)) {
        if (access(file.c_str(), W_OK) != 0)
            return "cannot write " + file + ": " + std::strerror(errno);
        return {};
    }
    // A new file needs a directory that exists and in which entries can be made, which takes both
    // write and search permission. A bare name such as "run.gif" has no parent path and stands for
    // the current directory.
    fs::path dir = fs::path(file).parent_path();
    if (dir.empty()) dir = ".";
    status = fs::status(dir, error);
    if (!fs::exists(status)) return "the directory " + dir.string() + " does not exist";
    if (!fs::is_directory(status)) return dir.string() + " is not a directory";
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return "cannot write in the directory " + dir.string() + ": " + std::strerror(errno);
    return {};
}

// Whether two output names reach the same file: the same path once made absolute and resolved
// as far as it exists, or, for files that exist, the same file under two names (a hard link).
bool same_file(const std::string& a, const std::string& b) {
    // weakly_canonical resolves links in the part of a path that exists and appends the rest, so
    // "run.gif" and "./run.gif" match before either is written. Where resolving fails, the
    // absolute path is only tidied as text.
    std::error_code error;
    fs::path x = fs::weakly_canonical(fs::absolute(a, error), error);
    if (error) x = fs::absolute(a, error).lexically_normal();
    fs::path y = fs::weakly_canonical(fs::absolute(b, error), error);
    if (error) y = fs::absolute(b, error).lexically_normal();
    if (x == y) return true;
    // Different paths can still be hard links to one file. equivalent looks at the files
    // themselves and needs them to exist, so the two tests come first.
    return fs::exists(x, error) && fs::exists(y, error) && fs::equivalent(x, y, error);
}

// What the option list does not say: the form of times, how runs end, the window's own keys,
// the exit statuses. The lines are wrapped here; CLI11 prints a footer as it is.
std::string help_footer(std::string_view program) {
    const std::string name(program);
    // For a program with another name, the text on how it ends and the name of its own key are
    // left out.
    const bool rotox = program == "rotox", roto13 = program == "roto13";
    const std::string ending =
        rotox ? "Escape ends rotox: it fades out through white and prints its counters on the top\n"
                "row, frames drawn in columns 1-5 and retrace ticks in columns 41-45.\n\n"
        : roto13 ? "Any key ends roto13.\n\n"
                 : "";
    const std::string own_key = rotox ? " (Escape)" : roto13 ? " (space)" : "";
    // The time limit is filled in from kMaxTime, but the speed range, the default times and the
    // exit statuses are plain text here. Whoever changes one of those in the code has to change
    // this text with it.
    return "Times are a decimal number and its unit, s, ms, us or ns: 10s, 250ms, 1.5s. A bare 0\n"
           "needs no unit; other bare numbers are refused. Every time is at most " +
           limit_text() + ".\n\n" + ending +
           "A headless run ends when the program exits or at --duration. With neither --key nor\n"
           "--duration, the program's own key" +
           own_key +
           " is pressed at 10 s of emulated time, or at the last\n"
           "screenshot if later. A headless run that has not exited 10 s after its last scripted\n"
           "key or screenshot ends with status 124.\n\n"
           "In the window: Alt+Enter toggles full screen; Ctrl+F5 saves a screenshot to\n" +
           name +
           "-NNN.png in the current directory; F12 shows the timeline of each frame's drawing\n"
           "beside the picture, and hides it; closing the window ends the run. Pause pauses and\n"
           "resumes; while paused, Right or . advances one display refresh; Ctrl+F9 halves the\n"
           "speed and Ctrl+F10 doubles it (1/16 to 4 times real time); Ctrl+Shift+F5 (or\n"
           "Ctrl+Alt+F5, where the desktop lets it through) starts and\n"
           "stops a recording into " +
           name +
           "-NNN.mp4. None of these keys reaches the program, and no key\n"
           "does while it is paused.\n\n"
           "Every output file is written to NAME.XXXXXX.part beside it and renamed over NAME once\n"
           "whole; outputs must be regular files.\n\n"
           "Exit status: the program's own (0 after a normal end); 2 a bad option, or an output\n"
           "(a file, or the final text screen) that could not be written, over the program's\n"
           "status and 124; 3 a machine fault; 124 the time limit (--duration, or the end given\n"
           "to a headless run) reached before the program exited; 129, 130, 143 after SIGHUP,\n"
           "SIGINT, SIGTERM, whatever else happened.";
}

}  // namespace

namespace {

// The options' values as typed, before they are checked.
struct Typed {
    // `cpu` starts as the default preset's name, so take_values looks it up in the same way
    // whether or not --cpu was given. The other single strings start empty, and app.count tells
    // whether their option was used.
    std::string duration, cpu = std::string(vpc::default_cost_model().name), dir, scale, speed,
                          video_scale;
    std::vector<std::string> keys, screenshots, timelines;
};

// Binds the variables by reference: CLI11 fills `options` and `typed` only when the app parses, so
// both must still be alive then. Flags and plain file names go straight into Options, and what has
// to be converted or checked by hand waits in Typed.
void declare_options(CLI::App& app, std::string_view program, Options& options, Typed& typed) {
    app.add_flag("--headless", options.headless, "Run without a window, as fast as the host can");
    app.add_option("--duration", typed.duration,
                   "Stop after this much emulated time (exit status 124 if the program is still "
                   "running)")
        ->type_name("TIME");
    // A vector option would otherwise take several values in a row. expected(1) limits each use to
    // one value, and TakeAll keeps the values of all uses; --screenshot and --timeline are
    // declared in the same way.
    app.add_option(
           "--key", typed.keys,
           "Press and release KEY at an emulated time (repeatable); keys: " + key_names_help())
        ->type_name("KEY@TIME")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--screenshot", typed.screenshots,
                   "Write a PNG of the last frame completed at or before TIME (repeatable)")
        ->type_name("FILE@TIME")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--timeline", typed.timelines,
                   "Write a PNG of the frame completed at or before TIME beside the timeline of "
                   "its drawing: what the processor did while the beam crossed each scan line "
                   "(repeatable)")
        ->type_name("FILE@TIME")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--gif", options.gif, "Record the run as an animated GIF")->type_name("FILE");
    app.add_option("--dir", typed.dir,
                   "Host directory mounted as the program's current directory (default: the "
                   "current one, or the demo picture's when it holds no image file)")
        ->type_name("DIR");
    // Nothing has been parsed yet, so typed.cpu still holds the default that the help text names.
    app.add_option("--cpu", typed.cpu,
                   "Processor to emulate: " + preset_names() + " (default " + typed.cpu + ")")
        ->type_name("PRESET");
    app.add_option("--trace", options.trace,
                   "Write every port access with its emulated time (-: to standard output)")
        ->type_name("FILE");
    app.add_flag("--stats", options.stats,
                 "Print emulated time, host time, display refreshes and video memory writes on "
                 "standard error");
    app.add_option("--scale", typed.scale,
                   "The window's first size: N times 320 x 240, 1 to 8 (default: what fits the "
                   "desktop)")
        ->type_name("N");
    app.add_flag("--fullscreen", options.fullscreen,
                 "Start the window full screen (Alt+Enter toggles)");
    app.add_option("--speed", typed.speed,
                   "The window's speed against real time, 1/16 to 4, written 0.25 or 1/4 "
                   "(Ctrl+F9 halves it, Ctrl+F10 doubles it)")
        ->type_name("FACTOR");
    app.add_flag("--paused", options.paused,
                 "Start the window paused (Pause resumes; Right or . steps one refresh)");
    app.add_option("--video", options.video,
                   "Record every display refresh as a video: .mp4 (H.264), .webm (VP9) or .mkv "
                   "(lossless)")
        ->type_name("FILE");
    app.add_option("--video-scale", typed.video_scale,
                   "Each pixel of the video an N x N block, 1 to 8 (default 2; even for .mp4 and "
                   ".webm)")
        ->type_name("N");
    app.footer(help_footer(program));
}

// KEY@TIME for each --key. The first problem, or empty.
std::string take_keys(const std::vector<std::string>& texts, std::vector<ScriptedKey>& into) {
    // Keys are appended in the order typed, not sorted by time. After a problem the earlier ones
    // stay in `into`, which does no harm because parse_options then returns no Options.
    std::string why;
    for (const std::string& text : texts) {
        auto parts = split_at_time(text);
        if (!parts) return "--key " + text + ": expected KEY@TIME, like esc@2s";
        std::optional<KeyCode> code = find_key(parts->first);
        if (!code)
            return "--key " + text + ": unknown key '" + parts->first +
                   "'; keys: " + key_names_help();
        std::optional<vpc::Time> at = parse_time(parts->second, &why);
        if (!at) return "--key " + text + ": " + why;
        into.push_back({parts->first, *code, *at});
    }
    return {};
}

// FILE.png@TIME, for the options that write a picture of a moment. The first problem, or empty.
std::string take_pictures(const std::string& option, const std::vector<std::string>& texts,
                          const std::string& example, const std::string& what,
                          std::vector<ScreenshotRequest>& into) {
    // Serves both --screenshot and --timeline. `option`, `example` and `what` only word the
    // messages.
    std::string why;
    for (const std::string& text : texts) {
        auto parts = split_at_time(text);
        if (!parts) return option + " " + text + ": expected FILE@TIME, like " + example;
        std::optional<vpc::Time> at = parse_time(parts->second, &why);
        if (!at) return option + " " + text + ": " + why;
        // Case is folded for the test alone: "Shot.PNG" is accepted and keeps its spelling as the
        // file's name.
        if (!lower(parts->first).ends_with(".png"))
            return option + " " + text + ": " + parts->first + " does not end in .png (" + what +
                   " are PNG files)";
        // The time is stored as typed besides its value, so that outputs_problem can quote the
        // option back word for word.
        into.push_back({parts->first, *at, parts->second});
    }
    return {};
}

// "1" to "8" as a number; 0 for anything else.
int one_to_eight(const std::string& text) {
    // Two characters at most keep stoi within range. "08" counts as 8, while "10" and "0" are
    // numbers outside the range and give 0 like any other text.
    const int n = text.size() <= 2 && !text.empty() && all_digits(text) ? std::stoi(text) : 0;
    return n >= 1 && n <= 8 ? n : 0;
}

// --video's file, named for its container, and the size of its pixels. The problem, or empty.
std::string take_video(const CLI::App& app, const Typed& typed, Options& options) {
    // Checked even without --video, so that a bad scale is reported either way. When the option is
    // absent, the value already in Options stands.
    if (app.count("--video-scale") > 0) {
        options.video_scale = one_to_eight(typed.video_scale);
        if (options.video_scale == 0)
            return "--video-scale " + typed.video_scale + ": not a whole number from 1 to 8";
    }
    if (options.video.empty()) return {};
    const std::string name = lower(options.video);
    // A name that passes ends in a point and its container's suffix, which the rfind in the
    // message below relies on. "Run.MP4" with a scale of 3 is refused there with ".MP4" quoted as
    // typed.
    if (!name.ends_with(".mp4") && !name.ends_with(".webm") && !name.ends_with(".mkv"))
        return "--video " + options.video +
               ": the name must end in .mp4 (H.264), .webm (VP9) or .mkv (lossless)";
    // 4:2:0 colour shares one chroma sample among 2 x 2 pixels: an odd block would bleed it
    // across the picture's pixels.
    if (!name.ends_with(".mkv") && options.video_scale % 2 != 0)
        return "--video-scale " + std::to_string(options.video_scale) + ": " +
               options.video.substr(options.video.rfind('.')) +
               " keeps colour at half resolution, so each pixel needs an even block (2, 4, 6 or "
               "8); .mkv takes any";
    return {};
}

// The typed values checked and taken into `options`. The first problem, or empty.
std::string take_values(const CLI::App& app, const Typed& typed, Options& options) {
    std::string why;
    // The count tells an option that was given from one that was not. For an absent one, the
    // default in Options is left alone.
    if (app.count("--duration") > 0) {
        options.duration = parse_time(typed.duration, &why);
        if (!options.duration) return "--duration " + typed.duration + ": " + why;
    }
    if (std::string problem = take_keys(typed.keys, options.keys); !problem.empty()) return problem;
    if (std::string problem = take_pictures("--screenshot", typed.screenshots, "shot.png@1s",
                                            "screenshots", options.screenshots);
        !problem.empty())
        return problem;
    if (std::string problem = take_pictures("--timeline", typed.timelines, "timeline.png@2s",
                                            "timelines", options.timelines);
        !problem.empty())
        return problem;
    // Done whether or not --cpu was given, so options.costs is set on every path that succeeds.
    std::optional<vpc::CostModel> preset = vpc::find_cost_preset(lower(typed.cpu));
    if (!preset) return "--cpu " + typed.cpu + ": unknown processor; presets: " + preset_names();
    options.costs = *preset;
    if (app.count("--dir") > 0) {
        std::error_code error;
        fs::file_status status = fs::status(typed.dir, error);
        // Tested before the error code, which can be set for a missing path too. This order gives
        // the plainer message for that case and leaves the system's wording for the rest, such as
        // a directory that may not be searched.
        if (status.type() == fs::file_type::not_found)
            return "--dir " + typed.dir + ": does not exist";
        if (error) return "--dir " + typed.dir + ": " + error.message();
        if (!fs::is_directory(status)) return "--dir " + typed.dir + ": not a directory";
        options.dir = typed.dir;
    }
    if (app.count("--scale") > 0) {
        options.scale = one_to_eight(typed.scale);
        if (options.scale == 0)
            return "--scale " + typed.scale + ": not a whole number from 1 to 8";
    }
    if (app.count("--speed") > 0) {
        std::optional<Speed> speed = parse_speed(typed.speed, &why);
        if (!speed) return "--speed " + typed.speed + ": " + why;
        options.speed = *speed;
    }
    // Last, since its own result is the final one: an empty string from take_video means that all
    // values were good.
    return take_video(app, typed, options);
}

// The outputs: each must be writable, and no two may be one file. The first problem, or empty.
std::string outputs_problem(const Options& options) {
    struct Output {
        std::string option;  // as typed: "--screenshot a.png@1s"
        std::string file;
    };
    std::vector<Output> outputs;
    for (const ScreenshotRequest& shot : options.screenshots)
        outputs.push_back({"--screenshot " + shot.file + "@" + shot.time_text, shot.file});
    for (const ScreenshotRequest& shot : options.timelines)
        outputs.push_back({"--timeline " + shot.file + "@" + shot.time_text, shot.file});
    if (!options.gif.empty()) outputs.push_back({"--gif " + options.gif, options.gif});
    // "-" is standard output, so there is no file to check or to compare with the others.
    if (!options.trace.empty() && options.trace != "-")
        outputs.push_back({"--trace " + options.trace, options.trace});
    if (!options.video.empty()) outputs.push_back({"--video " + options.video, options.video});
    // Each file is checked alone before any are compared, so an output that cannot be written is
    // reported ahead of a clash between two.
    for (const Output& output : outputs)
        if (std::string problem = output_problem(output.file); !problem.empty())
            return output.option + ": " + problem;
    // Each pair is compared once. Two uses of one repeatable option count as well: "--screenshot
    // a.png@1s" with "--screenshot a.png@2s" is refused, as the second picture would replace the
    // first.
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (same_file(outputs[i].file, outputs[j].file))
                return outputs[i].option + " and " + outputs[j].option +
                       ": both write the same file";
    return {};
}

}  // namespace

// Returns the options, or nullopt when the caller should exit with `exit_status`: 0 after the help
// went to `out`, 2 after a message went to `messages`. On success `exit_status` is not touched, so
// it must not be read then.
std::optional<Options> parse_options(std::string_view program, int argc, const char* const* argv,
                                     int& exit_status, std::FILE* out, std::FILE* messages) {
    CLI::App app{"Runs " + std::string(program) +
                     " on the virtual PC: boots it in text mode at a DOS prompt, runs the program, "
                     "prints the final text screen and exits with the program's status.",
                 std::string(program)};
    Options options;
    Typed typed;
    declare_options(app, program, options, typed);

    auto fail = [&](const std::string& message) -> std::optional<Options> {
        // A string_view need not end in a null character, so the program's name is printed with
        // its length.
        std::fprintf(messages, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                     message.c_str());
        exit_status = 2;
        return std::nullopt;
    };
    auto help = [&]() -> std::optional<Options> {
        std::fputs(app.help().c_str(), out);
        exit_status = 0;
        return std::nullopt;
    };
    // Help is looked for before anything is checked, so it wins over mistakes elsewhere on the
    // line: "--dir --help" prints the help and not a complaint about a missing directory name.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "-h" || arg == "--help") return help();
    }

    std::vector<std::string> args;
    if (std::string problem = join_values(argc, argv, args); !problem.empty()) return fail(problem);
    // Holds pointers into the strings of `args`, which must stay unchanged until the parse is
    // over.
    std::vector<const char*> joined;
    for (const std::string& arg : args) joined.push_back(arg.c_str());
    try {
        app.parse(static_cast<int>(joined.size()), joined.data());
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself a kind of ParseError, so its handler has to stand before the
        // general one, or a request for help would end with status 2.
        return help();
    } catch (const CLI::ParseError& e) {
        std::fprintf(messages, "%.*s: %s\nRun with --help for the options.\n",
                     static_cast<int>(program.size()), program.data(), e.what());
        exit_status = 2;
        return std::nullopt;
    }
    // Has to run before outputs_problem, because it fills the lists of screenshots and timelines
    // whose files are checked there.
    if (std::string problem = take_values(app, typed, options); !problem.empty())
        return fail(problem);
    if (std::string problem = outputs_problem(options); !problem.empty()) return fail(problem);
    return options;
}

}  // namespace host
