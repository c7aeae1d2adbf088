// How a run ends. Every way a run can end is decided here, with its exit status and its line for
// the user: the program's exit, --duration, the end a headless run is given when nothing else
// would end it, a signal, the window closed or gone, a machine fault. The runner, the front-ends
// and the outputs only report what happened; none of them decides a status of its own.
#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <string_view>

#include "host/options.h"
#include "vpc/machine.h"
#include "vpc/time.h"

namespace host {

// Exit statuses of the host itself (beside the program's own, which a normal end passes on).
inline constexpr int kStatusBadOption = 2;
inline constexpr int kStatusOutputFailed = 2;  // an output that could not be written
inline constexpr int kStatusMachineFault = 3;
inline constexpr int kStatusTimeLimit = 124;
// After SIGHUP, SIGINT or SIGTERM: 128 + the signal's number (129, 130, 143), as a shell reports.
constexpr int signal_status(int signal) {
    return 128 + signal;
}

// A headless run never runs for ever. With neither --key nor --duration, the program's own key
// is pressed after this much emulated time (or at the last screenshot or timeline, when later); a
// run that has not exited this long after its last scripted key, screenshot or timeline is
// stopped.
inline constexpr vpc::Time kHeadlessGrace = 10 * vpc::kSecond;

// The ends a run is given before it starts.
struct EndPlan {
    std::optional<ScriptedKey> own_key;  // pressed for the user (a headless run with no script)
    std::optional<vpc::Time> stop_at;    // the run is stopped then if the program has not exited
    bool stop_is_duration = false;       // stop_at is --duration's, not the headless grace's

    // The end in words, for the line that announces it: "pressing Escape at 10 s of emulated
    // time", "stopping at 2 s of emulated time (--duration) unless the program exits first".
    std::string describe() const;
};

// `own_key` names the key that ends the program ("esc", "space").
EndPlan plan_end(const Options& options, std::string_view own_key);

enum class EndCause {
    kProgramExit,   // the program ended through DOS: its status
    kTimeLimit,     // --duration, or a headless run's grace after its script: 124
    kSignal,        // SIGINT, SIGTERM, SIGHUP: 128 + the signal
    kWindowClosed,  // closed by the user, or gone: 0
    kMachineFault,  // 3
};

struct RunEnd {
    EndCause cause = EndCause::kProgramExit;
    int status = 0;
    vpc::Time at = 0;     // the emulated time the run ended
    std::string message;  // one line for standard error; empty when there is nothing to say
};

// SIGINT, SIGTERM and SIGHUP while it lives, from before the run's first output is made: the
// first one stops the attached machine at its next access (or, when it came before there was a
// machine, the machine as soon as it is attached), and the run then finishes its outputs. A
// second one ends the process at once, as the signal does by default, after removing the
// outputs' temporaries (an old file of an output's name stays as it was). SIGXFSZ is ignored: a
// write past a file size limit fails, and is reported as the output it could not write. The
// previous handlers come back when the object goes. One at a time.
class SignalStop {
  public:
    SignalStop();
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    // The machine a signal stops (nullptr: none from now on).
    void attach(vpc::Machine* machine);
    // The signal that came, or 0.
    int signal() const;

  private:
    struct sigaction saved_[4];
};

// Gathers what happened during a run and decides its end.
class RunEnds {
  public:
    // Schedules the plan's stop on `machine`.
    RunEnds(vpc::Machine& machine, const EndPlan& plan, const SignalStop& signals);

    // The window was closed or went away: the machine stops at its next access.
    void window_closed();

    // The program's entry has returned through one of its ends.
    RunEnd program_exited(int status);
    RunEnd stopped();  // RunStopped came out of the program: which stop it was
    RunEnd machine_fault(const vpc::MachineFault& fault);

    // The run's exit status, in this order of precedence:
    // 1. a signal, whenever it came: 128 + its number (the run's line still names a failed
    //    output);
    // 2. a machine fault: 3;
    // 3. an output that could not be written (a file, or the final text screen): 2, over the
    //    program's own status, --duration's 124 and a closed window's 0;
    // 4. the end's own status.
    static int exit_status(const RunEnd& end, bool outputs_whole, int signal);

  private:
    RunEnd end(EndCause cause, int status, std::string message) const;

    vpc::Machine& machine_;
    EndPlan plan_;
    const SignalStop& signals_;
    bool time_up_ = false;
    bool window_closed_ = false;
};

}  // namespace host
