// Who watches what the processor does: the activity observer (the timeline), told of each costed
// access as it starts, of handlers entered and left, of interrupt requests and of the start
// address taken up; and the port trace (the --trace option), told of each costed port access
// once it is done. Neither changes anything the program can observe.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "vpc/time.h"

namespace vpc {

// What the processor is doing, as the machine sees it (for the timeline): each costed access at
// the moment it starts, before its cost is charged; handlers entered and left; interrupt
// requests reaching the interrupt controller; the start address taken up by the display.
class ActivityObserver {
  public:
    enum class Access : uint8_t {
        kPortRead,     // `where` the port
        kPortWrite,    // `where` the port, `value` the byte or word, `bits` 8 or 16
        kMemoryRead,   // `where` the physical address
        kMemoryWrite,  // `where` the physical address
        kRelax,        // a wait loop's pass
        kService,      // the call of a BIOS or DOS service (int `where`)
        kCompute,      // the processor's own work (a floating-point function)
    };
    virtual ~ActivityObserver() = default;
    virtual void access(Time start, Access kind, uint32_t where, uint16_t value, int bits) = 0;
    // The interrupt controller answered the acknowledge with `vector`; its handler follows.
    virtual void interrupt_taken(Time at, uint8_t vector) = 0;
    virtual void handler_entered(Time at, uint8_t vector) = 0;
    virtual void handler_left(Time at, uint8_t vector) = 0;
    virtual void request_raised(Time at, int irq) = 0;
    virtual void start_address_taken(Time at, uint16_t start) = 0;
};

class AccessWatch {
  public:
    // Every costed port access, with its time.
    using PortTrace =
        std::function<void(Time, bool write, uint16_t port, uint16_t value, int bits)>;

    ActivityObserver* observer() const { return observer_; }
    void set_observer(ActivityObserver* observer) { observer_ = observer; }
    void set_port_trace(PortTrace trace) { trace_ = std::move(trace); }
    bool has_port_trace() const { return static_cast<bool>(trace_); }

    // An access about to be charged, for the observer.
    void access(Time start, ActivityObserver::Access kind, uint32_t where, uint16_t value,
                int bits) const {
        if (observer_) observer_->access(start, kind, where, value, bits);
    }
    // A port access done, for the trace.
    void port(Time at, bool write, uint16_t port, uint16_t value, int bits) const {
        if (trace_) trace_(at, write, port, value, bits);
    }

  private:
    ActivityObserver* observer_ = nullptr;
    PortTrace trace_;
};

}  // namespace vpc
