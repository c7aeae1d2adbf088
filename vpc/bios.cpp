#include "vpc/bios.h"

#include <iterator>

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

// The make codes of the shift and lock keys.
constexpr uint8_t kCtrlKey = 0x1D;
constexpr uint8_t kLeftShiftKey = 0x2A;
constexpr uint8_t kRightShiftKey = 0x36;
constexpr uint8_t kAltKey = 0x38;
constexpr uint8_t kCapsLockKey = 0x3A;
constexpr uint8_t kNumLockKey = 0x45;
constexpr uint8_t kScrollLockKey = 0x46;
constexpr uint8_t kInsertKey = 0x52;

constexpr void set_bits(uint8_t& byte, uint8_t bits, bool on) {
    byte = static_cast<uint8_t>(on ? byte | bits : byte & ~bits);
}

// The type-ahead words of a key (scan code << 8 | character) without a shift key, with Shift,
// with Ctrl and with Alt, on the US keyboard (IBM PC/AT Technical Reference, keyboard character
// codes); Alt goes before Ctrl, Ctrl before Shift. `lock` is the lock key that turns the
// unshifted and shifted words round: Caps Lock for the letters, Num Lock for the keypad's digits.
constexpr uint16_t kNone = 0xFFFF;        // no word: the key puts nothing in the buffer
constexpr uint16_t kIgnoresAlt = 0xFFFE;  // the key gives what it gives without Alt
struct Key {
    uint16_t normal, shift, ctrl, alt;
    uint8_t lock;
};

