// The window's keys as the PC keyboard sends them: SDL's scancodes turned into scan code set 1.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/keys.h"

namespace host {

// The PC key for an SDL scancode, or nothing for keys a PC keyboard does not have.
std::optional<KeyCode> pc_key_for_scancode(int sdl_scancode);

// The bytes the keyboard sends for a key going down or up, including the keys whose codes are
// sequences of their own (Print Screen, Pause).
std::vector<uint8_t> key_bytes(int sdl_scancode, bool down, bool ctrl_held);

}  // namespace host
