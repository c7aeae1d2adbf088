// The keyboard controller (8042 on the AT, the 8255 port B logic on the XT) with its keyboard.
//
// The keyboard sends scan code set 1 bytes (make code on a press, make + 80h on a release, E0h
// before the codes of the extended keys), one at a time: a byte goes out only when the
// controller's output buffer is free, and its serial transfer takes kByteTime. When it arrives
// it is held in the output buffer (port 60h), the status register's bit 0 is set and IRQ1 goes
// high. A read of port 60h returns the byte held, frees the buffer (IRQ1 falls) and lets the
// keyboard send the next one; reading again before that one arrives returns the same byte.
//
// Port 61h is system control port B: the bits written are kept and read back; a pulse on bit 7
// (set, then cleared) is the XT's keyboard acknowledge, which also frees the output buffer.
// Port 64h reads the status register (bit 0 output buffer full, bit 2 system flag, bit 4
// keyboard not inhibited). Not modelled: controller commands at 64h, commands to the keyboard
// at 60h (LEDs, typematic rate; they are taken and dropped), the refresh toggle and timer 2
// output bits of port 61h, the auxiliary (mouse) port.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>

#include "vpc/machine.h"
#include "vpc/time.h"

namespace vpc {

class KeyboardController : public PortDevice {
  public:
    static constexpr uint16_t kDataPort = 0x60;
    static constexpr uint16_t kPortB = 0x61;
    static constexpr uint16_t kStatusPort = 0x64;
    static constexpr PortRange kPorts[] = {{kDataPort, kPortB}, {kStatusPort, kStatusPort}};
    // The status register (64h).
    static constexpr uint8_t kOutputBufferFull = 0x01;  // OBF
    static constexpr uint8_t kInputBufferFull = 0x02;   // IBF
    static constexpr uint8_t kSystemFlag = 0x04;        // SYS: the self test passed
    static constexpr uint8_t kCommandWritten = 0x08;    // A2: the last write was to 64h
    static constexpr uint8_t kNotInhibited = 0x10;      // INH: the keyboard is not inhibited
    // Port B (61h): the keyboard acknowledge pulse of the XT.
    static constexpr uint8_t kKeyboardAcknowledge = 0x80;
    // One byte on the keyboard's serial line: 11 bits (start, 8 data, parity, stop) at a
    // keyboard clock of 10 to 16.7 kHz (IBM PS/2 keyboard interface) take 0.66 to 1.1 ms; the
    // typical keyboard's 11 kHz or so gives 1 ms.
    static constexpr Time kByteTime = 1 * kMillisecond;

    explicit KeyboardController(Machine& machine);

    // The IRQ1 wire: high while the output buffer is full. `raise` is called as each byte
    // enters it, `lower` as it is freed.
    void connect_irq(std::function<void()> raise, std::function<void()> lower = {});

    // The keyboard sends `bytes`, in order, from virtual time `when` on (a key pressed or
    // released then). Bytes queue behind everything sent before, so none overtakes another.
    void send_bytes(Time when, std::span<const uint8_t> bytes);

    bool output_full() const { return output_full_; }
    uint8_t output() const { return output_; }
    // Acknowledge pulses seen on port 61h bit 7.
    uint64_t acknowledges() const { return acknowledges_; }

    uint8_t port_read(uint16_t port) override;
    void port_write(uint16_t port, uint8_t value) override;

  private:
    struct Pending {
        Time when;
        uint8_t byte;
    };
    void free_buffer();
    void schedule_next();
    void arrive();

    Machine& machine_;
    std::function<void()> irq_;
    std::function<void()> irq_lower_;
    std::deque<Pending> queue_;
    uint8_t output_ = 0;
    bool output_full_ = false;
    Time freed_at_ = 0;  // when the output buffer last became free
    bool arrival_armed_ = false;
    uint8_t port_b_ = 0;
    uint64_t acknowledges_ = 0;
};

}  // namespace vpc
