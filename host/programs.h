// The two programs as the runner knows them. Each executable links one program, and both call
// their entry program_main, so each takes the one it links.
#pragma once

#include "host/runner.h"
#include "pc/pc.h"

namespace host {

inline ProgramInfo rotox_program() {
    return {
        .name = "rotox",
        .image_file = "TREL.RAW",
        .entry = program_main,
        .own_key = "esc",
        .gif_width = 320,  // the planar mode's picture
        .gif_height = 240,
    };
}

inline ProgramInfo roto13_program() {
    return {
        .name = "roto13",
        .image_file = "trel.raw",
        .entry = program_main,
        .own_key = "space",
        .gif_width = 320,
        .gif_height = 200,
    };
}

}  // namespace host
