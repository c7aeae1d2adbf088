// rotox for node: the host executable's headless runs, built as the page's modules are, which
// measure the machine's speed in WebAssembly against the native build. It has no window and
// writes no pictures.
#include "host/programs.h"

int main(int argc, char** argv) {
    return host::run_main(host::rotox_program(), argc, argv, nullptr, nullptr);
}