// Make codes 00h..58h; the shift and lock keys' rows are empty, as they are handled before.
constexpr Key kKeys[] = {
    {kNone, kNone, kNone, kNone, 0},              // 00h
    {0x011B, 0x011B, 0x011B, kNone, 0},           // 01h Esc
    {0x0231, 0x0221, kNone, 0x7800, 0},           // 02h 1 !
    {0x0332, 0x0340, 0x0300, 0x7900, 0},          // 03h 2 @ (Ctrl: NUL)
    {0x0433, 0x0423, kNone, 0x7A00, 0},           // 04h 3 #
    {0x0534, 0x0524, kNone, 0x7B00, 0},           // 05h 4 $
    {0x0635, 0x0625, kNone, 0x7C00, 0},           // 06h 5 %
    {0x0736, 0x075E, 0x071E, 0x7D00, 0},          // 07h 6 ^
    {0x0837, 0x0826, kNone, 0x7E00, 0},           // 08h 7 &
    {0x0938, 0x092A, kNone, 0x7F00, 0},           // 09h 8 *
    {0x0A39, 0x0A28, kNone, 0x8000, 0},           // 0Ah 9 (
    {0x0B30, 0x0B29, kNone, 0x8100, 0},           // 0Bh 0 )
    {0x0C2D, 0x0C5F, 0x0C1F, 0x8200, 0},          // 0Ch - _
    {0x0D3D, 0x0D2B, kNone, 0x8300, 0},           // 0Dh = +
    {0x0E08, 0x0E08, 0x0E7F, kNone, 0},           // 0Eh Backspace
    {0x0F09, 0x0F00, kNone, kNone, 0},            // 0Fh Tab (Shift: back tab)
    {0x1071, 0x1051, 0x1011, 0x1000, kCapsLock},  // 10h Q
    {0x1177, 0x1157, 0x1117, 0x1100, kCapsLock},  // 11h W
    {0x1265, 0x1245, 0x1205, 0x1200, kCapsLock},  // 12h E
    {0x1372, 0x1352, 0x1312, 0x1300, kCapsLock},  // 13h R
    {0x1474, 0x1454, 0x1414, 0x1400, kCapsLock},  // 14h T
    {0x1579, 0x1559, 0x1519, 0x1500, kCapsLock},  // 15h Y
    {0x1675, 0x1655, 0x1615, 0x1600, kCapsLock},  // 16h U
    {0x1769, 0x1749, 0x1709, 0x1700, kCapsLock},  // 17h I
    {0x186F, 0x184F, 0x180F, 0x1800, kCapsLock},  // 18h O
    {0x1970, 0x1950, 0x1910, 0x1900, kCapsLock},  // 19h P
    {0x1A5B, 0x1A7B, 0x1A1B, kNone, 0},           // 1Ah [ {
    {0x1B5D, 0x1B7D, 0x1B1D, kNone, 0},           // 1Bh ] }
    {0x1C0D, 0x1C0D, 0x1C0A, kNone, 0},           // 1Ch Enter
    {kNone, kNone, kNone, kNone, 0},              // 1Dh Ctrl
    {0x1E61, 0x1E41, 0x1E01, 0x1E00, kCapsLock},  // 1Eh A
    {0x1F73, 0x1F53, 0x1F13, 0x1F00, kCapsLock},  // 1Fh S
    {0x2064, 0x2044, 0x2004, 0x2000, kCapsLock},  // 20h D
    {0x2166, 0x2146, 0x2106, 0x2100, kCapsLock},  // 21h F
    {0x2267, 0x2247, 0x2207, 0x2200, kCapsLock},  // 22h G
    {0x2368, 0x2348, 0x2308, 0x2300, kCapsLock},  // 23h H
    {0x246A, 0x244A, 0x240A, 0x2400, kCapsLock},  // 24h J
    {0x256B, 0x254B, 0x250B, 0x2500, kCapsLock},  // 25h K
    {0x266C, 0x264C, 0x260C, 0x2600, kCapsLock},  // 26h L
    {0x273B, 0x273A, kNone, kNone, 0},            // 27h ; :
    {0x2827, 0x2822, kNone, kNone, 0},            // 28h ' "
    {0x2960, 0x297E, kNone, kNone, 0},            // 29h ` ~
    {kNone, kNone, kNone, kNone, 0},              // 2Ah left Shift
    {0x2B5C, 0x2B7C, 0x2B1C, kNone, 0},           // 2Bh \ |
    {0x2C7A, 0x2C5A, 0x2C1A, 0x2C00, kCapsLock},  // 2Ch Z
    {0x2D78, 0x2D58, 0x2D18, 0x2D00, kCapsLock},  // 2Dh X
    {0x2E63, 0x2E43, 0x2E03, 0x2E00, kCapsLock},  // 2Eh C
    {0x2F76, 0x2F56, 0x2F16, 0x2F00, kCapsLock},  // 2Fh V
    {0x3062, 0x3042, 0x3002, 0x3000, kCapsLock},  // 30h B
    {0x316E, 0x314E, 0x310E, 0x3100, kCapsLock},  // 31h N
    {0x326D, 0x324D, 0x320D, 0x3200, kCapsLock},  // 32h M
    {0x332C, 0x333C, kNone, kNone, 0},            // 33h , <
    {0x342E, 0x343E, kNone, kNone, 0},            // 34h . >
    {0x352F, 0x353F, kNone, kNone, 0},            // 35h / ?
    {kNone, kNone, kNone, kNone, 0},              // 36h right Shift
    {0x372A, 0x372A, kNone, kNone, 0},            // 37h keypad *
    {kNone, kNone, kNone, kNone, 0},              // 38h Alt
    {0x3920, 0x3920, 0x3920, 0x3920, 0},          // 39h space
    {kNone, kNone, kNone, kNone, 0},              // 3Ah Caps Lock
    {0x3B00, 0x5400, 0x5E00, 0x6800, 0},          // 3Bh F1
    {0x3C00, 0x5500, 0x5F00, 0x6900, 0},          // 3Ch F2
    {0x3D00, 0x5600, 0x6000, 0x6A00, 0},          // 3Dh F3
    {0x3E00, 0x5700, 0x6100, 0x6B00, 0},          // 3Eh F4
    {0x3F00, 0x5800, 0x6200, 0x6C00, 0},          // 3Fh F5
    {0x4000, 0x5900, 0x6300, 0x6D00, 0},          // 40h F6
    {0x4100, 0x5A00, 0x6400, 0x6E00, 0},          // 41h F7
    {0x4200, 0x5B00, 0x6500, 0x6F00, 0},          // 42h F8
    {0x4300, 0x5C00, 0x6600, 0x7000, 0},          // 43h F9
    {0x4400, 0x5D00, 0x6700, 0x7100, 0},          // 44h F10
    {kNone, kNone, kNone, kNone, 0},              // 45h Num Lock
    {kNone, kNone, kNone, kNone, 0},              // 46h Scroll Lock
    {0x4700, 0x4737, 0x7700, kNone, kNumLock},    // 47h keypad 7 Home
    {0x4800, 0x4838, kNone, kNone, kNumLock},     // 48h keypad 8 Up
    {0x4900, 0x4939, 0x8400, kNone, kNumLock},    // 49h keypad 9 PgUp
    {0x4A2D, 0x4A2D, kNone, kNone, 0},            // 4Ah keypad -
    {0x4B00, 0x4B34, 0x7300, kNone, kNumLock},    // 4Bh keypad 4 Left
    {kNone, 0x4C35, kNone, kNone, kNumLock},      // 4Ch keypad 5
    {0x4D00, 0x4D36, 0x7400, kNone, kNumLock},    // 4Dh keypad 6 Right
    {0x4E2B, 0x4E2B, kNone, kNone, 0},            // 4Eh keypad +
    {0x4F00, 0x4F31, 0x7500, kNone, kNumLock},    // 4Fh keypad 1 End
    {0x5000, 0x5032, kNone, kNone, kNumLock},     // 50h keypad 2 Down
    {0x5100, 0x5133, 0x7600, kNone, kNumLock},    // 51h keypad 3 PgDn
    {0x5200, 0x5230, kNone, kNone, kNumLock},     // 52h keypad 0 Ins
    {0x5300, 0x532E, kNone, kNone, kNumLock},     // 53h keypad . Del
    {kNone, kNone, kNone, kNone, 0},              // 54h
    {kNone, kNone, kNone, kNone, 0},              // 55h
    {kNone, kNone, kNone, kNone, 0},              // 56h
    {0x8500, 0x8700, 0x8900, 0x8B00, 0},          // 57h F11
    {0x8600, 0x8800, 0x8A00, 0x8C00, 0},          // 58h F12
};
constexpr uint8_t kF1 = 0x3B;
static_assert(kKeys[kF1].normal == 0x3B00 && std::size(kKeys) == 0x59);

