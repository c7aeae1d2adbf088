// The hardware-access layer on the virtual PC: each call is one access of the machine, charged
// by its cost model; BIOS and DOS services are reached through the vector table as INT n.
// The per-pixel calls are inline (pc/host/inline.h); their full paths are here.
#include "pc/host/pc_host.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "pc/pc.h"
#include "pc/soft_float.h"

namespace pc_host {

namespace {
vpc::Machine* current = nullptr;
vpc::DirectAccess detached;  // its deadline stays 0
void (*hold_point)(void*) = nullptr;
void* hold_context = nullptr;

// A point where the program may be held back, if it is outside its interrupt handlers.
void hold_point_reached() {
    if (hold_point && current && current->interrupt_depth() == 0) hold_point(hold_context);
}

bool column_path_chosen = false;
constexpr ColumnPath kColumnPaths[] = {ColumnPath::kScalar, ColumnPath::kSse2, ColumnPath::kAvx2,
                                       ColumnPath::kSimd128};

ColumnPath column_path_of_environment() {
    const char* name = std::getenv("PC_COLUMN_PATH");
    if (!name) return best_column_path();
    for (ColumnPath path : kColumnPaths) {
        if (std::strcmp(name, column_path_name(path)) != 0) continue;
        if (column_path_supported(path)) return path;
        std::fprintf(stderr, "PC_COLUMN_PATH=%s: this processor has no %s; using %s\n", name, name,
                     column_path_name(best_column_path()));
        return best_column_path();
    }
    std::fprintf(stderr,
                 "PC_COLUMN_PATH=%s: not a column path (scalar, sse2, avx2, simd128); using %s\n",
                 name, column_path_name(best_column_path()));
    return best_column_path();
}
}  // namespace

vpc::DirectAccess* direct = &detached;
ColumnPath column_path = ColumnPath::kScalar;

void attach(vpc::Machine* machine) {
    current = machine;
    direct = machine ? &machine->direct_access() : &detached;
    if (machine && !column_path_chosen) set_column_path(column_path_of_environment());
}

bool column_path_supported(ColumnPath path) {
    switch (path) {
        case ColumnPath::kScalar:
            return true;
#if defined(__x86_64__)
        case ColumnPath::kSse2:
            return true;
        case ColumnPath::kAvx2:
            return __builtin_cpu_supports("avx2");
#elif defined(__wasm_simd128__)
        case ColumnPath::kSimd128:
            return true;  // the module would not have loaded without it
#endif
        default:
            return false;
    }
    return false;
}

ColumnPath best_column_path() {
    ColumnPath best = ColumnPath::kScalar;
    for (ColumnPath path : kColumnPaths)
        if (column_path_supported(path)) best = path;
    return best;
}

bool set_column_path(ColumnPath path) {
    if (!column_path_supported(path)) return false;
    column_path = path;
    column_path_chosen = true;
    return true;
}

const char* column_path_name(ColumnPath path) {
    switch (path) {
        case ColumnPath::kScalar:
            return "scalar";
        case ColumnPath::kSse2:
            return "sse2";
        case ColumnPath::kAvx2:
            return "avx2";
        case ColumnPath::kSimd128:
            return "simd128";
    }
    return "?";
}

vpc::Machine& machine() {
    if (!current) throw vpc::MachineFault("the hardware-access layer is not attached to a machine");
    return *current;
}

void set_hold_point(void (*hold)(void* context), void* context) {
    hold_point = hold;
    hold_context = context;
}

}  // namespace pc_host

using pc_host::hold_point_reached;
using pc_host::machine;

namespace {

constexpr uint32_t linear(uint16_t segment, uint16_t offset) {
    return (uint32_t{segment} << 4) + offset;
}

int32_t dos_result(const vpc::Regs& regs) {
    return regs.carry ? -int32_t{regs.ax} : regs.ax;
}

vpc::Regs dos_call(vpc::Regs regs) {
    vpc::Machine& m = machine();
    m.note_access(vpc::ActivityObserver::Access::kService, 0x21);
    m.spend(m.costs().dos_call);
    m.poll_interrupts();
    m.software_interrupt(0x21, regs);
    hold_point_reached();
    return regs;
}

}  // namespace

