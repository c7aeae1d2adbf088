#include "vpc/pic.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

namespace vpc {
namespace {

// The PIC as the PC BIOS initialises it: edge-triggered, single, ICW4 with 8086 mode, base 08h.
class PicTest : public ::testing::Test {
  protected:
    PicTest() {
        machine.map_ports(0x20, 0x21, &pic);
        machine.port_poke(0x20, 0x11);
        machine.port_poke(0x21, 0x08);
        machine.port_poke(0x21, 0x01);
        machine.port_poke(0x21, 0x00);
    }
    uint8_t read_irr() {
        machine.port_poke(0x20, 0x0A);
        return machine.port_peek(0x20);
    }
    uint8_t read_isr() {
        machine.port_poke(0x20, 0x0B);
        return machine.port_peek(0x20);
    }
    void eoi() { machine.port_poke(0x20, 0x20); }

    Machine machine;
    Pic pic{machine};
};

TEST_F(PicTest, InitialisationSetsTheVectorBaseAndClearsTheMask) {
    EXPECT_TRUE(pic.initialised());
    EXPECT_EQ(pic.vector_base(), 0x08);
    EXPECT_EQ(machine.port_peek(0x21), 0x00);
    // A base of 70h as for the AT's slave; the low three bits of ICW2 are the level.
    machine.port_poke(0x20, 0x11);
    machine.port_poke(0x21, 0x75);
    EXPECT_FALSE(pic.initialised());
    machine.port_poke(0x21, 0x01);
    pic.raise(2);
    EXPECT_EQ(pic.acknowledge(), 0x72);
}

TEST_F(PicTest, RequestsAreServedInPriorityOrderAndNestOnlyAboveTheOneInService) {
    // Each step: raise the listed lines, then acknowledge while INTR is up, then EOIs.
    struct Step {
        std::vector<int> raise;
        std::vector<uint8_t> expected_vectors;  // acknowledged while INTR stays up
        int eois;
    };
    const Step steps[] = {
        {{3, 1, 6}, {0x09}, 0},  // IR1 wins; IR3 and IR6 wait behind it
        {{0}, {0x08}, 1},        // IR0 is higher than IR1 in service: it nests; EOI ends IR0
        {{}, {}, 1},             // IR1 still in service holds IR3 back; EOI ends IR1
        {{}, {0x0B}, 1},         // now IR3, then EOI
        {{}, {0x0E}, 1},         // and IR6
        {{}, {}, 0},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        for (int line : steps[i].raise) pic.raise(line);
        std::vector<uint8_t> taken;
        while (pic.intr() && taken.size() < 8) taken.push_back(pic.acknowledge());
        EXPECT_EQ(taken, steps[i].expected_vectors);
        for (int k = 0; k < steps[i].eois; ++k) eoi();
    }
    EXPECT_EQ(read_isr(), 0);
    EXPECT_EQ(read_irr(), 0);
}

TEST_F(PicTest, RequestsWhilePendingMerge) {
    pic.raise(0);
    pic.raise(0);
    EXPECT_EQ(read_irr(), 0x01);
    EXPECT_EQ(pic.acknowledge(), 0x08);
    EXPECT_FALSE(pic.intr());
    EXPECT_EQ(read_isr(), 0x01);
    // A new edge during service is a new request, held until the EOI.
    pic.raise(0);
    EXPECT_FALSE(pic.intr());
    eoi();
    EXPECT_TRUE(pic.intr());
}

TEST_F(PicTest, MaskHoldsRequestsBackWithoutLosingThem) {
    machine.port_poke(0x21, 0x02);
    pic.raise(1);
    EXPECT_FALSE(pic.intr());
    EXPECT_EQ(read_irr(), 0x02);
    EXPECT_EQ(machine.port_peek(0x21), 0x02);
    machine.port_poke(0x21, 0x00);
    EXPECT_TRUE(pic.intr());
    EXPECT_EQ(pic.acknowledge(), 0x09);
}

TEST_F(PicTest, SpuriousAcknowledgeGivesIr7sVectorAndNothingInService) {
    pic.raise(5);
    ASSERT_TRUE(pic.intr());
    machine.port_poke(0x21, 0x20);  // masked between INTR and INTA
    EXPECT_EQ(pic.acknowledge(), 0x0F);
    EXPECT_EQ(read_isr(), 0x00);
}

TEST_F(PicTest, SpecificEoiAndPollCommand) {
    pic.raise(4);
    pic.raise(2);
    EXPECT_EQ(pic.acknowledge(), 0x0A);
    machine.port_poke(0x20, 0x0C);  // poll while IR2 is in service: IR4 below it waits
    EXPECT_EQ(machine.port_peek(0x20), 0x00);
    machine.port_poke(0x20, 0x62);  // specific EOI for level 2
    EXPECT_EQ(read_isr(), 0x00);
    machine.port_poke(0x20, 0x0C);
    EXPECT_EQ(machine.port_peek(0x20), 0x84);
    EXPECT_EQ(read_isr(), 0x10);
    machine.port_poke(0x20, 0x63);  // specific EOI for a level not in service: no effect
    EXPECT_EQ(read_isr(), 0x10);
}

TEST_F(PicTest, DrivesTheProcessorsIntrLine) {
    int entered = 0;
    machine.attach_interrupt_controller(&pic);
    machine.register_handler(0xF000FEA5, [&](Regs&) {
        ++entered;
        eoi();
    });
    machine.set_vector(8, 0xF000FEA5);
    machine.cli();
    pic.raise(0);
    machine.in8(0x80);
    EXPECT_EQ(entered, 0);
    machine.sti();
    machine.in8(0x80);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(read_isr(), 0);
}

}  // namespace
}  // namespace vpc

