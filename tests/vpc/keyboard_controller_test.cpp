#include "vpc/keyboard_controller.h"

#include <gtest/gtest.h>

#include <vector>

#include "vpc/pic.h"

namespace vpc {
namespace {

// One byte on the keyboard's serial line: 11 bits at about 11 kHz, 1 ms.
constexpr Time kByte = 1 * kMillisecond;

// The controller on its own bus, its IRQ1 wired to a master PIC with IRQ1 masked, so that the
// test reads port 60h itself, as a polling program does.
class KeyboardControllerTest : public ::testing::Test {
  protected:
    KeyboardControllerTest() {
        machine.map_ports(0x20, 0x21, &pic);
        machine.map_ports(0x60, 0x61, &keyboard);
        machine.map_ports(0x64, 0x64, &keyboard);
        machine.attach_interrupt_controller(&pic);
        keyboard.connect_irq(
            [this] {
                ++irqs;
                pic.raise(1);
            },
            [this] { pic.lower(1); });
        machine.port_poke(0x20, 0x13);
        machine.port_poke(0x21, 0x08);
        machine.port_poke(0x21, 0x01);
        machine.port_poke(0x21, 0xFF);  // everything masked: nothing is taken by a handler
    }
    bool output_full() { return (machine.port_peek(0x64) & 0x01) != 0; }
    uint8_t read_data() { return machine.port_peek(0x60); }
    void run_to(Time when) { machine.run_until(when); }

    Machine machine;
    Pic pic{machine};
    KeyboardController keyboard{machine};
    int irqs = 0;
};

TEST_F(KeyboardControllerTest, BytesArriveInOrderOneTransferTimeAfterEachRead) {
    // A press and release of A, then the grey Up arrow with its E0h prefixes.
    const std::vector<uint8_t> sent = {0x1E, 0x9E, 0xE0, 0x48, 0xE0, 0xC8};
    const Time pressed = 5 * kMillisecond;
    keyboard.send_bytes(pressed, sent);

    run_to(pressed + kByte - 1);
    EXPECT_FALSE(output_full()) << "the first byte is still on the serial line";
    EXPECT_EQ(irqs, 0);

    // The reader takes each byte at a different pace; the next byte starts its transfer only
    // when the output buffer has been freed.
    const Time read_delays[] = {2 * kMillisecond,  0,         7 * kMicrosecond,
                                30 * kMillisecond, kByte / 2, 1};
    Time arrival = pressed + kByte;
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "byte " << i);
        run_to(arrival - 1);
        if (i > 0) {
            EXPECT_FALSE(output_full());
        }
        run_to(arrival);
        ASSERT_TRUE(output_full());
        EXPECT_EQ(irqs, static_cast<int>(i + 1)) << "one IRQ1 per byte";
        run_to(arrival + read_delays[i]);
        EXPECT_TRUE(output_full()) << "held until read";
        Time read_at = machine.now();
        EXPECT_EQ(read_data(), sent[i]);
        EXPECT_FALSE(output_full());
        // Reading again before the next byte is in gives the same byte.
        EXPECT_EQ(read_data(), sent[i]);
        arrival = read_at + kByte;
    }
    run_to(machine.now() + 100 * kMillisecond);
    EXPECT_FALSE(output_full());
    EXPECT_EQ(irqs, static_cast<int>(sent.size()));
    EXPECT_EQ(read_data(), sent.back());
}

TEST_F(KeyboardControllerTest, AnUnreadByteStaysAndLaterKeysQueueBehindIt) {
    const uint8_t first[] = {0x01};
    const uint8_t second[] = {0x81, 0x1C};
    keyboard.send_bytes(0, first);
    keyboard.send_bytes(10 * kMillisecond, second);
    run_to(2 * kSecond);
    EXPECT_TRUE(output_full());
    EXPECT_EQ(irqs, 1);
    EXPECT_EQ(read_data(), 0x01);
    run_to(machine.now() + kByte);
    EXPECT_EQ(read_data(), 0x81);
    run_to(machine.now() + kByte);
    EXPECT_EQ(read_data(), 0x1C);
    EXPECT_EQ(irqs, 3);
}

TEST_F(KeyboardControllerTest, KeysSentEarlierThanTheQueueAreNotReordered) {
    const uint8_t late[] = {0x10};
    const uint8_t early[] = {0x11};
    keyboard.send_bytes(20 * kMillisecond, late);
    keyboard.send_bytes(5 * kMillisecond, early);
    run_to(20 * kMillisecond + kByte);
    EXPECT_EQ(read_data(), 0x10);
    run_to(machine.now() + kByte);
    EXPECT_EQ(read_data(), 0x11);
}

TEST_F(KeyboardControllerTest, MaskedRequestIsWithdrawnWhenTheByteIsReadByPolling) {
    const uint8_t bytes[] = {0x01, 0x81};
    keyboard.send_bytes(0, bytes);
    run_to(kByte);
    EXPECT_EQ(pic.irr() & 0x02, 0x02) << "IRQ1 requested while the byte is held";
    read_data();
    EXPECT_EQ(pic.irr() & 0x02, 0) << "a byte already taken leaves no request behind";
    run_to(machine.now() + kByte);
    EXPECT_EQ(pic.irr() & 0x02, 0x02);
    // Unmasked now, the request is taken: the handler finds the byte that is still held.
    std::vector<uint8_t> handled;
    machine.register_handler(0x12340000, [&](Regs&) {
        handled.push_back(machine.in8(0x60));
        machine.out8(0x20, 0x20);
    });
    machine.set_vector(0x09, 0x12340000);
    machine.port_poke(0x21, 0xFD);
    machine.run_until(machine.now() + 10 * kMillisecond);
    EXPECT_EQ(handled, std::vector<uint8_t>{0x81});
}

TEST_F(KeyboardControllerTest, PortBKeepsItsBitsAndBitSevenPulseAcknowledges) {
    struct Write {
        uint8_t value;
        bool frees;  // the write ends a pulse on bit 7
    };
    const Write writes[] = {
        {0x4C, false}, {0xCC, false}, {0x4C, true}, {0x80, false}, {0x80, false}, {0x00, true},
    };
    const uint8_t bytes[] = {0x1E, 0x9E, 0x1F, 0x9F, 0x20, 0xA0};
    keyboard.send_bytes(0, bytes);
    uint64_t acknowledges = keyboard.acknowledges();
    for (const Write& w : writes) {
        SCOPED_TRACE(::testing::Message() << "write " << int{w.value});
        run_to(machine.now() + 2 * kByte);
        ASSERT_TRUE(output_full());
        machine.port_poke(0x61, w.value);
        EXPECT_EQ(machine.port_peek(0x61), w.value);
        EXPECT_EQ(output_full(), !w.frees);
        if (w.frees) ++acknowledges;
        EXPECT_EQ(keyboard.acknowledges(), acknowledges);
        if (!w.frees) read_data();
    }
}

TEST_F(KeyboardControllerTest, StatusPortShowsTheOutputBufferOnly) {
    EXPECT_EQ(machine.port_peek(0x64) & 0x01, 0);
    const uint8_t bytes[] = {0x39};
    keyboard.send_bytes(0, bytes);
    run_to(kByte);
    uint8_t status = machine.port_peek(0x64);
    EXPECT_EQ(status & 0x01, 0x01);
    EXPECT_EQ(status & 0x02, 0) << "input buffer empty: the controller takes commands";
    read_data();
    EXPECT_EQ(machine.port_peek(0x64), status & 0xFE);
}

}  // namespace
}  // namespace vpc
