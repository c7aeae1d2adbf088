/*
 * Runs DOS programs in DOSBox as a child process, steers it through its X window with xdotool, and
 * reads back its screenshots, text files and log. The commands to run go into the autoexec section
 * of a written configuration, so constructing the session already starts them. find_window has to
 * succeed before titles are read or keys and screenshots requested, because these address the
 * window id it stores. The status field is shared by starting, waiting and stopping: negative
 * while no end has been recorded, otherwise the final status, which later calls keep.
 */
#include "dosbox_session.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace dos_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The VGA DAC holds 6 bits per component, so the two low bits of each 8-bit value are dropped: 255
// becomes 63 and 85 becomes 21.
std::vector<uint8_t> Picture::dac_values() const {
    std::vector<uint8_t> values(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i) values[i] = static_cast<uint8_t>(rgb[i] >> 2);
    return values;
}

std::optional<Picture> read_png(const fs::path& file, std::string& error) {
    png_image image;
    // libpng's simplified API wants the structure zeroed and its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
        error = file.string() + ": " + image.message;
        return std::nullopt;
    }
    if (image.width == 0 || image.height == 0) {
        error = file.string() + ": no picture in it";
        // A successful begin leaves libpng holding read state, which an early return must release.
        png_image_free(&image);
        return std::nullopt;
    }
    // Set after the header is read and before PNG_IMAGE_SIZE, which derives the buffer size from
    // it: 320 × 200 at 3 bytes a pixel needs 192,000 bytes. The row stride of 0 below means rows
    // packed without padding.
    image.format = PNG_FORMAT_RGB;
    Picture picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
        error = file.string() + ": " + image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

namespace {

// Strips the end alone, such as the newline xdotool prints; leading blanks stay. The cast keeps
// bytes above 127 from reaching isspace as negative values.
std::string trim(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

}  // namespace

// A command that outlasts the 60 seconds is stopped and reported with status -1; one that cannot
// be executed gives 127.
Completed run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    test_files::TempDir scratch("dosbox-run");
    return test_files::run_to_end(argv, extra_env, 60s, scratch.path());
}

// A display name does not prove that the server answers, so a query is sent first. On failure the
// name is cleared and the error keeps the reason.
Xvfb::Xvfb() : display_(server_.display()), error_(server_.error()) {
    if (!display_.empty()) {
        Completed probe = run({"xdotool", "getdisplaygeometry"}, {"DISPLAY=" + display_});
        if (probe.status != 0) {
            error_ = "Xvfb's display " + display_ + " does not answer: " + probe.err;
            display_.clear();
        }
    }
}

std::string dosbox_conf(const DosBoxConfig& config) {
    std::ostringstream conf;
    conf << "[sdl]\nfullscreen=false\noutput=surface\nwindowresolution=original\n"
         << "autolock=false\n"
         << "[dosbox]\nmachine=svga_s3\nmemsize=16\ncaptures=" << config.captures.string() << "\n"
         << "[render]\nframeskip=0\naspect=false\nscaler=none\n"
         << "[cpu]\ncore=normal\ncputype=386\ncycles=fixed " << config.cycles << "\n"
         << "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=off\n"
         << "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\n"
         << "[autoexec]\n@echo off\nmount c \"" << config.drive_c.string() << "\"\nc:\n";
    for (const std::string& command : config.commands) conf << command << "\n";
    // Once the commands have returned, DOSBox closes by itself, which lets wait() see a normal
    // end.
    conf << "exit\n";
    return conf.str();
}

DosBox::DosBox(const DosBoxConfig& config, const fs::path& conf_file, const std::string& display,
               int timeout_seconds)
    : config_(config),
      display_(display),
      conf_file_(conf_file),
      log_file_(conf_file.string() + ".log"),
      timeout_seconds_(timeout_seconds) {
    fs::create_directories(config.captures);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // DOSBox reads it.
    std::ofstream(conf_file) << dosbox_conf(config);
    start();
}

// Also serves as the restart: the time limit counts anew from here, and the log files are
// truncated, so they hold the latest run. If the fork fails, 126 is recorded as the final status.
void DosBox::start() {
    test_files::ChildProcess::Setup setup;
    setup.environment = {"SDL_AUDIODRIVER=dummy"};
    if (display_.empty()) {
        setup.environment.push_back("SDL_VIDEODRIVER=dummy");
    } else {
        // The X server or nothing: no fall-back to a text-terminal driver.
        setup.environment.push_back("SDL_VIDEODRIVER=x11");
        setup.environment.push_back("DISPLAY=" + display_);
    }
    setup.out = log_file_;
    setup.err = log_file_.string() + ".err";
    started_ = std::chrono::steady_clock::now();
    status_ = -1;
    if (!child_.start({"dosbox", "-conf", conf_file_.string(), "-noconsole"}, setup)) status_ = 126;
}

