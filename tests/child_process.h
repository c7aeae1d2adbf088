// Processes a test starts, ended however the test ends: each in a process group of its own,
// stopped as a group (SIGTERM, then SIGKILL) with a time limit on every wait, and told by the
// kernel to die with the test's process (PR_SET_PDEATHSIG) should that end first.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

extern char** environ;

namespace test_files {

class ChildProcess {
  public:
    using Clock = std::chrono::steady_clock;

    struct Setup {
        std::filesystem::path dir;  // the working directory; empty: the test's
        // Changes to the environment: "NAME=VALUE" sets, "NAME" removes.
        std::vector<std::string> environment;
        std::filesystem::path out = "/dev/null", err = "/dev/null";  // err may equal out
        int pass_fd = -1;            // passed on as descriptor 3 (Xvfb's -displayfd)
        int death_signal = SIGKILL;  // what the child gets when the test's process ends
        Clock::duration grace = std::chrono::seconds(5);  // after SIGTERM, before SIGKILL
    };

    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts `argv` (argv[0] looked up on PATH unless it holds a slash). False when the fork
    // failed; a program that cannot be run ends at once with status 127.
    bool start(const std::vector<std::string>& argv, const Setup& setup) {
        stop();
        grace_ = setup.grace;
        // Everything the child needs is made before the fork: between fork and exec only
        // async-signal-safe calls.
        std::vector<std::string> arguments = argv, env = environment(setup.environment);
        std::vector<char*> args = pointers(arguments);
        std::vector<char*> envp = pointers(env);
        const std::string dir = setup.dir.string(), out = setup.out.string(),
                          err = setup.err.string();
        const bool same = out == err;
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            setpgid(0, 0);
            if (prctl(PR_SET_PDEATHSIG, setup.death_signal) != 0 || getppid() != parent) _exit(126);
            if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
            const int in_fd = open("/dev/null", O_RDONLY);
            const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err_fd =
                same ? out_fd : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
            dup2(in_fd, 0);
            dup2(out_fd, 1);
            dup2(err_fd, 2);
            if (setup.pass_fd >= 0 &&
                (setup.pass_fd == 3 ? fcntl(3, F_SETFD, 0) : dup2(setup.pass_fd, 3)) < 0)
                _exit(126);
            close_range(setup.pass_fd >= 0 ? 4 : 3, ~0u, 0);
            execvpe(args[0], args.data(), envp.data());
            _exit(127);
        }
        // Also here, so that a signal to the group cannot come before the child has made it.
        setpgid(pid, pid);
        pid_ = pid;
        status_.reset();
        return true;
    }

    // The exit status once the process has ended within `timeout` (128 + the signal when a
    // signal ended it); nothing while it still runs.
    std::optional<int> wait(Clock::duration timeout) {
        const Clock::time_point end = Clock::now() + timeout;
        while (pid_ > 0) {
            int raw = 0;
            const pid_t done = waitpid(pid_, &raw, WNOHANG);
            if (done == pid_ || (done < 0 && errno != EINTR)) {
                // The group may still hold what the child started.
                kill(-pid_, SIGKILL);
                pid_ = 0;
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            if (Clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

    bool running() { return pid_ > 0 && !wait(Clock::duration::zero()); }
    pid_t pid() const { return pid_; }

    // A signal to the whole group.
    void signal(int number) {
        if (pid_ > 0) kill(-pid_, number);
    }

    // Ends the group: SIGTERM, then SIGKILL after the grace time. The status it ended with.
    std::optional<int> stop() {
        if (pid_ <= 0) return status_;
        signal(SIGTERM);
        if (!wait(grace_)) {
            signal(SIGKILL);
            wait(std::chrono::seconds(10));
        }
        return status_;
    }

  private:
    // Ours with `changes` made.
    static std::vector<std::string> environment(const std::vector<std::string>& changes) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        for (const std::string& change : changes) {
            const std::string name = change.substr(0, change.find('='));
            std::erase_if(env, [&](const std::string& entry) {
                return entry.compare(0, name.size() + 1, name + "=") == 0;
            });
            if (change.find('=') != std::string::npos) env.push_back(change);
        }
        return env;
    }

    static std::vector<char*> pointers(std::vector<std::string>& strings) {
        std::vector<char*> result;
        for (std::string& s : strings) result.push_back(s.data());
        result.push_back(nullptr);
        return result;
    }

    pid_t pid_ = 0;
    std::optional<int> status_;
    Clock::duration grace_ = std::chrono::seconds(5);
};

// What a program that was run to its end gave.
struct Completed {
    int status = -1;  // -1: did not end within its time (then stopped)
    std::string out;
    std::string err;
};

// Runs `argv` with `environment` changes (as ChildProcess::Setup has them) for at most
// `timeout`, its output kept in `scratch`.
inline Completed run_to_end(const std::vector<std::string>& argv,
                            const std::vector<std::string>& environment,
                            std::chrono::steady_clock::duration timeout,
                            const std::filesystem::path& scratch) {
    static int serial = 0;
    const std::string stem = "run" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    ChildProcess::Setup setup;
    setup.environment = environment;
    setup.out = scratch / (stem + ".out");
    setup.err = scratch / (stem + ".err");
    Completed completed;
    ChildProcess child;
    if (!child.start(argv, setup)) {
        completed.err = "cannot start " + argv[0];
        return completed;
    }
    if (const std::optional<int> status = child.wait(timeout)) completed.status = *status;
    child.stop();
    completed.out = read_text(setup.out);
    completed.err = read_text(setup.err);
    std::error_code ignored;
    std::filesystem::remove(setup.out, ignored);
    std::filesystem::remove(setup.err, ignored);
    return completed;
}

// Runs `body` in a child process: a call that blocks for good cannot hold the test. The child
// is stopped by alarm() after `limit`, and killed should it outlast that by a few seconds; its
// exit status, or -1 when it ended otherwise (the alarm, a crash).
inline int in_child(const std::function<int()>& body, unsigned limit_seconds) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(limit_seconds);
        _exit(body());
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds + 5);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test_files
