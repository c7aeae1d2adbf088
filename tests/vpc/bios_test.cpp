#include "vpc/bios.h"

#include <gtest/gtest.h>

#include <vector>

#include "vpc/board.h"
#include "vpc/keyboard_controller.h"
#include "vpc/pic.h"
#include "vpc/pit.h"

namespace vpc {
namespace {

// The BIOS data area fields, as the IBM PC/AT Technical Reference places them (segment 0040h).
constexpr uint32_t kShift = 0x417;
constexpr uint32_t kHead = 0x41A;
constexpr uint32_t kTail = 0x41C;
constexpr uint32_t kTicks = 0x46C;
constexpr uint32_t kMidnight = 0x470;
constexpr uint32_t kBreak = 0x471;

// The chips that count time, wired as on the board, without the display: a run of hours of
// emulated time then takes a fraction of a second.
struct TimerOnly {
    TimerOnly() {
        machine.attach_interrupt_controller(&pic);
        machine.map_ports(0x20, 0x21, &pic);
        machine.map_ports(0x40, 0x43, &pit);
        pit.connect_output(0, [this] { pic.raise(0); });
        bios.post();
        machine.sti();
    }
    uint32_t ticks() const { return machine.peek16(kTicks) | (machine.peek16(kTicks + 2) << 16); }
    void set_ticks(uint32_t value) {
        machine.poke16(kTicks, static_cast<uint16_t>(value));
        machine.poke16(kTicks + 2, static_cast<uint16_t>(value >> 16));
    }

    Machine machine;
    Pic pic{machine};
    Pit pit{machine};
    Bios bios{machine};
};

TEST(BiosTimer, TickCountFollowsTheTimerPeriods) {
    TimerOnly pc;
    // 65,536 clocks of 1,193,181.8 Hz: 18.2065 ticks per second.
    const struct {
        Time at;
        uint32_t ticks;
    } points[] = {{kSecond / 100, 0},
                  {kSecond, 18},
                  {10 * kSecond, 182},
                  {60 * kSecond, 1092},
                  {3600 * kSecond, 65543}};
    for (const auto& point : points) {
        pc.machine.run_until(point.at);
        EXPECT_EQ(pc.ticks(), point.ticks) << "at " << point.at / kMillisecond << " ms";
        EXPECT_EQ(pc.pic.isr(), 0) << "each tick ends with an end of interrupt";
    }
    EXPECT_EQ(pc.machine.peek(kMidnight), 0);
}

TEST(BiosTimer, TickCountWrapsAtOneDayAndSetsTheMidnightFlag) {
    TimerOnly pc;
    const struct {
        uint32_t before;
        uint32_t after;
        uint8_t midnight;
    } cases[] = {
        {0x0000FFFF, 0x00010000, 0},
        {0x001800AE, 0x001800AF, 0},
        {0x001800AF, 0x00000000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.before);
        pc.machine.poke(kMidnight, 0);
        pc.set_ticks(c.before);
        // The next tick: one period of 65,536 clocks is at most 55 ms away.
        pc.machine.run_until(pc.machine.now() + 55 * kMillisecond);
        EXPECT_EQ(pc.ticks(), c.after);
        EXPECT_EQ(pc.machine.peek(kMidnight), c.midnight);
    }
    // The time-of-day service reports the flag once and clears it.
    pc.machine.poke(kMidnight, 1);
    Regs regs;
    pc.machine.software_interrupt(0x1A, regs);
    EXPECT_EQ(regs.al(), 1);
    EXPECT_EQ(pc.machine.peek(kMidnight), 0);
}

class BiosTest : public ::testing::Test {
  protected:
    BiosTest() { board.boot(); }

    Machine& machine() { return board.machine(); }
    uint32_t ticks() { return machine().peek16(kTicks) | (machine().peek16(kTicks + 2) << 16); }
    // The keyboard sends `bytes`; the machine runs until int 9 has taken all of them.
    void type(const std::vector<uint8_t>& bytes) {
        board.keyboard().send_bytes(machine().now(), bytes);
        machine().run_until(machine().now() +
                            static_cast<Time>(bytes.size() + 2) * KeyboardController::kByteTime);
    }
    // The type-ahead buffer read straight from memory: 16 words at 0040:001E..003D, from the
    // head word to the tail word, wrapping at the end.
    std::vector<uint16_t> buffered() {
        std::vector<uint16_t> keys;
        uint16_t head = machine().peek16(kHead);
        uint16_t tail = machine().peek16(kTail);
        for (int guard = 0; head != tail && guard < 16; ++guard) {
            keys.push_back(machine().peek16(0x400u + head));
            head = static_cast<uint16_t>(head + 2 == 0x3E ? 0x1E : head + 2);
        }
        return keys;
    }
    uint16_t take_key() {
        Regs regs;
        regs.set_ah(0x00);
        machine().software_interrupt(0x16, regs);
        return regs.ax;
    }

