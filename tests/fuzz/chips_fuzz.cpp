// The chips of the virtual PC driven by any sequence of what a program can do to them: port
// reads and writes (the interrupt controller at 20h/21h, the timer at 40h-43h, the keyboard
// controller at 60h/61h/64h, the VGA at 3B4h-3DAh), loads and stores in the window at
// A0000h-BFFFFh through the machine and through the layer's direct path, bytes from the keyboard,
// time passing (with frames composed from the step that asks for them on), and the BIOS's
// int 10h and int 16h and DOS's int 21h services. Each input runs on a freshly booted board for
// at most kBudget of emulated time (up to kLongestBudget where it asks for long runs); a program
// exit, a machine fault or the stop at the end of the budget ends it. What must hold, as it goes:
//
// - Virtual time never goes back: after each step, at every access a chip sees, at every frame.
// - Input Status 1, at every read of it by anyone, has the vertical retrace bit (3) and the
//   display-disabled bit (0) that the CRTC's registers as they stand give for the beam position
//   the chip reports for that moment (Vga::beam_at): the registers are decoded here on their own,
//   each interval running from its start to the next count whose low bits match its end. The
//   other colour or mono port reads FFh, and the read leaves the attribute flip-flop at the index.
//   The beam lies inside the frame the registers give, and while nothing is written to the chip
//   it moves on by the dots of the dot clock that have passed (to one dot).
// - The interrupt controller never hands on a masked request: an interrupt acknowledged, or a
//   poll that reports one, is of a level that was requested and unmasked, and it moves from the
//   request register to the in-service register (unless the chip ends it automatically); the
//   processor acknowledges only with its interrupt flag set and the controller's INTR high, and
//   the controller holds INTR high only for an unmasked request. A read of 20h that changes
//   nothing is the request or the in-service register; a read of 21h is the mask.
// - Nothing leaves plane memory: ASan sees the planes' bounds, and every address the direct path
//   would compute for a store or a load (the decode the VGA publishes) is checked to lie within
//   the 256 KiB. A store, a load and a texture column through the direct path leave the planes
//   and the latches as the chip's own write and read paths leave them.
// - Every frame is whole: a picture of the logical size with a palette for each row, palette 0
//   black, started after the one before, numbered on from it.
//
// Input: a sequence of steps, each an opcode byte (low four bits) and its operand bytes; a step
// cut short by the input's end is left out.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pc/host/pc_host.h"
#include "pc/pc.h"
#include "test_files.h"
#include "vpc/bios.h"
#include "vpc/bios_video.h"
#include "vpc/board.h"
#include "vpc/dos.h"
#include "vpc/keyboard_controller.h"
#include "vpc/machine.h"
#include "vpc/pic.h"
#include "vpc/pit.h"
#include "vpc/vga.h"

namespace {

using vpc::Time;

// The emulated time an input has, unless a long run step lengthens it by its own length, up to
// kLongestBudget: long enough for the VGA to move the origin of its beam's count on (every 2^22
// dots, about 0.17 s) with the beam checked on either side.
constexpr Time kBudget = 60 * vpc::kMillisecond;
constexpr Time kLongestBudget = 250 * vpc::kMillisecond;

// The VGA's register files: sequencer 00h-04h, CRT controller 00h-18h, graphics controller
// 00h-08h, attribute controller 00h-14h.
constexpr int kSequencerRegisters = 5, kCrtcRegisters = 25, kGraphicsRegisters = 9,
              kAttributeRegisters = 21;

[[noreturn]] void fault(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "chips_fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();
}

std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// ---- the CRT controller's registers, decoded here on their own --------------------------------

struct Decoded {
    int dots_per_char = 0, chars_per_line = 0, lines = 0;
    int display_chars = 0, display_lines = 0;
    int vretrace_start = 0, vretrace_end = 0;  // end: the low 4 bits of the line
    int vblank_start = 0, vblank_end = 0;      // end: the low 8 bits
    int hblank_start = 0, hblank_end = 0;      // end: the low 6 bits of the character
    uint64_t dot_hz = 0;
    int dots_per_line() const { return dots_per_char * chars_per_line; }
    bool same_timing(const Decoded& other) const {
        return dot_hz == other.dot_hz && dots_per_line() == other.dots_per_line() &&
               lines == other.lines;
    }
};

// Bit `from` of `value` as bit `to`.
int bit(int value, int from, int to) {
    return ((value >> from) & 1) << to;
}

Decoded decode(const vpc::Vga& vga) {
    auto crtc = [&](int index) { return int{vga.crtc(index)}; };
    const int clocking = vga.sequencer(1);
    const int overflow = crtc(0x07), max_scan = crtc(0x09);
    Decoded d;
    // Miscellaneous Output bits 3-2: 01 selects the 28.322 MHz clock, anything else 25.175 MHz.
    d.dot_hz = ((vga.misc_output() >> 2) & 3) == 1 ? 28'322'000 : 25'175'000;
    d.dots_per_char = ((clocking & 0x01) ? 8 : 9) * ((clocking & 0x08) ? 2 : 1);
    d.chars_per_line = crtc(0x00) + 5;
    d.display_chars = crtc(0x01) + 1;
    d.hblank_start = crtc(0x02);
    d.hblank_end = (crtc(0x03) & 0x1F) | bit(crtc(0x05), 7, 5);
    d.lines = (crtc(0x06) | bit(overflow, 0, 8) | bit(overflow, 5, 9)) + 2;
    d.display_lines = (crtc(0x12) | bit(overflow, 1, 8) | bit(overflow, 6, 9)) + 1;
    d.vretrace_start = crtc(0x10) | bit(overflow, 2, 8) | bit(overflow, 7, 9);
    d.vretrace_end = crtc(0x11) & 0x0F;
    d.vblank_start = crtc(0x15) | bit(overflow, 3, 8) | bit(max_scan, 5, 9);
    d.vblank_end = crtc(0x16);
    return d;
}

// Whether count `at` lies in the interval that starts at `start` and ends at the first count
// after it whose low `bits` bits are `end`.
bool within(int at, int start, int end, int bits) {
    if (at < start) return false;
    const int mask = (1 << bits) - 1;
    int length = 1;
    while (((start + length) & mask) != end) ++length;
    return at < start + length;
}

uint8_t expected_status(const Decoded& d, vpc::Vga::Beam beam) {
    const int column = beam.dot / d.dots_per_char;
    const bool retrace = within(beam.line, d.vretrace_start, d.vretrace_end, 4);
    const bool vblank = within(beam.line, d.vblank_start, d.vblank_end, 8);
    const bool hblank = within(column, d.hblank_start, d.hblank_end, 6);
    const bool disabled =
        beam.line >= d.display_lines || column >= d.display_chars || vblank || hblank;
    return static_cast<uint8_t>((retrace ? 0x08 : 0) | (disabled ? 0x01 : 0));
}

// ---- the ports and the acknowledge, watched -----------------------------------------------

class Watch;

// In front of the interrupt controller's ports: each read checked against the registers the
// chip holds just before and after it.
class PicPorts : public vpc::PortDevice {
  public:
    PicPorts(Watch& watch, vpc::Pic& pic) : watch_(watch), pic_(pic) {}
    uint8_t port_read(uint16_t port) override;
    void port_write(uint16_t port, uint8_t value) override;

