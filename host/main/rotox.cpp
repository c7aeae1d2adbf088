// The rotox executable: the two-window program on the virtual PC.
#include "host/programs.h"

int main(int argc, char** argv) {
    return host::run_main(host::rotox_program(), argc, argv);
}
