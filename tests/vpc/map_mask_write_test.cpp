// The layer's Map Mask writes between two columns: where nothing falls due before one ends, the
// layer stores the sequencer's index and mask itself and hands the direct path the mask's
// planes. Every write must leave what the machine's own port write leaves (the registers, the
// planes the stores after it reach, the clock, the trace), whatever comes between them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pc/host/pc_host.h"
#include "pc/pc.h"
#include "standard_modes.h"
#include "vpc/machine.h"
#include "vpc/vga.h"

namespace {

using vpc::Machine;
using vpc::Vga;

// One step of a column loop's surroundings.
struct Step {
    enum Kind {
        kMasks,       // Map Mask writes, each followed by a column of stores
        kOut16,       // another 16-bit write, through the machine
        kAnyOut16,    // a 16-bit write, through the layer in the layer's run
        kOut8,        // an 8-bit write, through the machine
        kTrace,       // a port trace starts
        kUnmap,       // the sequencer's ports lead nowhere
        kMapBack,     // ... and to the first chip again
        kSecondChip,  // a second chip takes the bus, the window and the direct path
        kFirstPorts,  // the sequencer's ports go back to the first chip, the window stays
    } kind;
    uint16_t port = 0;
    uint16_t value = 0;  // the byte or word written; the number of Map Mask writes
};

const std::vector<Step> kSteps = {
    {Step::kOut16, 0x3C4, 0x0604},    // unchained, as the planar mode has it
    {Step::kMasks, 0, 40},            //
    {Step::kOut16, 0x3C4, 0x0302},    // two planes at once: every store reaches both
    {Step::kMasks, 0, 8},             //
    {Step::kOut8, 0x3C4, 0x02},       // the index, then the mask, apart
    {Step::kOut8, 0x3C5, 0xF4},       // the high bits kept in the register
    {Step::kMasks, 0, 8},             //
    {Step::kOut16, 0x3C4, 0x0001},    // another index selected: the next mask selects again
    {Step::kMasks, 0, 4},             //
    {Step::kOut16, 0x3C4, 0x0E04},    // chain-4 again: a new decode
    {Step::kMasks, 0, 8},             //
    {Step::kOut16, 0x3C4, 0x0604},    //
    {Step::kUnmap},                   // writes to nowhere change nothing
    {Step::kMasks, 0, 8},             //
    {Step::kAnyOut16, 0x00, 0x0002},  // the closed shortcut's port 0 is no port of its own
    {Step::kMapBack},                 //
    {Step::kMasks, 0, 8},             //
    {Step::kSecondChip},              //
    {Step::kOut16, 0x3C4, 0x0604},    //
    {Step::kMasks, 0, 8},             //
    {Step::kFirstPorts},              // the masks reach the first chip, the stores the second
    {Step::kMasks, 0, 8},             //
    {Step::kTrace},                   // a port trace sees every write
    {Step::kMasks, 0, 8},             //
};

struct Seen {
    std::vector<vpc::Time> times;            // after each Map Mask write and each column
    std::vector<uint32_t> registers;         // each chip's index and Map Mask after each write
    std::vector<uint32_t> traced;            // the writes the trace saw
    std::vector<std::vector<uint8_t>> vram;  // each chip's planes at the end
    uint64_t video_writes = 0;
};

// A mask for write n: one plane, two, none, every one, and high bits the chip keeps.
uint16_t mask_word(int n) {
    constexpr uint8_t kMasks[] = {0x01, 0x02, 0x04, 0x08, 0x03, 0x00, 0x0F, 0xF2, 0x81, 0x0C};
    return static_cast<uint16_t>(kMasks[n % 10] << 8 | 0x02);
}

std::vector<uint8_t> planes_of(const Vga& vga) {
    std::vector<uint8_t> bytes;
    for (int plane = 0; plane < 4; ++plane)
        for (uint32_t offset = 0; offset < 0x4000; ++offset)
            bytes.push_back(vga.plane_byte(plane, offset));
    return bytes;
}

Seen run_steps(bool through_layer, int& taken_ahead) {
    Machine machine;
    Vga first(machine);
    first.connect_bus();
    vpc_test::program_mode(machine, vpc_test::kMode13);
    std::unique_ptr<Vga> second;
    machine.run_until(vpc::kMicrosecond);
    first.set_frames_wanted(vpc::Scheduler::kNever);
    pc_host::attach(&machine);
    Seen seen;
    int written = 0;
    auto note_registers = [&] {
        for (const Vga* vga : {&first, second.get()})
            if (vga)
                seen.registers.push_back(static_cast<uint32_t>(vga->sequencer_index()) << 8 |
                                         vga->sequencer(2));
    };
    for (const Step& step : kSteps) {
        switch (step.kind) {
            case Step::kMasks:
                for (int i = 0; i < step.value; ++i, ++written) {
                    const vpc::DirectAccess& d = machine.direct_access();
                    if (d.map_mask.port == 0x3C4 && d.now + d.port_cost < machine.direct_deadline())
                        ++taken_ahead;
                    const uint16_t word = mask_word(written);
                    if (through_layer)
                        out16(0x3C4, word);
                    else
                        machine.out16(0x3C4, word);
                    seen.times.push_back(machine.now());
                    note_registers();
                    // A column of stores 80 bytes apart, as the renderers make them.
                    for (int row = 0; row < 16; ++row)
                        video_write8(static_cast<uint16_t>(written * 7 + row * 80),
                                     static_cast<uint8_t>(written * 16 + row));
                    seen.times.push_back(machine.now());
                }
                break;
            case Step::kOut16:
                machine.out16(step.port, step.value);
                break;
            case Step::kAnyOut16:
                if (through_layer)
                    out16(step.port, step.value);
                else
                    machine.out16(step.port, step.value);
                break;
            case Step::kOut8:
                machine.out8(step.port, static_cast<uint8_t>(step.value));
                break;
            case Step::kTrace:
                machine.set_port_trace(
                    [&seen](vpc::Time, bool, uint16_t port, uint16_t value, int) {
                        seen.traced.push_back(static_cast<uint32_t>(port) << 16 | value);
                    });
                break;
            case Step::kUnmap:
                machine.map_ports(0x3C4, 0x3C5, nullptr);
                break;
            case Step::kMapBack:
                machine.map_ports(0x3C4, 0x3C5, &first);
                break;
            case Step::kSecondChip:
                second = std::make_unique<Vga>(machine);
                second->connect_bus();
                vpc_test::program_mode(machine, vpc_test::kMode13);
                second->set_frames_wanted(vpc::Scheduler::kNever);
                break;
            case Step::kFirstPorts:
                machine.map_ports(0x3C4, 0x3C5, &first);
                break;
        }
    }
    pc_host::attach(nullptr);
    seen.vram.push_back(planes_of(first));
    seen.vram.push_back(planes_of(*second));
    seen.video_writes = machine.video_writes();
    return seen;
}

TEST(MapMaskWrite, LayerWritesLeaveWhatThePortWriteLeaves) {
    int ahead_layer = 0, ahead_port = 0;
    const Seen layer = run_steps(true, ahead_layer);
    const Seen port = run_steps(false, ahead_port);
    EXPECT_EQ(layer.times, port.times);
    EXPECT_EQ(layer.registers, port.registers);
    EXPECT_EQ(layer.traced, port.traced);
    EXPECT_EQ(layer.vram, port.vram);
    EXPECT_EQ(layer.video_writes, port.video_writes);
    // The trace saw each Map Mask write from its start on.
    EXPECT_EQ(layer.traced.size(), 8u);
    // Most writes were the layer's own; the machine's port never leaves the shortcut closed
    // because of anything the layer did.
    EXPECT_GT(ahead_layer, 60);
    EXPECT_EQ(ahead_layer, ahead_port);
}

}  // namespace
