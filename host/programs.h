// The two programs as the runner knows them. Each executable links one program, and both call
// their entry program_main, so each takes the one it links (a build holding both in namespaces
// of their own names each one's entry).
#pragma once

#include "host/runner.h"
#include "pc/pc.h"

namespace host {

inline ProgramInfo rotox_program(int (*entry)() = program_main) {
    return {
        .name = "rotox",
        .image_file = "TREL.RAW",
        .entry = entry,
        .own_key = "esc",
        .gif_width = 320,  // the planar mode's picture
        .gif_height = 240,
    };
}

inline ProgramInfo roto13_program(int (*entry)() = program_main) {
    return {
        .name = "roto13",
        .image_file = "trel.raw",
        .entry = entry,
        .own_key = "space",
        .gif_width = 320,
        .gif_height = 200,
    };
}

}  // namespace host
