/*
 * Moves and gives back a claim on a range of ports; a null machine pointer marks a claim that
 * holds nothing, so release() may be repeated.
 */
#include "vpc/port_claim.h"

#include "vpc/machine.h"

namespace vpc {

PortClaim& PortClaim::operator=(PortClaim&& other) noexcept {
    if (this != &other) {
        release();
        machine_ = std::exchange(other.machine_, nullptr);
        range_ = other.range_;
        device_ = other.device_;
    }
    return *this;
}

void PortClaim::release() {
    if (machine_) machine_->release_ports(range_, device_);
    machine_ = nullptr;
}

}  // namespace vpc
