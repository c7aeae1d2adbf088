// The cost model: what each kind of access costs on a given processor.
//
// The programs run as native code; virtual time passes only at their accesses to the machine.
// Each access is charged what the instruction and its bus cycle took on the chosen machine, and
// a store to or a load from video memory is also charged the instructions of the per-pixel loop
// around it, so that a renderer's frame takes as long as it did on that machine.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "vpc/time.h"

namespace vpc {

struct CostModel {
    std::string_view name;
    std::string_view description;
    Time port_io;          // one IN or OUT to a chip on the bus
    Time video_write;      // one byte (or word) stored to the VGA window, with its loop
    Time video_read;       // one byte loaded from the VGA window, with its loop
    Time memory_access;    // one load or store of system memory outside the program
    Time cpu_relax;        // one pass of a wait loop that polls a variable
    Time interrupt_entry;  // INT/IRQ acknowledge, the pushes, and the IRET
    Time bios_call;        // entry into a BIOS service and its return
    Time bios_mode_set;    // the work of int 10h function 00h (tables and memory clear)
    Time dos_call;         // entry into DOS and its return
    Time dos_byte;         // per byte moved by a DOS read or write (from the disk cache)
    Time fp_function;      // one sine or cosine (x87, or its emulation)
    bool coprocessor;      // an x87 is present; without one the programs compute in software
};

// Sources for the figures below:
//  - instruction clocks: Intel 386 SX / 386 DX Programmer's Reference (IN/OUT DX 11-13 clocks
//    in real mode, INT 37, IRET 22), i486 Programmer's Reference (IN 14, OUT 16, INT 30,
//    IRET 15), Pentium Developer's Manual vol. 3 (IN/OUT 7-12, INT 16+, IRET 8+);
//  - bus cycles: an ISA I/O cycle at 8.33 MHz takes 6 bus clocks, about 0.72 us; a 16-bit ISA
//    memory cycle to a VGA about 0.4-0.5 us; VESA local bus and PCI VGA stores about 0.1 us;
//  - the per-pixel loop of a texture mapper (two 16-bit adds, an index, a load, a store, the
//    loop test) is 8 to 10 instructions: about 30 clocks on a 386, 12 on a 486, 5 on a Pentium;
//  - fsin/fcos: 387 122-771 clocks, 486 257-354, Pentium 16-126. A 386SX without a 387 takes
//    the layer's software road (pc/soft_float): a sine or cosine with the conversions and the
//    scaling around it is about 11,000 instructions (counted in DOSBox's normal core, one cycle
//    an instruction), 264 of them 32-bit MULs at 38 clocks and the rest about 4.5 clocks each
//    on the 16-bit bus: some 58,000 clocks, 3.6 ms at 16 MHz.
//
// | preset      | port   | video write | video read | memory | relax  | irq    | DOS call |
// |-------------|--------|-------------|------------|--------|--------|--------|----------|
// | 386sx-16    | 1.5 us | 2.4 us      | 2.4 us     | 0.4 us | 0.6 us | 3.7 us | 100 us   |
// | 386dx-33    | 1.1 us | 1.2 us      | 1.2 us     | 0.2 us | 0.3 us | 1.8 us | 50 us    |
// | 486dx2-66   | 1.0 us | 0.30 us     | 0.30 us    | 0.06us | 0.1 us | 0.7 us | 20 us    |
// | pentium-133 | 0.5 us | 0.13 us     | 0.13 us    | 0.03us | 0.03us | 0.2 us | 8 us     |
//
// The 486DX2-66 and the Pentium are taken with a local-bus (VLB or PCI) VGA, the two 386s with
// a 16-bit ISA VGA, as such machines were usually sold.
std::span<const CostModel> cost_presets();
const CostModel& default_cost_model();  // 486dx2-66
std::optional<CostModel> find_cost_preset(std::string_view name);

}  // namespace vpc
