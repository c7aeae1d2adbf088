// The rotox executable: the two-window program on the virtual PC.
#include "host/runner.h"
#include "pc/pc.h"

int main(int argc, char** argv) {
    const host::ProgramInfo program{
        .name = "rotox",
        .image_file = "TREL.RAW",
        .entry = program_main,
        .own_key = "esc",
        .gif_width = 320,  // the planar mode's picture
        .gif_height = 240,
    };
    return host::run_main(program, argc, argv);
}
