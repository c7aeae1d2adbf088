// Keyboard isolation: while the program runs, keystrokes do not reach the system's own keyboard
// handling. IRQ1 is masked at the interrupt controller and the program reads the keyboard
// controller's data port itself; an interrupt 9 handler of its own passes Enter on and drops
// every other key.
#pragma once

#include "pc/pc.h"

// Vector 9 as it was when the handler was installed: segment in the high word, offset in the low.
extern uint32_t saved_keyboard_vector;

void mask_keyboard_irq();    // sets bit 1 of the master PIC's mask register
void unmask_keyboard_irq();  // clears it
void install_keyboard_handler();
void remove_keyboard_handler();
// The interrupt 9 handler; entered by the hardware only.
void keyboard_handler();
// Reads the keyboard controller's data port once: true for the Escape make code 01h.
bool escape_pressed();