// The enhanced keyboard's keys sent after E0h. Its grey cursor keys send the keypad's codes and
// take the keypad's rows, but never as digits; the function keys are the same either way.
constexpr Key kKeypadEnter{0x1C0D, 0x1C0D, 0x1C0A, kIgnoresAlt, 0};  // E0h 1Ch
constexpr Key kKeypadSlash{0x352F, 0x352F, kNone, kNone, 0};         // E0h 35h

const Key* find_key(uint8_t make, bool e0) {
    if (e0) {
        if (make == 0x1C) return &kKeypadEnter;
        if (make == 0x35) return &kKeypadSlash;
        if (make < kF1) return nullptr;  // the main block has no other key after E0h
    }
    return make < std::size(kKeys) ? &kKeys[make] : nullptr;
}

// The type-ahead word for make code `make` in the shift state `flags`, or -1 for none.
int32_t translate(uint8_t make, bool e0, uint8_t flags) {
    const Key* key = find_key(make, e0);
    if (!key) return -1;
    uint16_t word;
    if ((flags & kAlt) && key->alt != kIgnoresAlt) {
        word = key->alt;
    } else if (flags & kCtrl) {
        word = key->ctrl;
    } else {
        bool shifted = (flags & (kLeftShift | kRightShift)) != 0;
        if (key->lock) shifted = !e0 && shifted != ((flags & key->lock) != 0);
        word = shifted ? key->shift : key->normal;
    }
    return word == kNone ? -1 : word;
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

    KeyEvent key{static_cast<uint8_t>(code & 0x7F), (code & 0x80) != 0, e0};
    ShiftState state;
    state.flags = read8(kShiftFlags);
    state.held = read8(kShiftFlags2);
    state.enhanced = flags3;
    if (shift_key(key, state) || lock_key(key, state) || key.release) return;
    int32_t word = translate(key.make, key.e0, state.flags);
    if (word >= 0) buffer_put(static_cast<uint16_t>(word));
}

