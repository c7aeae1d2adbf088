// The 8253/8254 programmable interval timer (ports 40h-43h), clocked at 1,193,181.8 Hz: the
// PC's 14.318181 MHz crystal (4 x the NTSC colour burst, 315/22 MHz) divided by 12, exactly
// 105/88 MHz. The clock is kept as that fraction, so that a clock edge falls at the same
// picosecond however far from power-on it lies.
//
// Each channel keeps its state as absolute input-clock numbers: the clock edge at which the
// current count was loaded and the count itself. The count at any moment, and the moments at
// which the output rises, follow from these by integer arithmetic, so a read is answered for the
// exact time of the access and nothing drifts however long the timer runs. Channel 0's output
// drives IRQ0: one machine event per output period, re-armed from the period's own clock edge.
//
// Modes (8254 data sheet): 2 (rate generator) and 3 (square wave) in full; 0 (interrupt on
// terminal count) and 4 (software strobe) as one-shots; 1 and 5 wait for a gate trigger, and the
// gates are tied high here, so they never start. BCD counting is taken as binary. Not modelled:
// the 8254's read-back command (an 8253 has none), the gate of channel 2 on port 61h, the
// outputs of channels 1 and 2.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "vpc/machine.h"
#include "vpc/time.h"

namespace vpc {

class Pit : public PortDevice {
  public:
    // The input clock as an exact fraction: kInputHzNumerator / kInputHzDenominator Hz.
    static constexpr uint64_t kInputHzNumerator = 105'000'000;
    static constexpr uint64_t kInputHzDenominator = 88;
    static constexpr uint16_t kFirstPort = 0x40;  // 40h-42h channel counts, 43h control word
    static constexpr uint16_t kControlPort = 0x43;
    static constexpr PortRange kPorts[] = {{kFirstPort, kControlPort}};
    static constexpr int kChannels = 3;

    // The control word: SC1-SC0 select the counter (bits 7-6), RW1-RW0 how its count is read and
    // written (5-4), M2-M0 the mode (3-1), BCD the counting (0).
    struct ControlWord {
        uint8_t value;
        int counter() const { return value >> 6; }
        uint8_t access() const { return (value >> 4) & 3; }
        int mode() const { return (value >> 1) & 7; }
        bool bcd() const { return (value & 0x01) != 0; }
        static constexpr uint8_t of(int counter, uint8_t access, int mode) {
            return static_cast<uint8_t>(counter << 6 | access << 4 | mode << 1);
        }
    };
    static constexpr int kReadBack = 3;  // SC = 11: the 8254's read-back command
    // RW: the counter latch command, the low byte only, the high byte only, low then high.
    enum Access : uint8_t { kLatch = 0, kLow = 1, kHigh = 2, kLowHigh = 3 };

    explicit Pit(Machine& machine);

    // Called at each rising edge of a channel's output (channel 0: the IRQ0 wire).
    void connect_output(int channel, std::function<void()> rising_edge);

    // The count the channel holds now, as a latch command would capture it (65,536 reads 0).
    uint16_t count(int channel) const;
    // The initial count of the period running now (1..65,536), its mode and whether it counts.
    uint32_t reload(int channel) const { return channels_[channel].reload; }
    int mode(int channel) const { return channels_[channel].mode; }
    bool counting(int channel) const;
    // The input-clock number of the edge at which the running count was loaded.
    uint64_t load_clock(int channel) const { return channels_[channel].load_clock; }
    // Input clock edges since power-on, at `when`.
    static constexpr uint64_t clocks_at(Time when) {
        if (when <= 0) return 0;
        unsigned __int128 product = static_cast<unsigned __int128>(when) * kInputHzNumerator;
        return static_cast<uint64_t>(product / (kInputHzDenominator * uint64_t{kSecond}));
    }
    // The time of input clock edge `clock`, rounded up to the next picosecond.
    static constexpr Time time_of_clock(uint64_t clock) {
        unsigned __int128 product =
            static_cast<unsigned __int128>(clock) * kInputHzDenominator * uint64_t{kSecond};
        return static_cast<Time>((product + kInputHzNumerator - 1) / kInputHzNumerator);
    }

    uint8_t port_read(uint16_t port) override;
    void port_write(uint16_t port, uint8_t value) override;

  private:
    struct Channel {
        int mode = 0;
        uint8_t access = kLowHigh;
        uint32_t reload = 65536;  // the count of the running period, 1..65,536
        bool running = false;     // a count has been loaded (the channel is not stopped)
        bool gated = false;       // modes 1 and 5: waiting for a gate trigger that never comes
        uint64_t load_clock = 0;  // the clock edge at which `reload` was loaded
        uint16_t held = 0;        // the count while the channel is stopped

        // Count writes: the byte order flip-flop and the low byte written first.
        bool write_high_next = false;
        uint8_t low_written = 0;
        // A count written while the channel runs in mode 2 or 3 takes effect at the next reload.
        bool reload_pending = false;
        uint32_t pending = 0;

        // Count reads: the latch (held until every byte of it has been read) and, without a
        // latch, the flip-flop for the two bytes of a live read.
        uint8_t latch_bytes = 0;  // bytes of the latch still to be read
        uint16_t latched = 0;
        bool read_high_next = false;

        std::function<void()> output;
        Scheduler::EventId event = 0;
        bool event_armed = false;
        uint64_t next_edge = 0;  // the clock edge of the next rising output
    };

    uint16_t count_at(const Channel& channel, uint64_t clock) const;
    void control_word(ControlWord word);
    void write_count(Channel& channel, uint8_t value);
    void load(Channel& channel, uint32_t count);
    uint8_t read_count(Channel& channel);
    void arm(Channel& channel, uint64_t edge);
    void disarm(Channel& channel);
    void output_edge(int index);

    Machine& machine_;
    std::array<Channel, kChannels> channels_;
};

}  // namespace vpc
