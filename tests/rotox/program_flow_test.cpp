// The rotox program on the virtual PC: the loader, the counters and the tick hook on their own,
// then whole runs from the DOS prompt to the exit with scripted keys. A run is checked through
// what the machine shows and holds: the frames that the VGA finished against the reference
// picture of an animation state, the two counters on the text screen against the passes and
// ticks seen on the bus, and the hardware as a freshly booted PC has it.
#include "rotox/program_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failing_disk.h"
#include "pc/host/pc_host.h"
#include "program_reset.h"
#include "program_run.h"
#include "rotox/keyboard_isolation.h"
#include "rotox/planar_display.h"
#include "rotox/program_state.h"
#include "rotox/retrace_timer.h"
#include "rotox/window_render.h"
#include "rotox_reference.h"
#include "test_files.h"
#include "vpc/bios.h"
#include "vpc/board.h"
#include "vpc/dos.h"
#include "vpc/keyboard_controller.h"
#include "vpc/pic.h"
#include "vpc/pit.h"
#include "vpc/vga.h"

namespace {

namespace ref = rotox_reference;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// An image file of the test's own: a header of bytes that must not reach the palette, a
// palette whose 256 entries stay distinct at 6 bits (with low bits the shift must drop), and a
// texture in which every texel differs from its neighbours, its last byte not 0.
struct ImageFile {
    Bytes header, palette, texels;
    Bytes bytes() const {
        Bytes all = header;
        all.insert(all.end(), palette.begin(), palette.end());
        all.insert(all.end(), texels.begin(), texels.end());
        return all;
    }
};
ImageFile test_image() {
    ImageFile image;
    for (int i = 0; i < 32; ++i) image.header.push_back(static_cast<uint8_t>(0xC0 + i));
    for (int e = 0; e < 256; ++e) {
        const int six_bit[3] = {e & 63, e >> 2, (e * 7) & 63};
        for (int v : six_bit) image.palette.push_back(static_cast<uint8_t>(v << 2 | (e & 3)));
    }
    image.texels = ref::distinct_texture(7);
    image.texels[65535] = 0xEE;
    return image;
}

// The animation state whose reference screen `frame` shows, searched from `first` to `last`.
std::optional<uint64_t> state_shown(const ref::ShownPicture& picture, const vpc::Frame& frame,
                                    uint64_t first, uint64_t last) {
    if (frame.width != ref::kWidth || frame.height != ref::kHeight) return std::nullopt;
    const std::vector<uint8_t> shown = frame.to_rgb();
    for (uint64_t n = first; n <= last; ++n)
        if (ref::reference_screen(picture, n) == shown) return n;
    return std::nullopt;
}

// The program's animation state against the reference.
void expect_state(const ref::State& wanted) {
    EXPECT_EQ(static_cast<uint16_t>(angle), wanted.angle);
    EXPECT_EQ(static_cast<int32_t>(wavy_u), wanted.wavy_u);
    EXPECT_EQ(static_cast<int32_t>(wavy_v), wanted.wavy_v);
    EXPECT_EQ(static_cast<int32_t>(plain_u), wanted.plain_u);
    EXPECT_EQ(static_cast<int32_t>(plain_v), wanted.plain_v);
}

// ---- the parts on their own ----------------------------------------------------------------

class ProgramParts : public ::testing::Test {
  protected:
    void SetUp() override { program_reset::as_loaded(); }
    void TearDown() override { pc_host::attach(nullptr); }
    // A booted PC whose drive C: holds `file` as TREL.RAW (nothing when empty).
    void boot_with(const std::optional<Bytes>& file) {
        if (file) test_files::write_bytes(dir.path() / "TREL.RAW", *file);
        vpc::BoardConfig config;
        config.dos_directory = dir.path();
        config.dos_output = [this](int handle, std::string_view bytes) {
            (handle == 2 ? errors : output) += bytes;
        };
        board = std::make_unique<vpc::Board>(config);
        board->boot();
        pc_host::attach(&board->machine());
    }

