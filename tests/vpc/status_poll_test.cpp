// The layer's reads of Input Status 1 that a wait loop makes: where nothing falls due before one
// ends, the layer answers it from what the chip said the port holds until the beam's next
// boundary. Every read must give what the machine's own port read gives, at the same times, with
// the attribute flip-flop where the chip's reads leave it, whatever comes between them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pc/host/pc_host.h"
#include "pc/pc.h"
#include "standard_modes.h"
#include "vpc/machine.h"
#include "vpc/vga.h"

namespace {

using vpc::Machine;
using vpc::Vga;

// One step of a wait loop's surroundings: polls of a port, or a port write between them.
struct Step {
    enum Kind { kPoll, kEdge, kOut8, kOut16, kTrace } kind;
    uint16_t port;
    uint16_t value = 0;  // the byte or word written; the number of polls
};

const std::vector<Step> kSteps = {
    {Step::kPoll, 0x3DA, 3000},     // across lines and a retrace
    {Step::kEdge, 0x3DA, 40},       // polls that end just where the answer changes
    {Step::kOut8, 0x3C0, 0x10},     // an attribute index: the flip-flop moves to the data
    {Step::kPoll, 0x3DA, 50},       // the first read sets it back
    {Step::kOut8, 0x3C0, 0x31},     // an index, then a data byte, with polls after each
    {Step::kPoll, 0x3DA, 1},        //
    {Step::kOut8, 0x3C0, 0x41},     //
    {Step::kPoll, 0x3DA, 20},       //
    {Step::kOut16, 0x3D4, 0x0E11},  // indices 00h-07h writable
    {Step::kOut16, 0x3D4, 0x5A06},  // a shorter frame: the beam's boundaries move
    {Step::kPoll, 0x3DA, 2000},     //
    {Step::kOut16, 0x3D4, 0x2F01},  // a narrower display within the line
    {Step::kPoll, 0x3DA, 500},      //
    {Step::kOut8, 0x3C2, 0x62},     // the mono addresses: Input Status 1 at 3BAh
    {Step::kPoll, 0x3DA, 30},       // no longer the chip's
    {Step::kPoll, 0x3BA, 500},      //
    {Step::kOut8, 0x3C2, 0x63},     // back to the colour addresses
    {Step::kPoll, 0x3DA, 500},      //
    {Step::kTrace, 0, 0},           // a port trace sees every read
    {Step::kPoll, 0x3DA, 500},      //
};

struct Seen {
    std::vector<uint32_t> values;  // each read's value, the flip-flop after it
    std::vector<vpc::Time> times;
    std::vector<uint32_t> traced;
};

Seen run_steps(const vpc_test::ModeTables& mode, bool through_layer, int& answered_ahead) {
    Machine machine;
    Vga vga(machine);
    vga.connect_bus();
    vpc_test::program_mode(machine, mode);
    machine.run_until(vpc::kMicrosecond);
    vga.set_frames_wanted(vpc::Scheduler::kNever);
    pc_host::attach(&machine);
    Seen seen;
    for (const Step& step : kSteps) {
        switch (step.kind) {
            case Step::kPoll:
                for (int i = 0; i < step.value; ++i) {
                    const vpc::DirectAccess& d = machine.direct_access();
                    const vpc::Time end = d.now + d.port_cost;
                    if (d.status.port == step.port && end >= d.status.from &&
                        end < d.status.until && end < d.event_deadline)
                        ++answered_ahead;
                    const uint8_t value = through_layer ? in8(step.port) : machine.in8(step.port);
                    seen.values.push_back(value | (vga.attribute_expects_index() ? 0x100 : 0));
                    seen.times.push_back(machine.now());
                }
                break;
            case Step::kEdge:
                for (int i = 0; i < step.value; ++i) {
                    // The chip's own read gives the answers ahead; the clock is then set so that
                    // the next poll ends on the start of one of them.
                    machine.in8(step.port);
                    const vpc::DirectStatus& run = machine.direct_access().status;
                    const vpc::Time cost = machine.costs().port_io;
                    int k = 1 + i % (run.count - 1);
                    while (k < run.count && run.starts[k] - cost < machine.now()) ++k;
                    EXPECT_LT(k, run.count);
                    if (k >= run.count) break;
                    machine.spend(run.starts[k] - cost - machine.now());
                    const uint8_t value = through_layer ? in8(step.port) : machine.in8(step.port);
                    seen.values.push_back(value);
                    seen.times.push_back(machine.now());
                }
                break;
            case Step::kOut8:
                machine.out8(step.port, static_cast<uint8_t>(step.value));
                break;
            case Step::kOut16:
                machine.out16(step.port, step.value);
                break;
            case Step::kTrace:
                machine.set_port_trace(
                    [&seen](vpc::Time, bool, uint16_t port, uint16_t value, int) {
                        seen.traced.push_back(static_cast<uint32_t>(port) << 8 | value);
                    });
                break;
        }
    }
    pc_host::attach(nullptr);
    return seen;
}

// In mode 13h, and in text mode, whose odd/even memory the direct path's stores do not model: a
// status read touches no memory.
TEST(StatusPoll, LayerReadsGiveWhatThePortGivesAtTheSameTimes) {
    for (const vpc_test::ModeTables* mode : {&vpc_test::kMode13, &vpc_test::kMode03}) {
        SCOPED_TRACE(mode->name);
        int ahead_layer = 0, ahead_port = 0;
        const Seen layer = run_steps(*mode, true, ahead_layer);
        const Seen port = run_steps(*mode, false, ahead_port);
        EXPECT_EQ(layer.values, port.values);
        EXPECT_EQ(layer.times, port.times);
        EXPECT_EQ(layer.traced, port.traced);
        EXPECT_EQ(layer.traced.size(), 500u);
        // Nearly every poll was answered by the layer itself: the chip's answers reach several
        // lines ahead. The machine's own reads, each of which gives a new run from where it
        // stands, leave only a few more to it.
        EXPECT_GT(ahead_layer, 6000);
        EXPECT_GE(ahead_layer * 10, ahead_port * 9);
    }
}

}  // namespace
