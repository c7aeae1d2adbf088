// The screenshot Ctrl+F5 takes in the window: the frame shown, as a numbered PNG file.
#pragma once

#include <string>

#include "vpc/frame.h"

namespace host {

// Writes `frame` (which has a picture) as 8-bit RGB to PREFIX-001.png, PREFIX-002.png, ... in
// the current directory: the first name up to PREFIX-9999.png that is free, never overwriting a
// file, not even one made meanwhile by another process. Returns the file written as an absolute
// path, or an empty string when it failed; either way one line on standard error, beginning with
// `title`, says what happened.
std::string save_numbered_screenshot(const std::string& prefix, const vpc::Frame& frame,
                                     const std::string& title);

}  // namespace host