    test_files::TempDir dir{"rotox_flow"};
    std::unique_ptr<vpc::Board> board;
    std::string output, errors;
};

TEST_F(ProgramParts, LoaderTakesPaletteAndTexelsAndLeavesTheLastTexel) {
    const ImageFile image = test_image();
    boot_with(image.bytes());
    load_image();
    for (int k = 0; k < 768; ++k)
        ASSERT_EQ(image_palette.bytes[k], image.palette[k] >> 2) << "palette byte " << k;
    for (int i = 0; i < 65535; ++i) ASSERT_EQ(texture.bytes[i], image.texels[i]) << "texel " << i;
    EXPECT_EQ(texture.bytes[65535], 0) << "one read takes 65,535 bytes at most";
    EXPECT_TRUE(errors.empty());
}

TEST_F(ProgramParts, ShortFileFillsWhatItReachesAndLeavesTheRest) {
    const ImageFile image = test_image();
    const Bytes whole = image.bytes();
    struct Case {
        const char* name;
        size_t length;
    };
    const Case cases[] = {
        {"part of the header", 20},
        {"header and part of the palette", 100},
        {"palette and part of the texels", 32 + 768 + 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        program_reset::as_loaded();
        for (uint8_t& t : texture.bytes) t = 0x5A;  // marks what no read reaches
        boot_with(Bytes(whole.begin(), whole.begin() + static_cast<long>(c.length)));
        load_image();

        // Without the palette block, what the header read put there is shifted like the rest.
        Bytes palette(768, 0);
        for (size_t k = 0; k < std::min<size_t>(c.length, 32); ++k) palette[k] = whole[k];
        for (size_t k = 0; k + 32 < c.length && k < 768; ++k) palette[k] = whole[32 + k];
        for (uint8_t& b : palette) b = static_cast<uint8_t>(b >> 2);
        EXPECT_EQ(Bytes(image_palette.bytes, image_palette.bytes + 768), palette);
        const size_t texels_read = c.length > 800 ? c.length - 800 : 0;
        for (size_t i = 0; i < 65536; ++i) {
            uint8_t wanted = i < texels_read ? image.texels[i] : 0x5A;
            ASSERT_EQ(texture.bytes[i], wanted) << "texel " << i;
        }
    }
}

TEST_F(ProgramParts, CountersAreFiveDigitsInTheirCellsOnly) {
    boot_with(std::nullopt);
    vpc::Machine& m = board->machine();
    const uint32_t row = 0xB8000;
    const uint16_t values[] = {0, 3, 10, 99, 4096, 12345, 65535};
    for (uint16_t first_cell : {0, 40}) {
        for (uint16_t value : values) {
            for (int cell = 0; cell < 80; ++cell) {
                m.poke(row + 2 * cell, 'x');
                m.poke(row + 2 * cell + 1, 0x1E);
            }
            print_number(value, first_cell);
            char digits[8];
            std::snprintf(digits, sizeof digits, "%05u", unsigned{value});
            for (int cell = 0; cell < 80; ++cell) {
                int k = cell - first_cell - 1;
                char wanted = k >= 0 && k < 5 ? digits[k] : 'x';
                ASSERT_EQ(m.peek(row + 2 * cell), wanted) << "value " << value << " cell " << cell;
                ASSERT_EQ(m.peek(row + 2 * cell + 1), 0x1E) << "attribute of cell " << cell;
            }
        }
    }
}

TEST_F(ProgramParts, TickHookCountsClearsTheWaitAndAdvancesOneStep) {
    boot_with(std::nullopt);
    const uint64_t states[] = {0, 1, 1023, 65535, 107123};
    for (uint64_t n : states) {
        SCOPED_TRACE(testing::Message() << "from state " << n);
        const ref::State from = ref::state_after(n), to = ref::state_after(n + 1);
        angle = from.angle;
        wavy_u = from.wavy_u;
        wavy_v = from.wavy_v;
        plain_u = from.plain_u;
        plain_v = from.plain_v;
        tick_count = static_cast<uint16_t>(n);
        frame_wait = 1;
        tick_hook();
        EXPECT_EQ(uint16_t{tick_count}, static_cast<uint16_t>(n + 1));
        EXPECT_EQ(uint16_t{frame_wait}, 0);
        expect_state(to);
    }
}

// ---- whole runs ----------------------------------------------------------------------------

class ProgramRun : public ::testing::Test {
  protected:
    void SetUp() override { program_reset::as_loaded(); }
    void TearDown() override { pc_host::attach(nullptr); }

    // Boots a PC for `costs` with `file` as TREL.RAW, as the DOS prompt leaves it.
    void boot(const vpc::CostModel& costs, const std::optional<Bytes>& file) {
        if (file) test_files::write_bytes(dir.path() / "TREL.RAW", *file);
        vpc::BoardConfig config;
        config.costs = costs;
        config.dos_directory = dir.path();
        config.dos_output = [this](int handle, std::string_view bytes) {
            (handle == 2 ? errors : output) += bytes;
        };
        board = std::make_unique<vpc::Board>(config);
        board->boot();
        vpc::Machine& m = board->machine();
        at_start.vector8 = m.vector(8);
        at_start.vector9 = m.vector(9);
        at_start.imr = board->pic().imr();
        at_start.mode = m.peek(0x449);
        at_start.timer_mode = board->pit().mode(0);
        at_start.timer_reload = board->pit().reload(0);
        for (int e = 0; e < 256; ++e)
            for (int c = 0; c < 3; ++c) at_start.dac.push_back(board->vga().dac(e, c));
        m.set_port_trace([this](vpc::Time at, bool write, uint16_t port, uint16_t value, int) {
            if (write && port == 0x43 && value == 0x34) {
                if (!timer_programmed) timer_programmed = at;
                ++timer_arms;
            } else if (!write && port == 0x60 && !escape_read) {
                // The loop's reads; after Escape's, the system reads the rest once IRQ1 is
                // unmasked.
                keyboard_reads.push_back(static_cast<uint8_t>(value));
                if (value == 0x01) escape_read = at;
            }
        });
        board->vga().add_frame_sink([this](const vpc::Frame& frame) {
            if (keep_frames) frames.push_back(frame);
        });
    }
    // A key pressed at `at` and released 100 ms later, as set-1 make and break codes.
    void press(vpc::Time at, uint8_t make) {
        vpc::Machine& m = board->machine();
        m.schedule(at, [this, make] {
            uint8_t byte = make;
            board->keyboard().send_bytes(board->machine().due_time(), {&byte, 1});
        });
        m.schedule(at + 100 * vpc::kMillisecond, [this, make] {
            uint8_t byte = static_cast<uint8_t>(make | 0x80);
            board->keyboard().send_bytes(board->machine().due_time(), {&byte, 1});
        });
    }
    // Runs the program to its exit through DOS (within a minute of emulated time).
    void run() {
        const program_run::Ending ending = program_run::run_to_exit(board->machine(), program_main);
        pc_host::attach(nullptr);
        ASSERT_EQ(ending.way, program_run::Ending::Way::kExited) << program_run::to_string(ending);
        status = ending.status;
    }

    // The top row of the text screen.
    std::string top_row() {
        std::string row;
        for (int cell = 0; cell < 80; ++cell)
            row += static_cast<char>(board->machine().peek(0xB8000 + 2 * cell));
        return row;
    }
    // The counters printed: frames in columns 1-5, ticks in 41-45.
    void printed(unsigned& frames_printed, unsigned& ticks_printed) {
        std::string row = top_row();
        for (int col : {1, 2, 3, 4, 5, 41, 42, 43, 44, 45}) ASSERT_TRUE(isdigit(row[col])) << row;
        frames_printed = std::stoul(row.substr(1, 5));
        ticks_printed = std::stoul(row.substr(41, 5));
    }
    // Passes of the loop: one read of the keyboard controller each (nothing else reads it while
    // IRQ1 is masked). Ticks: every programming of channel 0 but the calibration's two and the
    // removal's.
    uint64_t passes() const { return keyboard_reads.size(); }
    uint64_t ticks() const { return timer_arms - 3; }

    // The hardware as the program found it; the timer, once the program has used it, in mode 2
    // with 65,536.
    void expect_hardware_given_back(bool timer_used = true) {
        vpc::Machine& m = board->machine();
        EXPECT_EQ(m.vector(8), at_start.vector8);
        EXPECT_EQ(m.vector(9), at_start.vector9);
        EXPECT_EQ(board->pit().mode(0), timer_used ? 2 : at_start.timer_mode);
        EXPECT_EQ(board->pit().reload(0), timer_used ? 65536u : at_start.timer_reload);
        EXPECT_EQ(board->pic().imr(), at_start.imr);
        EXPECT_EQ(board->pic().imr() & 0x02, 0) << "IRQ1 unmasked";
        EXPECT_EQ(m.peek(0x449), at_start.mode);
        EXPECT_EQ(board->vga().geometry().mode, vpc::Vga::ScanMode::kText);
        Bytes dac;
        for (int e = 0; e < 256; ++e)
            for (int c = 0; c < 3; ++c) dac.push_back(board->vga().dac(e, c));
        EXPECT_EQ(dac, at_start.dac) << "the text mode's palette back";
    }

    test_files::TempDir dir{"rotox_flow"};
    std::unique_ptr<vpc::Board> board;
    std::string output, errors;
    int status = -1;
    struct {
        uint32_t vector8 = 0, vector9 = 0;
        uint8_t imr = 0, mode = 0;
        int timer_mode = 0;
        uint32_t timer_reload = 0;
        Bytes dac;
    } at_start;
    std::optional<vpc::Time> timer_programmed, escape_read;
    uint64_t timer_arms = 0;
    Bytes keyboard_reads;
    bool keep_frames = false;
    std::vector<vpc::Frame> frames;
};

TEST_F(ProgramRun, DefaultMachineShowsEveryTickAndGivesTheHardwareBack) {
    const ImageFile image = test_image();
    boot(vpc::default_cost_model(), image.bytes());
    press(4 * vpc::kSecond, 0x01);
    keep_frames = true;
    run();
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(errors.empty()) << errors;

    unsigned frames_printed = 0, ticks_printed = 0;
    printed(frames_printed, ticks_printed);
    EXPECT_EQ(frames_printed, passes());
    EXPECT_EQ(ticks_printed, ticks());
    EXPECT_LE(std::abs(static_cast<int>(frames_printed) - static_cast<int>(ticks_printed)), 1);
    // One tick per frame of the planar mode, at about 59.71 Hz, from the timer's installation
    // to the read of Escape.
    ASSERT_TRUE(timer_programmed && escape_read);
    double seconds = static_cast<double>(*escape_read - *timer_programmed) / vpc::kSecond;
    EXPECT_NEAR(ticks_printed, 59.71 * seconds, 0.1 * 59.71 * seconds);
    EXPECT_EQ(top_row().substr(6, 35), std::string(35, ' '));
    expect_hardware_given_back();

    // The frames shown while the loop ran: each is the reference screen of one animation state,
    // and the states follow one another tick by tick.
    const ref::ShownPicture picture = ref::shown_picture(image.palette.data(), image.texels.data());
    std::vector<uint64_t> shown;
    for (const vpc::Frame& frame : frames) {
        if (frame.start < *timer_programmed + 4 * frame.period || frame.start > *escape_read)
            continue;
        if (shown.size() == 24) break;
        std::optional<uint64_t> n =
            shown.empty() ? state_shown(picture, frame, 0, ticks_printed)
                          : state_shown(picture, frame, shown.back(), shown.back() + 2);
        ASSERT_TRUE(n) << "frame " << frame.number << " shows no single animation state";
        shown.push_back(*n);
    }
    ASSERT_EQ(shown.size(), 24u);
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i], shown[i - 1] + 1);
}

