// The rotox executable: the two-window program on the virtual PC, in a window or headless.
#include "host/capture/capture.h"
#include "host/programs.h"
#include "host/window/window_front_end.h"

int main(int argc, char** argv) {
    return host::run_main(host::rotox_program(), argc, argv, host::make_window_front_end,
                          &host::picture_files());
}
