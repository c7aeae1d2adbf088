// The native handlers the vector table can name: which far address names which piece of host
// code (the BIOS's and DOS's entry points, the program's own handlers), and which of them are
// being run, innermost last. Both are fixed tables filled at start-up: taking an interrupt or
// calling a service looks a handler up and notes its vector without allocating.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace vpc {

// The register image a software interrupt (BIOS or DOS service) sees. Program buffers live in
// host memory, not in the emulated 1 MiB, so the buffer that DS:DX names is carried as a host
// pointer beside the registers.
struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
    bool carry = false;
    bool zero = false;  // ZF, as int 16h function 01h returns it
    void* buffer = nullptr;

    uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
    uint8_t al() const { return static_cast<uint8_t>(ax); }
    void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
    void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
};

// A native interrupt handler: what a far address in the vector table can name.
using NativeHandler = std::function<void(Regs&)>;

// Something a real PC would crash or hang on (a vector naming no code, for instance).
class MachineFault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class HandlerRegistry {
  public:
    // Far addresses that name code: the BIOS's and DOS's entry points, the program's handlers
    // and a test's few come to about twenty.
    static constexpr int kCapacity = 64;
    // Handlers nested in one another: a service calling a service, an interrupt taken inside a
    // handler that enabled interrupts. A real PC's stack would have overflowed long before.
    static constexpr int kMaxDepth = 64;
    // Where program_address() places the program's own handlers (a nominal code segment), one
    // every 16 bytes from offset 0100h.
    static constexpr uint16_t kProgramSegment = 0x0A00;

    // Makes `far_address` (segment << 16 | offset) name `handler`, in place of any it named.
    void add(uint32_t far_address, NativeHandler handler);
    // The handler `far_address` names, or nullptr.
    const NativeHandler* find(uint32_t far_address) const;
    // The far address of one of the program's handlers, the same on every call for `function`.
    uint32_t program_address(void (*function)());

    // A handler for `vector` entered, and the innermost one left.
    void enter(uint8_t vector);
    void leave() { --depth_; }
    // The handlers being run, and the vector of the one at `level` (0: the outermost).
    int depth() const { return depth_; }
    uint8_t vector_at(int level) const { return running_[static_cast<size_t>(level)]; }

  private:
    struct Entry {
        uint32_t far_address = 0;
        NativeHandler handler;
    };
    std::array<Entry, kCapacity> entries_;
    int count_ = 0;
    std::array<void (*)(), kCapacity> program_functions_{};
    int program_count_ = 0;
    std::array<uint8_t, kMaxDepth> running_{};
    int depth_ = 0;
};

}  // namespace vpc