TEST_F(ProgramRun, SlowMachineDrawsEverySecondTickWhileTheAnimationKeepsTime) {
    const std::optional<vpc::CostModel> slow = vpc::find_cost_preset("386sx-16");
    ASSERT_TRUE(slow);
    boot(*slow, test_image().bytes());
    press(4 * vpc::kSecond, 0x01);
    run();
    ASSERT_EQ(status, 0);
    unsigned frames_printed = 0, ticks_printed = 0;
    printed(frames_printed, ticks_printed);
    EXPECT_EQ(frames_printed, passes());
    EXPECT_EQ(ticks_printed, ticks());
    EXPECT_GE(ticks_printed, 2 * frames_printed);
    // The animation advanced once per tick however few frames were drawn.
    expect_state(ref::state_after(ticks_printed));
    expect_hardware_given_back();
}

TEST_F(ProgramRun, EscapeDuringLoadingEndsTheLoopAfterItsFirstPass) {
    boot(vpc::default_cost_model(), test_image().bytes());
    press(100 * vpc::kMillisecond, 0x01);  // while the DOS screen fades to black
    run();
    ASSERT_EQ(status, 0);
    EXPECT_EQ(top_row().substr(1, 5), "00001");
    EXPECT_EQ(keyboard_reads, Bytes{0x01});
    expect_hardware_given_back();
}

