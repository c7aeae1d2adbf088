// A tiny program written against the hardware-access layer alone, run on the virtual PC: it
// takes the timer interrupt over, runs channel 0 at 1,000 Hz, counts the ticks and gives the
// vector and the timer back as it found them.
#include <gtest/gtest.h>

#include "pc/host/pc_host.h"
#include "pc/pc.h"
#include "vpc/bios.h"
#include "vpc/board.h"
#include "vpc/pic.h"
#include "vpc/pit.h"

namespace {

// ---- the program: pc/pc.h only -------------------------------------------------------------
namespace program {

volatile uint32_t ticks = 0;
uint16_t saved_offset = 0;
uint16_t saved_segment = 0;
// The test's stopwatch, started when the new rate is in force: true once the time is up.
bool (*time_is_up)() = nullptr;
void (*rate_set)() = nullptr;

void tick_handler() {
    ticks = ticks + 1;
    out8(0x20, 0x20);  // non-specific end of interrupt
}

void program_channel0(uint8_t control, uint16_t count) {
    out8(0x43, control);
    out8(0x40, static_cast<uint8_t>(count));
    out8(0x40, static_cast<uint8_t>(count >> 8));
}

void run() {
    disable_interrupts();
    saved_offset = peek16(0x0000, 0x0020);
    saved_segment = peek16(0x0000, 0x0022);
    uint32_t mine = handler_address(tick_handler);
    poke16(0x0000, 0x0020, static_cast<uint16_t>(mine));
    poke16(0x0000, 0x0022, static_cast<uint16_t>(mine >> 16));
    program_channel0(0x34, 1193);  // mode 2, 1,193,181.8 Hz / 1193 = 1,000.15 Hz
    rate_set();
    enable_interrupts();
    while (!time_is_up()) cpu_relax();
    disable_interrupts();
    program_channel0(0x36, 0);  // mode 3, 65,536: the BIOS's 18.2 Hz
    poke16(0x0000, 0x0020, saved_offset);
    poke16(0x0000, 0x0022, saved_segment);
    enable_interrupts();
}

}  // namespace program

// ---- the test ------------------------------------------------------------------------------

vpc::Board* board = nullptr;
bool second_over = false;

uint32_t bios_ticks() {
    vpc::Machine& m = board->machine();
    return m.peek16(0x46C) | (m.peek16(0x46E) << 16);
}

TEST(Layer, ProgramTakesTheTimerOverCountsAThousandTicksAndGivesItBack) {
    vpc::Board pc;
    pc.boot();
    board = &pc;
    pc_host::attach(&pc.machine());
    vpc::Machine& m = pc.machine();
    m.run_until(vpc::kSecond);  // the BIOS clock running: 18.2 ticks so far
    uint32_t bios_before = bios_ticks();
    ASSERT_EQ(bios_before, 18u);
    const uint32_t bios_vector = m.vector(8);

    // The stopwatch is a device event of its own, so the wait sees it at its exact time.
    program::rate_set = [] {
        vpc::Machine& machine = board->machine();
        machine.schedule(machine.now() + vpc::kSecond, [] { second_over = true; });
    };
    program::time_is_up = [] { return second_over; };
    program::run();

    // 1,000.15 periods fit in the second: 1,000 ticks, give or take one at either end.
    EXPECT_NEAR(program::ticks, 1000u, 1u);
    EXPECT_EQ(bios_ticks(), bios_before) << "the BIOS handler was not called meanwhile";
    EXPECT_EQ(m.vector(8), bios_vector);
    EXPECT_EQ(pc.pit().mode(0), 3);
    EXPECT_EQ(pc.pit().reload(0), 65536u);
    EXPECT_EQ(pc.pic().isr(), 0);
    EXPECT_TRUE(m.interrupt_flag());

    // The BIOS clock runs on at its own rate: 18.2 ticks per second.
    vpc::Time back = m.now();
    m.run_until(back + 2 * vpc::kSecond);
    EXPECT_NEAR(bios_ticks() - bios_before, 36u, 1u);
    EXPECT_NEAR(program::ticks, 1000u, 1u) << "the program's handler is out of the chain";

    pc_host::attach(nullptr);
    board = nullptr;
}

}  // namespace
