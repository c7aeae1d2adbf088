// The layer's inline per-pixel path: it must give exactly what the full path through the machine
// and the chip gives (plane bytes, latches, loaded values, the clock), go straight to the planes
// only in the states it models, and step aside for every event, interrupt and stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pc/host/pc_host.h"
#include "pc/pc.h"
#include "standard_modes.h"
#include "vpc/bios.h"
#include "vpc/board.h"
#include "vpc/pic.h"
#include "vpc/vga.h"

namespace {

using vpc::Machine;
using vpc::Vga;

using vpc_test::program_mode;

struct Poke {
    uint16_t port;
    uint16_t value;  // index | data << 8 for the index ports; a byte for 3C2h
};

struct StateCase {
    const char* name;
    std::vector<Poke> pokes;  // on top of mode 13h
    bool direct;              // the direct path may be taken
};

const std::vector<StateCase> kStates = {
    {"chain-4, every plane", {}, true},
    {"chain-4, planes 0 and 2", {{0x3C4, 0x0502}}, true},
    {"window A0000h-BFFFFh", {{0x3CE, 0x0106}}, true},
    {"unchained, plane 1", {{0x3C4, 0x0604}, {0x3C4, 0x0202}}, true},
    {"unchained, plane 3", {{0x3C4, 0x0604}, {0x3C4, 0x0802}}, true},
    {"unchained, planes 1 and 2", {{0x3C4, 0x0604}, {0x3C4, 0x0602}}, true},
    {"unchained, every plane", {{0x3C4, 0x0604}}, true},
    {"unchained, no plane", {{0x3C4, 0x0604}, {0x3C4, 0x0002}}, true},
    {"unchained, Read Map Select 3", {{0x3C4, 0x0604}, {0x3CE, 0x0304}}, true},
    {"odd/even", {{0x3C4, 0x0204}, {0x3CE, 0x1005}}, false},
    {"odd/even reads only", {{0x3C4, 0x0604}, {0x3CE, 0x5005}}, false},
    {"write mode 1", {{0x3C4, 0x0604}, {0x3CE, 0x4105}}, false},
    {"write mode 2", {{0x3C4, 0x0604}, {0x3CE, 0x4205}}, false},
    {"set/reset enabled", {{0x3C4, 0x0604}, {0x3CE, 0x0A00}, {0x3CE, 0x0F01}}, false},
    {"logical function XOR", {{0x3C4, 0x0604}, {0x3CE, 0x1803}}, false},
    {"data rotate", {{0x3CE, 0x0303}}, false},
    {"bit mask", {{0x3C4, 0x0604}, {0x3CE, 0x0F08}}, false},
    {"read mode 1", {{0x3C4, 0x0604}, {0x3CE, 0x4805}, {0x3CE, 0x0707}}, false},
    {"window at B8000h", {{0x3CE, 0x0D06}}, false},
    {"window at B0000h", {{0x3CE, 0x0906}}, false},
    {"memory disconnected (Miscellaneous Output bit 1)", {{0x3C2, 0x0061}}, false},
};

constexpr size_t kOddEven = 9;  // kStates' "odd/even"

struct Pc {
    Machine machine;
    Vga vga{machine};
    explicit Pc(const StateCase& state) {
        vga.connect_bus();
        program_mode(machine, vpc_test::kMode13);
        for (uint32_t i = 0; i < Vga::kPlaneSize; ++i)
            for (int p = 0; p < 4; ++p)
                vga.set_plane_byte(p, i, static_cast<uint8_t>(i * 13 + p * 101 + (i >> 9)));
        for (const Poke& poke : state.pokes) {
            if (poke.port == 0x3C2)
                machine.port_poke(poke.port, static_cast<uint8_t>(poke.value));
            else
                machine.port_poke16(poke.port, poke.value);
        }
        machine.run_until(vpc::kMicrosecond);  // past the beam's first line start
    }
};

// Stores, 16-bit stores and loads at scattered offsets (the segment's end among them), each
// load's value folded into the result; a last write mode 1 store (full path) shows the latches.
enum class Path { kInline, kFull };
std::vector<uint32_t> run_accesses(Pc& pc, Path path) {
    pc_host::attach(&pc.machine);
    std::vector<uint32_t> seen;
    uint32_t x = 12345;
    for (int i = 0; i < 3000; ++i) {
        x = x * 1103515245u + 12345u;
        uint16_t offset = static_cast<uint16_t>(i % 97 == 0 ? 0xFFFF : x >> 8);
        uint8_t value = static_cast<uint8_t>(x >> 24);
        switch (i % 3) {
            case 0:
                path == Path::kInline ? video_write8(offset, value)
                                      : pc_host::full_video_write8(offset, value);
                break;
            case 1:
                path == Path::kInline
                    ? video_write16(offset, static_cast<uint16_t>(value * 257 + i))
                    : pc_host::full_video_write16(offset, static_cast<uint16_t>(value * 257 + i));
                break;
            default:
                seen.push_back(path == Path::kInline ? video_read8(offset)
                                                     : pc_host::full_video_read8(offset));
                break;
        }
    }
    seen.push_back(static_cast<uint32_t>(pc.machine.now() / vpc::kNanosecond));
    seen.push_back(static_cast<uint32_t>(pc.machine.now() % vpc::kNanosecond));
    pc.machine.port_poke16(0x3C4, 0x0F02);
    pc.machine.port_poke16(0x3C4, 0x0604);
    pc.machine.port_poke16(0x3CE, 0x4105);
    pc_host::full_video_write8(0x1234, 0);
    pc_host::attach(nullptr);
    for (int p = 0; p < 4; ++p) seen.push_back(pc.vga.plane_byte(p, 0x1234));
    return seen;
}

std::vector<uint8_t> planes(const Vga& vga) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < Vga::kPlaneSize; ++i)
        for (int p = 0; p < 4; ++p) bytes.push_back(vga.plane_byte(p, i));
    return bytes;
}

