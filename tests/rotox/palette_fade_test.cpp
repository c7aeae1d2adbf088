// Palette fades on the virtual PC's DAC, watched through the port trace: how many writes a fade
// makes, what each write carries, that each begins during a vertical retrace, and that the DAC
// ends on the target. The expected passes come from a plain model of the rule written here.
#include "rotox/palette_fade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "program_board.h"
#include "vpc/board.h"
#include "vpc/vga.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The rule: every component that differs moves by `step` towards its target, or onto it when
// it is nearer than that; a pass that changes nothing ends the fade. Returns the range's values
// after each changing pass.
std::vector<Bytes> model_passes(Bytes values, const Bytes& target, int step) {
    std::vector<Bytes> passes;
    for (;;) {
        bool changed = false;
        for (size_t k = 0; k < values.size(); ++k) {
            int c = values[k], t = target[k];
            if (c == t) continue;
            changed = true;
            values[k] =
                static_cast<uint8_t>(std::abs(c - t) >= step ? (c > t ? c - step : c + step) : t);
        }
        if (!changed) return passes;
        passes.push_back(values);
    }
}

Palette palette_of(const Bytes& bytes) {
    Palette p{};
    std::copy(bytes.begin(), bytes.end(), p.bytes);
    return p;
}

Bytes random_components(uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(768);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % 64);
    return bytes;
}

class PaletteFade : public ProgramBoard {
  protected:
    void SetUp() override {
        ProgramBoard::SetUp();
        machine().set_port_trace([this](vpc::Time, bool write, uint16_t port, uint16_t value, int) {
            record(write, port, static_cast<uint8_t>(value));
        });
    }
    void TearDown() override {
        machine().set_port_trace(nullptr);
        ProgramBoard::TearDown();
    }

    void load_dac(const Bytes& bytes) {
        machine().port_poke(0x3C8, 0);
        for (uint8_t b : bytes) machine().port_poke(0x3C9, b);
    }
    Bytes read_dac() {
        machine().port_poke(0x3C7, 0);
        Bytes bytes(768);
        for (uint8_t& b : bytes) b = machine().port_peek(0x3C9);
        return bytes;
    }

    // What the fade did at the DAC's ports.
    struct Write {
        uint8_t first;
        Bytes bytes;
        bool in_retrace;       // Input Status 1 bit 3 when the write index was set
        bool data_in_retrace;  // ... and at the first data byte
    };
    // Read from the VGA itself at the moment of the access, not from the program's own poll.
    bool in_retrace() { return (board.vga().input_status1_at(board.machine().now()) & 0x08) != 0; }
    void record(bool write, uint16_t port, uint8_t value) {
        if (write && port == 0x3C8) {
            writes.push_back({value, {}, in_retrace(), false});
        } else if (write && port == 0x3C9) {
            ASSERT_FALSE(writes.empty()) << "data written before a write index";
            if (writes.back().bytes.empty()) writes.back().data_in_retrace = in_retrace();
            writes.back().bytes.push_back(value);
        } else if (write && port == 0x3C7) {
            read_index.push_back(value);
        } else if (!write && port == 0x3C9) {
            ++reads;
        } else if (!write && port == 0x3DA) {
            ++status_reads;
        }
    }

    std::vector<Write> writes;
    std::vector<uint8_t> read_index;
    int reads = 0;
    int status_reads = 0;
};

