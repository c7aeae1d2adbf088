// host::parse_options on any command line: the input split at NUL bytes into the arguments after
// the program's name (the first byte picks rotox or roto13). It must never throw; a refusal is
// status 2 with a line on the messages stream and nothing on `out`, --help is status 0 with the
// help on `out`, and accepted options stay within the limits the options promise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/options.h"
#include "test_files.h"

namespace {

using Capture = test_files::MemoryStream;

[[noreturn]] void fault(const char* what, const std::string& detail) {
    std::fprintf(stderr, "options_fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();
}

bool ends_in_png(const std::string& file) {
    if (file.size() < 4) return false;
    std::string tail = file.substr(file.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return tail == ".png";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view program = data[0] & 1 ? "roto13" : "rotox";
    std::vector<std::string> words{std::string(program)};
    std::string word;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (size > 1) words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);

    Capture out, messages;
    int status = -1;
    std::optional<host::Options> options;
    try {
        options = host::parse_options(program, static_cast<int>(words.size()), argv.data(), status,
                                      out.stream(), messages.stream());
    } catch (const std::exception& e) {
        fault("parse_options threw", e.what());
    } catch (...) {
        fault("parse_options threw", "(not a std::exception)");
    }
    const std::string out_text = out.text(), message_text = messages.text();

    if (!options) {
        if (status == 2) {
            // The message names the program, then the option and what is wrong, as whole lines.
            const std::string prefix = std::string(program) + ": ";
            if (message_text.size() <= prefix.size() || message_text.rfind(prefix, 0) != 0 ||
                message_text.back() != '\n')
                fault("a refusal without its message", message_text);
            if (!out_text.empty()) fault("a refusal wrote to out", out_text);
        } else if (status == 0) {
            if (out_text.empty()) fault("help with nothing on out", message_text);
            if (!message_text.empty()) fault("help wrote a message", message_text);
        } else {
            fault("no options and a status neither 0 nor 2", std::to_string(status));
        }
        return 0;
    }

    if (!out_text.empty() || !message_text.empty())
        fault("accepted options with output", out_text + message_text);
    if (options->duration && (*options->duration < 0 || *options->duration > host::kMaxTime))
        fault("--duration out of range", std::to_string(*options->duration));
    for (const host::ScriptedKey& key : options->keys) {
        if (key.at < 0 || key.at > host::kMaxTime) fault("--key time out of range", key.name);
        if (!host::find_key(key.name)) fault("--key name unknown", key.name);
    }
    for (const host::ScreenshotRequest& shot : options->screenshots) {
        if (shot.at < 0 || shot.at > host::kMaxTime)
            fault("--screenshot time out of range", shot.file);
        if (!ends_in_png(shot.file)) fault("--screenshot not a .png", shot.file);
        if (host::parse_time(shot.time_text) != shot.at)
            fault("--screenshot time not as typed", shot.time_text);
    }
    if (options->scale < 0 || options->scale > 8)
        fault("--scale out of range", std::to_string(options->scale));
    return 0;
}