TEST(DirectPath, GivesWhatTheFullPathGivesAndOpensOnlyInTheStatesItModels) {
    for (const StateCase& state : kStates) {
        SCOPED_TRACE(state.name);
        Pc fast(state), full(state);
        // The deadline is the beam's next line start while the state is modelled: the next
        // event, or a row the display composes before it.
        if (state.direct) {
            const vpc::Time deadline = fast.machine.direct_deadline();
            EXPECT_LE(deadline, fast.machine.next_event_time());
            EXPECT_GT(deadline, fast.machine.now());
            EXPECT_EQ(fast.vga.beam_at(deadline).dot, 0);
            EXPECT_NE(fast.vga.beam_at(deadline - 1).dot, 0);
        } else {
            EXPECT_EQ(fast.machine.direct_deadline(), 0);
        }
        std::vector<uint32_t> fast_seen = run_accesses(fast, Path::kInline);
        std::vector<uint32_t> full_seen = run_accesses(full, Path::kFull);
        EXPECT_EQ(fast_seen, full_seen);
        EXPECT_EQ(fast.machine.now(), full.machine.now());
        EXPECT_TRUE(planes(fast.vga) == planes(full.vga));
    }
}

// A pending request is taken before a store when the flag is set, and only then; a stop, another
// video memory in the window, or a detached layer close the path.
TEST(DirectPath, StepsAsideForInterruptsStopsAndAnotherVideoMemory) {
    vpc::Board board;
    board.boot();
    Machine& m = board.machine();
    pc_host::attach(&m);
    bios_set_video_mode(0x13);
    auto ticks = [&] { return m.peek16(0x46C); };

    // Interrupts disabled: a pending IRQ 0 waits and the store goes straight through.
    disable_interrupts();
    board.pic().raise(0);
    EXPECT_GT(m.direct_deadline(), m.now());
    uint16_t before = ticks();
    video_write8(10, 0x55);
    EXPECT_EQ(ticks(), before);
    EXPECT_EQ(board.vga().plane_byte(2, 8), 0x55);
    // With the flag set the path closes, and the next store takes the interrupt first.
    m.sti();
    EXPECT_EQ(m.direct_deadline(), 0);
    video_write8(11, 0x66);
    EXPECT_EQ(ticks(), static_cast<uint16_t>(before + 1));
    EXPECT_EQ(board.vga().plane_byte(3, 8), 0x66);
    EXPECT_GT(m.direct_deadline(), m.now());

    // Another video memory in the window: every store reaches it.
    struct Counting : vpc::VideoMemory {
        vpc::VideoMemory* inner;
        int writes = 0;
        uint8_t video_read(uint32_t a) override { return inner->video_read(a); }
        void video_write(uint32_t a, uint8_t v) override {
            ++writes;
            inner->video_write(a, v);
        }
    } counting;
    counting.inner = &board.vga();
    m.attach_video_memory(&counting);
    EXPECT_EQ(m.direct_deadline(), 0);
    video_write8(12, 1);
    video_write16(13, 0x0202);
    EXPECT_EQ(counting.writes, 3);
    m.attach_video_memory(&board.vga());
    EXPECT_GT(m.direct_deadline(), m.now());

    // A stop: the deadline closes at once and the next store ends the run without landing.
    m.request_stop();
    EXPECT_EQ(m.direct_deadline(), 0);
    m.schedule(m.now() + vpc::kSecond, [] {});  // a new deadline does not reopen it
    EXPECT_EQ(m.direct_deadline(), 0);
    EXPECT_THROW(video_write8(20, 0x77), vpc::RunStopped);
    EXPECT_NE(board.vga().plane_byte(0, 20), 0x77);
    pc_host::attach(nullptr);
    EXPECT_THROW(video_write8(20, 0x77), vpc::MachineFault);
}

}  // namespace

