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
        return static_cast<uint8_t>(vector_base_ | 7);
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

uint8_t Pic::port_read(uint16_t port) {
    if ((port & 1) == 1) return imr_;
    if (poll_) {
        // Poll command: the read is the acknowledge; bit 7 says whether there was a request.
        poll_ = false;
        int request = pending_request();
        if (request < 0) return 0x00;
        acknowledge();
        return static_cast<uint8_t>(0x80 | request);
    }
    return read_isr_ ? isr_ : irr_;
}

void Pic::port_write(uint16_t port, uint8_t value) {
    if ((port & 1) == 0) {
        if (value & 0x10) {
            // ICW1: starts the initialisation sequence. The mask is cleared, the edge sense is
            // reset, IR7 gets the lowest priority and reads select IRR (8259A data sheet).
            single_ = (value & 0x02) != 0;
            need_icw4_ = (value & 0x01) != 0;
            irr_ = 0;
            isr_ = 0;
            imr_ = 0;
            lowest_priority_ = 7;
            auto_eoi_ = false;
            rotate_in_auto_eoi_ = false;
            read_isr_ = false;
            poll_ = false;
            init_step_ = InitStep::kIcw2;
        } else if (value & 0x08) {
            // OCW3: register read select and poll; the special mask bits are not modelled.
            if (value & 0x02) read_isr_ = (value & 0x01) != 0;
            poll_ = (value & 0x04) != 0;
        } else {
            // OCW2: R, SL, EOI in bits 7..5, the level in bits 2..0.
            int level = value & 7;
            switch (value >> 5) {
                case 1:
                    end_of_interrupt(highest(isr_), false);
                    break;  // non-specific EOI
                case 3:
                    end_of_interrupt(level, false);
                    break;  // specific EOI
                case 5:
                    end_of_interrupt(highest(isr_), true);
                    break;  // rotate on non-specific
                case 7:
                    end_of_interrupt(level, true);
                    break;  // rotate on specific
                case 4:
                    rotate_in_auto_eoi_ = true;
                    break;
                case 0:
                    rotate_in_auto_eoi_ = false;
                    break;
                case 6:
                    lowest_priority_ = static_cast<uint8_t>(level);
                    break;  // set priority
                default:
                    break;  // 2: no operation
            }
        }
        update_intr();
        return;
    }
    switch (init_step_) {
        case InitStep::kIcw2:
            vector_base_ = static_cast<uint8_t>(value & 0xF8);
            init_step_ = !single_     ? InitStep::kIcw3
                         : need_icw4_ ? InitStep::kIcw4
                                      : InitStep::kReady;
            break;
        case InitStep::kIcw3:  // cascade wiring: no slave here
            init_step_ = need_icw4_ ? InitStep::kIcw4 : InitStep::kReady;
            break;
        case InitStep::kIcw4:
            auto_eoi_ = (value & 0x02) != 0;
            init_step_ = InitStep::kReady;
            break;
        case InitStep::kReady:
            imr_ = value;  // OCW1
            break;
    }
    update_intr();
}

}  // namespace vpc
