// Key names as the command line and the window give them, turned into the scan codes a PC/AT
// keyboard sends in scan code set 1 (the set the keyboard controller hands to the PC after its
// translation): a make code when the key goes down, the make code with bit 7 set when it comes
// up, and an E0h byte before each of them for the keys that the enhanced keyboard added (the
// separate cursor keys, right Ctrl and Alt).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct KeyCode {
    uint8_t make = 0;       // set-1 make code (bit 7 clear)
    bool extended = false;  // sent with an E0h prefix
};

// The key named `name` (`esc`, `enter`, `space`, `tab`, `backspace`, `a`-`z`, `0`-`9`,
// `f1`-`f12`, `left`, `right`, `up`, `down`, `lshift`, `lctrl`, `lalt`), case-insensitive.
std::optional<KeyCode> find_key(std::string_view name);

// The bytes the keyboard sends when the key goes down and when it comes up.
std::vector<uint8_t> make_bytes(KeyCode key);
std::vector<uint8_t> break_bytes(KeyCode key);

// The accepted key names, for messages.
std::string key_names_help();

}  // namespace host
