// The image file "trel.raw" in the current directory: a 32-byte header that nothing looks at, the
// 768-byte palette and the 256 x 256 texels.
#pragma once

#include "roto13/program_state.h"

// Fills `palette` and `texture` from the file, then shows the palette. The reads stop where the
// file does: what a short file does not supply keeps its earlier contents. The texel read takes
// 65,535 bytes, so the last texel is never loaded.
//
// A file that cannot be opened is never read: the display goes back to the text mode, one line
// on standard error names the file and the reason, and the program ends with status 1. A read
// that DOS fails ends the same way, once the file is closed ("cannot read trel.raw: read fault"),
// before the palette is shown.
void load_image();

// Every DAC entry from `palette`, the 8-bit components cut to the DAC's 6 bits.
void upload_palette();