uint8_t in8(uint16_t port) {
    // A wait loop's poll that ends before anything falls due, at a status port whose answers the
    // chip gave for that while: only the clock moves.
    vpc::DirectAccess& d = *pc_host::direct;
    const int64_t end = d.now + d.port_cost;
    vpc::DirectStatus& status = d.status;
    uint8_t value;
    if (port == status.port && end >= status.from && end < status.until &&
        end < __atomic_load_n(&d.event_deadline, __ATOMIC_RELAXED)) {
        d.now = end;
        uint32_t k = status.at;
        while (end >= status.starts[k + 1]) ++k;
        status.at = static_cast<uint8_t>(k);
        value = status.values[k];
    } else {
        value = machine().in8(port);
    }
    hold_point_reached();
    return value;
}
void out8(uint16_t port, uint8_t value) {
    machine().out8(port, value);
}

uint8_t peek8(uint16_t segment, uint16_t offset) {
    return machine().read8(linear(segment, offset));
}
void poke8(uint16_t segment, uint16_t offset, uint8_t value) {
    machine().write8(linear(segment, offset), value);
}
uint16_t peek16(uint16_t segment, uint16_t offset) {
    // One 16-bit load: charged once; the high byte comes from the next offset in the segment.
    vpc::Machine& m = machine();
    uint8_t low = m.read8(linear(segment, offset));
    uint8_t high = m.peek(linear(segment, static_cast<uint16_t>(offset + 1)));
    return static_cast<uint16_t>(low | (high << 8));
}
void poke16(uint16_t segment, uint16_t offset, uint16_t value) {
    vpc::Machine& m = machine();
    m.write8(linear(segment, offset), static_cast<uint8_t>(value));
    m.poke(linear(segment, static_cast<uint16_t>(offset + 1)), static_cast<uint8_t>(value >> 8));
}

namespace pc_host {

void full_out16(uint16_t port, uint16_t value) {
    machine().out16(port, value);
}

void full_video_write8(uint16_t offset, uint8_t value) {
    vpc::Machine& m = machine();
    m.note_access(vpc::ActivityObserver::Access::kMemoryWrite, 0xA0000u + offset, value);
    m.spend(m.costs().video_write);
    m.poll_interrupts();
    if (vpc::VideoMemory* video = m.video_memory()) {
        ++m.direct_access().video_writes;
        video->video_write(0xA0000u + offset, value);
    }
}

void full_video_write16(uint16_t offset, uint16_t value) {
    vpc::Machine& m = machine();
    m.note_access(vpc::ActivityObserver::Access::kMemoryWrite, 0xA0000u + offset, value, 16);
    m.spend(m.costs().video_write);
    m.poll_interrupts();
    if (vpc::VideoMemory* video = m.video_memory()) {
        m.direct_access().video_writes += 2;
        video->video_write(0xA0000u + offset, static_cast<uint8_t>(value));
        video->video_write(0xA0000u + static_cast<uint16_t>(offset + 1),
                           static_cast<uint8_t>(value >> 8));
    }
}

uint8_t full_video_read8(uint16_t offset) {
    vpc::Machine& m = machine();
    m.note_access(vpc::ActivityObserver::Access::kMemoryRead, 0xA0000u + offset);
    m.spend(m.costs().video_read);
    m.poll_interrupts();
    vpc::VideoMemory* video = m.video_memory();
    return video ? video->video_read(0xA0000u + offset) : 0xFF;
}

}  // namespace pc_host

void disable_interrupts() {
    machine().cli();
}
void enable_interrupts() {
    machine().sti();
    machine().poll_interrupts();
}

uint32_t handler_address(InterruptHandler handler) {
    return machine().handlers().program_address(handler);
}

void jump_to_vector(uint32_t far_address) {
    vpc::Regs regs;
    machine().jump_to(far_address, regs);
}

void bios_set_video_mode(uint8_t mode) {
    vpc::Machine& m = machine();
    m.note_access(vpc::ActivityObserver::Access::kService, 0x10);
    m.spend(m.costs().bios_call);
    m.poll_interrupts();
    vpc::Regs regs;
    regs.ax = mode;  // AH = 00h, AL = mode
    m.software_interrupt(0x10, regs);
    hold_point_reached();
}

