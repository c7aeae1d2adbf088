// What the I/O bus knows of a chip: its port reads and writes, and the claim by which it holds a
// range of ports for as long as it is on the bus.
#pragma once

#include <cstdint>
#include <utility>

namespace vpc {

// A chip on the I/O bus.
class PortDevice {
  public:
    virtual ~PortDevice() = default;
    virtual uint8_t port_read(uint16_t port) = 0;
    virtual void port_write(uint16_t port, uint8_t value) = 0;
    // One 16-bit bus cycle: low byte to `port`, high byte to `port + 1`. Chips whose index and
    // data ports take it as one cycle (the VGA's) override it.
    virtual void port_write16(uint16_t port, uint16_t value) {
        port_write(port, static_cast<uint8_t>(value));
        port_write(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
    }
};

class Machine;

// A range of I/O ports, first to last.
struct PortRange {
    uint16_t first, last;
};

// Ports mapped to a device for as long as the claim lives: the one who claims them holds it, so
// they are given back when it goes, and only those that still lead to the device.
class PortClaim {
  public:
    PortClaim() = default;
    PortClaim(PortClaim&& other) noexcept { *this = std::move(other); }
    PortClaim& operator=(PortClaim&& other) noexcept;
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;
    ~PortClaim() { release(); }
    void release();

  private:
    friend class Machine;
    PortClaim(Machine& machine, PortRange range, PortDevice* device)
        : machine_(&machine), range_(range), device_(device) {}
    Machine* machine_ = nullptr;
    PortRange range_{0, 0};
    PortDevice* device_ = nullptr;
};

}  // namespace vpc
