#include "vpc/pic.h"

namespace vpc {

Pic::Pic(Machine& machine) : machine_(machine) {}

void Pic::raise(int irq) {
    if (ActivityObserver* observer = machine_.activity_observer())
        observer->request_raised(machine_.now(), irq);
    uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
    if (irr_ & bit) return;  // already requested: the two merge
    irr_ |= bit;
    update_intr();
}

void Pic::lower(int irq) {
    uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
    if (!(irr_ & bit)) return;
    irr_ &= static_cast<uint8_t>(~bit);
    update_intr();
}

int Pic::highest(uint8_t bits) const {
    for (int step = 1; step <= 8; ++step) {
        int level = (lowest_priority_ + step) & 7;
        if (bits & (1u << level)) return level;
    }
    return -1;
}

int Pic::pending_request() const {
    int request = highest(static_cast<uint8_t>(irr_ & ~imr_));
    if (request < 0) return -1;
    // Fully nested mode: an in-service level of equal or higher priority holds the request back.
    int in_service = highest(isr_);
    if (in_service >= 0) {
        int request_rank = (request - lowest_priority_ - 1) & 7;
        int service_rank = (in_service - lowest_priority_ - 1) & 7;
        if (service_rank <= request_rank) return -1;
    }
    return request;
}

void Pic::update_intr() {
    bool level = initialised() && pending_request() >= 0;
    if (level != intr_) {
        intr_ = level;
        machine_.set_intr(level);
    }
}

uint8_t Pic::acknowledge() {
    int request = pending_request();
    if (request < 0) {
        update_intr();
        return static_cast<uint8_t>(vector_base_ | kSpuriousLevel);
    }
    uint8_t bit = static_cast<uint8_t>(1u << request);
    irr_ &= static_cast<uint8_t>(~bit);
    if (auto_eoi_) {
        if (rotate_in_auto_eoi_) lowest_priority_ = static_cast<uint8_t>(request);
    } else {
        isr_ |= bit;
    }
    update_intr();
    return static_cast<uint8_t>(vector_base_ | request);
}

void Pic::end_of_interrupt(int level, bool rotate) {
    if (level < 0) return;
    isr_ &= static_cast<uint8_t>(~(1u << level));
    if (rotate) lowest_priority_ = static_cast<uint8_t>(level);
}

void Pic::initialise(uint8_t icw1) {
    // ICW1 starts the initialisation sequence. The mask is cleared, the edge sense is reset, IR7
    // gets the lowest priority and reads select IRR (8259A data sheet).
    single_ = (icw1 & kIcw1Single) != 0;
    need_icw4_ = (icw1 & kIcw1NeedsIcw4) != 0;
    irr_ = 0;
    isr_ = 0;
    imr_ = 0;
    lowest_priority_ = 7;
    auto_eoi_ = false;
    rotate_in_auto_eoi_ = false;
    read_isr_ = false;
    poll_ = false;
    init_step_ = InitStep::kIcw2;
}

void Pic::operation_command(uint8_t ocw2) {
    const int level = ocw2 & kOcw2Level;
    const bool rotate = (ocw2 & kOcw2Rotate) != 0;
    if (ocw2 & kOcw2EndOfInterrupt) {
        // The specific level, or the highest in service; with R, it becomes the lowest priority.
        end_of_interrupt((ocw2 & kOcw2SpecificLevel) ? level : highest(isr_), rotate);
    } else if (ocw2 & kOcw2SpecificLevel) {
        if (rotate) lowest_priority_ = static_cast<uint8_t>(level);  // set priority
    } else {
        rotate_in_auto_eoi_ = rotate;  // rotate in automatic EOI mode, set or clear
    }
}

uint8_t Pic::port_read(uint16_t port) {
    if (port & kA0) return imr_;  // 21h
    if (poll_) {
        // Poll command: the read is the acknowledge; bit 7 says whether there was a request.
        poll_ = false;
        int request = pending_request();
        if (request < 0) return 0x00;
        acknowledge();
        return static_cast<uint8_t>(kPollRequest | request);
    }
    return read_isr_ ? isr_ : irr_;
}

void Pic::port_write(uint16_t port, uint8_t value) {
    if (!(port & kA0)) {  // 20h
        if (value & kIcw1) {
            initialise(value);
        } else if (value & kOcw3) {
            // OCW3: register read select and poll; the special mask bits are not modelled.
            if (value & kOcw3ReadRegister) read_isr_ = (value & kOcw3ReadIsr) != 0;
            poll_ = (value & kOcw3Poll) != 0;
        } else {
            operation_command(value);
        }
        update_intr();
        return;
    }
    switch (init_step_) {
        case InitStep::kIcw2:
            vector_base_ = static_cast<uint8_t>(value & kIcw2VectorBase);
            init_step_ = !single_     ? InitStep::kIcw3
                         : need_icw4_ ? InitStep::kIcw4
                                      : InitStep::kReady;
            break;
        case InitStep::kIcw3:  // cascade wiring: no slave here
            init_step_ = need_icw4_ ? InitStep::kIcw4 : InitStep::kReady;
            break;
        case InitStep::kIcw4:
            auto_eoi_ = (value & kIcw4AutoEoi) != 0;
            init_step_ = InitStep::kReady;
            break;
        case InitStep::kReady:
            imr_ = value;  // OCW1
            break;
    }
    update_intr();
}

}  // namespace vpc
