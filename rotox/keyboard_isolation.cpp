#include "rotox/keyboard_isolation.h"

namespace {

constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kIrq1 = 0x02;

constexpr uint16_t kKeyboardData = 0x60;
constexpr uint16_t kSystemControl = 0x61;  // port B: bit 7 pulsed acknowledges the byte
constexpr uint8_t kAcknowledge = 0x80;

// Scan code set 1 make codes.
constexpr uint8_t kEscapeMake = 0x01;
constexpr uint8_t kEnterMake = 0x1C;

// Vector 9 (IRQ1) in the real-mode vector table: offset word, then segment word.
constexpr uint16_t kKeyboardVectorOffset = 0x0024;
constexpr uint16_t kKeyboardVectorSegment = 0x0026;

}  // namespace

uint32_t saved_keyboard_vector = 0;

void mask_keyboard_irq() {
    out8(kPicMask, static_cast<uint8_t>(in8(kPicMask) | kIrq1));
}

void unmask_keyboard_irq() {
    out8(kPicMask, static_cast<uint8_t>(in8(kPicMask) & ~kIrq1));
}

void install_keyboard_handler() {
    disable_interrupts();
    saved_keyboard_vector =
        (uint32_t{peek16(0, kKeyboardVectorSegment)} << 16) | peek16(0, kKeyboardVectorOffset);
    uint32_t handler = handler_address(keyboard_handler);
    poke16(0, kKeyboardVectorOffset, static_cast<uint16_t>(handler));
    poke16(0, kKeyboardVectorSegment, static_cast<uint16_t>(handler >> 16));
    enable_interrupts();
}

void remove_keyboard_handler() {
    disable_interrupts();
    poke16(0, kKeyboardVectorOffset, static_cast<uint16_t>(saved_keyboard_vector));
    poke16(0, kKeyboardVectorSegment, static_cast<uint16_t>(saved_keyboard_vector >> 16));
    enable_interrupts();
}

void keyboard_handler() {
    uint8_t code = in8(kKeyboardData);
    if (code == kEnterMake) {
        // The previous handler takes the interrupt over in full: it reads the byte again,
        // acknowledges it, sends the end of interrupt and returns to the interrupted program.
        jump_to_vector(saved_keyboard_vector);
        return;
    }
    // Drop the byte: a pulse on port B bit 7 acknowledges it to the keyboard logic.
    uint8_t port_b = in8(kSystemControl);
    out8(kSystemControl, static_cast<uint8_t>(port_b | kAcknowledge));
    out8(kSystemControl, port_b);
    out8(kPicCommand, kEndOfInterrupt);
}

bool escape_pressed() {
    return in8(kKeyboardData) == kEscapeMake;
}
