// The hardware-access layer on a real PC under DOS: handler addresses and vector chaining through
// the entry stubs of start.S, and the BIOS and DOS services through INT 10h and INT 21h.
#include "pc/pc.h"

extern "C" {
// In start.S: the handler each entry stub calls, the far address it jumps to afterwards (0:
// return with IRET), the jump a running handler asked for, and the stubs' offsets.
extern InterruptHandler pc_dos_handlers[4];
extern volatile uint32_t pc_dos_pending_jump;
extern const uint16_t pc_dos_stub_offsets[4];
}

namespace {

constexpr unsigned kStubs = 4;

uint16_t code_segment() {
    uint16_t segment;
    asm("movw %%cs, %0" : "=r"(segment));
    return segment;
}

// A DOS call with AX, BX, CX and DS:DX as given; the carry flag reports an error, whose code DOS
// leaves in AX.
int32_t dos_call(uint16_t ax, uint16_t bx, uint16_t cx, const void* dx) {
    bool carry;
    uint16_t result;
    asm volatile("int $0x21"
                 : "=a"(result), "=@ccc"(carry)
                 : "a"(ax), "b"(bx), "c"(cx), "d"(dx)
                 : "memory");
    return carry ? -int32_t{result} : int32_t{result};
}

}  // namespace

uint32_t handler_address(InterruptHandler handler) {
    unsigned slot = 0;
    while (slot < kStubs && pc_dos_handlers[slot] && pc_dos_handlers[slot] != handler) ++slot;
    if (slot == kStubs) {
        dos_print("Too many interrupt handlers (the DOS layer has 4 entry stubs).\r\n$");
        dos_exit(1);
    }
    pc_dos_handlers[slot] = handler;
    return (uint32_t{code_segment()} << 16) | pc_dos_stub_offsets[slot];
}

void jump_to_vector(uint32_t far_address) {
    // The entry stub makes the far jump once the handler has returned.
    pc_dos_pending_jump = far_address;
}

void bios_set_video_mode(uint8_t mode) {
    // Some video BIOSes change registers that they should keep, and FS and GS must survive: save
    // all of them around the call.
    asm volatile(
        "pushw %%fs\n\tpushw %%gs\n\tpushal\n\tint $0x10\n\tpopal\n\tpopw %%gs\n\tpopw %%fs"
        :
        : "a"(static_cast<uint16_t>(mode))
        : "memory", "cc");
}

bool dos_input_waiting() { return (dos_call(0x0B00, 0, 0, nullptr) & 0xFF) == 0xFF; }

int32_t dos_open(const char* name, uint8_t access) {
    return dos_call(static_cast<uint16_t>(0x3D00 | access), 0, 0, name);
}

int32_t dos_read(uint16_t handle, void* buffer, uint16_t count) {
    return dos_call(0x3F00, handle, count, buffer);
}

int32_t dos_read_big(uint16_t handle, BigBlock& block, uint16_t first, uint16_t count) {
    // The block's segment is in FS: DOS reads to DS:DX, so DS takes FS's value for the call. The
    // read stops at the segment's end rather than wrap to its start.
    if (uint32_t{first} + count > 65536u) count = static_cast<uint16_t>(65536u - first);
    bool carry;
    uint16_t result;
    asm volatile("pushw %%ds\n\tpushw %%fs\n\tpopw %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "=a"(result), "=@ccc"(carry), "+m"(block)
                 : "a"(static_cast<uint16_t>(0x3F00)), "b"(handle), "c"(count), "d"(first)
                 : "memory");
    return carry ? -int32_t{result} : int32_t{result};
}

int32_t dos_close(uint16_t handle) { return dos_call(0x3E00, handle, 0, nullptr); }

int32_t dos_write(uint16_t handle, const void* buffer, uint16_t count) {
    return dos_call(0x4000, handle, count, buffer);
}

void dos_print(const char* text) { dos_call(0x0900, 0, 0, text); }

void dos_exit(uint8_t status) {
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | status)));
    __builtin_unreachable();
}
