// What the browser's build has in place of the host's PNG and GIF files: the page takes its own
// screenshots from the frames it is given, so the runner is never asked for a file here. Each
// says so if it is.
#include "host/capture.h"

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

}  // namespace host
