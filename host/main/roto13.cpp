// The roto13 executable: the single-window program on the virtual PC.
#include "host/programs.h"

int main(int argc, char** argv) {
    return host::run_main(host::roto13_program(), argc, argv);
}
