// The hardware-access calls that are single instructions on the real machine, inline so that the
// renderers' per-pixel stores and the port accesses cost what they cost.
//
// Segment registers as the start-up code leaves them for the whole run: DS = ES = SS = CS (one
// segment, a .COM), FS = the 64 KiB block, GS = A000h, the VGA window. Interrupt entry stubs set
// the same before they call a handler, and the BIOS and DOS calls restore FS and GS afterwards.
#pragma once

inline uint8_t in8(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

inline void out8(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

// OUT DX, AX: one 16-bit bus cycle, the low byte to `port`, the high byte to `port + 1`.
inline void out16(uint16_t port, uint16_t value) {
    asm volatile("outw %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

// Far memory through ES, which gcc takes to equal DS: it is saved and put back around the access
// (an interrupt in between finds it either way, since the entry stubs save and load ES).
inline uint8_t peek8(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovb %%es:(%k2), %0\n\tpopw %%es"
                 : "=q"(value)
                 : "r"(segment), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}

inline void poke8(uint16_t segment, uint16_t offset, uint8_t value) {
    asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tmovb %2, %%es:(%k1)\n\tpopw %%es"
                 :
                 : "r"(segment), "r"(static_cast<uint32_t>(offset)), "q"(value)
                 : "memory");
}

inline uint16_t peek16(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovw %%es:(%k2), %0\n\tpopw %%es"
                 : "=r"(value)
                 : "r"(segment), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}

inline void poke16(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tmovw %w2, %%es:(%k1)\n\tpopw %%es"
                 :
                 : "r"(segment), "r"(static_cast<uint32_t>(offset)), "r"(value)
                 : "memory");
}

// The VGA window through GS: one store or load per call, with a 16-bit address (BX, SI or DI as
// the base), so the offset wraps within the segment like the program's own 16-bit arithmetic.
inline void video_write8(uint16_t offset, uint8_t value) {
    asm volatile("movb %1, %%gs:(%w0)" : : "bSD"(offset), "q"(value));
}

inline void video_write16(uint16_t offset, uint16_t value) {
    asm volatile("movw %w1, %%gs:(%w0)" : : "bSD"(offset), "r"(value));
}

inline uint8_t video_read8(uint16_t offset) {
    uint8_t value;
    asm volatile("movb %%gs:(%w1), %0" : "=q"(value) : "bSD"(offset));
    return value;
}

inline void disable_interrupts() {
    asm volatile("cli" : : : "memory");
}
inline void enable_interrupts() {
    asm volatile("sti" : : : "memory");
}

// Nothing to do on a real PC; the compiler still rereads what the loop waits on.
inline void cpu_relax() {
    asm volatile("" : : : "memory");
}
