// The text screen at the end of a run, as the host prints it: the characters of the colour text
// memory at B800h, code page 437 turned into UTF-8, one line per row, with trailing spaces and
// trailing blank rows dropped (attributes are not shown).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "vpc/machine.h"

namespace host {

// The Unicode code point that code page 437 shows for `byte` (the graphic glyphs of the PC's
// character ROM for 01h-1Fh and 7Fh; 00h and FFh show as blanks).
char32_t cp437_to_unicode(uint8_t byte);

// Appends `code_point` to `out` as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// `cells` holds rows x columns pairs of (character, attribute), row by row.
std::string text_screen_utf8(std::span<const uint8_t> cells, int columns, int rows);

// The screen the machine shows now, when the BIOS data area names a text mode (00h-03h, 07h);
// an empty string in a graphics mode.
std::string machine_text_screen(vpc::Machine& machine);

}  // namespace host