TEST_F(ProgramRun, OtherKeysAndEscapesReleaseDoNotEndTheLoop) {
    boot(vpc::default_cost_model(), test_image().bytes());
    press(1000 * vpc::kMillisecond, 0x1E);  // A
    press(1300 * vpc::kMillisecond, 0x1C);  // Enter
    board->machine().schedule(1600 * vpc::kMillisecond, [this] {
        uint8_t release = 0x81;  // Escape released, never pressed
        board->keyboard().send_bytes(board->machine().due_time(), {&release, 1});
    });
    press(2000 * vpc::kMillisecond, 0x01);
    run();
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(escape_read);
    EXPECT_GE(*escape_read, 2000 * vpc::kMillisecond);
    // Each byte is read in its turn (and read again while no new one has come); the last read
    // is Escape's make code.
    Bytes distinct;
    for (uint8_t b : keyboard_reads)
        if ((distinct.empty() && b == 0x1E) || (!distinct.empty() && distinct.back() != b))
            distinct.push_back(b);
    EXPECT_EQ(distinct, (Bytes{0x1E, 0x9E, 0x1C, 0x9C, 0x81, 0x01}));
    EXPECT_EQ(board->bios().keys_buffered(), 0) << "no key reached the system";
    unsigned frames_printed = 0, ticks_printed = 0;
    printed(frames_printed, ticks_printed);
    EXPECT_EQ(frames_printed, passes());
}