  private:
    Watch& watch_;
    vpc::Pic& pic_;
};

// In front of the VGA's ports: Input Status 1 checked at every read, the writes counted.
class VgaPorts : public vpc::PortDevice {
  public:
    VgaPorts(Watch& watch, vpc::Vga& vga) : watch_(watch), vga_(vga) {}
    uint8_t port_read(uint16_t port) override;
    void port_write(uint16_t port, uint8_t value) override;
    void port_write16(uint16_t port, uint16_t value) override;
    uint64_t writes = 0;

  private:
    Watch& watch_;
    vpc::Vga& vga_;
};

// Between the processor and the interrupt controller: each acknowledge checked.
class WatchedAcknowledge : public vpc::InterruptController {
  public:
    WatchedAcknowledge(Watch& watch, vpc::Pic& pic) : watch_(watch), pic_(pic) {}
    uint8_t acknowledge() override;

  private:
    Watch& watch_;
    vpc::Pic& pic_;
};

struct PicState {
    uint8_t irr, isr, imr;
    bool operator==(const PicState&) const = default;
};
PicState state_of(const vpc::Pic& pic) {
    return {pic.irr(), pic.isr(), pic.imr()};
}
std::string describe(const PicState& s) {
    return format("IRR %02X ISR %02X IMR %02X", s.irr, s.isr, s.imr);
}

// What a request taken (by an acknowledge or a poll) must have been, and done.
void check_taken(int level, const PicState& before, const PicState& after, const char* how) {
    const uint8_t bit = static_cast<uint8_t>(1u << level);
    const std::string detail =
        format("level %d; before: ", level) + describe(before) + "; after: " + describe(after);
    if (!(before.irr & bit)) fault("a level that was not requested was taken", how + detail);
    if (before.imr & bit) fault("a masked request was taken", how + detail);
    if (after.irr & bit) fault("a request taken stayed requested", how + detail);
    // In service from now on, unless the chip ends it at once (automatic end of interrupt).
    if (after.isr != (before.isr | bit) && after.isr != before.isr)
        fault("the in-service register changed otherwise than by the level taken", how + detail);
}

// ---- one run ---------------------------------------------------------------------------------

// The directory mounted as drive C: (made before any board, so removed after the last).
const std::filesystem::path& dos_directory() {
    static test_files::TempDir dir("chips_fuzz");
    static const bool filled = [] {
        std::vector<uint8_t> picture(66336);
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
        test_files::write_bytes(dir.path() / "TREL.RAW", picture);
        test_files::write_bytes(dir.path() / "A.TXT", {'a', 'b', 'c', '\r', '\n'});
        return true;
    }();
    (void)filled;
    return dir.path();
}

// The texture the layer's columns draw from.
const BigBlock& column_texture() {
    static const BigBlock block = [] {
        BigBlock b;
        for (int i = 0; i < 65536; ++i) b.bytes[i] = static_cast<uint8_t>(i ^ (i >> 8) * 3);
        return b;
    }();
    return block;
}

vpc::BoardConfig board_config() {
    vpc::BoardConfig c;
    c.dos_directory = dos_directory();
    c.dos_output = [](int, std::string_view) {};
    return c;
}

// Booted with no frame composed, and none until a step asks for them: composing a frame costs
// more than most steps.
void boot(vpc::Board& board) {
    board.vga().set_frames_wanted(vpc::Scheduler::kNever);
    board.boot();
}

// A board booted the ordinary way, once.
vpc::Board& booted() {
    static const std::unique_ptr<vpc::Board> board = [] {
        auto b = std::make_unique<vpc::Board>(board_config());
        boot(*b);
        return b;
    }();
    return *board;
}

// Booting costs far more than most inputs do: the mode set clears and fills the 256 KiB of
// plane memory through the window, a byte at a time. A board for an input is booted with the
// window detached, so that those stores go nowhere, and is then given the planes and latches of
// the board booted the ordinary way (LLVMFuzzerInitialize checks once that the two then agree in
// every register, byte of memory and moment).
void quick_boot(vpc::Board& board) {
    vpc::Machine& m = board.machine();
    m.attach_video_memory(nullptr);
    boot(board);
    const vpc::DirectVideo& from = booted().machine().direct_access().video;
    const vpc::DirectVideo& to = m.direct_access().video;
    std::memcpy(to.words, from.words, 4 * vpc::Vga::kPlaneSize);
    std::memcpy(to.latches, from.latches, 4);
    m.attach_video_memory(&board.vga());
}

// Where two boards differ, or nothing.
std::string difference(vpc::Board& a, vpc::Board& b) {
    vpc::Machine &ma = a.machine(), &mb = b.machine();
    if (ma.now() != mb.now()) return "the time";
    // Memory outside the window (a load from the window would fill the latches).
    for (uint32_t address = 0; address < vpc::Machine::kMemorySize; ++address) {
        if (address == vpc::Machine::kVideoFirst) address = vpc::Machine::kVideoLast + 1;
        if (ma.peek(address) != mb.peek(address)) return format("the byte at %05X", address);
    }
    // The ports whose reads change nothing: the controllers' registers, the VGA's indices and
    // the DAC's state.
    for (uint16_t port : {0x20, 0x21, 0x61, 0x64, 0x3C0, 0x3C4, 0x3C7, 0x3C8, 0x3CC, 0x3CE, 0x3D4})
        if (ma.port_peek(port) != mb.port_peek(port)) return format("port %03X", port);
    const vpc::Vga &va = a.vga(), &vb = b.vga();
    for (int plane = 0; plane < 4; ++plane)
        for (uint32_t offset = 0; offset < vpc::Vga::kPlaneSize; ++offset)
            if (va.plane_byte(plane, offset) != vb.plane_byte(plane, offset))
                return format("plane %d at %04X", plane, offset);
    if (std::memcmp(ma.direct_access().video.latches, mb.direct_access().video.latches, 4) != 0)
        return "the latches";
    for (int i = 0; i < kSequencerRegisters; ++i)
        if (va.sequencer(i) != vb.sequencer(i)) return format("sequencer %d", i);
    for (int i = 0; i < kCrtcRegisters; ++i)
        if (va.crtc(i) != vb.crtc(i)) return format("CRTC %d", i);
    for (int i = 0; i < kGraphicsRegisters; ++i)
        if (va.graphics(i) != vb.graphics(i)) return format("graphics %d", i);
    for (int i = 0; i < kAttributeRegisters; ++i)
        if (va.attribute(i) != vb.attribute(i)) return format("attribute %d", i);
    for (int e = 0; e < 256; ++e)
        for (int c = 0; c < 3; ++c)
            if (va.dac(e, c) != vb.dac(e, c)) return format("DAC entry %d", e);
    if (va.misc_output() != vb.misc_output() || va.pel_mask() != vb.pel_mask() ||
        va.attribute_index() != vb.attribute_index() ||
        va.attribute_expects_index() != vb.attribute_expects_index())
        return "the VGA's other registers";
    const vpc::Vga::Beam ba = va.beam_at(ma.now()), bb = vb.beam_at(mb.now());
    if (ba.line != bb.line || ba.dot != bb.dot || va.frames_completed() != vb.frames_completed())
        return "the beam";
    if (ma.direct_deadline() != mb.direct_deadline()) return "the direct path's deadline";
    if (ma.interrupt_flag() != mb.interrupt_flag()) return "the interrupt flag";
    if (!(state_of(a.pic()) == state_of(b.pic())) || a.pic().intr() != b.pic().intr())
        return "the interrupt controller";
    for (int channel = 0; channel < 3; ++channel)
        if (a.pit().count(channel) != b.pit().count(channel) ||
            a.pit().mode(channel) != b.pit().mode(channel))
            return format("timer channel %d", channel);
    return {};
}

class Watch {
  public:
    Watch() : board_(board_config()) {
        quick_boot(board_);
        vpc::Machine& m = board_.machine();
        vpc::Vga& vga = board_.vga();
        for (const vpc::PortRange& range : vpc::Pic::kPorts)
            m.map_ports(range.first, range.last, &pic_ports_);
        for (const vpc::PortRange& range : vpc::Vga::kPorts)
            m.map_ports(range.first, range.last, &vga_ports_);
        m.attach_interrupt_controller(&acknowledge_);
        vga.add_frame_sink([this](const vpc::Frame& frame) { check_frame(frame); });
        pc_host::attach(&m);
        check_plane_layout();
        last_now_ = m.now();
        sample_beam();
        start_ = m.now();
        stop_at_ = start_ + kBudget;
        stop_ = m.schedule(stop_at_, [&m] { m.request_stop(); });
    }
    ~Watch() { pc_host::attach(nullptr); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    vpc::Board& board() { return board_; }
    vpc::Machine& machine() { return board_.machine(); }

    // The budget lengthened by `span`, as far as the longest.
    void lengthen_budget(Time span) {
        vpc::Machine& m = machine();
        m.cancel(stop_);
        stop_at_ = std::min(stop_at_ + span, start_ + kLongestBudget);
        stop_ = m.schedule(stop_at_, [&m] { m.request_stop(); });
    }

    // Time seen by a chip, a frame sink or the harness: never earlier than before.
    void saw_time(const char* where) {
        const Time now = machine().now();
        if (now < last_now_)
            fault("virtual time went back",
                  format("%s: %" PRId64 " ps after %" PRId64 " ps", where, now, last_now_));
        last_now_ = now;
    }

    // Input Status 1 (or the port of the other addressing) as read now.
    void check_status_read(uint16_t port, uint8_t value) {
        saw_time("a read of Input Status 1");
        const vpc::Vga& vga = board_.vga();
        const bool colour = (vga.misc_output() & 0x01) != 0;
        const uint16_t status_port =
            colour ? vpc::Vga::kInputStatus1Port : vpc::Vga::kMonoInputStatus1Port;
        if (port != status_port) {
            if (value != 0xFF)
                fault("the Input Status 1 port of the other addressing answered",
                      format("port %03X read %02X with Miscellaneous Output %02X", port, value,
                             vga.misc_output()));
            return;
        }
        check_beam("a read of Input Status 1");
        const Decoded d = decode(vga);
        const vpc::Vga::Beam beam = vga.beam_at(machine().now());
        const uint8_t want = expected_status(d, beam);
        if ((value & 0x09) != want)
            fault("Input Status 1 disagrees with the beam position",
                  format("read %02X, the registers give %02X at line %d dot %d (%d lines, %d dots "
                         "a line, %d chars and %d lines displayed, vertical retrace from %d to low "
                         "bits %X, "
                         "vertical blanking from %d to %02X, horizontal blanking from char %d to "
                         "%02X)",
                         value, want, beam.line, beam.dot, d.lines, d.dots_per_line(),
                         d.display_chars, d.display_lines, d.vretrace_start, d.vretrace_end,
                         d.vblank_start, d.vblank_end, d.hblank_start, d.hblank_end));
        if (!vga.attribute_expects_index())
            fault("a read of Input Status 1 left the attribute flip-flop at the value");
    }

    // The beam inside the frame, and moving on with the dot clock while nothing is written to
    // the chip.
    void check_beam(const char* where) {
        const vpc::Vga& vga = board_.vga();
        const Decoded d = decode(vga);
        const Time now = machine().now();
        const vpc::Vga::Beam beam = vga.beam_at(now);
        if (beam.line < 0 || beam.line >= d.lines || beam.dot < 0 || beam.dot >= d.dots_per_line())
            fault("the beam is outside the frame the registers give",
                  format("%s: line %d dot %d of %d lines of %d dots", where, beam.line, beam.dot,
                         d.lines, d.dots_per_line()));
        if (vga_ports_.writes == sampled_writes_ && d.same_timing(sampled_timing_) &&
            now >= sampled_at_) {
            const uint64_t frame = uint64_t(d.dots_per_line()) * uint64_t(d.lines);
            const uint64_t position = uint64_t(beam.line) * d.dots_per_line() + beam.dot;
            const uint64_t moved = (position + frame - sampled_position_ % frame) % frame;
            const unsigned __int128 dots =
                static_cast<unsigned __int128>(now - sampled_at_) * d.dot_hz / vpc::kSecond;
            const uint64_t whole = static_cast<uint64_t>(dots % frame);
            if (moved != whole && moved != (whole + 1) % frame)
                fault("the beam did not move on with the dot clock",
                      format("%s: %" PRId64 " ps gave %" PRIu64 " dots; the beam moved %" PRIu64
                             " (of a frame of %" PRIu64 ")",
                             where, now - sampled_at_, whole, moved, frame));
        }
    }
    void sample_beam() {
        const vpc::Vga& vga = board_.vga();
        sampled_timing_ = decode(vga);
        sampled_at_ = machine().now();
        const vpc::Vga::Beam beam = vga.beam_at(sampled_at_);
        sampled_position_ = uint64_t(beam.line) * sampled_timing_.dots_per_line() + beam.dot;
        sampled_writes_ = vga_ports_.writes;
    }

    // After each step: the time, the beam, Input Status 1 as the chip would answer now, and the
    // controller's INTR.
    void check_step() {
        saw_time("a step");
        check_beam("after a step");
        const vpc::Vga& vga = board_.vga();
        const uint8_t status = vga.input_status1_at(machine().now());
        const uint8_t want = expected_status(decode(vga), vga.beam_at(machine().now()));
        if ((status & 0x09) != want)
            fault("Input Status 1 as of now disagrees with the beam position",
                  format("%02X, the registers give %02X", status, want));
        const vpc::Pic& pic = board_.pic();
        if (pic.intr() && !(pic.irr() & ~pic.imr()))
            fault("INTR is high with no unmasked request", describe(state_of(pic)));
        sample_beam();
    }

    // The decode the direct path would use now, for an access at `offset` of the window.
    void check_direct_reach(uint16_t offset) {
        vpc::Machine& m = machine();
        if (m.direct_deadline() == 0) return;
        const vpc::DirectVideo& v = m.direct_access().video;
        const auto* first = reinterpret_cast<const uint8_t*>(planes_);
        const auto* end = first + 4 * vpc::Vga::kPlaneSize;
        const uint32_t x = offset;
        if (v.words != planes_) fault("the direct path's planes are not the chip's");
        if ((x & v.offset_mask) >= vpc::Vga::kPlaneSize)
            fault("a direct word outside the planes", format("offset %04X", offset));
        if (v.single_lane) {
            const uint8_t* at = v.lane_base + (x & v.offset_mask) * 4 + (x & v.lane_bits);
            if (at < first || at >= end)
                fault("a direct store outside the planes",
                      format("offset %04X: %td bytes from their start", offset, at - first));
        }
        if (((x & v.lane_bits) | v.read_plane) > 3)
            fault("a direct load from a lane that is no plane", format("offset %04X", offset));
    }

    // Whether the next `count` accesses of `cost` all end before the direct path's deadline, so
    // that nothing else can happen among them.
    bool direct_for(Time cost, uint32_t count) {
        vpc::Machine& m = machine();
        return m.direct_deadline() != 0 && m.now() + cost * count < m.direct_deadline();
    }

    // The planes and latches as the direct path left them, against the chip's own paths from the
    // same state.
    struct Memory {
        std::vector<uint32_t> words = std::vector<uint32_t>(vpc::Vga::kPlaneSize);
        std::array<uint8_t, 4> latches{};
    };
    void save(Memory& into) {
        std::memcpy(into.words.data(), planes_, 4 * vpc::Vga::kPlaneSize);
        std::memcpy(into.latches.data(), machine().direct_access().video.latches, 4);
    }
    void restore(const Memory& from) {
        std::memcpy(planes_, from.words.data(), 4 * vpc::Vga::kPlaneSize);
        std::memcpy(machine().direct_access().video.latches, from.latches.data(), 4);
    }
    // The planes and latches as they are now against `direct`.
    void compare(const Memory& direct, const char* what) {
        if (std::memcmp(machine().direct_access().video.latches, direct.latches.data(), 4) != 0)
            fault("the direct path left other latches than the chip's own path", what);
        if (std::memcmp(planes_, direct.words.data(), 4 * vpc::Vga::kPlaneSize) == 0) return;
        uint32_t i = 0;
        while (planes_[i] == direct.words[i]) ++i;
        fault("the direct path left other plane bytes than the chip's own path",
              format("%s: offset %04X holds %08X, not %08X", what, i, direct.words[i], planes_[i]));
    }

  private:
    // The planes are one word per offset, plane p in byte lane p: found where the chip's
    // accessors put bytes, through the decode it publishes.
    void check_plane_layout() {
        vpc::Vga& vga = board_.vga();
        planes_ = machine().direct_access().video.words;
        if (!planes_) fault("the VGA publishes no planes");
        const auto* bytes = reinterpret_cast<const uint8_t*>(planes_);
        for (uint32_t offset : {0u, 1u, 0x1234u, 0xFFFFu})
            for (int plane = 0; plane < 4; ++plane) {
                const uint8_t before = vga.plane_byte(plane, offset);
                const uint8_t probe = static_cast<uint8_t>(before ^ 0xA5);
                vga.set_plane_byte(plane, offset, probe);
                if (bytes[offset * 4 + plane] != probe)
                    fault("plane memory is not laid out as the direct path takes it");
                vga.set_plane_byte(plane, offset, before);
            }
    }

    void check_frame(const vpc::Frame& frame) {
        saw_time("a frame");
        if (frame_seen_ && frame.start <= last_frame_start_)
            fault("a frame started no later than the one before",
                  format("%" PRId64 " after %" PRId64, frame.start, last_frame_start_));
        if (frame_seen_ && frame.number != last_frame_number_ + 1)
            fault("frames were skipped in the count",
                  format("%" PRIu64 " after %" PRIu64, frame.number, last_frame_number_));
        if (frame.start > machine().now()) fault("a frame handed on before it started");
        if (frame.period <= 0) fault("a frame of no length");
        frame_seen_ = true;
        last_frame_start_ = frame.start;
        last_frame_number_ = frame.number;
        if (!frame.has_picture()) {
            if (!frame.index.empty() && frame.width > 0)
                fault("a frame with pixels that do not make its picture");
            return;
        }
        if (frame.palettes.empty() || frame.palettes[0] != vpc::Palette{})
            fault("a frame whose palette 0 is not black");
        for (int y = 0; y < frame.height; ++y)
            if (frame.line_palette[y] >= frame.palettes.size())
                fault("a row of a frame names a palette it does not have", format("row %d", y));
    }

    friend class PicPorts;
    friend class VgaPorts;
    friend class WatchedAcknowledge;

    vpc::Board board_;
    PicPorts pic_ports_{*this, board_.pic()};
    VgaPorts vga_ports_{*this, board_.vga()};
    WatchedAcknowledge acknowledge_{*this, board_.pic()};
    uint32_t* planes_ = nullptr;
    Time last_now_ = 0;
    Time start_ = 0, stop_at_ = 0;
    vpc::Scheduler::EventId stop_ = 0;
    bool frame_seen_ = false;
    Time last_frame_start_ = 0;
    uint64_t last_frame_number_ = 0;
    Decoded sampled_timing_;
    Time sampled_at_ = 0;
    uint64_t sampled_position_ = 0;
    uint64_t sampled_writes_ = 0;
};

uint8_t PicPorts::port_read(uint16_t port) {
    watch_.saw_time("a read of the interrupt controller");
    const PicState before = state_of(pic_);
    const uint8_t value = pic_.port_read(port);
    const PicState after = state_of(pic_);
    if (port == vpc::Pic::kDataPort) {
        if (value != before.imr || after != before)
            fault("a read of 21h is not the mask register",
                  format("read %02X; ", value) + describe(before));
        return value;
    }
    if (after == before) {
        // The request or the in-service register, or a poll that found no request.
        if (value != before.irr && value != before.isr && value != 0x00)
            fault("a read of 20h is no register of the chip",
                  format("read %02X; ", value) + describe(before));
        return value;
    }
    // A poll that took a request: bit 7 set, the level in bits 2-0.
    if ((value & 0x78) != 0 || !(value & 0x80))
        fault("a read of 20h that changed the chip is no poll word",
              format("read %02X; before: ", value) + describe(before) +
                  "; after: " + describe(after));
    check_taken(value & 7, before, after, "a poll: ");
    return value;
}

void PicPorts::port_write(uint16_t port, uint8_t value) {
    watch_.saw_time("a write to the interrupt controller");
    pic_.port_write(port, value);
}

uint8_t VgaPorts::port_read(uint16_t port) {
    watch_.saw_time("a read of the VGA");
    const uint8_t value = vga_.port_read(port);
    if (port == vpc::Vga::kInputStatus1Port || port == vpc::Vga::kMonoInputStatus1Port)
        watch_.check_status_read(port, value);
    return value;
}

void VgaPorts::port_write(uint16_t port, uint8_t value) {
    watch_.saw_time("a write to the VGA");
    ++writes;
    vga_.port_write(port, value);
}

void VgaPorts::port_write16(uint16_t port, uint16_t value) {
    watch_.saw_time("a write to the VGA");
    ++writes;
    vga_.port_write16(port, value);
}

uint8_t WatchedAcknowledge::acknowledge() {
    watch_.saw_time("an interrupt acknowledge");
    if (!watch_.machine().interrupt_flag())
        fault("an interrupt was acknowledged with the interrupt flag clear");
    const PicState before = state_of(pic_);
    if (!pic_.intr()) fault("an interrupt was acknowledged with INTR low", describe(before));
    const uint8_t vector = pic_.acknowledge();
    const PicState after = state_of(pic_);
    const int level = vector & 7;
    if ((vector & 0xF8) != pic_.vector_base())
        fault("an acknowledge answered a vector outside the controller's eight",
              format("vector %02X, base %02X", vector, pic_.vector_base()));
    if (after == before) {
        // Nothing taken: the spurious interrupt, on IR7's vector.
        if (level != 7)
            fault("an acknowledge that took nothing answered another vector than IR7's",
                  format("vector %02X; ", vector) + describe(before));
        return vector;
    }
    check_taken(level, before, after, "an acknowledge: ");
    return vector;
}

// ---- the steps -------------------------------------------------------------------------------

// The ports a step reaches: the chips' own.
constexpr uint16_t kPorts[] = {
    0x20,  0x21,  0x40,  0x41,  0x42,  0x43,  0x60,  0x61,  0x64,  0x3B4, 0x3B5,
    0x3BA, 0x3C0, 0x3C1, 0x3C2, 0x3C3, 0x3C4, 0x3C5, 0x3C6, 0x3C7, 0x3C8, 0x3C9,
    0x3CA, 0x3CB, 0x3CC, 0x3CD, 0x3CE, 0x3CF, 0x3D0, 0x3D1, 0x3D2, 0x3D3, 0x3D4,
    0x3D5, 0x3D6, 0x3D7, 0x3D8, 0x3D9, 0x3DA, 0x3DB, 0x3DC, 0x3DD, 0x3DE, 0x3DF,
};

// Far addresses a vector can be set to: the handlers that are there, and one that names nothing.
constexpr uint32_t kHandlers[] = {
    vpc::Bios::kTimerHandler,      vpc::Bios::kKeyboardHandler,  vpc::Bios::kUnexpectedHandler,
    vpc::Bios::kKeyboardService,   vpc::Bios::kTimeOfDayService, vpc::Bios::kDummyReturn,
    vpc::BiosVideo::kVideoService, vpc::Dos::kServiceHandler,    vpc::Dos::kBreakHandler,
    vpc::Dos::kCriticalHandler,    vpc::Dos::kConsoleBreak,      0x12345678,
};

class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool has(size_t count) const { return size_ - at_ >= count; }
    uint8_t byte() { return data_[at_++]; }
    uint16_t word() {
        uint16_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }
    // An address in A0000h-BFFFFh from three bytes, the lowest first.
    uint32_t window_address() {
        const uint32_t low = word();
        const uint32_t high = byte();
        return vpc::Machine::kVideoFirst + (low | high << 16) % 0x20000;
    }
    // AX, BX, CX and DX, in that order.
    vpc::Regs registers() {
        vpc::Regs regs;
        regs.ax = word();
        regs.bx = word();
        regs.cx = word();
        regs.dx = word();
        return regs;
    }
    bool done() const { return at_ >= size_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A host buffer for the services that take one (DS:DX): long enough for any count of CX, with a
// '$' and a NUL at its end so that a string read from it always ends inside.
struct ServiceBuffer {
    std::vector<char> bytes = std::vector<char>(0x10000 + 2, 'A');
    ServiceBuffer() {
        bytes[bytes.size() - 2] = '$';
        bytes.back() = '\0';
    }
};

template <uint16_t kRows, uint16_t kStride, int kTableStep>
void column(Watch& watch, uint16_t offset, uint16_t u, uint16_t v, uint16_t du, uint16_t step) {
    static std::array<uint16_t, kRows> table;
    for (uint16_t r = 0; r < kRows; ++r) table[r] = static_cast<uint16_t>(step + r * 37);
    const uint16_t* steps = kTableStep < 0 ? &table[kRows - 1] : table.data();
    vpc::Machine& m = watch.machine();
    for (uint32_t r = 0; r < kRows; ++r)
        watch.check_direct_reach(static_cast<uint16_t>(offset + r * kStride));
    const bool direct = watch.direct_for(m.direct_access().write_cost, kRows);
    static Watch::Memory before, after;
    if (direct) watch.save(before);
    video_texture_column<kRows, kStride, kTableStep>(column_texture(), offset, u, v, du, steps);
    if (!direct) return;
    // The same stores one by one through the chip's own path, as the layer's header says
    // the column makes them.
    watch.save(after);
    watch.restore(before);
    for (int32_t r = 0; r < kRows; ++r) {
        const uint8_t texel = column_texture().bytes[(v & 0xFF00) | (u >> 8)];
        m.poke(0xA0000 + static_cast<uint16_t>(offset + r * kStride), texel);
        u = static_cast<uint16_t>(u + du);
        v = static_cast<uint16_t>(v + steps[r * kTableStep]);
    }
    watch.compare(after, "a texture column");
}

void layer_access(Watch& watch, uint8_t kind, uint16_t offset, uint16_t value) {
    vpc::Machine& m = watch.machine();
    watch.check_direct_reach(offset);
    watch.check_direct_reach(static_cast<uint16_t>(offset + 1));
    const Time cost = kind % 3 == 2 ? m.direct_access().read_cost : m.direct_access().write_cost;
    const bool direct = watch.direct_for(cost, 1);
    static Watch::Memory before, after;
    if (direct) watch.save(before);
    switch (kind % 3) {
        case 0: {
            video_write8(offset, static_cast<uint8_t>(value));
            if (!direct) return;
            watch.save(after);
            watch.restore(before);
            m.poke(0xA0000 + offset, static_cast<uint8_t>(value));
            watch.compare(after, "a byte store");
            return;
        }
        case 1: {
            video_write16(offset, value);
            if (!direct) return;
            watch.save(after);
            watch.restore(before);
            m.poke(0xA0000 + offset, static_cast<uint8_t>(value));
            m.poke(0xA0000 + static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
            watch.compare(after, "a word store");
            return;
        }
        default: {
            const uint8_t read = video_read8(offset);
            if (!direct) return;
            watch.save(after);
            watch.restore(before);
            const uint8_t full = m.peek(0xA0000 + offset);
            if (full != read)
                fault("a direct load read otherwise than the chip's own path",
                      format("offset %04X: %02X, not %02X", offset, read, full));
            watch.compare(after, "a load");
            return;
        }
    }
}

void run_steps(Watch& watch, Input& in) {
    vpc::Machine& m = watch.machine();
    vpc::Board& board = watch.board();
    static ServiceBuffer buffer;
    while (!in.done()) {
        const uint8_t op = in.byte() & 0x0F;
        switch (op) {
            case 0: {  // out8 PORT VALUE
                if (!in.has(2)) return;
                const uint16_t port = kPorts[in.byte() % std::size(kPorts)];
                m.out8(port, in.byte());
                break;
            }
            case 1:  // in8 PORT
                if (!in.has(1)) return;
                m.in8(kPorts[in.byte() % std::size(kPorts)]);
                break;
            case 2: {  // out16 PORT VALUE
                if (!in.has(3)) return;
                const uint16_t port = kPorts[in.byte() % std::size(kPorts)];
                m.out16(port, in.word());
                break;
            }
            case 3: {  // a store to the video window, ADDRESS (3 bytes) VALUE
                if (!in.has(4)) return;
                const uint32_t address = in.window_address();
                m.write8(address, in.byte());
                break;
            }
            case 4: {  // a load from the video window, ADDRESS (3 bytes)
                if (!in.has(3)) return;
                m.read8(in.window_address());
                break;
            }
            case 5: {  // the layer's store or load: KIND OFFSET VALUE
                if (!in.has(5)) return;
                const uint8_t kind = in.byte();
                const uint16_t offset = in.word();
                layer_access(watch, kind, offset, in.word());
                break;
            }
            case 6: {  // the layer's texture column: SHAPE OFFSET U V DU STEP
                if (!in.has(11)) return;
                const uint8_t shape = in.byte();
                const uint16_t offset = in.word(), u = in.word(), v = in.word(), du = in.word();
                const uint16_t step = in.word();
                switch (shape % 3) {
                    case 0:
                        column<110, 80, -1>(watch, offset, u, v, du, step);
                        break;
                    case 1:
                        column<120, 320, 0>(watch, offset, u, v, du, step);
                        break;
                    default:
                        column<64, 1, 1>(watch, offset, u, v, du, step);
                        break;
                }
                break;
            }
            case 7: {  // keyboard bytes: COUNT DELAY BYTES...
                if (!in.has(2)) return;
                const size_t count = 1 + in.byte() % 4;
                const Time delay = Time{in.byte()} * 50 * vpc::kMicrosecond;
                if (!in.has(count)) return;
                uint8_t bytes[4];
                for (size_t i = 0; i < count; ++i) bytes[i] = in.byte();
                board.keyboard().send_bytes(m.now() + delay, {bytes, count});
                break;
            }
            case 8: {  // time passes: DURATION
                if (!in.has(1)) return;
                const uint8_t d = in.byte();
                if (d < 192) {
                    m.run_until(m.now() + Time{d} * 20 * vpc::kMicrosecond);
                } else {
                    const Time span = Time{d - 191} * vpc::kMillisecond;
                    watch.lengthen_budget(span);
                    m.run_until(m.now() + span);
                }
                break;
            }
            case 9: {  // wait loop passes: COUNT
                if (!in.has(1)) return;
                for (int n = in.byte() % 16 + 1; n > 0; --n) m.relax();
                break;
            }
            case 10:  // the interrupt flag: FLAG
                if (!in.has(1)) return;
                if (in.byte() & 1)
                    m.sti();
                else
                    m.cli();
                m.poll_interrupts();
                break;
            case 11: {  // int 10h: AX BX CX DX
                if (!in.has(8)) return;
                vpc::Regs regs = in.registers();
                m.software_interrupt(0x10, regs);
                break;
            }
            case 12: {  // int 16h: AX BX CX DX
                if (!in.has(8)) return;
                vpc::Regs regs = in.registers();
                m.software_interrupt(0x16, regs);
                break;
            }
            case 13: {  // int 21h: AX BX CX DX HANDLER NAME-LENGTH NAME...
                if (!in.has(10)) return;
                vpc::Regs regs = in.registers();
                // Set vector (25h): DS:DX one of the handlers, or the bytes as they are.
                const uint8_t handler = in.byte();
                if (handler < std::size(kHandlers) * 16) {
                    const uint32_t far = kHandlers[handler % std::size(kHandlers)];
                    regs.ds = static_cast<uint16_t>(far >> 16);
                    regs.dx = static_cast<uint16_t>(far);
                } else {
                    regs.ds = static_cast<uint16_t>(regs.dx ^ 0xF000);
                }
                size_t length = in.byte() % 16;
                std::fill(buffer.bytes.begin(), buffer.bytes.end() - 2, 'A');
                for (size_t i = 0; i < length && in.has(1); ++i) buffer.bytes[i] = in.byte();
                if (length < 16) buffer.bytes[length] = '\0';
                regs.buffer = (handler & 0x0F) == 0x0F ? nullptr : buffer.bytes.data();
                m.software_interrupt(0x21, regs);
                break;
            }
            case 14: {  // the frames composed: WHICH
                if (!in.has(1)) return;
                const uint8_t which = in.byte();
                board.vga().set_frames_wanted(which < 128 ? vpc::Vga::kEveryFrame
                                              : which < 160
                                                  ? vpc::Scheduler::kNever
                                                  : m.now() + Time{which} * vpc::kMillisecond);
                break;
            }
            default: {  // uncosted, as the BIOS reaches the chips: DIRECTION PORT VALUE
                if (!in.has(3)) return;
                const uint8_t direction = in.byte();
                const uint16_t port = kPorts[in.byte() % std::size(kPorts)];
                const uint8_t value = in.byte();
                if (direction & 1)
                    m.port_poke(port, value);
                else
                    m.port_peek(port);
                break;
            }
        }
        watch.check_step();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dos_directory();
    column_texture();
    vpc::Board quick(board_config());
    quick_boot(quick);
    if (std::string where = difference(booted(), quick); !where.empty())
        fault("a board booted with the window detached differs from one booted as usual", where);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Watch watch;
    Input in(data, size);
    try {
        run_steps(watch, in);
    } catch (const vpc::ProgramExit&) {
    } catch (const vpc::RunStopped&) {
    } catch (const vpc::MachineFault&) {
    }
    return 0;
}
