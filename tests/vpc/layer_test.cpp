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

// The host may hold the program back after a wait loop's pass, a port read or a BIOS or DOS
// service, and nowhere else: not in a store, a port write or a memory access, and not inside an
// interrupt handler, whatever it calls.
int holds = 0;
volatile uint32_t handler_reads = 0;

void reading_tick_handler() {
    in8(0x61);
    handler_reads = handler_reads + 1;
    out8(0x20, 0x20);
}

TEST(Layer, HoldsTheProgramOnlyAfterItsWaitsPortReadsAndServicesOutsideHandlers) {
    vpc::Board pc;
    pc.boot();
    pc_host::attach(&pc.machine());
    pc_host::set_hold_point([](void* count) { ++*static_cast<int*>(count); }, &holds);
    bios_set_video_mode(0x13);
    const struct {
        const char* call;
        void (*run)();
        int holds;
    } cases[] = {
        {"cpu_relax", [] { cpu_relax(); }, 1},
        {"in8", [] { in8(0x3DA); }, 1},
        {"dos_input_waiting", [] { dos_input_waiting(); }, 1},
        {"bios_set_video_mode", [] { bios_set_video_mode(0x13); }, 1},
        {"out8", [] { out8(0x3C4, 0x02); }, 0},
        {"out16", [] { out16(0x3C4, 0x0F02); }, 0},
        {"peek8 and peek16", [] { peek8(0x0040, 0x0049), peek16(0x0040, 0x006C); }, 0},
        {"poke8 and poke16", [] { poke8(0xB800, 0, 'A'), poke16(0xB800, 2, 0x0741); }, 0},
        {"video_write8, 16 and video_read8",
         [] { video_write8(0, 1), video_write16(2, 0x0302), video_read8(0); }, 0},
    };
    for (const auto& c : cases) {
        holds = 0;
        c.run();
        EXPECT_EQ(holds, c.holds) << c.call;
    }

    // A handler that reads a port while the program waits: one hold for each pass of the wait.
    disable_interrupts();
    const uint32_t mine = handler_address(reading_tick_handler);
    poke16(0x0000, 0x0020, static_cast<uint16_t>(mine));
    poke16(0x0000, 0x0022, static_cast<uint16_t>(mine >> 16));
    enable_interrupts();
    holds = 0;
    int passes = 0;
    while (handler_reads < 3) cpu_relax(), ++passes;
    EXPECT_EQ(holds, passes);

    pc_host::set_hold_point(nullptr, nullptr);
    pc_host::attach(nullptr);
}

}  // namespace
