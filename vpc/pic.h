// The 8259A programmable interrupt controller, the PC's master (ports 20h and 21h).
//
// Eight request inputs IR0..IR7, edge-triggered as the PC BIOS programs them (ICW1 LTIM = 0):
// a rising edge sets the request bit in IRR, and it stays set while the input stays high until
// the processor acknowledges it, so requests that arrive while one is pending merge into one. IMR
// masks inputs, ISR holds what is in service. Priority is fixed (IR0 highest) unless a rotate
// command moves it; in the fully nested mode a request is passed on only when no request of equal
// or higher priority is in service. The controller drives the processor's INTR line whenever its
// state changes.
//
// Not modelled: cascading (the AT's slave at A0h is absent; ICW3 is accepted and ignored), the
// special mask mode, level-triggered inputs, the 8080/8085 call mode, buffered mode.
#pragma once

#include <cstdint>

#include "vpc/machine.h"

namespace vpc {

class Pic : public PortDevice, public InterruptController {
  public:
    static constexpr uint16_t kCommandPort = 0x20;
    static constexpr uint16_t kDataPort = 0x21;
    static constexpr PortRange kPorts[] = {{kCommandPort, kDataPort}};

    // ICW1: a write to 20h with bit 4 set.
    static constexpr uint8_t kIcw1 = 0x10;
    static constexpr uint8_t kIcw1NeedsIcw4 = 0x01;       // IC4
    static constexpr uint8_t kIcw1Single = 0x02;          // SNGL: no slave, no ICW3
    static constexpr uint8_t kIcw1LevelTriggered = 0x08;  // LTIM
    // ICW2: the vector base in bits 7-3.
    static constexpr uint8_t kIcw2VectorBase = 0xF8;
    // ICW4.
    static constexpr uint8_t kIcw4Mode8086 = 0x01;  // uPM
    static constexpr uint8_t kIcw4AutoEoi = 0x02;   // AEOI
    // OCW2: a write to 20h with bits 4-3 clear; R, SL and EOI (bits 7-5) say the command, L2-L0
    // the level. The commands as a whole byte, for level 0.
    static constexpr uint8_t kOcw2Rotate = 0x80;          // R
    static constexpr uint8_t kOcw2SpecificLevel = 0x40;   // SL
    static constexpr uint8_t kOcw2EndOfInterrupt = 0x20;  // EOI
    static constexpr uint8_t kOcw2Level = 0x07;
    static constexpr uint8_t kRotateInAutoEoiClear = 0x00;
    static constexpr uint8_t kNonSpecificEoi = 0x20;
    static constexpr uint8_t kNoOperation = 0x40;
    static constexpr uint8_t kSpecificEoi = 0x60;
    static constexpr uint8_t kRotateInAutoEoiSet = 0x80;
    static constexpr uint8_t kRotateOnNonSpecificEoi = 0xA0;
    static constexpr uint8_t kSetPriority = 0xC0;
    static constexpr uint8_t kRotateOnSpecificEoi = 0xE0;
    // OCW3: a write to 20h with bit 4 clear and bit 3 set.
    static constexpr uint8_t kOcw3 = 0x08;
    static constexpr uint8_t kOcw3ReadIsr = 0x01;       // RIS: ISR, not IRR
    static constexpr uint8_t kOcw3ReadRegister = 0x02;  // RR: RIS applies
    static constexpr uint8_t kOcw3Poll = 0x04;          // P
    // The poll word: bit 7 set when there was a request, its level in bits 2-0.
    static constexpr uint8_t kPollRequest = 0x80;

    explicit Pic(Machine& machine);

    // A rising edge on request input `irq` (0..7).
    void raise(int irq);
    // The input falls again. A request not yet acknowledged is withdrawn with it: the 8259A
    // needs the input held high until the acknowledge (else it answers with IR7, the spurious
    // interrupt), so a device that drops its line before the processor took the request (a
    // keyboard byte read by polling while IRQ1 was masked) leaves nothing pending.
    void lower(int irq);

    // InterruptController: the INTA cycle. The highest-priority unmasked request moves from IRR
    // to ISR and its vector (base + irq) is returned. With no request left (it was masked or
    // withdrawn between INTR and INTA) the chip answers with IR7's vector and sets nothing in
    // service: the spurious interrupt.
    uint8_t acknowledge() override;

    // PortDevice: 20h (ICW1, OCW2, OCW3; reads IRR or ISR, or the poll word), 21h (ICW2-ICW4
    // during initialisation, then OCW1 the mask register; reads IMR).
    uint8_t port_read(uint16_t port) override;
    void port_write(uint16_t port, uint8_t value) override;

    // The registers as the chip holds them, for the BIOS's diagnostics and tests.
    uint8_t irr() const { return irr_; }
    uint8_t isr() const { return isr_; }
    uint8_t imr() const { return imr_; }
    uint8_t vector_base() const { return vector_base_; }
    bool initialised() const { return init_step_ == InitStep::kReady; }
    bool intr() const { return intr_; }

  private:
    enum class InitStep { kReady, kIcw2, kIcw3, kIcw4 };
    // Address line A0 tells the two ports apart (20h: 0, 21h: 1).
    static constexpr uint16_t kA0 = 0x01;
    // The level whose vector answers an acknowledge that finds no request left.
    static constexpr int kSpuriousLevel = 7;

    void initialise(uint8_t icw1);
    void operation_command(uint8_t ocw2);

    // The request the chip would pass on now (-1 for none).
    int pending_request() const;
    // The highest-priority bit set in `bits` in the current priority order (-1 for none).
    int highest(uint8_t bits) const;
    void end_of_interrupt(int level, bool rotate);
    void update_intr();

    Machine& machine_;
    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t imr_ = 0xFF;  // masked until the BIOS initialises the chip
    uint8_t vector_base_ = 0x08;
    uint8_t lowest_priority_ = 7;  // IR(lowest + 1) has the highest priority
    bool auto_eoi_ = false;
    bool rotate_in_auto_eoi_ = false;
    bool read_isr_ = false;  // OCW3 RR/RIS: which register a read of 20h returns
    bool poll_ = false;      // OCW3 P: the next read of 20h is the poll word
    bool single_ = true;     // ICW1 SNGL
    bool need_icw4_ = false;
    InitStep init_step_ = InitStep::kReady;
    bool intr_ = false;
};

}  // namespace vpc
