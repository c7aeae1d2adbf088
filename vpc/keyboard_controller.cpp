#include "vpc/keyboard_controller.h"

#include <algorithm>

namespace vpc {

KeyboardController::KeyboardController(Machine& machine) : machine_(machine) {}

void KeyboardController::connect_irq(std::function<void()> raise, std::function<void()> lower) {
    irq_ = std::move(raise);
    irq_lower_ = std::move(lower);
}

void KeyboardController::send_bytes(Time when, std::span<const uint8_t> bytes) {
    if (!queue_.empty()) when = std::max(when, queue_.back().when);
    for (uint8_t byte : bytes) queue_.push_back(Pending{when, byte});
    schedule_next();
}

void KeyboardController::schedule_next() {
    if (output_full_ || arrival_armed_ || queue_.empty()) return;
    // The keyboard starts the transfer once it has the byte and the controller is free.
    Time start = std::max({queue_.front().when, freed_at_, machine_.now()});
    arrival_armed_ = true;
    machine_.schedule(start + kByteTime, [this] { arrive(); });
}

void KeyboardController::arrive() {
    arrival_armed_ = false;
    output_ = queue_.front().byte;
    queue_.pop_front();
    output_full_ = true;
    if (irq_) irq_();
}

void KeyboardController::free_buffer() {
    if (!output_full_) return;
    output_full_ = false;
    freed_at_ = machine_.now();
    if (irq_lower_) irq_lower_();
    schedule_next();
}

uint8_t KeyboardController::port_read(uint16_t port) {
    switch (port) {
        case kDataPort: {
            uint8_t byte = output_;
            free_buffer();
            return byte;
        }
        case kPortB:
            return port_b_;
        case kStatusPort:
            return static_cast<uint8_t>(kSystemFlag | kNotInhibited |
                                        (output_full_ ? kOutputBufferFull : 0x00));
        default:
            return 0xFF;
    }
}

void KeyboardController::port_write(uint16_t port, uint8_t value) {
    if (port != kPortB) return;  // commands to the keyboard or the controller are dropped
    bool acknowledge = (port_b_ & kKeyboardAcknowledge) && !(value & kKeyboardAcknowledge);
    port_b_ = value;
    if (acknowledge) {
        // The end of the pulse on bit 7: the XT clears the keyboard data latch.
        ++acknowledges_;
        free_buffer();
    }
}

}  // namespace vpc
