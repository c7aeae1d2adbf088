#include "rotox/retrace_timer.h"

namespace {

constexpr uint16_t kPitChannel0 = 0x40;
constexpr uint16_t kPitControl = 0x43;
// Channel 0, low byte then high byte, mode 2 (rate generator), binary: the channel stops until
// both bytes of the new count are written and then counts down from it.
constexpr uint8_t kChannel0Mode2 = 0x34;
// Counter latch command for channel 0: the count is held until both bytes have been read.
constexpr uint8_t kLatchChannel0 = 0x00;
constexpr uint16_t kPicCommand = 0x20;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint16_t kInputStatus1 = 0x3DA;
constexpr uint8_t kVerticalRetrace = 0x08;

// Vector 8 (IRQ0) in the real-mode vector table: offset word, then segment word.
constexpr uint16_t kTimerVectorOffset = 0x0020;
constexpr uint16_t kTimerVectorSegment = 0x0022;

// The line estimate spreads one tick period over 506 lines: -26 when the counter has just been
// re-armed at the retrace, 479 as the count reaches 1.
constexpr uint32_t kLinesPerTick = 506;
constexpr int16_t kLinesBeforeDisplay = 26;

void program_channel0(uint16_t count) {
    out8(kPitControl, kChannel0Mode2);
    out8(kPitChannel0, static_cast<uint8_t>(count));
    out8(kPitChannel0, static_cast<uint8_t>(count >> 8));
}

uint16_t latch_channel0() {
    out8(kPitControl, kLatchChannel0);
    uint8_t low = in8(kPitChannel0);
    uint8_t high = in8(kPitChannel0);
    return static_cast<uint16_t>(low | (high << 8));
}

void wait_retrace_in_progress() {
    while ((in8(kInputStatus1) & kVerticalRetrace) == 0) {
    }
}

}  // namespace

volatile uint16_t tick_period = 0;
uint32_t saved_timer_vector = 0;

void wait_retrace_start() {
    while ((in8(kInputStatus1) & kVerticalRetrace) != 0) {
    }
    wait_retrace_in_progress();
}

void install_retrace_timer() {
    // Both words of the vector change with interrupts disabled, so no interrupt finds it half
    // written. From here on every timer interrupt is a tick, at whatever rate the counter runs.
    disable_interrupts();
    saved_timer_vector =
        (uint32_t{peek16(0, kTimerVectorSegment)} << 16) | peek16(0, kTimerVectorOffset);
    uint32_t handler = handler_address(retrace_tick_handler);
    poke16(0, kTimerVectorOffset, static_cast<uint16_t>(handler));
    poke16(0, kTimerVectorSegment, static_cast<uint16_t>(handler >> 16));
    enable_interrupts();

    // Measure one frame: start the count of 65,536 at the beginning of one retrace and latch it
    // at the beginning of the next. A frame of 65,536 clocks or more would wrap.
    wait_retrace_start();
    program_channel0(0);
    wait_retrace_start();
    uint16_t count = latch_channel0();
    uint16_t elapsed = static_cast<uint16_t>(0u - count);
    // The tick comes 1/128 of a frame before the retrace, and the handler waits out the rest.
    tick_period = static_cast<uint16_t>(elapsed - (elapsed >> 7));

    wait_retrace_start();
    program_channel0(tick_period);
}

void remove_retrace_timer() {
    disable_interrupts();
    poke16(0, kTimerVectorOffset, static_cast<uint16_t>(saved_timer_vector));
    poke16(0, kTimerVectorSegment, static_cast<uint16_t>(saved_timer_vector >> 16));
    enable_interrupts();
    program_channel0(0);
}

void retrace_tick_handler() {
    // End of interrupt first, so that other interrupts can be served during tick_hook.
    out8(kPicCommand, kEndOfInterrupt);
    // The tick is due 1/128 of a frame before the retrace; a tick taken after the retrace has
    // ended waits here for the next one, so that frame has no tick and the lock holds.
    wait_retrace_in_progress();
    // Re-arm from the retrace: the next interrupt comes tick_period clocks from now.
    program_channel0(tick_period);
    enable_interrupts();
    tick_hook();
    disable_interrupts();
}

int16_t raster_line() {
    disable_interrupts();
    uint16_t count = latch_channel0();
    uint16_t period = tick_period;
    uint16_t d = static_cast<uint16_t>(period - count);
    // Without a measured period there is nothing to divide by: the line of a fresh re-arm.
    uint16_t q = period == 0 ? 0 : static_cast<uint16_t>(uint32_t{d} * kLinesPerTick / period);
    int16_t result = static_cast<int16_t>(q - kLinesBeforeDisplay);
    enable_interrupts();
    return result;
}

void wait_raster_line(int16_t line) {
    disable_interrupts();
    uint16_t lines_left = static_cast<uint16_t>(480 - line);
    uint16_t limit = static_cast<uint16_t>(uint32_t{lines_left} * tick_period / kLinesPerTick);
    while (latch_channel0() > limit) {
    }
    enable_interrupts();
}
