// The register values of the VGA's standard modes as the IBM VGA BIOS's video parameter table
// gives them: what the video BIOS writes at a mode set and, for the 80 x 25 text mode, what the
// chip holds at power-on (as a VGA BIOS leaves it, so that the beam runs with a sane timing
// before the first mode set).
#pragma once

#include <cstdint>

#include "vpc/vga_attribute_controller.h"
#include "vpc/vga_crtc.h"
#include "vpc/vga_graphics_controller.h"
#include "vpc/vga_sequencer.h"

namespace vpc {

struct VgaModeRegisters {
    uint8_t misc_output;
    VgaSequencer::Values sequencer;  // Reset (00h) as it is once the others are written
    VgaCrtc::Values crtc;            // Vertical Retrace End (11h) with Protect as the mode has it
    VgaGraphicsController::Values graphics;
    VgaAttributeController::Values attribute;
};

// Mode 03h, 80 x 25 text: 720 x 400 from the 28.322 MHz clock with 9-dot characters of 16 lines,
// the pages at B8000h, odd/even addressing (characters in plane 0, attributes in plane 1, the
// font in plane 2), the cursor on lines 13 and 14, blinking and line graphics on; the attribute
// palette gives the 16 colours of the CGA in the EGA's 64 (brown as 14h, the bright ones 38h up).
inline constexpr VgaModeRegisters kVgaMode03{
    0x67,
    // Reset, Clocking Mode, Map Mask, Character Map Select, Memory Mode
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {// Horizontal Total, End Horizontal Display, Start and End Horizontal Blanking, Start
     // and End Horizontal Retrace
     0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81,
     // Vertical Total, Overflow, Preset Row Scan, Maximum Scan Line
     0xBF, 0x1F, 0x00, 0x4F,
     // Cursor Start and End, Start Address High and Low, Cursor Location High and Low
     0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00,
     // Vertical Retrace Start and End, Vertical Display End, Offset, Underline Location
     0x9C, 0x8E, 0x8F, 0x28, 0x1F,
     // Start and End Vertical Blanking, Mode Control, Line Compare
     0x96, 0xB9, 0xA3, 0xFF},
    // Set/Reset, Enable Set/Reset, Color Compare, Data Rotate, Read Map Select, Graphics Mode,
    // Miscellaneous Graphics, Color Don't Care, Bit Mask
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {// The palette registers
     0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
     // Attribute Mode Control, Overscan Color, Color Plane Enable, Horizontal Pixel Panning,
     // Color Select
     0x0C, 0x00, 0x0F, 0x08, 0x00}};

// Mode 13h, 320 x 200 with 256 colours: the 25.175 MHz clock, each memory row on two of the 400
// lines, chain-4 addressing of the 64 KiB at A0000h, the attribute palette passing indices
// through.
inline constexpr VgaModeRegisters kVgaMode13{
    0x63,
    // Reset, Clocking Mode, Map Mask, Character Map Select, Memory Mode
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {// Horizontal Total, End Horizontal Display, Start and End Horizontal Blanking, Start
     // and End Horizontal Retrace
     0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80,
     // Vertical Total, Overflow, Preset Row Scan, Maximum Scan Line
     0xBF, 0x1F, 0x00, 0x41,
     // Cursor Start and End, Start Address High and Low, Cursor Location High and Low
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     // Vertical Retrace Start and End, Vertical Display End, Offset, Underline Location
     0x9C, 0x8E, 0x8F, 0x28, 0x40,
     // Start and End Vertical Blanking, Mode Control, Line Compare
     0x96, 0xB9, 0xA3, 0xFF},
    // Set/Reset, Enable Set/Reset, Color Compare, Data Rotate, Read Map Select, Graphics Mode,
    // Miscellaneous Graphics, Color Don't Care, Bit Mask
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {// The palette registers
     0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
     // Attribute Mode Control, Overscan Color, Color Plane Enable, Horizontal Pixel Panning,
     // Color Select
     0x41, 0x00, 0x0F, 0x00, 0x00}};

}  // namespace vpc
