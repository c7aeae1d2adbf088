// The window as the run's front-end.
#pragma once

#include <memory>
#include <string>

#include "host/options.h"
#include "host/runner.h"

namespace host {

// The front-end of a run that is not headless: a window titled with the program's name, paced at
// every frame, at the options' speed and paused where they say; its recordings (Ctrl+Shift+F5)
// through `files`. Nullptr with `why` set when there is no display.
std::unique_ptr<FrontEnd> make_window_front_end(const ProgramInfo& program, const Options& options,
                                                FileEncoders* files, std::string& why);

}  // namespace host
