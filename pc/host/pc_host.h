// The host side of the hardware-access layer: binds the layer's calls to one virtual PC.
#pragma once

#include "vpc/machine.h"

namespace pc_host {

// The machine that the layer's calls reach from now on (nullptr detaches).
void attach(vpc::Machine* machine);
vpc::Machine& machine();

}  // namespace pc_host
