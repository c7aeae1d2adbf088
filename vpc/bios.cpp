#include "vpc/bios.h"

#include "vpc/keyboard_controller.h"
#include "vpc/pic.h"
#include "vpc/pit.h"

namespace vpc {

namespace {

// Shift flags at 0040:0017.
constexpr uint8_t kRightShift = 0x01;
constexpr uint8_t kLeftShift = 0x02;
constexpr uint8_t kCtrl = 0x04;
constexpr uint8_t kAlt = 0x08;
constexpr uint8_t kScrollLock = 0x10;
constexpr uint8_t kNumLock = 0x20;
constexpr uint8_t kCapsLock = 0x40;
constexpr uint8_t kInsert = 0x80;
// Second byte at 0040:0018: keys held down.
constexpr uint8_t kLeftCtrlHeld = 0x01;
constexpr uint8_t kLeftAltHeld = 0x02;
// Third byte at 0040:0096: enhanced keyboard state.
constexpr uint8_t kE1Seen = 0x01;
constexpr uint8_t kE0Seen = 0x02;
constexpr uint8_t kRightCtrlHeld = 0x04;
constexpr uint8_t kRightAltHeld = 0x08;
constexpr uint8_t kEnhancedKeyboard = 0x10;

// Characters of the US keyboard's main block for make codes 00h..39h, without and with Shift
// (IBM PC/AT Technical Reference, keyboard character codes). 0 means the key has no character
// of its own (shift keys, or keys whose code is an extended one).
constexpr char kPlain[0x3A] = {0,   27,  '1', '2', '3',  '4', '5', '6',  '7', '8', '9', '0',
                               '-', '=', 8,   9,   'q',  'w', 'e', 'r',  't', 'y', 'u', 'i',
                               'o', 'p', '[', ']', 13,   0,   'a', 's',  'd', 'f', 'g', 'h',
                               'j', 'k', 'l', ';', '\'', '`', 0,   '\\', 'z', 'x', 'c', 'v',
                               'b', 'n', 'm', ',', '.',  '/', 0,   '*',  0,   ' '};
constexpr char kShifted[0x3A] = {0,   27,  '!', '@', '#', '$', '%', '^', '&', '*', '(', ')',
                                 '_', '+', 8,   0,   'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I',
                                 'O', 'P', '{', '}', 13,  0,   'A', 'S', 'D', 'F', 'G', 'H',
                                 'J', 'K', 'L', ':', '"', '~', 0,   '|', 'Z', 'X', 'C', 'V',
                                 'B', 'N', 'M', '<', '>', '?', 0,   '*', 0,   ' '};
// The keypad, 47h..53h, as digits (Num Lock xor Shift); '-' and '+' are the same either way.
constexpr char kKeypadDigits[13] = {'7', '8', '9', '-', '4', '5', '6',
                                    '+', '1', '2', '3', '0', '.'};
// Ctrl with the keypad's cursor keys: Home, PgUp, Left, Right, End, PgDn.
constexpr uint16_t kKeypadCtrl[13] = {0x7700, 0,      0x8400, 0,      0x7300, 0, 0x7400,
                                      0,      0x7500, 0,      0x7600, 0,      0};

constexpr bool is_letter(char c) {
    return c >= 'a' && c <= 'z';
}

// The type-ahead word for make code `make` in the shift state `flags`, or -1 for none.
int32_t translate(uint8_t make, bool e0, uint8_t flags) {
    bool shift = flags & (kLeftShift | kRightShift);
    bool ctrl = flags & kCtrl;
    bool alt = flags & kAlt;
    uint16_t scan = static_cast<uint16_t>(make << 8);

    if (make >= 0x3B && make <= 0x44) {  // F1..F10
        if (alt) return (make + 0x2D) << 8;
        if (ctrl) return (make + 0x23) << 8;
        if (shift) return (make + 0x19) << 8;
        return scan;
    }
    if (make == 0x57 || make == 0x58) {  // F11, F12 (enhanced keyboard)
        int base = make == 0x57 ? 0x85 : 0x86;
        if (alt) return (base + 6) << 8;
        if (ctrl) return (base + 4) << 8;
        if (shift) return (base + 2) << 8;
        return base << 8;
    }
    if (make >= 0x47 && make <= 0x53) {  // keypad, and the grey cursor block after E0h
        int index = make - 0x47;
        if (alt) return -1;
        if (make == 0x4A || make == 0x4E) return ctrl ? -1 : scan | kKeypadDigits[index];
        if (ctrl) return kKeypadCtrl[index] ? kKeypadCtrl[index] : -1;
        bool digits = !e0 && (((flags & kNumLock) != 0) != shift);
        if (digits) return scan | kKeypadDigits[index];
        return make == 0x4C ? -1 : scan;
    }
    if (e0) {
        if (make == 0x1C) return ctrl ? 0x1C0A : 0x1C0D;   // keypad Enter
        if (make == 0x35 && !alt && !ctrl) return 0x352F;  // keypad '/'
        return -1;
    }
    if (make >= 0x3A) return -1;
    char plain = kPlain[make];
    if (alt) {
        if (is_letter(plain)) return scan;
        if (make >= 0x02 && make <= 0x0D) return (make + 0x76) << 8;  // Alt+1 .. Alt+=
        if (make == 0x39) return 0x3920;
        return -1;
    }
    if (ctrl) {
        if (is_letter(plain)) return scan | (plain - 'a' + 1);
        switch (make) {
            case 0x01:
                return 0x011B;
            case 0x03:
                return 0x0300;  // Ctrl+2: NUL
            case 0x07:
                return 0x071E;  // Ctrl+6
            case 0x0C:
                return 0x0C1F;  // Ctrl+-
            case 0x0E:
                return 0x0E7F;
            case 0x1A:
                return 0x1A1B;
            case 0x1B:
                return 0x1B1D;
            case 0x1C:
                return 0x1C0A;
            case 0x2B:
                return 0x2B1C;
            case 0x39:
                return 0x3920;
            default:
                return -1;
        }
    }
    if (make == 0x0F && shift) return 0x0F00;  // back tab
    char c = shift ? kShifted[make] : plain;
    if (is_letter(plain) && (flags & kCapsLock)) c = shift ? plain : kShifted[make];
    if (c == 0) return -1;
    return scan | static_cast<uint8_t>(c);
}

}  // namespace

Bios::Bios(Machine& machine) : machine_(machine) {}

uint8_t Bios::read8(uint32_t address) {
    return machine_.read8(address);
}
void Bios::write8(uint32_t address, uint8_t value) {
    machine_.write8(address, value);
}
uint16_t Bios::read16(uint32_t address) {
    uint8_t low = machine_.read8(address);
    return static_cast<uint16_t>(low | (machine_.peek(address + 1) << 8));
}
void Bios::write16(uint32_t address, uint16_t value) {
    machine_.write8(address, static_cast<uint8_t>(value));
    machine_.poke(address + 1, static_cast<uint8_t>(value >> 8));
}

uint32_t Bios::tick_count() const {
    return machine_.peek16(kTickCount) | (uint32_t{machine_.peek16(kTickCount + 2)} << 16);
}

int Bios::keys_buffered() const {
    int head = machine_.peek16(kBufferHead);
    int tail = machine_.peek16(kBufferTail);
    int size = machine_.peek16(kBufferEnd) - machine_.peek16(kBufferStart);
    if (size <= 0) return 0;
    return ((tail - head + size) % size) / 2;
}

uint16_t Bios::buffered_key(int index) const {
    int start = machine_.peek16(kBufferStart);
    int size = machine_.peek16(kBufferEnd) - start;
    int offset = machine_.peek16(kBufferHead) + 2 * index;
    if (size > 0 && offset >= start + size) offset -= size;
    return machine_.peek16(0x400 + static_cast<uint32_t>(offset));
}

void Bios::post() {
    Machine& m = machine_;
    m.register_handler(kTimerHandler, [this](Regs& r) { timer_interrupt(r); });
    m.register_handler(kKeyboardHandler, [this](Regs& r) { keyboard_interrupt(r); });
    m.register_handler(kUnexpectedHandler, [this](Regs& r) { unexpected_interrupt(r); });
    m.register_handler(kKeyboardService, [this](Regs& r) { keyboard_service(r); });
    m.register_handler(kTimeOfDayService, [this](Regs& r) { time_of_day_service(r); });
    m.register_handler(kEquipmentService, [this](Regs& r) { r.ax = read16(kEquipment); });
    m.register_handler(kMemorySizeService, [this](Regs& r) { r.ax = read16(kMemorySize); });
    m.register_handler(kDummyReturn, [](Regs&) {});

    // The vector table: processor exceptions and the services without a model return at once.
    for (int number = 0x00; number <= 0x1C; ++number) m.set_vector(number, kDummyReturn);
    for (int number = 0x0A; number <= 0x0F; ++number) m.set_vector(number, kUnexpectedHandler);
    m.set_vector(0x08, kTimerHandler);
    m.set_vector(0x09, kKeyboardHandler);
    m.set_vector(0x11, kEquipmentService);
    m.set_vector(0x12, kMemorySizeService);
    m.set_vector(0x16, kKeyboardService);
    m.set_vector(0x1A, kTimeOfDayService);
    // 1Dh..1Fh point at data tables (video parameters, diskette parameters, graphics
    // characters), not at code; they stay 0 here.

    // Interrupt controller: edge-triggered, single (no slave), ICW4 for 8086 mode, vectors from
    // 08h; then the mask with only the timer and the keyboard enabled.
    m.port_poke(Pic::kCommandPort, Pic::kIcw1 | Pic::kIcw1Single | Pic::kIcw1NeedsIcw4);
    m.port_poke(Pic::kDataPort, 0x08);
    m.port_poke(Pic::kDataPort, Pic::kIcw4Mode8086);
    m.port_poke(Pic::kDataPort, 0xFC);
    // Timer: channel 0 mode 3 with 65,536 (the 18.2 Hz time of day), channel 1 the memory
    // refresh (mode 2, 18 clocks = 15 us), channel 2 the speaker's 896 Hz (count 533h).
    using Control = Pit::ControlWord;
    m.port_poke(Pit::kControlPort, Control::of(0, Pit::kLowHigh, 3));
    m.port_poke(Pit::kFirstPort, 0x00);
    m.port_poke(Pit::kFirstPort, 0x00);
    m.port_poke(Pit::kControlPort, Control::of(1, Pit::kLow, 2));
    m.port_poke(Pit::kFirstPort + 1, 18);
    m.port_poke(Pit::kControlPort, Control::of(2, Pit::kLowHigh, 3));
    m.port_poke(Pit::kFirstPort + 2, 0x33);
    m.port_poke(Pit::kFirstPort + 2, 0x05);

    // The BIOS data area (video fields are int 10h's).
    for (uint32_t address = 0x400; address < 0x500; ++address) m.poke(address, 0);
    m.poke16(0x400, 0x03F8);  // COM1
    m.poke16(0x408, 0x0378);  // LPT1
    // Equipment: diskette drive, maths coprocessor (not on the 386SX), EGA/VGA (bits 4-5 = 0),
    // one diskette drive, one serial port, one printer.
    bool coprocessor = m.costs().name != "386sx-16";
    m.poke16(kEquipment, static_cast<uint16_t>(0x4201 | (coprocessor ? 0x0002 : 0)));
    m.poke16(kMemorySize, 640);
    m.poke16(kBufferHead, 0x001E);
    m.poke16(kBufferTail, 0x001E);
    m.poke16(kBufferStart, 0x001E);
    m.poke16(kBufferEnd, 0x003E);
    m.poke(0x475, 1);  // one hard disk: DOS was started from drive C:
    m.poke(kKeyboardFlags3, kEnhancedKeyboard);
}

// ---- int 8: the time of day ----------------------------------------------------------------

void Bios::timer_interrupt(Regs&) {
    uint32_t ticks = (read16(kTickCount) | (uint32_t{read16(kTickCount + 2)} << 16)) + 1;
    if (ticks >= kTicksPerDay) {
        ticks = 0;
        write8(kMidnight, 1);
    }
    write16(kTickCount, static_cast<uint16_t>(ticks));
    write16(kTickCount + 2, static_cast<uint16_t>(ticks >> 16));
    // The user timer hook, then the end of interrupt (the order of the IBM BIOS).
    Regs user;
    machine_.spend(machine_.costs().interrupt_entry);
    machine_.software_interrupt(0x1C, user);
    machine_.out8(Pic::kCommandPort, Pic::kNonSpecificEoi);
}

// ---- IRQ2..IRQ7 without a handler ---------------------------------------------------------

void Bios::unexpected_interrupt(Regs&) {
    // As the IBM BIOS's D11: note which level it was, mask it, and end it.
    machine_.out8(Pic::kCommandPort, Pic::kOcw3 | Pic::kOcw3ReadRegister | Pic::kOcw3ReadIsr);
    uint8_t in_service = machine_.in8(Pic::kCommandPort);
    if (in_service == 0) {
        write8(kUnexpectedLevels, 0xFF);  // not a hardware interrupt
        return;
    }
    write8(kUnexpectedLevels, in_service);
    machine_.out8(Pic::kDataPort, static_cast<uint8_t>(machine_.in8(Pic::kDataPort) | in_service));
    machine_.out8(Pic::kCommandPort, Pic::kNonSpecificEoi);
}

// ---- int 9: the keyboard -----------------------------------------------------------------

void Bios::keyboard_interrupt(Regs&) {
    uint8_t code = machine_.in8(KeyboardController::kDataPort);
    // Acknowledge: a pulse on port B bit 7, the other bits kept.
    uint8_t port_b = machine_.in8(KeyboardController::kPortB);
    machine_.out8(KeyboardController::kPortB,
                  static_cast<uint8_t>(port_b | KeyboardController::kKeyboardAcknowledge));
    machine_.out8(KeyboardController::kPortB, port_b);
    process_scan_code(code);
    machine_.out8(Pic::kCommandPort, Pic::kNonSpecificEoi);
}

void Bios::process_scan_code(uint8_t code) {
    uint8_t flags3 = read8(kKeyboardFlags3);
    if (code == 0xE0 || code == 0xE1) {
        write8(kKeyboardFlags3, static_cast<uint8_t>(flags3 | (code == 0xE0 ? kE0Seen : kE1Seen)));
        return;
    }
    bool e0 = flags3 & kE0Seen;
    bool e1 = flags3 & kE1Seen;
    flags3 &= static_cast<uint8_t>(~(kE0Seen | kE1Seen));
    // The Pause key sends E1h 1Dh 45h E1h 9Dh C5h: after E1h the Ctrl code keeps the prefix
    // for one more byte, so that its 45h and C5h are not taken for Num Lock.
    if (e1 && (code & 0x7F) == 0x1D) flags3 |= kE1Seen;
    write8(kKeyboardFlags3, flags3);
    // The Pause sequence and the keyboard's own replies (overrun 00h and FFh, acknowledge FAh,
    // resend FEh) put nothing in the buffer.
    if (e1 || code == 0x00 || code == 0xFF || code == 0xFA || code == 0xFE) return;

    bool release = code & 0x80;
    uint8_t make = code & 0x7F;
    uint8_t flags = read8(kShiftFlags);
    uint8_t flags2 = read8(kShiftFlags2);
    auto set = [](uint8_t& byte, uint8_t bits, bool on) {
        byte = static_cast<uint8_t>(on ? byte | bits : byte & ~bits);
    };

    switch (make) {
        case 0x2A:
        case 0x36:
            // E0h 2Ah and E0h 36h are the enhanced keyboard's fake shifts around its grey keys.
            if (e0) return;
            set(flags, make == 0x2A ? kLeftShift : kRightShift, !release);
            write8(kShiftFlags, flags);
            return;
        case 0x1D:
        case 0x38: {
            bool is_ctrl = make == 0x1D;
            if (e0) {
                set(flags3, is_ctrl ? kRightCtrlHeld : kRightAltHeld, !release);
                write8(kKeyboardFlags3, flags3);
            } else {
                set(flags2, is_ctrl ? kLeftCtrlHeld : kLeftAltHeld, !release);
                write8(kShiftFlags2, flags2);
            }
            bool held = is_ctrl ? (flags2 & kLeftCtrlHeld) || (flags3 & kRightCtrlHeld)
                                : (flags2 & kLeftAltHeld) || (flags3 & kRightAltHeld);
            set(flags, is_ctrl ? kCtrl : kAlt, held);
            write8(kShiftFlags, flags);
            return;
        }
        default:
            break;
    }

    if (make == 0x46 && (flags & kCtrl)) {
        // Ctrl+Scroll Lock, or the enhanced keyboard's Ctrl+Pause (E0h 46h): Ctrl-Break.
        if (!release) ctrl_break();
        return;
    }
    // The lock keys toggle once per press; their held bit in 0040:0018 filters the repeats.
    uint8_t lock = make == 0x3A   ? kCapsLock
                   : make == 0x45 ? kNumLock
                   : make == 0x46 ? kScrollLock
                                  : 0;
    if (lock && !e0) {
        if (release) {
            set(flags2, lock, false);
        } else if (!(flags2 & lock)) {
            set(flags2, lock, true);
            flags ^= lock;
            write8(kShiftFlags, flags);
        }
        write8(kShiftFlags2, flags2);
        return;
    }
    if (make == 0x52 && !(flags & (kCtrl | kAlt))) {
        // Insert toggles its state when the key is Insert (not the keypad's '0').
        bool digit =
            !e0 && (((flags & kNumLock) != 0) != ((flags & (kLeftShift | kRightShift)) != 0));
        if (release) {
            set(flags2, kInsert, false);
            write8(kShiftFlags2, flags2);
            return;
        }
        if (!digit && !(flags2 & kInsert)) {
            set(flags2, kInsert, true);
            write8(kShiftFlags2, flags2);
            flags ^= kInsert;
            write8(kShiftFlags, flags);
        }
    }
    if (release) return;
    int32_t key = translate(make, e0, flags);
    if (key >= 0) buffer_put(static_cast<uint16_t>(key));
}

void Bios::ctrl_break() {
    // Empty the buffer, note the break, call int 1Bh, and leave a 0000h word in the buffer.
    uint16_t start = read16(kBufferStart);
    write16(kBufferHead, start);
    write16(kBufferTail, start);
    write8(kBreakFlag, 0x80);
    Regs regs;
    machine_.spend(machine_.costs().interrupt_entry);
    machine_.software_interrupt(0x1B, regs);
    buffer_put(0x0000);
}

bool Bios::buffer_put(uint16_t key) {
    uint16_t tail = read16(kBufferTail);
    uint16_t next = static_cast<uint16_t>(tail + 2);
    if (next >= read16(kBufferEnd)) next = read16(kBufferStart);
    if (next == read16(kBufferHead)) return false;  // full: the key is lost
    write16(0x400 + uint32_t{tail}, key);
    write16(kBufferTail, next);
    return true;
}

// ---- int 16h: the keyboard service -----------------------------------------------------------

void Bios::keyboard_service(Regs& regs) {
    switch (regs.ah()) {
        case 0x00:
        case 0x10: {
            // Wait for a key, with interrupts enabled so that int 9 can put one in.
            bool saved_flag = machine_.interrupt_flag();
            machine_.sti();
            while (read16(kBufferHead) == read16(kBufferTail)) machine_.relax();
            if (!saved_flag) machine_.cli();
            uint16_t head = read16(kBufferHead);
            regs.ax = read16(0x400 + uint32_t{head});
            uint16_t next = static_cast<uint16_t>(head + 2);
            if (next >= read16(kBufferEnd)) next = read16(kBufferStart);
            write16(kBufferHead, next);
            break;
        }
        case 0x01:
        case 0x11: {
            uint16_t head = read16(kBufferHead);
            regs.zero = head == read16(kBufferTail);
            if (!regs.zero) regs.ax = read16(0x400 + uint32_t{head});
            break;
        }
        case 0x02:
        case 0x12: {
            uint8_t flags = read8(kShiftFlags);
            if (regs.ah() == 0x12) {
                uint8_t flags2 = read8(kShiftFlags2);
                uint8_t flags3 = read8(kKeyboardFlags3);
                // AH: SysReq, Caps, Num, Scroll held (bits 7..4), right alt and ctrl, left alt
                // and ctrl (bits 3..0).
                uint8_t high = static_cast<uint8_t>(
                    (flags2 & 0x70) | ((flags3 & kRightAltHeld) ? 0x08 : 0) |
                    ((flags3 & kRightCtrlHeld) ? 0x04 : 0) | ((flags2 & kLeftAltHeld) ? 0x02 : 0) |
                    ((flags2 & kLeftCtrlHeld) ? 0x01 : 0));
                regs.set_ah(high);
            }
            regs.set_al(flags);
            break;
        }
        case 0x05:  // store CX as a key
            regs.set_al(buffer_put(regs.cx) ? 0x00 : 0x01);
            break;
        default:
            break;
    }
}

// ---- int 1Ah: the time of day --------------------------------------------------------------

void Bios::time_of_day_service(Regs& regs) {
    switch (regs.ah()) {
        case 0x00:
            regs.cx = read16(kTickCount + 2);
            regs.dx = read16(kTickCount);
            regs.set_al(read8(kMidnight));
            write8(kMidnight, 0);
            regs.carry = false;
            break;
        case 0x01:
            write16(kTickCount + 2, regs.cx);
            write16(kTickCount, regs.dx);
            write8(kMidnight, 0);
            regs.carry = false;
            break;
        default:
            regs.carry = true;  // the real-time clock functions: no clock chip here
            break;
    }
}

}  // namespace vpc