DosBox::~DosBox() = default;  // the child stops DOSBox

bool DosBox::find_window(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    int restarts = 0;
    while (std::chrono::steady_clock::now() < end) {
        // A DOSBox that could not open the display ends at once; it is started again (twice at
        // most) before its window is given up.
        if (status_ >= 0 || !child_.running()) {
            // The counter is compared before it rises: ends one and two lead to a restart, the
            // third gives up.
            if (restarts++ == 2) return false;
            start();
        }
        Completed found = run({"xdotool", "search", "--name", "DOSBox"}, {"DISPLAY=" + display_});
        std::istringstream ids(found.out);
        if (found.status == 0 && (ids >> window_)) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::string DosBox::window_title() {
    return trim(run({"xdotool", "getwindowname", window_}, {"DISPLAY=" + display_}).out);
}

// The name is searched from the label onwards, so a match earlier in the title does not count. The
// last title seen is kept for the caller even when the time runs out.
bool DosBox::wait_for_program(const std::string& program, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // "DOSBox 0.74-3, Cpu speed:   30000 cycles, Frameskip  0, Program:    ROTOX"
        std::string title = window_title();
        last_title_ = title;
        size_t label = title.find("Program:");
        if (label != std::string::npos && title.find(program, label) != std::string::npos)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

bool DosBox::key(const std::string& keys) {
    return key_sequence({keys});
}

// All keys go into one xdotool call and are sent in the given order. True means that xdotool
// succeeded, not that the DOS program has acted on them.
bool DosBox::key_sequence(const std::vector<std::string>& keys) {
    std::vector<std::string> argv = {"xdotool", "key", "--window", window_};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return run(argv, {"DISPLAY=" + display_}).status == 0;
}

std::vector<fs::path> DosBox::screenshots() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(config_.captures))
        if (entry.path().extension() == ".png") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<fs::path> DosBox::screenshot(std::chrono::milliseconds limit) {
    auto count_pngs = [&] {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(config_.captures))
            if (entry.path().extension() == ".png") ++n;
        return n;
    };
    // Counted before the key is sent; a capture written quickly would otherwise be part of the
    // starting count and never be noticed.
    size_t before = count_pngs();
    if (!key("ctrl+F5")) return std::nullopt;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        if (count_pngs() == before) continue;
        // DOSBox numbers its captures: the newest is the highest name.
        fs::path newest;
        // The empty starting path compares lower than any other, so the first PNG found replaces
        // it.
        for (const auto& entry : fs::directory_iterator(config_.captures))
            if (entry.path().extension() == ".png" && entry.path() > newest) newest = entry.path();
        // Give DOSBox the moment it needs to finish the file.
        std::this_thread::sleep_for(100ms);
        return newest;
    }
    return std::nullopt;
}

std::string DosBox::stop() {
    // A status already recorded, such as the 124 of a timeout, is not overwritten.
    if (status_ < 0) status_ = child_.stop().value_or(-1);
    log_ = test_files::read_text(log_file_) + test_files::read_text(log_file_.string() + ".err");
    return log_;
}

// The limit runs from the start of DOSBox, not from this call: with 60 seconds allowed and 20
// gone, 40 are left. Past the deadline the wait is clamped to zero but still polls once, so a
// DOSBox that has already ended reports its own status instead of 124.
int DosBox::wait() {
    if (status_ < 0) {
        const auto left =
            started_ + std::chrono::seconds(timeout_seconds_) - std::chrono::steady_clock::now();
        if (const std::optional<int> status =
                child_.wait(std::max(left, std::chrono::steady_clock::duration::zero()))) {
            status_ = *status;
        } else {
            child_.stop();
            status_ = 124;
        }
    }
    log_ = test_files::read_text(log_file_) + test_files::read_text(log_file_.string() + ".err");
    return status_;
}

// Accepts DOS and Unix line ends: "a", CR, LF gives "a". Empty lines are kept, and a file that
// cannot be opened gives an empty list.
std::vector<std::string> read_text_lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// An absolute argument would replace the build directory instead of being appended to it.
fs::path built(const std::string& relative) {
    return fs::path(BUILD_DIR) / relative;
}

}  // namespace dos_test
