// The system BIOS: the power-on self test's results, the timer and keyboard interrupt handlers,
// the keyboard, equipment, memory size and time-of-day services, and the BIOS data area at
// 0040:0000. The video service (int 10h) lives with the VGA (BiosVideo).
//
// The handlers are native code named by far addresses in the ROM segment F000h, at the entry
// points the IBM PC/AT BIOS listing fixes (and compatible BIOSes keep), so the vector table looks
// as programs expect and a program that takes a vector over can chain to the BIOS. Their port
// accesses go through the machine's costed accesses, as the real code's IN and OUT do, and they
// run with interrupts disabled as the processor entered them.
//
// Not modelled: the diagnostics and the RTC (the time of day starts at midnight), Ctrl-Alt-Del,
// Pause, Print Screen, SysReq, the Alt+keypad character entry, the keyboard's typematic repeat
// (the keyboard sends it), the beep on a full type-ahead buffer, disk and serial services.
#pragma once

#include <cstdint>

#include "vpc/machine.h"

namespace vpc {

class Bios {
  public:
    // Entry points in the ROM segment (IBM PC/AT BIOS listing).
    static constexpr uint32_t kTimerHandler = 0xF000FEA5;       // int 8, IRQ0
    static constexpr uint32_t kKeyboardHandler = 0xF000E987;    // int 9, IRQ1
    static constexpr uint32_t kUnexpectedHandler = 0xF000FF23;  // IRQ2..IRQ7
    static constexpr uint32_t kEquipmentService = 0xF000F84D;   // int 11h
    static constexpr uint32_t kMemorySizeService = 0xF000F841;  // int 12h
    static constexpr uint32_t kKeyboardService = 0xF000E82E;    // int 16h
    static constexpr uint32_t kTimeOfDayService = 0xF000FE6E;   // int 1Ah
    static constexpr uint32_t kDummyReturn = 0xF000FF53;        // a lone IRET

    // The BIOS data area, as linear addresses (segment 0040h).
    static constexpr uint32_t kEquipment = 0x410;         // word
    static constexpr uint32_t kMemorySize = 0x413;        // word, KiB below 640 KiB
    static constexpr uint32_t kShiftFlags = 0x417;        // byte: insert, caps, num, scroll, alt,
                                                          // ctrl, left shift, right shift
    static constexpr uint32_t kShiftFlags2 = 0x418;       // byte: keys held, left ctrl and alt
    static constexpr uint32_t kBufferHead = 0x41A;        // word, offset in segment 0040h
    static constexpr uint32_t kBufferTail = 0x41C;        // word
    static constexpr uint32_t kBufferFirst = 0x41E;       // the default type-ahead buffer
    static constexpr uint32_t kUnexpectedLevels = 0x46B;  // byte: ISR of an unexpected IRQ
    static constexpr uint32_t kTickCount = 0x46C;         // dword
    static constexpr uint32_t kMidnight = 0x470;          // byte
    static constexpr uint32_t kBreakFlag = 0x471;         // byte, bit 7: Ctrl-Break pressed
    static constexpr uint32_t kBufferStart = 0x480;       // word, offset of the buffer's start
    static constexpr uint32_t kBufferEnd = 0x482;         // word, offset just past its end
    static constexpr uint32_t kKeyboardFlags3 = 0x496;    // byte: E0/E1 seen, right ctrl/alt
    // Timer ticks in a day as the BIOS counts them before it wraps to 0 and sets the midnight
    // flag: 1,573,040 (1800B0h), the whole 65,536-clock periods of the 1,193,181.8 Hz input in
    // 24 hours being 1,573,042.
    static constexpr uint32_t kTicksPerDay = 0x1800B0;

    explicit Bios(Machine& machine);
    Bios(const Bios&) = delete;
    Bios& operator=(const Bios&) = delete;

    // What the power-on self test leaves: the handlers registered and in the vector table,
    // the interrupt controller initialised (base 08h, IRQ0 and IRQ1 unmasked), timer channel 0
    // in mode 3 with 65,536 (18.2 Hz), the BIOS data area filled in.
    void post();

    // The BIOS data area as the handlers keep it.
    uint32_t tick_count() const;
    uint8_t shift_flags() const { return machine_.peek(kShiftFlags); }
    // Keys in the type-ahead buffer (scan code << 8 | character), oldest first, not taken.
    int keys_buffered() const;
    uint16_t buffered_key(int index) const;

  private:
    void timer_interrupt(Regs& regs);
    void keyboard_interrupt(Regs& regs);
    void unexpected_interrupt(Regs& regs);
    void keyboard_service(Regs& regs);
    void time_of_day_service(Regs& regs);

    // A key's make code, whether it was released, and whether E0h came before it.
    struct KeyEvent {
        uint8_t make;
        bool release;
        bool e0;
    };
    // The keyboard's state in the BIOS data area: the shift flags (0040:0017), the keys held
    // (0040:0018) and the enhanced keyboard's flags (0040:0096).
    struct ShiftState {
        uint8_t flags = 0, held = 0, enhanced = 0;
    };
    void process_scan_code(uint8_t code);
    // The shift keys (Shift, Ctrl, Alt), and the lock keys (Caps, Num and Scroll Lock, Insert)
    // with Ctrl-Break: each changes `state` and the BIOS data area, and is true when nothing
    // more comes of the key.
    bool shift_key(const KeyEvent& key, ShiftState& state);
    bool lock_key(const KeyEvent& key, ShiftState& state);
    void ctrl_break();
    bool buffer_put(uint16_t key);
    // BIOS data area accesses from the handlers, charged as the memory accesses they are.
    uint8_t read8(uint32_t address);
    void write8(uint32_t address, uint8_t value);
    uint16_t read16(uint32_t address);
    void write16(uint32_t address, uint16_t value);

    Machine& machine_;
};

}  // namespace vpc
