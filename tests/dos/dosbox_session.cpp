#include "dosbox_session.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace dos_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<uint8_t> Picture::dac_values() const {
    std::vector<uint8_t> values(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i) values[i] = static_cast<uint8_t>(rgb[i] >> 2);
    return values;
}

std::optional<Picture> read_png(const fs::path& file, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
        error = file.string() + ": " + image.message;
        return std::nullopt;
    }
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

// The environment of a child: ours with `extra` set on top (NAME=VALUE each).
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& x : extra)
            if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Starts `argv` with standard output and error to the files given (empty: /dev/null).
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& extra_env,
            const std::string& out_file, const std::string& err_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.empty() ? "/dev/null" : out_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.empty() ? "/dev/null" : err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env = child_environment(extra_env);
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(env);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_for(pid_t pid) {
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

std::string trim(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

}  // namespace

Completed run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    test_files::TempDir scratch("dosbox-run");
    fs::path out = scratch.path() / "out";
    fs::path err = scratch.path() / "err";
    Completed completed;
    pid_t pid = spawn(argv, extra_env, out, err);
    if (pid < 0) {
        completed.err = "cannot start " + argv[0];
        return completed;
    }
    completed.status = wait_for(pid);
    completed.out = test_files::read_text(out);
    completed.err = test_files::read_text(err);
    return completed;
}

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
    std::ofstream(conf_file) << dosbox_conf(config);
    start();
}

void DosBox::start() {
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"};
    if (display_.empty()) {
        env.push_back("SDL_VIDEODRIVER=dummy");
    } else {
        // The X server or nothing: no fall-back to a text-terminal driver.
        env.push_back("SDL_VIDEODRIVER=x11");
        env.push_back("DISPLAY=" + display_);
    }
    pid_ = spawn({"timeout", std::to_string(timeout_seconds_), "dosbox", "-conf",
                  conf_file_.string(), "-noconsole"},
                 env, log_file_.string(), log_file_.string() + ".err");
    status_ = -1;
}

DosBox::~DosBox() {
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGTERM);  // `timeout` passes it on to DOSBox
        wait_for(pid_);
    }
}

bool DosBox::find_window(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    int restarts = 0;
    while (std::chrono::steady_clock::now() < end) {
        // A DOSBox that could not open the display ends at once; it is started again (twice at
        // most) before its window is given up.
        int raw = 0;
        if (status_ < 0 && pid_ > 0 && waitpid(pid_, &raw, WNOHANG) == pid_) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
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
    size_t before = count_pngs();
    if (!key("ctrl+F5")) return std::nullopt;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        if (count_pngs() == before) continue;
        // DOSBox numbers its captures: the newest is the highest name.
        fs::path newest;
        for (const auto& entry : fs::directory_iterator(config_.captures))
            if (entry.path().extension() == ".png" && entry.path() > newest) newest = entry.path();
        // Give DOSBox the moment it needs to finish the file.
        std::this_thread::sleep_for(100ms);
        return newest;
    }
    return std::nullopt;
}

std::string DosBox::stop() {
    if (status_ < 0 && pid_ > 0) {
        kill(pid_, SIGTERM);
        status_ = wait_for(pid_);
    }
    log_ = test_files::read_text(log_file_) + test_files::read_text(log_file_.string() + ".err");
    return log_;
}

int DosBox::wait() {
    if (status_ < 0 && pid_ > 0) status_ = wait_for(pid_);
    log_ = test_files::read_text(log_file_) + test_files::read_text(log_file_.string() + ".err");
    return status_;
}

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

fs::path built(const std::string& relative) {
    return fs::path(BUILD_DIR) / relative;
}

}  // namespace dos_test