TEST_F(PaletteFade, WholeDacFadesMakeTheRuleNumberOfWritesEachInARetrace) {
    const Bytes black(768, 0), white(768, 63);
    const Bytes image = random_components(1);
    Bytes distance_five = image;  // every component exactly one step of 5 from its target
    for (uint8_t& b : distance_five) b = static_cast<uint8_t>(b >= 5 ? b - 5 : b + 5);
    struct Case {
        const char* name;
        Bytes from, to;
        int step;
        int writes;          // worked value from the rule, -1 where only the model says
        size_t most_writes;  // the bound that the largest distance (63) gives
    };
    const Case cases[] = {
        {"white to black, step 4", white, black, 4, 16, 16},
        {"black to white, step 10", black, white, 10, 7, 7},
        {"image to white, step 10", image, white, 10, -1, 7},
        {"black to image, step 4", black, image, 4, -1, 16},
        {"step 63 lands at once", random_components(2), random_components(3), 63, 1, 1},
        {"distance equal to the step", distance_five, image, 5, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load_dac(c.from);
        writes.clear();
        read_index.clear();
        reads = 0;
        fade_palette(0, static_cast<uint8_t>(c.step), 256, palette_of(c.to));

        std::vector<Bytes> expected = model_passes(c.from, c.to, c.step);
        if (c.writes >= 0) {
            EXPECT_EQ(expected.size(), static_cast<size_t>(c.writes));
        }
        EXPECT_LE(expected.size(), c.most_writes);
        EXPECT_EQ(read_index, std::vector<uint8_t>{0});
        EXPECT_EQ(reads, 768) << "the DAC is read once";
        ASSERT_EQ(writes.size(), expected.size());
        for (size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i].first, 0);
            EXPECT_TRUE(writes[i].in_retrace) << "write " << i;
            EXPECT_EQ(writes[i].bytes, expected[i]) << "write " << i;
        }
        EXPECT_EQ(read_dac(), c.to);
    }
}

TEST_F(PaletteFade, FadeToTheValuesHeldReturnsWithoutWaitOrWrite) {
    const Bytes image = random_components(4);
    load_dac(image);
    status_reads = 0;
    vpc::Time before = machine().now();
    fade_palette(0, 4, 256, palette_of(image));
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(status_reads, 0) << "no retrace wait";
    EXPECT_EQ(reads, 768);
    // One index write and 768 data reads, nothing more.
    EXPECT_EQ(machine().now() - before, 769 * machine().costs().port_io);
}

TEST_F(PaletteFade, PartialRangeTouchesOnlyItsEntriesAndTakesTheirTargets) {
    const Bytes start = random_components(5);
    const Bytes target = random_components(6);
    load_dac(start);
    fade_palette(16, 4, 16, palette_of(target));

    const Bytes range_start(start.begin() + 48, start.begin() + 96);
    const Bytes range_target(target.begin() + 48, target.begin() + 96);
    std::vector<Bytes> expected = model_passes(range_start, range_target, 4);
    EXPECT_EQ(read_index, std::vector<uint8_t>{16});
    EXPECT_EQ(reads, 48);
    ASSERT_EQ(writes.size(), expected.size());
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].first, 16);
        EXPECT_TRUE(writes[i].in_retrace);
        EXPECT_EQ(writes[i].bytes, expected[i]);
    }
    Bytes wanted = start;
    std::copy(range_target.begin(), range_target.end(), wanted.begin() + 48);
    EXPECT_EQ(read_dac(), wanted);
}

TEST_F(PaletteFade, SingleEntryAtOnceAndBlockInARetrace) {
    load_dac(Bytes(768, 0));
    vpc::Time before = machine().now();
    set_dac_entry(200, 10, 20, 30);
    EXPECT_EQ(machine().now() - before, 4 * machine().costs().port_io) << "no wait";
    const uint8_t block[6] = {1, 2, 3, 4, 5, 6};
    set_dac_block(254, 2, block);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].first, 254);
    EXPECT_EQ(writes[1].bytes, Bytes(block, block + 6));
    EXPECT_TRUE(writes[1].data_in_retrace) << "the block's data goes out in a retrace";
    Bytes dac = read_dac();
    EXPECT_EQ(Bytes(dac.begin() + 600, dac.begin() + 603), (Bytes{10, 20, 30}));
    EXPECT_EQ(Bytes(dac.begin() + 762, dac.end()), Bytes(block, block + 6));
}

TEST(PaletteConstants, BlackAndWhite) {
    EXPECT_TRUE(std::all_of(black_palette.bytes, black_palette.bytes + 768,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(white_palette.bytes, white_palette.bytes + 768,
                            [](uint8_t b) { return b == 63; }));
}

}  // namespace
