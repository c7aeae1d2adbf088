/*
 * Checks the table that leads from 32-bit addresses to native handlers, and the stack of interrupt
 * vectors being served that the same registry keeps. Most cases drive a registry alone through its
 * adding, finding, entering and leaving calls; the last goes through a whole machine, where
 * software interrupts do the entering and leaving. Both the table and the stack have fixed limits,
 * and going past either raises MachineFault.
 */
#include "vpc/handler_registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "vpc/machine.h"

namespace vpc {
namespace {

TEST(HandlerRegistry, AnAddressNamesTheLastHandlerGivenItAndTheTableHasRoomForItsCapacity) {
    HandlerRegistry registry;
    std::vector<int> called;
    for (int i = 0; i < HandlerRegistry::kCapacity; ++i)
        registry.add(0xF0000000u + static_cast<uint32_t>(i),
                     [&called, i](Regs&) { called.push_back(i); });
    // A second handler at an address takes the first one's place, not a new one.
    registry.add(0xF0000005u, [&called](Regs&) { called.push_back(-5); });
    // The loop has filled the table, so a new address is refused, while the replacement just above
    // still went in.
    EXPECT_THROW(registry.add(0xF0001000u, [](Regs&) {}), MachineFault);
    Regs regs;
    // 0xF000003F is the last address filled in, index 63, which holds only for a capacity of 64.
    for (uint32_t address : {0xF0000000u, 0xF0000005u, 0xF000003Fu}) {
        const NativeHandler* handler = registry.find(address);
        ASSERT_NE(handler, nullptr) << std::hex << address;
        (*handler)(regs);
    }
    EXPECT_EQ(called, (std::vector<int>{0, -5, HandlerRegistry::kCapacity - 1}));
    EXPECT_EQ(registry.find(0xF0001000u), nullptr);
}

void first_function() {}
void second_function() {}

TEST(HandlerRegistry, AProgramHandlerKeepsItsAddressAndTheNextTakesTheNextSixteenBytes) {
    HandlerRegistry registry;
    const uint32_t first = registry.program_address(first_function);
    const uint32_t second = registry.program_address(second_function);
    EXPECT_EQ(first, 0x0A000100u);
    EXPECT_EQ(second, 0x0A000110u);
    // Asking again for a known function must not use up another sixteen bytes.
    EXPECT_EQ(registry.program_address(first_function), first);
    EXPECT_NE(registry.find(second), nullptr);
}

TEST(HandlerRegistry, HandlersNestUpToTheirDepthInTheOrderEntered) {
    HandlerRegistry registry;
    for (int level = 0; level < HandlerRegistry::kMaxDepth; ++level)
        registry.enter(static_cast<uint8_t>(level + 1));
    EXPECT_EQ(registry.depth(), HandlerRegistry::kMaxDepth);
    EXPECT_EQ(registry.vector_at(0), 1);
    EXPECT_EQ(registry.vector_at(HandlerRegistry::kMaxDepth - 1), HandlerRegistry::kMaxDepth);
    // The refused entry must leave the depth as it was, or later leave() calls would no longer
    // match.
    EXPECT_THROW(registry.enter(0x08), MachineFault);
    EXPECT_EQ(registry.depth(), HandlerRegistry::kMaxDepth);
    registry.leave();
    EXPECT_EQ(registry.depth(), HandlerRegistry::kMaxDepth - 1);
}

TEST(HandlerRegistry, AServiceCallingItselfPastTheDepthIsAFaultThatGivesTheDepthBack) {
    Machine machine;
    int calls = 0;
    // The handler calls its own vector without end, so only the depth limit stops it. The call
    // past the limit faults before the handler is entered, which is why calls equals kMaxDepth
    // exactly.
    machine.register_handler(0xF0000010u, [&](Regs& regs) {
        ++calls;
        machine.software_interrupt(0x60, regs);
    });
    machine.set_vector(0x60, 0xF0000010u);
    Regs regs;
    EXPECT_THROW(machine.software_interrupt(0x60, regs), MachineFault);
    EXPECT_EQ(calls, HandlerRegistry::kMaxDepth);
    EXPECT_EQ(machine.interrupt_depth(), 0);
}

}  // namespace
}  // namespace vpc
