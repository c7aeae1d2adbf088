// Running the DOS programs in DOSBox as a user would: a private X server (Xvfb) for DOSBox's
// window, the keys typed into it with xdotool, DOSBox's own screenshots (ctrl+F5) read back with
// libpng, and the text screen copied to a file by TEXTDUMP.COM from the same autoexec.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_files.h"
#include "xvfb_server.h"

namespace dos_test {

// A picture as 8-bit RGB triples, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    // The 6-bit DAC value behind each 8-bit component: DOSBox and the host widen the DAC's
    // values to 8 bits in their own ways, and both keep the 6 bits at the top.
    std::vector<uint8_t> dac_values() const;
};

// Reads a PNG of any colour type as RGB; nullopt with `error` naming the file on failure.
std::optional<Picture> read_png(const std::filesystem::path& file, std::string& error);

// Runs `argv` to its end (the first element is looked up on PATH), with `extra_env` added to
// the environment, for at most a minute. Gives the exit status (128 + signal when killed, -1
// when it did not end in time and was stopped) and what it wrote to standard output and
// standard error.
using test_files::Completed;
Completed run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});

using test_files::TempDir;

// An X server of our own that answers xdotool.
class Xvfb {
  public:
    Xvfb();
    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }  // ":N"
    const std::string& error() const { return error_; }

  private:
    test_files::XvfbServer server_;
    std::string display_;
    std::string error_;
};

struct DosBoxConfig {
    std::filesystem::path drive_c;      // mounted as C:, the current directory
    std::filesystem::path captures;     // where ctrl+F5 writes its PNGs
    int cycles = 30000;                 // fixed emulated instructions per millisecond
    std::vector<std::string> commands;  // the autoexec after "C:"; "exit" is appended
};

// The text of a DOSBox configuration file for `config`: a plain window at the logical
// resolution (no scaler, no aspect correction), no sound, a 386 at a fixed speed.
std::string dosbox_conf(const DosBoxConfig& config);

// One DOSBox run of at most `timeout_seconds`, on `display` (empty: no window, SDL's dummy video
// driver). DOSBox is stopped when the object goes, and dies with the test's process.
class DosBox {
  public:
    DosBox(const DosBoxConfig& config, const std::filesystem::path& conf_file,
           const std::string& display, int timeout_seconds);
    ~DosBox();
    DosBox(const DosBox&) = delete;
    DosBox& operator=(const DosBox&) = delete;

    // Waits for DOSBox's window and remembers it; false after `limit`.
    bool find_window(std::chrono::milliseconds limit);
    // Waits until the window title names `program` (DOSBox shows the running program there).
    bool wait_for_program(const std::string& program, std::chrono::milliseconds limit);
    // Types the key combination (xdotool names: "Escape", "ctrl+F5", "space") into the window.
    bool key(const std::string& keys);
    // Several in a row, as fast as xdotool types them.
    bool key_sequence(const std::vector<std::string>& keys);
    // The PNGs in the captures directory, in the order DOSBox numbered them.
    std::vector<std::filesystem::path> screenshots() const;
    // ctrl+F5, then waits for the new PNG in the captures directory; nullopt after `limit`.
    std::optional<std::filesystem::path> screenshot(std::chrono::milliseconds limit);
    // Waits for DOSBox to end; its exit status (124 when it was stopped at its time limit).
    int wait();
    // Ends DOSBox now; what it wrote.
    std::string stop();
    const std::string& log() const { return log_; }
    // The window's title when wait_for_program last looked.
    const std::string& last_title() const { return last_title_; }

  private:
    void start();
    std::string window_title();

    DosBoxConfig config_;
    std::string display_;
    std::filesystem::path conf_file_;
    std::filesystem::path log_file_;
    int timeout_seconds_ = 0;
    std::string log_;
    test_files::ChildProcess child_;
    std::chrono::steady_clock::time_point started_;
    std::string window_;
    std::string last_title_;
    int status_ = -1;
};

// The lines of a TEXTDUMP.COM file, without their CR LF.
std::vector<std::string> read_text_lines(const std::filesystem::path& file);

// The path of a file the build made, under BUILD_DIR.
std::filesystem::path built(const std::string& relative);

}  // namespace dos_test