bool Bios::shift_key(const KeyEvent& key, ShiftState& state) {
    const uint8_t make = key.make;
    const bool press = !key.release;
    switch (make) {
        case kLeftShiftKey:
        case kRightShiftKey:
            // E0h 2Ah and E0h 36h are the enhanced keyboard's fake shifts around its grey keys.
            if (key.e0) return true;
            set_bits(state.flags, make == kLeftShiftKey ? kLeftShift : kRightShift, press);
            write8(kShiftFlags, state.flags);
            return true;
        case kCtrlKey:
        case kAltKey: {
            // Ctrl and Alt: held on the left (0040:0018) or, after E0h, on the right (0040:0096);
            // the shift flag stands while either is.
            const bool is_ctrl = make == kCtrlKey;
            if (key.e0) {
                set_bits(state.enhanced, is_ctrl ? kRightCtrlHeld : kRightAltHeld, press);
                write8(kKeyboardFlags3, state.enhanced);
            } else {
                set_bits(state.held, is_ctrl ? kLeftCtrlHeld : kLeftAltHeld, press);
                write8(kShiftFlags2, state.held);
            }
            const bool held =
                is_ctrl ? (state.held & kLeftCtrlHeld) || (state.enhanced & kRightCtrlHeld)
                        : (state.held & kLeftAltHeld) || (state.enhanced & kRightAltHeld);
            set_bits(state.flags, is_ctrl ? kCtrl : kAlt, held);
            write8(kShiftFlags, state.flags);
            return true;
        }
        default:
            return false;
    }
}

bool Bios::lock_key(const KeyEvent& key, ShiftState& state) {
    const uint8_t make = key.make;
    const bool press = !key.release;
    if (make == kScrollLockKey && (state.flags & kCtrl)) {
        // Ctrl+Scroll Lock, or the enhanced keyboard's Ctrl+Pause (E0h 46h): Ctrl-Break.
        if (press) ctrl_break();
        return true;
    }
    // The lock keys toggle once per press; their held bit in 0040:0018 filters the repeats.
    const uint8_t lock = make == kCapsLockKey     ? kCapsLock
                         : make == kNumLockKey    ? kNumLock
                         : make == kScrollLockKey ? kScrollLock
                                                  : 0;
    if (lock && !key.e0) {
        if (!press) {
            set_bits(state.held, lock, false);
        } else if (!(state.held & lock)) {
            set_bits(state.held, lock, true);
            state.flags ^= lock;
            write8(kShiftFlags, state.flags);
        }
        write8(kShiftFlags2, state.held);
        return true;
    }
    if (make == kInsertKey && !(state.flags & (kCtrl | kAlt))) {
        // Insert toggles its state when the key is Insert (not the keypad's '0'); the key's
        // word follows.
        const bool digit = !key.e0 && (((state.flags & kNumLock) != 0) !=
                                       ((state.flags & (kLeftShift | kRightShift)) != 0));
        if (!press) {
            set_bits(state.held, kInsert, false);
            write8(kShiftFlags2, state.held);
            return true;
        }
        if (!digit && !(state.held & kInsert)) {
            set_bits(state.held, kInsert, true);
            write8(kShiftFlags2, state.held);
            state.flags ^= kInsert;
            write8(kShiftFlags, state.flags);
        }
    }
    return false;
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
