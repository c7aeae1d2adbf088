#include "host/run_end.h"

#include <algorithm>
#include <atomic>

#include "files/output_file.h"

namespace host {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler may touch: lock-free atomics only.
std::atomic<vpc::Machine*> g_stopping{nullptr};
std::atomic<int> g_signal{0};
static_assert(std::atomic<vpc::Machine*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void stop_on_signal(int signal) {
    int none = 0;
    if (!g_signal.compare_exchange_strong(none, signal)) {
        // The second: the process ends at once, as the signal's default action ends it.
        files::remove_temporaries();
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
        raise(signal);
        return;
    }
    if (vpc::Machine* machine = g_stopping.load()) machine->request_stop();
}

std::string key_in_words(std::string_view name) {
    if (name == "esc") return "pressing Escape";
    if (name == "space") return "typing a space";
    return "pressing " + std::string(name);
}

}  // namespace

std::string EndPlan::describe() const {
    if (own_key)
        return key_in_words(own_key->name) + " at " + format_time(own_key->at) +
               " of emulated time";
    if (!stop_at) return {};
    return "stopping at " + format_time(*stop_at) + " of emulated time (" +
           (stop_is_duration
                ? std::string("--duration")
                : format_time(kHeadlessGrace) + " after the last scripted key or screenshot") +
           ") unless the program exits first";
}

EndPlan plan_end(const Options& options, std::string_view own_key) {
    EndPlan plan;
    if (options.duration) {
        plan.stop_at = options.duration;
        plan.stop_is_duration = true;
    }
    if (!options.headless) return plan;  // the window's user ends it
    vpc::Time last = 0;
    for (const ScriptedKey& key : options.keys) last = std::max(last, key.at);
    for (const ScreenshotRequest& shot : options.screenshots) last = std::max(last, shot.at);
    for (const ScreenshotRequest& shot : options.timelines) last = std::max(last, shot.at);
    if (options.keys.empty() && !options.duration) {
        std::optional<KeyCode> code = find_key(own_key);
        if (code) {
            last = std::max(last, kHeadlessGrace);
            plan.own_key = ScriptedKey{std::string(own_key), *code, last};
        }
    }
    if (!plan.stop_at) plan.stop_at = last + kHeadlessGrace;
    return plan;
}

// ---- signals

SignalStop::SignalStop() {
    g_signal.store(0);
    g_stopping.store(nullptr);
    struct sigaction action {};
    action.sa_handler = stop_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &saved_[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &saved_[std::size(kSignals)]);
}

SignalStop::~SignalStop() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
    sigaction(SIGXFSZ, &saved_[std::size(kSignals)], nullptr);
    g_stopping.store(nullptr);
}

void SignalStop::attach(vpc::Machine* machine) {
    g_stopping.store(machine);
    // A signal that came before there was a machine to stop.
    if (machine && g_signal.load() != 0) machine->request_stop();
}

int SignalStop::signal() const {
    return g_signal.load();
}

// ---- the end

RunEnds::RunEnds(vpc::Machine& machine, const EndPlan& plan, const SignalStop& signals)
    : machine_(machine), plan_(plan), signals_(signals) {
    if (plan_.stop_at)
        machine_.schedule(*plan_.stop_at, [this] {
            time_up_ = true;
            machine_.request_stop();
        });
}

void RunEnds::window_closed() {
    window_closed_ = true;
    machine_.request_stop();
}

RunEnd RunEnds::end(EndCause cause, int status, std::string message) const {
    return RunEnd{cause, status, machine_.now(), std::move(message)};
}

RunEnd RunEnds::program_exited(int status) {
    return end(EndCause::kProgramExit, status, {});
}

RunEnd RunEnds::stopped() {
    // A signal wins over the stops that may have come in the same instant: the user asked.
    if (int signal = signals_.signal(); signal != 0) {
        const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
        return end(EndCause::kSignal, signal_status(signal),
                   std::string("stopped by ") + name + " at " + format_time(machine_.now()) +
                       " of emulated time");
    }
    if (window_closed_) return end(EndCause::kWindowClosed, 0, {});
    if (time_up_ && plan_.stop_is_duration)
        return end(EndCause::kTimeLimit, kStatusTimeLimit,
                   "the program had not exited after " + format_time(*plan_.stop_at) +
                       " of emulated time (--duration)");
    if (time_up_)
        return end(EndCause::kTimeLimit, kStatusTimeLimit,
                   "the program had not exited " + format_time(kHeadlessGrace) +
                       " after the last scripted key or screenshot; stopped at " +
                       format_time(*plan_.stop_at) + " of emulated time");
    return end(EndCause::kMachineFault, kStatusMachineFault, "the run stopped for no known reason");
}

RunEnd RunEnds::machine_fault(const vpc::MachineFault& fault) {
    return end(EndCause::kMachineFault, kStatusMachineFault,
               std::string("machine fault: ") + fault.what());
}

int RunEnds::exit_status(const RunEnd& end, bool outputs_whole, int signal) {
    if (signal != 0) return signal_status(signal);
    if (end.cause == EndCause::kMachineFault) return end.status;
    if (!outputs_whole) return kStatusOutputFailed;
    return end.status;
}

}  // namespace host