namespace {

// The machine's count of stores to the window (--stats), the same on either path.
TEST(DirectPath, StoresToTheWindowAreCountedOnEitherPath) {
    struct Case {
        const char* name;
        void (*store)();
        uint64_t counted;
    };
    const Case cases[] = {
        {"8-bit store", [] { video_write8(5, 1); }, 1},
        {"16-bit store", [] { video_write16(0xFFFF, 0x0101); }, 2},
        {"8-bit store, full path", [] { pc_host::full_video_write8(5, 1); }, 1},
        {"16-bit store, full path", [] { pc_host::full_video_write16(7, 0x0101); }, 2},
        {"load", [] { video_read8(5); }, 0},
        {"poke8 to A000h", [] { poke8(0xA000, 9, 3); }, 1},
        {"poke16 to B800h", [] { poke16(0xB800, 9, 3); }, 2},
        {"poke16 to system memory", [] { poke16(0x5000, 9, 3); }, 0},
    };
    ASSERT_STREQ(kStates[kOddEven].name, "odd/even");
    for (bool direct : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Pc pc(kStates[direct ? 0 : kOddEven]);
            ASSERT_EQ(pc.machine.direct_deadline() != 0, direct);
            pc_host::attach(&pc.machine);
            const uint64_t before = pc.machine.video_writes();
            c.store();
            c.store();
            pc_host::attach(nullptr);
            EXPECT_EQ(pc.machine.video_writes() - before, 2 * c.counted);
        }
    }
}

}  // namespace

