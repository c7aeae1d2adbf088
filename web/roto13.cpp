// The roto13 module of the web page.
#include "host/programs.h"
#include "web/web_program.h"

host::ProgramInfo web_program() {
    return host::roto13_program();
}
