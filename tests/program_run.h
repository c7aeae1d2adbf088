// A program's run on the virtual PC from its entry to its end, as the start-up code makes it: the
// layer attached to the machine, then the entry (program_main, or one of its parts) called. The
// run ends when the entry returns, when the program exits through DOS (int 21h, AH = 4Ch), when
// the time limit stops the machine, or when the machine faults; the ending says which.
#pragma once

#include <string>
#include <type_traits>

#include "pc/host/pc_host.h"
#include "vpc/machine.h"
#include "vpc/time.h"

namespace program_run {

struct Ending {
    enum class Way { kReturned, kExited, kStopped, kFault };
    Way way = Way::kFault;
    int status = -1;        // what the entry returned (an int), or the status the program gave DOS
    bool by_break = false;  // the exit was DOS's answer to Ctrl-C or Ctrl-Break
    std::string fault;      // the machine's message
};

// "returned", "returned 0", "exited 1", "exited 0 on a break", "stopped", "fault: MESSAGE": one
// string to compare, which says all of it when it is not the one expected.
inline std::string to_string(const Ending& ending) {
    switch (ending.way) {
        case Ending::Way::kReturned:
            return ending.status < 0 ? "returned" : "returned " + std::to_string(ending.status);
        case Ending::Way::kExited:
            return "exited " + std::to_string(ending.status) +
                   (ending.by_break ? " on a break" : "");
        case Ending::Way::kStopped:
            return "stopped";
        case Ending::Way::kFault:
            break;
    }
    return "fault: " + ending.fault;
}

// Runs `entry` on `machine` for at most `limit` of emulated time from now. The layer stays
// attached afterwards, so that what the program left can be looked at through it. A stopped
// machine refuses every costed access from then on; a machine whose program ended in time takes
// them as before.
template <typename Entry>
Ending run_to_exit(vpc::Machine& machine, Entry&& entry, vpc::Time limit = 60 * vpc::kSecond) {
    const vpc::Scheduler::EventId stop =
        machine.schedule(machine.now() + limit, [&machine] { machine.request_stop(); });
    pc_host::attach(&machine);
    Ending ending;
    try {
        if constexpr (std::is_void_v<decltype(entry())>) {
            entry();
        } else {
            ending.status = entry();
        }
        ending.way = Ending::Way::kReturned;
    } catch (const vpc::ProgramExit& exit) {
        ending.way = Ending::Way::kExited;
        ending.status = exit.status;
        ending.by_break = exit.by_break;
    } catch (const vpc::RunStopped&) {
        ending.way = Ending::Way::kStopped;
    } catch (const vpc::MachineFault& fault) {
        ending.way = Ending::Way::kFault;
        ending.fault = fault.what();
    }
    if (ending.way != Ending::Way::kStopped) machine.cancel(stop);
    return ending;
}

}  // namespace program_run
