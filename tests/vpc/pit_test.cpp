#include "vpc/pit.h"

#include <gtest/gtest.h>

#include <vector>

namespace vpc {
namespace {

// A clock-by-clock model of one counter, written from the 8254 data sheet's mode descriptions:
// it steps the count at every input clock edge instead of computing it.
struct ReferenceCounter {
    int mode;
    uint32_t n;
    uint32_t value = 0;
    bool out = true;
    // Returns true when the output rises at this edge.
    bool step() {
        if (mode == 2) {
            // The count runs N..1; at the edge after 1 it reloads and the output rises.
            if (value == 1) {
                value = n;
                return true;
            }
            --value;
            return false;
        }
        if (n % 2 == 0) {
            // Mode 3, even count: down by two; reaching 0 reloads and toggles the output.
            value -= 2;
            if (value == 0) {
                value = n;
                out = !out;
                return out;
            }
            return false;
        }
        // Mode 3, odd count: N - 1 is loaded; the high half ends one clock after the count
        // expires, the low half as it expires.
        if (out) {
            if (value == 0) {
                out = false;
                value = n - 1;
            } else {
                value -= 2;
            }
            return false;
        }
        value -= 2;
        if (value == 0) {
            out = true;
            value = n - 1;
            return true;
        }
        return false;
    }
    void load() { value = (mode == 3 && n % 2 == 1) ? n - 1 : n; }
};

class PitTest : public ::testing::Test {
  protected:
    PitTest() {
        pit.connect_output(0, [this] { rises.push_back(machine.now()); });
        machine.map_ports(0x40, 0x43, &pit);
    }
    // Runs the machine to the moment just after input clock edge `clock`.
    void run_to_clock(uint64_t clock) { machine.run_until(Pit::time_of_clock(clock)); }
    uint16_t latched_count() {
        machine.port_poke(0x43, 0x00);
        uint8_t low = machine.port_peek(0x40);
        uint8_t high = machine.port_peek(0x40);
        return static_cast<uint16_t>(low | (high << 8));
    }
    void program(uint8_t control, uint32_t count) {
        machine.port_poke(0x43, control);
        machine.port_poke(0x40, static_cast<uint8_t>(count));
        machine.port_poke(0x40, static_cast<uint8_t>(count >> 8));
    }

