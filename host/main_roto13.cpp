// The roto13 executable: the single-window program on the virtual PC.
#include "host/runner.h"
#include "pc/pc.h"

int main(int argc, char** argv) {
    const host::ProgramInfo program{
        .name = "roto13",
        .image_file = "trel.raw",
        .entry = program_main,
        .own_key = "space",
        .gif_width = 320,
        .gif_height = 200,
    };
    return host::run_main(program, argc, argv);
}
