// The host side of the hardware-access layer: binds the layer's calls to one virtual PC.
#pragma once

#include "vpc/machine.h"

namespace pc_host {

// The machine that the layer's calls reach from now on (nullptr detaches).
void attach(vpc::Machine* machine);
vpc::Machine& machine();

// Where the host may hold the program back (hand its thread to something else for a while): after
// a wait loop's pass, a port read, or a BIOS or DOS service, each made outside interrupt handlers,
// so that only the program's own calls are on the stack; never inside a store or a device event.
// `hold(context)` is called at each such point while set (nullptr: none).
void set_hold_point(void (*hold)(void* context), void* context);

}  // namespace pc_host