namespace {

// A renderer's column, row by row as the rule gives it, every store on the full path.
template <uint16_t kRows, uint16_t kStride, int kTableStep>
void plain_column(const BigBlock& block, uint16_t offset, uint16_t u, uint16_t v, uint16_t du,
                  const uint16_t* steps) {
    for (int r = 0; r < kRows; ++r) {
        pc_host::full_video_write8(static_cast<uint16_t>(offset + r * kStride),
                                   block.bytes[(v & 0xFF00) | (u >> 8)]);
        u = static_cast<uint16_t>(u + du);
        v = static_cast<uint16_t>(v + steps[r * kTableStep]);
    }
}

struct Column {
    uint16_t offset, u, v, du;
};

// Offsets that run past the segment's end, long enough that the beam's line starts fall inside
// columns; steps that wrap v.
struct ColumnSet {
    const char* name;
    std::vector<Column> columns;
    std::vector<uint16_t> steps;  // 120
};

ColumnSet fixed_columns() {
    ColumnSet set{"fixed", {}, {}};
    for (int r = 0; r < 120; ++r) set.steps.push_back(static_cast<uint16_t>(r * 37 - 2000));
    for (int c = 0; c < 24; ++c)
        set.columns.push_back({static_cast<uint16_t>(c % 5 == 4 ? 0xF000 + c : c * 1237),
                               static_cast<uint16_t>(c * 5000), static_cast<uint16_t>(c * 3001),
                               static_cast<uint16_t>(300 - c * 40)});
    return set;
}

// Any 16-bit values, and columns that stay on the texture's last texels (FFFDh-FFFFh) or walk
// across them.
ColumnSet random_columns() {
    ColumnSet set{"random", {}, {}};
    std::mt19937 random(1234);
    auto any = [&] { return static_cast<uint16_t>(random()); };
    for (int r = 0; r < 120; ++r) set.steps.push_back(any());
    for (int c = 0; c < 24; ++c) set.columns.push_back({any(), any(), any(), any()});
    for (uint16_t u : {0xFD00, 0xFE80, 0xFFFF})
        set.columns.push_back({any(), u, 0xFF00, static_cast<uint16_t>(u & 1)});
    set.columns.push_back({any(), 0xFC00, 0xFFFF, 0x0080});
    return set;
}

// A column shape: rows, stride, the table's walk and the entry it starts at.
struct Shape {
    const char* name;
    void (*draw)(bool through_layer, const BigBlock& block, const Column& c, const uint16_t* steps);
};

template <uint16_t kRows, uint16_t kStride, int kTableStep, int kFirstStep>
void draw_column(bool through_layer, const BigBlock& block, const Column& c,
                 const uint16_t* steps) {
    if (through_layer)
        video_texture_column<kRows, kStride, kTableStep>(block, c.offset, c.u, c.v, c.du,
                                                         &steps[kFirstStep]);
    else
        plain_column<kRows, kStride, kTableStep>(block, c.offset, c.u, c.v, c.du,
                                                 &steps[kFirstStep]);
}

// Four columns side by side from the column's offset on, each from a start of its own.
template <uint16_t kRows, uint16_t kStride, int kTableStep, int kFirstStep>
void draw_four_columns(bool through_layer, const BigBlock& block, const Column& c,
                       const uint16_t* steps) {
    uint16_t us[4], vs[4];
    for (int k = 0; k < 4; ++k) {
        us[k] = static_cast<uint16_t>(c.u + k * 0x1357);
        vs[k] = static_cast<uint16_t>(c.v - k * 0x0ACE);
    }
    if (through_layer) {
        video_texture_columns<4, kRows, kStride, kTableStep>(block, c.offset, us, vs, c.du,
                                                             &steps[kFirstStep]);
        return;
    }
    for (int k = 0; k < 4; ++k)
        plain_column<kRows, kStride, kTableStep>(block, static_cast<uint16_t>(c.offset + k), us[k],
                                                 vs[k], c.du, &steps[kFirstStep]);
}

// The four planes' columns of the column's offset, each from a start of its own, after a Map Mask
// write that selects plane 0, as rotox draws them.
template <uint16_t kRows, uint16_t kStride, int kTableStep, int kFirstStep>
void draw_plane_columns(bool through_layer, const BigBlock& block, const Column& c,
                        const uint16_t* steps) {
    uint16_t us[4], vs[4];
    for (int p = 0; p < 4; ++p) {
        us[p] = static_cast<uint16_t>(c.u - p * 0x0F0F);
        vs[p] = static_cast<uint16_t>(c.v + p * 0x2345);
    }
    // Most start from plane 0 alone, as rotox's do; the others from the mask the last one left.
    const bool plane_0_first = (c.offset & 7) != 5;
    if (through_layer) {
        if (plane_0_first) out16(0x3C4, 0x0102);
        video_texture_plane_columns<kRows, kStride, kTableStep>(block, c.offset, us, vs, c.du,
                                                                &steps[kFirstStep]);
        return;
    }
    for (int p = 0; p < 4; ++p) {
        if (p > 0 || plane_0_first)
            pc_host::full_out16(0x3C4, static_cast<uint16_t>((1 << p) << 8 | 0x02));
        plain_column<kRows, kStride, kTableStep>(block, c.offset, us[p], vs[p], c.du,
                                                 &steps[kFirstStep]);
    }
}

// The three shapes the renderers use, and strides that leave the lane or the word; four columns
// at once as roto13 draws them, with rows left over after the groups of eight, or a stride that
// leaves the word; the four planes of one offset as rotox draws them. One shape at a time, so that
// no other shape's stores cover its own.
const Shape kShapes[] = {
    {"120 rows, stride 320, table forward", draw_column<120, 320, 1, 0>},
    {"110 rows, stride 80, table backward", draw_column<110, 80, -1, 109>},
    {"110 rows, stride 80, one step", draw_column<110, 80, 0, 3>},
    {"30 rows, stride 321", draw_column<30, 321, 1, 0>},
    {"30 rows, stride 322", draw_column<30, 322, 1, 0>},
    {"four columns, 120 rows, stride 320, table forward", draw_four_columns<120, 320, 1, 0>},
    {"four columns, 110 rows, stride 80, table backward", draw_four_columns<110, 80, -1, 109>},
    {"four columns, 13 rows, stride 80, one step", draw_four_columns<13, 80, 0, 3>},
    {"four columns, 30 rows, stride 322", draw_four_columns<30, 322, 1, 0>},
    {"four planes, 110 rows, stride 80, table backward", draw_plane_columns<110, 80, -1, 109>},
    {"four planes, 110 rows, stride 80, one step", draw_plane_columns<110, 80, 0, 3>},
    {"four planes, 12 rows, stride 81, table forward", draw_plane_columns<12, 81, 1, 0>},
};

void draw_columns(Pc& pc, bool through_layer, const ColumnSet& set, const Shape& shape) {
    static BigBlock block;
    for (int i = 0; i < 65536; ++i) block.bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    pc_host::attach(&pc.machine);
    for (const Column& c : set.columns) shape.draw(through_layer, block, c, set.steps.data());
    pc_host::attach(nullptr);
}

// The column paths this processor has (pc/host/texture_column.h).
std::vector<pc_host::ColumnPath> column_paths() {
    std::vector<pc_host::ColumnPath> paths;
    for (auto path : {pc_host::ColumnPath::kScalar, pc_host::ColumnPath::kSse2,
                      pc_host::ColumnPath::kAvx2, pc_host::ColumnPath::kSimd128})
        if (pc_host::column_path_supported(path)) paths.push_back(path);
    return paths;
}

// Every path the processor has, in every state, cut by line starts wherever they fall while
// frames are composed; with none wanted, the columns drawn together are whole.
TEST(DirectPath, TextureColumnsGiveWhatStoresOneByOneGiveInEveryState) {
    for (const ColumnSet& set : {fixed_columns(), random_columns()}) {
        for (pc_host::ColumnPath path : column_paths()) {
            ASSERT_TRUE(pc_host::set_column_path(path));
            for (const Shape& shape : kShapes) {
                for (const StateCase& state : kStates) {
                    for (bool composing : {true, false}) {
                        SCOPED_TRACE(std::string(set.name) + ", " +
                                     pc_host::column_path_name(path) + ", " + shape.name + ", " +
                                     state.name +
                                     (composing ? ", composing" : ", no frame wanted"));
                        Pc fast(state), full(state);
                        if (!composing) {
                            // From the next frame on, which the beam visits three times only.
                            for (Pc* pc : {&fast, &full}) {
                                pc->vga.set_frames_wanted(vpc::Scheduler::kNever);
                                pc->machine.run_until(pc->machine.now() + 20 * vpc::kMillisecond);
                            }
                        }
                        const vpc::Time start = fast.machine.now();
                        draw_columns(fast, true, set, shape);
                        draw_columns(full, false, set, shape);
                        EXPECT_GT(fast.machine.now() - start,
                                  50 * vpc::kMicrosecond);  // line starts
                        EXPECT_EQ(fast.machine.now(), full.machine.now());
                        EXPECT_EQ(fast.machine.video_writes(), full.machine.video_writes());
                        EXPECT_TRUE(planes(fast.vga) == planes(full.vga));
                        EXPECT_EQ(fast.vga.sequencer_index(), full.vga.sequencer_index());
                        EXPECT_EQ(fast.vga.sequencer(2), full.vga.sequencer(2));
                    }
                }
            }
        }
    }
    pc_host::set_column_path(pc_host::best_column_path());
}

// A device event due at the end of the k-th store runs at that time, before that store lands
// and after the stores before it, whether they are single stores or a column's; one due after
// the last store does not hold them up.
TEST(DirectPath, AnEventFallsAtItsOwnStoreAsOnTheFullPath) {
    static BigBlock block;
    for (int i = 0; i < 65536; ++i) block.bytes[i] = 0xEE;
    struct Way {
        const char* name;
        size_t state;  // in kStates
        int stores;
        void (*draw)();
        int (*landed)(const Vga& vga);  // of the stores, how many hold 0xEE
    };
    const Way ways[] = {
        {"single stores, chain-4", 0, 50,
         [] {
             for (int i = 0; i < 50; ++i) video_write8(static_cast<uint16_t>(i), 0xEE);
         },
         [](const Vga& vga) {
             int n = 0;
             for (int i = 0; i < 50; ++i) n += vga.plane_byte(i & 3, i & ~3) == 0xEE;
             return n;
         }},
        {"a column, unchained plane 3", 4, 110,
         [] {
             static const uint16_t step = 0;
             video_texture_column<110, 80, 0>(block, 0, 0, 0, 0, &step);
         },
         [](const Vga& vga) {
             int n = 0;
             for (int r = 0; r < 110; ++r) n += vga.plane_byte(3, r * 80) == 0xEE;
             return n;
         }},
        {"four columns, chain-4", 0, 4 * 30,
         [] {
             static const uint16_t steps[30] = {};
             const uint16_t us[4] = {}, vs[4] = {};
             video_texture_columns<4, 30, 320, 1>(block, 0, us, vs, 0, steps);
         },
         [](const Vga& vga) {
             int n = 0;
             for (int c = 0; c < 4; ++c)
                 for (int r = 0; r < 30; ++r) n += vga.plane_byte(c, r * 320) == 0xEE;
             return n;
         }},
    };
    std::vector<std::pair<const Way&, pc_host::ColumnPath>> ways_and_paths;
    for (const Way& way : ways)
        for (pc_host::ColumnPath path : column_paths()) ways_and_paths.emplace_back(way, path);
    for (const auto& way_and_path : ways_and_paths) {
        const Way& way = way_and_path.first;  // named: a lambda below takes it
        const pc_host::ColumnPath path = way_and_path.second;
        ASSERT_TRUE(pc_host::set_column_path(path));
        for (int due_store : {1, 2, 9, way.stores / 2, way.stores, way.stores + 1}) {
            SCOPED_TRACE(std::string(way.name) + ", " + pc_host::column_path_name(path) +
                         ", due at store " + std::to_string(due_store));
            Pc pc(kStates[way.state]);
            Machine& m = pc.machine;
            pc_host::attach(&m);
            const vpc::Time cost = m.costs().video_write;
            // Clear of the beam's next line start, so only this event stands in the way.
            m.run_until(m.next_event_time());
            const vpc::Time start = m.now();
            ASSERT_GT(m.next_event_time() - start, cost * (way.stores + 1));
            int landed_at_event = -1;
            vpc::Time ran_at = 0;
            m.schedule(start + cost * due_store, [&] {
                ran_at = m.now();
                landed_at_event = way.landed(pc.vga);
            });
            EXPECT_EQ(m.direct_deadline(), start + cost * due_store);
            way.draw();
            pc_host::attach(nullptr);
            EXPECT_EQ(m.now(), start + cost * way.stores);
            if (due_store <= way.stores) {
                EXPECT_EQ(ran_at, start + cost * due_store);
                EXPECT_EQ(landed_at_event, due_store - 1);
            } else {
                EXPECT_EQ(landed_at_event, -1);
            }
        }
    }
    pc_host::set_column_path(pc_host::best_column_path());
}

}  // namespace
