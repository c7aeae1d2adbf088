// An X server of a test's own: Xvfb picks a free display number itself and reports it once it
// accepts connections, so tests running at the same time never meet on one display. It ends with
// the object, or with the test's process should that end first.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace test_files {

class XvfbServer {
  public:
    // Starts the server with a screen of `width` x `height` (its messages to `log`, or nowhere)
    // and any `more` options; error() says why when it did not come up within 20 s.
    explicit XvfbServer(const std::filesystem::path& log = "/dev/null", int width = 1024,
                        int height = 768, const std::vector<std::string>& more = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            error_ = "pipe failed";
            return;
        }
        ChildProcess::Setup setup;
        setup.out = setup.err = log;
        setup.pass_fd = fds[1];
        // Xvfb removes its lock file and socket on SIGTERM.
        setup.death_signal = SIGTERM;
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::vector<std::string> argv = {"Xvfb", "-displayfd", "3",   "-screen", "0",
                                         screen, "-nolisten",  "tcp", "-noreset"};
        argv.insert(argv.end(), more.begin(), more.end());
        if (!server_.start(argv, setup)) error_ = "cannot start Xvfb";
        close(fds[1]);
        if (error_.empty()) {
            // The display number and a newline, written once the server accepts connections.
            std::string number;
            pollfd ready{fds[0], POLLIN, 0};
            char c;
            while (poll(&ready, 1, 20'000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
                number += c;
            if (!number.empty()) {
                display_ = ":" + number;
            } else if (const std::optional<int> status = server_.wait(std::chrono::seconds(0));
                       status && *status == 127) {
                error_ = "cannot start Xvfb (package xvfb)";
            } else {
                error_ = "Xvfb did not report a display";
            }
        }
        close(fds[0]);
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }  // ":N"; empty when not started
    const std::string& error() const { return error_; }

    // Ends the server now (as when it crashes); its exit status.
    std::optional<int> stop() { return server_.stop(); }

  private:
    ChildProcess server_;
    std::string display_;
    std::string error_;
};

}  // namespace test_files
