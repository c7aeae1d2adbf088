/*
 * Maps far addresses to host code by linear search and keeps a stack of the vectors being run.
 * program_address() gives a plain function a slot address and registers it through add(), so
 * find() can later resolve that address.
 */
#include "vpc/handler_registry.h"

#include <cstdio>
#include <utility>

namespace vpc {

void HandlerRegistry::add(uint32_t far_address, NativeHandler handler) {
    for (int i = 0; i < count_; ++i) {
        // Replacing in place keeps each address unique, so find() can stop at its first match, and
        // it still works when the table is full.
        if (entries_[static_cast<size_t>(i)].far_address == far_address) {
            entries_[static_cast<size_t>(i)].handler = std::move(handler);
            return;
        }
    }
    if (count_ == kCapacity) throw MachineFault("no room for another native handler");
    entries_[static_cast<size_t>(count_++)] = Entry{far_address, std::move(handler)};
}

const NativeHandler* HandlerRegistry::find(uint32_t far_address) const {
    for (int i = 0; i < count_; ++i)
        if (entries_[static_cast<size_t>(i)].far_address == far_address)
            return &entries_[static_cast<size_t>(i)].handler;
    return nullptr;
}

uint32_t HandlerRegistry::program_address(void (*function)()) {
    auto address = [](int index) {
        // Index 2 gives 0A000120h, that is 0A00:0120.
        return (uint32_t{kProgramSegment} << 16) | static_cast<uint32_t>(0x0100 + 0x10 * index);
    };
    for (int i = 0; i < program_count_; ++i)
        if (program_functions_[static_cast<size_t>(i)] == function) return address(i);
    if (program_count_ == kCapacity) throw MachineFault("no room for another program handler");
    const uint32_t far_address = address(program_count_);
    // add() may throw on a full table, so the function is recorded only afterwards.
    add(far_address, [function](Regs&) { function(); });
    program_functions_[static_cast<size_t>(program_count_++)] = function;
    return far_address;
}

void HandlerRegistry::enter(uint8_t vector) {
    // The 65th nested entry throws before anything is pushed, leaving depth_ at 64.
    if (depth_ == kMaxDepth) {
        char text[80];
        std::snprintf(text, sizeof text, "interrupt %02Xh: handlers nested %d deep", vector,
                      depth_ + 1);
        throw MachineFault(text);
    }
    running_[static_cast<size_t>(depth_++)] = vector;
}

}  // namespace vpc