TEST_F(ProgramRun, CountersWrapAndArePrintedWrapped) {
    boot(vpc::default_cost_model(), test_image().bytes());
    frames_drawn = 65530;
    tick_count = 65530;
    press(1 * vpc::kSecond, 0x01);
    run();
    ASSERT_EQ(status, 0);
    unsigned frames_printed = 0, ticks_printed = 0;
    printed(frames_printed, ticks_printed);
    ASSERT_GT(passes(), 6u);
    EXPECT_EQ(frames_printed, (65530 + passes()) % 65536);
    EXPECT_EQ(ticks_printed, (65530 + ticks()) % 65536);
}

TEST_F(ProgramRun, MissingImageFileUndoesTheStartAndExitsWithAMessage) {
    boot(vpc::default_cost_model(), std::nullopt);
    run();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors, "rotox: cannot open TREL.RAW: file not found\r\n");
    EXPECT_FALSE(timer_programmed) << "the timer was never touched";
    expect_hardware_given_back(false);
}

TEST_F(ProgramRun, AReadThatFailsUndoesTheStartAndExitsWithAMessage) {
    // The disk fails at a byte of the file: in the header, the palette or the texels.
    for (off_t bad : {0, 100, 800, 30000}) {
        SCOPED_TRACE("bad byte at " + std::to_string(bad));
        program_reset::as_loaded();
        errors.clear();
        status = -1;
        at_start = {};
        timer_programmed.reset();
        boot(vpc::default_cost_model(), test_image().bytes());
        board->dos().set_host_read(failing_disk::bad_from(bad));
        run();
        EXPECT_EQ(status, 1);
        EXPECT_EQ(errors, "rotox: cannot read TREL.RAW: read fault\r\n");
        EXPECT_FALSE(timer_programmed) << "the timer was never touched";
        EXPECT_EQ(board->dos().open_files(), 0);
        expect_hardware_given_back(false);
    }
}

}  // namespace