bool dos_input_waiting() {
    vpc::Regs regs;
    regs.set_ah(0x0B);
    return dos_call(regs).al() == 0xFF;
}

int32_t dos_open(const char* name, uint8_t access) {
    vpc::Regs regs;
    regs.ax = static_cast<uint16_t>(0x3D00 | access);
    regs.buffer = const_cast<char*>(name);
    return dos_result(dos_call(regs));
}

int32_t dos_read(uint16_t handle, void* buffer, uint16_t count) {
    vpc::Regs regs;
    regs.set_ah(0x3F);
    regs.bx = handle;
    regs.cx = count;
    regs.buffer = buffer;
    return dos_result(dos_call(regs));
}

int32_t dos_read_big(uint16_t handle, BigBlock& block, uint16_t first, uint16_t count) {
    // A read into a segment of its own: the 16-bit offset cannot run past the block's end.
    if (uint32_t{first} + count > sizeof block.bytes) count = static_cast<uint16_t>(65536 - first);
    return dos_read(handle, block.bytes + first, count);
}

int32_t dos_close(uint16_t handle) {
    vpc::Regs regs;
    regs.set_ah(0x3E);
    regs.bx = handle;
    return dos_result(dos_call(regs));
}

int32_t dos_write(uint16_t handle, const void* buffer, uint16_t count) {
    vpc::Regs regs;
    regs.set_ah(0x40);
    regs.bx = handle;
    regs.cx = count;
    regs.buffer = const_cast<void*>(buffer);
    return dos_result(dos_call(regs));
}

void dos_print(const char* text) {
    vpc::Regs regs;
    regs.set_ah(0x09);
    regs.buffer = const_cast<char*>(text);
    dos_call(regs);
}

void dos_exit(uint8_t status) {
    vpc::Regs regs;
    regs.ax = static_cast<uint16_t>(0x4C00 | status);
    dos_call(regs);
    throw vpc::MachineFault("DOS did not end the program (int 21h, AH = 4Ch returned)");
}

void cpu_relax() {
    machine().relax();
    hold_point_reached();
}

// A machine without a coprocessor takes the DOS build's software road for the sine and the
// cosine (the same results as the x87's); the products and conversions around them stay the
// host's long double arithmetic, which on an x86 host is the x87's own. Where long double is
// another format (WebAssembly's binary128), the software road gives the x87's sines and cosines
// there too; the programs' products and truncations of them then come to the same integers for
// every angle they use.
constexpr bool kLongDoubleIsX87 = LDBL_MANT_DIG == 64;
static Extended extended_of(SoftExtended value) {
    // The top exponent holds the infinities (a bare integer bit) and the NaNs, the x87's
    // indefinite among them.
    if (value.exponent == 0x7FFF) {
        if ((value.significand << 1) != 0) return std::numeric_limits<Extended>::quiet_NaN();
        return value.negative ? -std::numeric_limits<Extended>::infinity()
                              : std::numeric_limits<Extended>::infinity();
    }
    Extended magnitude =
        ldexpl(static_cast<Extended>(value.significand), value.exponent - 16383 - 63);
    return value.negative ? -magnitude : magnitude;
}

Extended fp_sin(double radians) {
    vpc::Machine& m = machine();
    m.note_access(vpc::ActivityObserver::Access::kCompute);
    m.spend(m.costs().fp_function);
    if (!m.costs().coprocessor || !kLongDoubleIsX87) return extended_of(soft_sin(radians));
    return sinl(static_cast<long double>(radians));
}

Extended fp_cos(double radians) {
    vpc::Machine& m = machine();
    m.note_access(vpc::ActivityObserver::Access::kCompute);
    m.spend(m.costs().fp_function);
    if (!m.costs().coprocessor || !kLongDoubleIsX87) return extended_of(soft_cos(radians));
    return cosl(static_cast<long double>(radians));
}

int32_t fp_trunc(Extended value) {
    // fistp with truncation: out of range gives the x87's integer indefinite, 80000000h.
    if (!(value > -2147483649.0L && value < 2147483648.0L)) return INT32_MIN;
    return static_cast<int32_t>(value);
}
