#include "vpc/pit.h"

namespace vpc {

Pit::Pit(Machine& machine) : machine_(machine) {}

void Pit::connect_output(int channel, std::function<void()> rising_edge) {
    channels_[channel].output = std::move(rising_edge);
}

bool Pit::counting(int channel) const {
    return channels_[channel].running;
}

uint16_t Pit::count(int channel) const {
    return count_at(channels_[channel], clocks_at(machine_.now()));
}

uint16_t Pit::count_at(const Channel& channel, uint64_t clock) const {
    if (!channel.running || clock < channel.load_clock) return channel.held;
    uint64_t elapsed = clock - channel.load_clock;
    uint64_t n = channel.reload;
    switch (channel.mode) {
        case 2:
            // Rate generator: N at the load edge, down to 1, then N again at the next edge.
            return static_cast<uint16_t>(n - elapsed % n);
        case 3: {
            // Square wave: the count falls by two per clock through each half of the period.
            // An odd count loads as N - 1, and the high half is one clock longer than the low.
            uint64_t phase = elapsed % n;
            if (n % 2 == 0) return static_cast<uint16_t>(n - 2 * (phase % (n / 2)));
            uint64_t high_half = (n + 1) / 2;
            if (phase >= high_half) phase -= high_half;
            return static_cast<uint16_t>(n - 1 - 2 * phase);
        }
        default:
            // Modes 0 and 4: one pass down to 0; the counter then wraps and goes on counting.
            return static_cast<uint16_t>(n - elapsed);
    }
}

void Pit::arm(Channel& channel, uint64_t edge) {
    int index = static_cast<int>(&channel - channels_.data());
    channel.next_edge = edge;
    if (!channel.output) return;
    channel.event = machine_.schedule(time_of_clock(edge), [this, index] { output_edge(index); });
    channel.event_armed = true;
}

void Pit::disarm(Channel& channel) {
    if (channel.event_armed) machine_.cancel(channel.event);
    channel.event_armed = false;
}

void Pit::output_edge(int index) {
    Channel& channel = channels_[index];
    channel.event_armed = false;
    if (channel.output) channel.output();
    if (channel.mode != 2 && channel.mode != 3) return;  // the one-shot modes rise once
    // The rising edge is the reload: a count written meanwhile becomes the new period here.
    if (channel.reload_pending) {
        channel.reload = channel.pending;
        channel.reload_pending = false;
    }
    channel.load_clock = channel.next_edge;
    arm(channel, channel.next_edge + channel.reload);
}

void Pit::load(Channel& channel, uint32_t count) {
    // The count is taken into the counter at the first input clock edge after the write.
    channel.reload = count;
    channel.reload_pending = false;
    channel.load_clock = clocks_at(machine_.now()) + 1;
    disarm(channel);
    if (channel.mode == 1 || channel.mode == 5) {
        // Hardware-triggered modes start at a rising gate edge; the gates here stay high.
        channel.gated = true;
        channel.running = false;
        return;
    }
    channel.running = true;
    channel.gated = false;
    switch (channel.mode) {
        case 2:
        case 3:
        case 0:
            arm(channel, channel.load_clock + count);
            break;
        case 4:
            arm(channel, channel.load_clock + count + 1);
            break;  // low for one clock at 0
        default:
            break;
    }
}

void Pit::write_count(Channel& channel, uint8_t value) {
    uint32_t count = 0;
    switch (channel.access) {
        case kLow:
            count = value;
            break;
        case kHigh:
            count = uint32_t{value} << 8;
            break;
        default:
            if (!channel.write_high_next) {
                channel.low_written = value;
                channel.write_high_next = true;
                if (channel.mode == 0 && channel.running) {
                    // Mode 0: writing the first byte stops the count until the second arrives.
                    channel.held = count_at(channel, clocks_at(machine_.now()));
                    channel.running = false;
                    disarm(channel);
                }
                return;
            }
            channel.write_high_next = false;
            count = channel.low_written | (uint32_t{value} << 8);
            break;
    }
    if (count == 0) count = 65536;
    if (channel.running && (channel.mode == 2 || channel.mode == 3)) {
        channel.pending = count;
        channel.reload_pending = true;
        return;
    }
    load(channel, count);
}

void Pit::control_word(ControlWord word) {
    if (word.counter() == kReadBack) return;  // not on the 8253
    Channel& channel = channels_[word.counter()];
    const uint8_t access = word.access();
    if (access == kLatch) {
        // Counter latch: the count of this moment is held until all of its bytes are read; a
        // second latch command before then is ignored.
        if (channel.latch_bytes == 0) {
            channel.latched = count_at(channel, clocks_at(machine_.now()));
            channel.latch_bytes = channel.access == kLowHigh ? 2 : 1;
        }
        return;
    }
    // A new mode stops the channel until its count is written.
    channel.held = count_at(channel, clocks_at(machine_.now()));
    channel.running = false;
    channel.gated = false;
    disarm(channel);
    // Modes 6 and 7 are 2 and 3 (M2 is a don't-care for them).
    const int mode = word.mode();
    channel.mode = mode >= 6 ? mode - 4 : mode;
    channel.access = access;
    channel.write_high_next = false;
    channel.read_high_next = false;
    channel.latch_bytes = 0;
    channel.reload_pending = false;
}

uint8_t Pit::read_count(Channel& channel) {
    uint16_t value;
    bool high;
    if (channel.latch_bytes > 0) {
        value = channel.latched;
        high = channel.access == kHigh || (channel.access == kLowHigh && channel.latch_bytes == 1);
        --channel.latch_bytes;
        if (channel.access != kLowHigh) channel.latch_bytes = 0;
    } else {
        value = count_at(channel, clocks_at(machine_.now()));
        high = channel.access == kHigh;
        if (channel.access == kLowHigh) {
            high = channel.read_high_next;
            channel.read_high_next = !channel.read_high_next;
        }
    }
    return static_cast<uint8_t>(high ? value >> 8 : value);
}

uint8_t Pit::port_read(uint16_t port) {
    int index = port - kFirstPort;
    if (index < 0 || index >= kChannels) return 0xFF;  // the control register cannot be read
    return read_count(channels_[index]);
}

void Pit::port_write(uint16_t port, uint8_t value) {
    int index = port - kFirstPort;
    if (port == kControlPort) {
        control_word(ControlWord{value});
    } else if (index >= 0 && index < kChannels) {
        write_count(channels_[index], value);
    }
}

}  // namespace vpc