namespace vpc {
namespace {

// Each OCW2 command with IR3 and IR1 in service (IR1 nested in IR3): the level it ends, and the
// priority it leaves, seen in which of IR0 and IR2 is served first once both are raised.
TEST_F(PicTest, OperationCommandsEndTheirLevelAndRotateThePriority) {
    struct Case {
        const char* name;
        uint8_t ocw2;
        uint8_t isr_after;
        uint8_t first_vector;  // of IR0 and IR2
    };
    const Case cases[] = {
        {"non-specific EOI", 0x20, 0x08, 0x08},
        {"specific EOI, IR3", 0x63, 0x02, 0x08},
        {"rotate on non-specific EOI: IR1 lowest", 0xA0, 0x08, 0x0A},
        {"rotate on specific EOI, IR1 lowest", 0xE1, 0x08, 0x0A},
        {"rotate on specific EOI, IR3 lowest", 0xE3, 0x02, 0x08},
        {"set priority, IR1 lowest", 0xC1, 0x0A, 0x0A},
        {"set priority, IR7 lowest", 0xC7, 0x0A, 0x08},
        {"no operation", 0x40, 0x0A, 0x08},
        {"rotate in automatic EOI mode: nothing without AEOI", 0x80, 0x0A, 0x08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.port_poke(0x20, 0xC7);  // IR0 highest again
        pic.raise(3);
        ASSERT_EQ(pic.acknowledge(), 0x0B);
        pic.raise(1);
        ASSERT_EQ(pic.acknowledge(), 0x09);
        machine.port_poke(0x20, c.ocw2);
        EXPECT_EQ(read_isr(), c.isr_after);
        machine.port_poke(0x20, 0x61);  // specific EOIs end what is left, rotating nothing
        machine.port_poke(0x20, 0x63);
        pic.raise(0);
        pic.raise(2);
        EXPECT_EQ(pic.acknowledge(), c.first_vector);
        eoi();
        pic.acknowledge();  // the other one
        eoi();
        ASSERT_EQ(read_irr(), 0);
    }
}

}  // namespace
}  // namespace vpc
