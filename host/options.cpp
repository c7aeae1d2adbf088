#include "host/options.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <limits>

namespace host {

std::optional<vpc::Time> parse_time(std::string_view text) {
    struct Unit {
        std::string_view suffix;
        vpc::Time scale;
    };
    // Longest suffixes first, so that "ms" is not read as "s".
    constexpr Unit kUnits[] = {{"ms", vpc::kMillisecond},
                               {"us", vpc::kMicrosecond},
                               {"ns", vpc::kNanosecond},
                               {"s", vpc::kSecond}};
    vpc::Time scale = vpc::kSecond;
    for (const Unit& unit : kUnits) {
        if (text.size() > unit.suffix.size() && text.ends_with(unit.suffix)) {
            scale = unit.scale;
            text.remove_suffix(unit.suffix.size());
            break;
        }
    }
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if (dot != std::string_view::npos && fraction.empty()) return std::nullopt;
    constexpr vpc::Time kMax = std::numeric_limits<vpc::Time>::max();
    vpc::Time result = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') return std::nullopt;
        vpc::Time digit = c - '0';
        if (result > (kMax - digit) / 10) return std::nullopt;
        result = result * 10 + digit;
    }
    if (result > kMax / scale) return std::nullopt;
    result *= scale;
    vpc::Time place = scale;
    for (char c : fraction) {
        if (c < '0' || c > '9') return std::nullopt;
        if (place % 10 != 0) {
            if (c != '0') return std::nullopt;  // finer than a picosecond
            continue;
        }
        place /= 10;
        vpc::Time add = (c - '0') * place;
        if (result > kMax - add) return std::nullopt;
        result += add;
    }
    return result;
}

std::string format_time(vpc::Time time) {
    std::string text = std::to_string(time / vpc::kSecond);
    vpc::Time rest = time % vpc::kSecond;
    if (rest != 0) {
        char digits[16];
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

// A CLI11 validator that names the option's form in its message.
std::string check_time(const std::string& value) {
    return parse_time(value) ? std::string() : "not a time (like 10s, 250ms, 1.5s): " + value;
}

std::string preset_names() {
    std::string names;
    for (const vpc::CostModel& preset : vpc::cost_presets()) {
        if (!names.empty()) names += ", ";
        names += preset.name;
    }
    return names;
}

}  // namespace

std::optional<Options> parse_options(std::string_view program, int argc, const char* const* argv,
                                     int& exit_status) {
    CLI::App app{"Runs " + std::string(program) +
                     " on the virtual PC: boots it in text mode at a DOS prompt, runs the program, "
                     "prints the final text screen and exits with the program's status.",
                 std::string(program)};
    Options options;
    std::string duration, cpu = std::string(vpc::default_cost_model().name), dir;
    std::vector<std::string> keys, screenshots;

    app.add_flag("--headless", options.headless, "Run without a window, as fast as the host can");
    app.add_option("--duration", duration, "Stop after this much emulated time (10s, 250ms, 1.5s)")
        ->check(check_time, "TIME");
    app.add_option(
           "--key", keys,
           "Press and release KEY at an emulated time (repeatable); keys: " + key_names_help())
        ->type_name("KEY@TIME")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--screenshot", screenshots,
                   "Write a PNG of the last frame completed at or before TIME (repeatable)")
        ->type_name("FILE@TIME")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--gif", options.gif, "Record the run as an animated GIF")->type_name("FILE");
    app.add_option("--dir", dir,
                   "Host directory mounted as the program's current directory (default: the "
                   "current one, or the demo picture's when it holds no image file)")
        ->type_name("DIR");
    app.add_option("--cpu", cpu, "Processor to emulate: " + preset_names())
        ->type_name("PRESET")
        ->capture_default_str();
    app.add_option("--trace", options.trace, "Write every port access with its emulated time")
        ->type_name("FILE");
    app.add_flag("--stats", options.stats,
                 "Print emulated time, host time and frames shown on standard error");
    app.add_option("--scale", options.scale,
                   "The window's first size: N times 320 x 240 (default: what fits the desktop)")
        ->type_name("N")
        ->check(CLI::Range(1, 8));
    app.add_flag("--fullscreen", options.fullscreen,
                 "Start the window full screen (Alt+Enter toggles)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        exit_status = app.exit(e);
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%.*s: %s\nRun with --help for the options.\n",
                     static_cast<int>(program.size()), program.data(), e.what());
        exit_status = 2;
        return std::nullopt;
    }

    auto fail = [&](const std::string& message) -> std::optional<Options> {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                     message.c_str());
        exit_status = 2;
        return std::nullopt;
    };

    if (!duration.empty()) options.duration = parse_time(duration);
    for (const std::string& text : keys) {
        auto parts = split_at_time(text);
        if (!parts) return fail("--key " + text + ": expected KEY@TIME, like esc@2s");
        std::optional<KeyCode> code = find_key(parts->first);
        if (!code)
            return fail("--key " + text + ": unknown key '" + parts->first +
                        "'; keys: " + key_names_help());
        std::optional<vpc::Time> at = parse_time(parts->second);
        if (!at)
            return fail("--key " + text + ": '" + parts->second +
                        "' is not a time (like 10s, 250ms, 1.5s)");
        options.keys.push_back({parts->first, *code, *at});
    }
    for (const std::string& text : screenshots) {
        auto parts = split_at_time(text);
        if (!parts) return fail("--screenshot " + text + ": expected FILE@TIME, like shot.png@1s");
        std::optional<vpc::Time> at = parse_time(parts->second);
        if (!at)
            return fail("--screenshot " + text + ": '" + parts->second +
                        "' is not a time (like 10s, 250ms, 1.5s)");
        options.screenshots.push_back({parts->first, *at, parts->second});
    }
    std::optional<vpc::CostModel> preset = vpc::find_cost_preset(cpu);
    if (!preset) return fail("--cpu " + cpu + ": unknown processor; presets: " + preset_names());
    options.costs = *preset;
    if (!dir.empty()) {
        std::error_code error;
        if (!std::filesystem::is_directory(dir, error))
            return fail("--dir " + dir + ": not a directory");
        options.dir = dir;
    }
    if (options.gif.empty() && app.count("--gif") > 0) return fail("--gif: the file name is empty");
    return options;
}

}  // namespace host
