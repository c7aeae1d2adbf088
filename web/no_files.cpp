// What the WebAssembly build has in place of the host's PNG and GIF files and its window: the page
// takes its own screenshots from the frames it is given and shows the run itself, so the runner
// is never asked for these here. Each says so if it is (the headless build for node, which
// measures the machine's speed, runs with --headless).
#include "host/capture.h"
#include "host/window.h"

namespace host {

namespace {

constexpr const char* kNoFiles = "not written: the web page saves its own screenshots";

}  // namespace

bool write_png(const std::string& file, int, int, const uint8_t*, std::string& error) {
    error = file + ": " + kNoFiles;
    return false;
}

bool write_png(const std::string& file, const vpc::Frame&, std::string& error) {
    error = file + ": " + kNoFiles;
    return false;
}

GifRecorder::~GifRecorder() = default;

bool GifRecorder::open(const std::string& file, int, int, int, std::string& error) {
    error = file + ": " + kNoFiles;
    return false;
}

bool GifRecorder::open_numbered(const std::filesystem::path& dir, const std::string& prefix, int,
                                int, int, std::string& error) {
    error = (dir / prefix).string() + "-NNN.gif: " + kNoFiles;
    return false;
}

bool GifRecorder::add_sample(const vpc::Frame&) {
    return false;
}

bool GifRecorder::close(std::string&) {
    return true;
}

std::unique_ptr<FrontEnd> make_window_front_end(const ProgramInfo&, const Options&,
                                                std::string& why) {
    why = "no window in WebAssembly";
    return nullptr;
}

}  // namespace host