    Board board;
};

TEST_F(BiosTest, PowerOnLeavesWhatADosProgramFinds) {
    EXPECT_EQ(machine().vector(0x08), 0xF000FEA5u);
    EXPECT_EQ(machine().vector(0x09), 0xF000E987u);
    EXPECT_EQ(board.pic().vector_base(), 0x08);
    EXPECT_EQ(machine().port_peek(0x21) & 0x03, 0) << "IRQ0 and IRQ1 unmasked";
    EXPECT_EQ(board.pit().mode(0), 3);
    EXPECT_EQ(board.pit().reload(0), 65536u);
    EXPECT_EQ(machine().peek16(kHead), 0x001E);
    EXPECT_EQ(machine().peek16(kTail), 0x001E);
    EXPECT_EQ(machine().peek16(0x480), 0x001E);
    EXPECT_EQ(machine().peek16(0x482), 0x003E);
    EXPECT_EQ(ticks(), 0u);
    EXPECT_TRUE(machine().interrupt_flag());
}

// Words the BIOS stores for keys of a US keyboard (scan code in the high byte, character in the
// low byte), from the IBM PC/AT Technical Reference's keyboard tables.
struct KeyCase {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> keys;
    uint8_t shift_flags;
};

TEST_F(BiosTest, ScanCodesBecomeTypeAheadWordsAndShiftFlags) {
    const KeyCase cases[] = {
        {"a", {0x1E, 0x9E}, {0x1E61}, 0x00},
        {"left shift a", {0x2A, 0x1E, 0x9E, 0xAA}, {0x1E41}, 0x00},
        {"right shift held", {0x36}, {}, 0x01},
        {"left shift held", {0x2A}, {}, 0x02},
        {"ctrl held", {0x1D}, {}, 0x04},
        {"alt held", {0x38}, {}, 0x08},
        {"right ctrl held", {0xE0, 0x1D}, {}, 0x04},
        {"both ctrls, left released", {0x1D, 0xE0, 0x1D, 0x9D}, {}, 0x04},
        {"ctrl c", {0x1D, 0x2E, 0xAE, 0x9D}, {0x2E03}, 0x00},
        {"alt a", {0x38, 0x1E, 0x9E, 0xB8}, {0x1E00}, 0x00},
        {"caps lock a", {0x3A, 0xBA, 0x1E, 0x9E}, {0x1E41}, 0x40},
        {"caps lock shift a", {0x3A, 0xBA, 0x2A, 0x1E}, {0x1E61}, 0x42},
        {"caps lock 1", {0x3A, 0xBA, 0x02}, {0x0231}, 0x40},
        {"shift 1", {0x2A, 0x02, 0x82, 0xAA}, {0x0221}, 0x00},
        {"escape", {0x01, 0x81}, {0x011B}, 0x00},
        {"enter", {0x1C, 0x9C}, {0x1C0D}, 0x00},
        {"backspace tab space", {0x0E, 0x0F, 0x39}, {0x0E08, 0x0F09, 0x3920}, 0x00},
        {"keypad 8", {0x48, 0xC8}, {0x4800}, 0x00},
        {"num lock keypad 8", {0x45, 0xC5, 0x48}, {0x4838}, 0x20},
        {"grey up with num lock", {0x45, 0xC5, 0xE0, 0x48, 0xE0, 0xC8}, {0x4800}, 0x20},
        {"grey up in fake shifts",
         {0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0xAA},
         {0x4800},
         0x00},
        {"keypad enter and slash", {0xE0, 0x1C, 0xE0, 0x35}, {0x1C0D, 0x352F}, 0x00},
        {"f1 plain shift ctrl alt",
         {0x3B, 0x2A, 0x3B, 0xAA, 0x1D, 0x3B, 0x9D, 0x38, 0x3B, 0xB8},
         {0x3B00, 0x5400, 0x5E00, 0x6800},
         0x00},
        {"f11 f12", {0x57, 0x58}, {0x8500, 0x8600}, 0x00},
        {"pause leaves num lock alone", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}, 0x00},
        {"keyboard acknowledge and overrun", {0xFA, 0x00, 0xFF}, {}, 0x00},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A clean start: flags cleared, buffer empty.
        machine().poke(kShift, 0);
        machine().poke(kShift + 1, 0);
        machine().poke(0x496, 0x10);
        machine().poke16(kHead, 0x1E);
        machine().poke16(kTail, 0x1E);
        uint64_t acknowledges = board.keyboard().acknowledges();
        type(c.bytes);
        EXPECT_EQ(buffered(), c.keys);
        EXPECT_EQ(machine().peek(kShift), c.shift_flags);
        EXPECT_EQ(board.keyboard().acknowledges(), acknowledges + c.bytes.size());
        EXPECT_EQ(board.pic().isr(), 0);
    }
}

TEST_F(BiosTest, TypeAheadBufferHoldsFifteenKeysAndWraps) {
    // Sixteen presses: the sixteenth finds the buffer full (the tail would meet the head).
    std::vector<uint8_t> presses;
    std::vector<uint16_t> expected;
    const uint8_t letters[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                               0x18, 0x19, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23};
    const char chars[] = "qwertyuiopasdfgh";
    for (int i = 0; i < 16; ++i) {
        presses.push_back(letters[i]);
        if (i < 15) expected.push_back(static_cast<uint16_t>(letters[i] << 8 | chars[i]));
    }
    type(presses);
    EXPECT_EQ(buffered(), expected);
    EXPECT_EQ(machine().peek16(kHead), 0x1E);
    EXPECT_EQ(machine().peek16(kTail), 0x3C);
    // Taking four keys frees four slots; four more go in, the tail wrapping to the start.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(take_key(), expected[i]);
    type({0x2C, 0x2D, 0x2E, 0x2F});
    expected.erase(expected.begin(), expected.begin() + 4);
    for (uint16_t key : {0x2C7A, 0x2D78, 0x2E63, 0x2F76}) expected.push_back(key);
    EXPECT_EQ(buffered(), expected);
    EXPECT_EQ(machine().peek16(kHead), 0x26);
    EXPECT_EQ(machine().peek16(kTail), 0x24);
    EXPECT_EQ(machine().peek16(0x41E), 0x2D78) << "second of the four in the buffer's first word";
}

TEST_F(BiosTest, CtrlBreakEmptiesTheBufferCallsInt1BhAndLeavesAZeroWord) {
    int breaks = 0;
    machine().register_handler(0x12340000, [&breaks](Regs&) { ++breaks; });
    machine().set_vector(0x1B, 0x12340000);
    type({0x1E, 0x9E, 0x30, 0xB0});
    ASSERT_EQ(buffered().size(), 2u);
    // Ctrl + Scroll Lock, then the enhanced keyboard's Ctrl + Pause (E0h 46h).
    type({0x1D, 0x46, 0xC6});
    EXPECT_EQ(breaks, 1);
    EXPECT_EQ(buffered(), std::vector<uint16_t>{0x0000});
    EXPECT_EQ(machine().peek(kBreak) & 0x80, 0x80);
    EXPECT_EQ(machine().peek(kShift) & 0x10, 0) << "Scroll Lock is not toggled";
    type({0xE0, 0x46, 0xE0, 0xC6, 0x9D});
    EXPECT_EQ(breaks, 2);
    EXPECT_EQ(buffered(), std::vector<uint16_t>{0x0000});
}

TEST_F(BiosTest, BytesPolledWhileIrq1WasMaskedAreNotHandledAgain) {
    machine().port_poke(0x21, 0xFE | 0x02);  // as a program that reads the keyboard itself
    // The Enter of the command line released, then Escape pressed.
    board.keyboard().send_bytes(machine().now(), std::vector<uint8_t>{0x9C, 0x01});
    machine().run_until(machine().now() + 2 * KeyboardController::kByteTime);
    EXPECT_EQ(machine().port_peek(0x60), 0x9C);
    machine().run_until(machine().now() + 2 * KeyboardController::kByteTime);
    EXPECT_EQ(machine().port_peek(0x60), 0x01);
    machine().port_poke(0x21, 0xFC);
    machine().run_until(machine().now() + 10 * KeyboardController::kByteTime);
    EXPECT_EQ(buffered(), std::vector<uint16_t>{}) << "no Escape key from a byte already read";
    // A byte still waiting when the mask comes off is the BIOS's.
    machine().port_poke(0x21, 0xFE | 0x02);
    type({0x1C});
    machine().port_poke(0x21, 0xFC);
    machine().run_until(machine().now() + KeyboardController::kByteTime);
    EXPECT_EQ(buffered(), std::vector<uint16_t>{0x1C0D});
}

// A day with nothing but the BIOS timer running.
TEST(BiosTimer, TwentyFourHoursAdvanceTheTickCountByEveryPeriodAndSetMidnightOnce) {
    TimerOnly pc;
    Machine& machine = pc.machine;
    // Every tick passes through int 1Ch, where the midnight flag's changes are counted.
    uint64_t user_ticks = 0;
    int midnight_rises = 0;
    uint8_t last_flag = 0;
    machine.register_handler(0x12340000, [&](Regs&) {
        ++user_ticks;
        uint8_t flag = machine.peek(kMidnight);
        if (flag && !last_flag) ++midnight_rises;
        last_flag = flag;
    });
    machine.set_vector(0x1C, 0x12340000);

    // 86,400 s x 105/88 MHz / 65,536 = 1,573,042.6: that many whole periods, of which the
    // BIOS counts 1,573,040 (1800B0h) to midnight and two into the next day.
    constexpr uint64_t kPeriods = 86'400ull * 105'000'000 / (88ull * 65'536);
    static_assert(kPeriods == 1'573'042);
    machine.run_until(24 * 3600 * kSecond);
    EXPECT_EQ(user_ticks, kPeriods);
    EXPECT_EQ(pc.ticks(), kPeriods - 0x1800B0);
    EXPECT_EQ(machine.peek(kMidnight), 1);
    EXPECT_EQ(midnight_rises, 1);
}

}  // namespace
}  // namespace vpc
