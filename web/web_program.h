// The program this module runs (web/rotox.cpp or web/roto13.cpp; each module links one).
#pragma once

#include "host/runner.h"

host::ProgramInfo web_program();