    Machine machine;
    Pit pit{machine};
    std::vector<Time> rises;
};

struct ModeCase {
    uint8_t control;
    int mode;
    uint32_t count;
};

TEST_F(PitTest, CountsAndOutputEdgesFollowTheClockByClockModel) {
    const ModeCase cases[] = {
        {0x34, 2, 7},    {0x34, 2, 1193}, {0x36, 3, 8}, {0x36, 3, 9},
        {0x36, 3, 1193}, {0x34, 2, 2},    {0x36, 3, 3}, {0x3C, 2, 100},  // mode 6 = mode 2
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "control " << int{c.control} << " count " << c.count);
        rises.clear();
        // Written between two clock edges: the count loads at the next edge.
        Time written = machine.now() + 123 * kNanosecond;
        machine.run_until(written);
        program(c.control, c.count);
        uint64_t load = Pit::clocks_at(written) + 1;
        ReferenceCounter reference{c.mode, c.count};
        reference.load();
        std::vector<Time> expected_rises;
        for (uint64_t clock = load; clock < load + 3 * c.count + 5; ++clock) {
            if (clock > load && reference.step())
                expected_rises.push_back(Pit::time_of_clock(clock));
            if (clock % 3 == 0 || c.count < 50) {
                run_to_clock(clock);
                ASSERT_EQ(latched_count(), static_cast<uint16_t>(reference.value)) << clock;
            }
        }
        run_to_clock(load + 3 * c.count + 4);
        EXPECT_EQ(rises, expected_rises);
        machine.port_poke(0x43, 0x30);  // stop the channel before the next case
    }
}

TEST_F(PitTest, CountZeroIsAFullPeriodOf65536Clocks) {
    program(0x36, 0);
    uint64_t load = Pit::clocks_at(machine.now()) + 1;
    run_to_clock(load);
    EXPECT_EQ(latched_count(), 0);  // 65,536 reads as 0
    run_to_clock(load + 1);
    EXPECT_EQ(latched_count(), 65534);
    run_to_clock(load + 2 * 65536);
    EXPECT_EQ(rises, (std::vector<Time>{Pit::time_of_clock(load + 65536),
                                        Pit::time_of_clock(load + 2 * 65536)}));
}

TEST_F(PitTest, LatchIsHeldUntilBothBytesAreRead) {
    program(0x34, 1000);
    uint64_t load = Pit::clocks_at(machine.now()) + 1;
    run_to_clock(load + 100);
    machine.port_poke(0x43, 0x00);  // holds 900
    run_to_clock(load + 200);
    uint8_t low = machine.port_peek(0x40);
    machine.port_poke(0x43, 0x00);  // ignored: the first latch is still being read
    run_to_clock(load + 300);
    uint8_t high = machine.port_peek(0x40);
    EXPECT_EQ(low | (high << 8), 900);
    // Read through, the next latch takes the count of its own moment.
    EXPECT_EQ(latched_count(), 700);
    // Without a latch, the bytes come from the running count.
    run_to_clock(load + 400);
    EXPECT_EQ(machine.port_peek(0x40), 600 & 0xFF);
}

TEST_F(PitTest, ControlWordStopsTheChannelUntilTheCountIsComplete) {
    program(0x34, 500);
    uint64_t load = Pit::clocks_at(machine.now()) + 1;
    run_to_clock(load + 620);  // one period passed
    ASSERT_EQ(rises.size(), 1u);
    machine.port_poke(0x43, 0x34);
    uint16_t held = latched_count();
    EXPECT_EQ(held, 380);
    run_to_clock(load + 2000);
    machine.port_poke(0x40, 0x64);  // low byte of 100 only: still stopped
    run_to_clock(load + 3000);
    EXPECT_EQ(rises.size(), 1u);
    EXPECT_EQ(latched_count(), held);
    machine.port_poke(0x40, 0x00);
    uint64_t restart = Pit::clocks_at(machine.now()) + 1;
    run_to_clock(restart + 250);
    EXPECT_EQ(rises,
              (std::vector<Time>{Pit::time_of_clock(load + 500), Pit::time_of_clock(restart + 100),
                                 Pit::time_of_clock(restart + 200)}));
}

TEST_F(PitTest, CountWrittenWhileRunningTakesEffectAtTheNextReload) {
    program(0x34, 400);
    uint64_t load = Pit::clocks_at(machine.now()) + 1;
    run_to_clock(load + 100);
    machine.port_poke(0x40, 50);
    machine.port_poke(0x40, 0);
    EXPECT_EQ(latched_count(), 300);  // the running period is not cut short
    run_to_clock(load + 520);
    EXPECT_EQ(rises,
              (std::vector<Time>{Pit::time_of_clock(load + 400), Pit::time_of_clock(load + 450),
                                 Pit::time_of_clock(load + 500)}));
}

TEST_F(PitTest, SingleByteAccessModes) {
    struct Case {
        uint8_t control;
        uint8_t byte;
        uint32_t period;
    };
    for (Case c : {Case{0x14, 100, 100}, Case{0x24, 2, 512}}) {
        rises.clear();
        machine.port_poke(0x43, c.control);
        machine.port_poke(0x40, c.byte);
        uint64_t load = Pit::clocks_at(machine.now()) + 1;
        run_to_clock(load + 10);
        machine.port_poke(0x43, 0x00);
        uint16_t left = static_cast<uint16_t>(c.period - 10);
        uint8_t expected = c.control == 0x14 ? static_cast<uint8_t>(left) : left >> 8;
        EXPECT_EQ(machine.port_peek(0x40), expected);
        run_to_clock(load + 2 * c.period);
        EXPECT_EQ(rises.size(), 2u);
        EXPECT_EQ(rises.back(), Pit::time_of_clock(load + 2 * c.period));
        machine.port_poke(0x43, 0x30);
    }
}

TEST(PitClock, IsTheCrystalDividedByTwelveExactly) {
    // 14.318181... MHz = 315/22 MHz; divided by 12 that is 105/88 MHz, so 88 seconds hold
    // exactly 105,000,000 input clocks and a day 103,090,909,090 and 10/11.
    EXPECT_EQ(Pit::time_of_clock(105'000'000), 88 * kSecond);
    EXPECT_EQ(Pit::clocks_at(88 * kSecond), 105'000'000u);
    EXPECT_EQ(Pit::clocks_at(88 * kSecond - 1), 104'999'999u);
    EXPECT_EQ(Pit::clocks_at(24 * 3600 * kSecond), 103'090'909'090u);
    EXPECT_EQ(Pit::time_of_clock(1), 838'096);  // 838,095.24 ps, rounded up
    for (uint64_t clock : {1ull, 7ull, 65'536ull, 1'193'182ull, 103'090'909'090ull}) {
        EXPECT_EQ(Pit::clocks_at(Pit::time_of_clock(clock)), clock);
        EXPECT_EQ(Pit::clocks_at(Pit::time_of_clock(clock) - 1), clock - 1);
    }
}

TEST_F(PitTest, NoDriftOverADay) {
    program(0x36, 0);
    uint64_t load = Pit::clocks_at(machine.now()) + 1;
    machine.run_until(24 * 3600 * kSecond);
    uint64_t clocks = Pit::clocks_at(24 * 3600 * kSecond);
    ASSERT_EQ(rises.size(), (clocks - load) / 65536);
    EXPECT_EQ(rises.back(), Pit::time_of_clock(load + 65536 * rises.size()));
}

}  // namespace
}  // namespace vpc
