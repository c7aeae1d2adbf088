// The host side of the hardware-access layer: binds the layer's calls to one virtual PC.
#pragma once

#include "pc/host/texture_column.h"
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

// The texture columns' path (pc/host/texture_column.h). The first attach takes the best one the
// processor has, or the one PC_COLUMN_PATH names (scalar, sse2, avx2, or simd128 in a WebAssembly
// module built with SIMD); a name it does not know or a path the processor lacks is refused with a
// message on standard error, and the best path taken instead. set_column_path forces one from then on: false, and nothing changed, where the
// processor lacks it.
bool column_path_supported(ColumnPath path);
ColumnPath best_column_path();
bool set_column_path(ColumnPath path);
const char* column_path_name(ColumnPath path);

}  // namespace pc_host
