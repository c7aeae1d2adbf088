// Keyboard isolation on the virtual PC: the mask bit, the vector taken over and given back, the
// Escape poll of the data port, and the interrupt 9 handler with IRQ1 unmasked (never so in the
// program, but the handler must still hand Enter on and drop the rest).
#include "rotox/keyboard_isolation.h"

#include <gtest/gtest.h>

#include <vector>

#include "program_board.h"
#include "vpc/bios.h"
#include "vpc/board.h"
#include "vpc/keyboard_controller.h"
#include "vpc/pic.h"

namespace {

class KeyboardIsolation : public ProgramBoard {
  protected:
    // The keyboard sends `bytes` now; the machine runs on until the first has arrived.
    void send(std::vector<uint8_t> bytes) {
        board.keyboard().send_bytes(machine().now(), bytes);
        settle();
    }
    // Long enough for one byte on the keyboard's serial line (and its interrupt, if unmasked).
    void settle() { machine().run_until(machine().now() + 3 * vpc::KeyboardController::kByteTime); }
};

TEST_F(KeyboardIsolation, MaskAndUnmaskChangeBitOneOnly) {
    for (uint8_t before : {0x00, 0x02, 0xFC, 0xFD, 0xFF, 0xA5}) {
        machine().port_poke(vpc::Pic::kDataPort, before);
        mask_keyboard_irq();
        EXPECT_EQ(board.pic().imr(), before | 0x02) << "mask from " << int{before};
        machine().port_poke(vpc::Pic::kDataPort, before);
        unmask_keyboard_irq();
        EXPECT_EQ(board.pic().imr(), before & 0xFD) << "unmask from " << int{before};
    }
}

TEST_F(KeyboardIsolation, VectorNineIsTakenOverAndGivenBack) {
    uint32_t system_handler = machine().vector(9);
    ASSERT_EQ(system_handler, vpc::Bios::kKeyboardHandler);
    install_keyboard_handler();
    EXPECT_EQ(machine().vector(9), handler_address(keyboard_handler));
    EXPECT_EQ(saved_keyboard_vector, system_handler);
    EXPECT_TRUE(machine().interrupt_flag());
    remove_keyboard_handler();
    EXPECT_EQ(machine().vector(9), system_handler);
    EXPECT_TRUE(machine().interrupt_flag());
}

TEST_F(KeyboardIsolation, OnlyTheEscapeMakeCodeEndsThePoll) {
    // IRQ1 masked, as in the program: the bytes wait at port 60h for the loop's reads, one per
    // read, and the system's handler never sees them.
    mask_keyboard_irq();
    struct Case {
        uint8_t byte;
        bool escape;
    };
    const Case cases[] = {
        {0x1E, false},  // A pressed
        {0x9E, false},  // A released
        {0x1C, false},  // Enter pressed
        {0x81, false},  // Escape released
        {0xE0, false},  // an extended key's prefix
        {0x4B, false},  // ... and its make code (cursor left)
        {0x01, true},   // Escape pressed
        {0x81, false},  // Escape released
    };
    std::vector<uint8_t> bytes;
    for (const Case& c : cases) bytes.push_back(c.byte);
    board.keyboard().send_bytes(machine().now(), bytes);
    for (const Case& c : cases) {
        settle();
        EXPECT_EQ(escape_pressed(), c.escape) << "byte " << std::hex << int{c.byte};
    }
    EXPECT_EQ(board.bios().keys_buffered(), 0);
}

TEST_F(KeyboardIsolation, HandlerHandsEnterOnAndDropsEveryOtherByte) {
    install_keyboard_handler();
    unmask_keyboard_irq();
    struct Case {
        uint8_t byte;
        bool handed_on;  // reaches the BIOS handler, which puts Enter into the type-ahead buffer
    };
    const Case cases[] = {
        {0x1E, false}, {0x9E, false}, {0x01, false}, {0x81, false},
        {0x1C, true},  {0x9C, false}, {0x39, false}, {0x1C, true},
    };
    for (const Case& c : cases) {
        int keys_before = board.bios().keys_buffered();
        uint64_t acks_before = board.keyboard().acknowledges();
        send({c.byte});
        SCOPED_TRACE(testing::Message() << "byte " << std::hex << int{c.byte});
        EXPECT_EQ(board.pic().isr(), 0) << "end of interrupt sent";
        EXPECT_FALSE(board.keyboard().output_full()) << "byte taken";
        if (c.handed_on) {
            ASSERT_EQ(board.bios().keys_buffered(), keys_before + 1);
            EXPECT_EQ(board.bios().buffered_key(keys_before) >> 8, 0x1C);
        } else {
            EXPECT_EQ(board.bios().keys_buffered(), keys_before);
            EXPECT_EQ(board.keyboard().acknowledges(), acks_before + 1) << "one pulse on 61h";
        }
    }
    remove_keyboard_handler();
    EXPECT_EQ(machine().vector(9), vpc::Bios::kKeyboardHandler);
}

}  // namespace
