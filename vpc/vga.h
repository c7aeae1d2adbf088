// The VGA: sequencer (3C4h/3C5h), CRT controller (3D4h/3D5h, or 3B4h/3B5h with the mono
// addresses), graphics controller (3CEh/3CFh), attribute controller (3C0h/3C1h with its
// index/value flip-flop), Miscellaneous Output (write 3C2h, read 3CCh), the DAC (3C6h-3C9h) and
// Input Status 1 (3DAh, or 3BAh), with 256 KiB of video memory in four planes seen through the
// window at A0000h-BFFFFh.
//
// Timing comes from the registers as the CRTC counts it: a dot clock of 25.175 or 28.322 MHz
// (Miscellaneous Output bits 3-2), 8 or 9 dots a character clock (Clocking Mode bit 0, doubled
// by bit 3), the horizontal total (CRTC 00h + 5 character clocks) and the vertical total (the
// 10-bit value + 2 lines). The beam position at any moment is an exact integer function of the
// virtual time: the dot count since an origin, so nothing drifts however long the machine runs.
// When a timing register changes, the beam carries on from the line and dot it stands at.
// Input Status 1 bit 3 is set during the vertical retrace lines; bit 0 whenever the beam is
// outside the displayed area (past the display end, horizontally or vertically) or in a
// horizontal or vertical blanking interval.
//
// The scanout is beam-accurate: a machine event at the start of a scan line composes that line
// from memory, registers and DAC as they stand at that moment, so a change made while the beam
// is in line n shows from line n + 1 on. A row of the logical picture that the display shows on
// several scan lines (double scanning, Maximum Scan Line) is composed at the first of them, and
// the other lines get no event. The start address is taken up at the start of the vertical
// retrace. A finished frame goes to the frame sinks as the logical picture of its mode (320 x 200
// for mode 13h, 320 x 240 for the planar mode, 720 x 400 for the text mode) when the beam leaves
// its last displayed line. Only the frames a consumer will take are composed
// (set_frames_wanted); the beam visits the others at their first line, their display end and
// their retrace start only.
//
// Text: characters and attributes from planes 0 and 1, the font from plane 2 (32 bytes a
// character, slot from Character Map Select), 9-dot cells repeat dot 8 for C0h-DFh when
// Attribute Mode Control bit 2 asks for it, blinking (bit 3) limits the background to 8 colours
// and hides blinking characters 16 frames in 32. The cursor (CRTC 0Ah, 0Bh, 0Eh, 0Fh) blinks as
// the VGA's does: 8 frames shown, 8 hidden. Screen off (Clocking Mode bit 5) shows black; with
// the palette given to the processor (attribute index bit 5 clear) the overscan colour.
//
// At power-on the registers hold the 80 x 25 text mode's values, as a VGA BIOS leaves them, and
// the DAC is black.
//
// Not modelled: the light pen, horizontal pixel panning and byte panning, the underline, the
// vertical retrace interrupt, the 16-colour modes' finer points (shown as plain 4-plane pixels),
// the synchronous reset stopping the clocks (the beam keeps running), CGA/Hercules address
// substitution (CRTC 17h bits 0-1) and the count-by-2/count-by-4 address clocks.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "vpc/frame.h"
#include "vpc/machine.h"
#include "vpc/time.h"
#include "vpc/vga_attribute_controller.h"
#include "vpc/vga_crtc.h"
#include "vpc/vga_dac.h"
#include "vpc/vga_graphics_controller.h"
#include "vpc/vga_sequencer.h"

namespace vpc {

class Vga : public PortDevice, public VideoMemory {
  public:
    using Sequencer = VgaSequencer;
    using Crtc = VgaCrtc;
    using GraphicsController = VgaGraphicsController;
    using AttributeController = VgaAttributeController;
    using Dac = VgaDac;

    static constexpr uint64_t kDotClock25Hz = 25'175'000;  // Misc Output bits 3-2 = 00
    static constexpr uint64_t kDotClock28Hz = 28'322'000;  // Misc Output bits 3-2 = 01
    static constexpr uint32_t kPlaneSize = 65536;

    // Port numbers.
    static constexpr uint16_t kAttributePort = 0x3C0;
    static constexpr uint16_t kAttributeReadPort = 0x3C1;
    static constexpr uint16_t kMiscWritePort = 0x3C2;  // reads Input Status 0
    static constexpr uint16_t kSequencerIndexPort = 0x3C4;
    static constexpr uint16_t kSequencerDataPort = 0x3C5;
    static constexpr uint16_t kPelMaskPort = 0x3C6;
    static constexpr uint16_t kDacReadIndexPort = 0x3C7;   // reads the DAC state
    static constexpr uint16_t kDacWriteIndexPort = 0x3C8;  // reads the write index
    static constexpr uint16_t kDacDataPort = 0x3C9;
    static constexpr uint16_t kFeatureReadPort = 0x3CA;
    static constexpr uint16_t kMiscReadPort = 0x3CC;
    static constexpr uint16_t kGraphicsIndexPort = 0x3CE;
    static constexpr uint16_t kGraphicsDataPort = 0x3CF;
    static constexpr uint16_t kCrtcIndexPort = 0x3D4;
    static constexpr uint16_t kCrtcDataPort = 0x3D5;
    static constexpr uint16_t kInputStatus1Port = 0x3DA;  // writes Feature Control
    static constexpr uint16_t kFeatureControlPort = kInputStatus1Port;
    static constexpr uint16_t kMonoCrtcIndexPort = 0x3B4;
    static constexpr uint16_t kMonoCrtcDataPort = 0x3B5;
    static constexpr uint16_t kMonoInputStatus1Port = 0x3BA;
    static constexpr uint16_t kColourIoBase = 0x3D0;
    static constexpr uint16_t kMonoIoBase = 0x3B0;
    // The ports the chip answers: 3C0h-3CFh, and the CRTC's and Input Status 1's at both
    // addresses (Miscellaneous Output bit 0 says which of them respond).
    static constexpr PortRange kPorts[] = {{kAttributePort, kGraphicsDataPort},
                                           {kMonoCrtcIndexPort, kMonoCrtcDataPort},
                                           {kMonoInputStatus1Port, kMonoInputStatus1Port},
                                           {kCrtcIndexPort, kCrtcDataPort},
                                           {kInputStatus1Port, kInputStatus1Port}};

    // Miscellaneous Output.
    static constexpr uint8_t kColorIoAddresses = 0x01;  // I/OAS: the CRTC at 3Dxh, not 3Bxh
    static constexpr uint8_t kRamEnable = 0x02;         // the memory answers the processor
    static constexpr uint8_t kClockSelect = 0x0C;       // bits 3-2: 0 25.175 MHz, 1 28.322 MHz

    // Input Status 1 bits.
    static constexpr uint8_t kDisplayDisabled = 0x01;
    static constexpr uint8_t kVerticalRetrace = 0x08;

    // What the scanout composes, from Attribute Mode Control bits 0 and 6.
    enum class ScanMode { kText, kPlanar16, kColour256 };

    // The timing and picture the registers give at the moment.
    struct Geometry {
        uint64_t dot_hz = 0;
        int dots_per_char = 0;   // 8 or 9, doubled by the dot-clock halving
        int chars_per_line = 0;  // horizontal total
        int dots_per_line = 0;
        int lines = 0;  // vertical total
        int display_chars = 0;
        int display_lines = 0;
        int vblank_start = 0, vblank_lines = 0;
        int vretrace_start = 0, vretrace_lines = 0;
        int hblank_start = 0, hblank_chars = 0;
        int line_compare = 0;
        ScanMode mode = ScanMode::kText;
        int width = 0;  // the logical picture
        int height = 0;
        int lines_per_picture_row = 1;  // scan lines that show one row of the logical picture
        uint64_t frame_dots() const { return uint64_t(dots_per_line) * lines; }
        Time frame_period_ps() const { return clocks_to_time(frame_dots(), dot_hz); }
        bool operator==(const Geometry&) const = default;
    };

    // The beam at one moment.
    struct Beam {
        int line = 0;  // scan line in the frame, 0 = the first displayed line
        int dot = 0;   // dot in the line, 0 = the first displayed dot
    };

    explicit Vga(Machine& machine);
    // Leaves the machine without the chip: its ports, window and beam event go.
    ~Vga() override;
    Vga(const Vga&) = delete;
    Vga& operator=(const Vga&) = delete;

    // Maps the chip's ports and its memory window on the machine.
    void connect_bus();

    // ---- PortDevice, VideoMemory
    uint8_t port_read(uint16_t port) override;
    void port_write(uint16_t port, uint8_t value) override;
    void port_write16(uint16_t port, uint16_t value) override;
    uint8_t video_read(uint32_t address) override;
    void video_write(uint32_t address, uint8_t value) override;

    // ---- frames
    // Every finished frame is handed to each sink in turn, at the moment the beam leaves the
    // last displayed line; one that no consumer wanted comes without its picture.
    void add_frame_sink(FrameSink sink) { sinks_.push_back(std::move(sink)); }
    // Which frames are composed: kEveryFrame (the default), none (Scheduler::kNever), or those
    // that may be the last one completed at or before `wanted`, the earliest time whose frame a
    // consumer will still take. Read at the start of each frame. The beam, the status bits, the
    // start address latch and the frame counts run the same whatever is composed.
    static constexpr Time kEveryFrame = -1;
    void set_frames_wanted(Time wanted) { wanted_ = wanted; }
    // Whether a run of picture rows whose memory the processor's stores may miss is composed on
    // demand, when the chip is next written (the default), or each row at its line start, as a
    // plain reference for tests. Taken up at the next line start.
    void set_rows_on_demand(bool on) { rows_on_demand_ = on; }
    // The last composed frame (width 0 before the first).
    const Frame& last_frame() const { return last_; }
    uint64_t frames_completed() const { return frames_completed_; }

    // ---- state, for the BIOS, the host, the timeline and tests (no side effects)
    // The parts, with their registers by name.
    const Sequencer& sequencer() const { return sequencer_; }
    const Crtc& crtc() const { return crtc_; }
    const GraphicsController& graphics() const { return graphics_; }
    const AttributeController& attribute() const { return attribute_; }
    const Dac& dac() const { return dac_; }
    // Single registers by index.
    uint8_t sequencer(int index) const { return sequencer_[index]; }
    uint8_t sequencer_index() const { return sequencer_.index(); }
    uint8_t crtc(int index) const { return crtc_[index]; }
    uint8_t graphics(int index) const { return graphics_[index]; }
    uint8_t attribute(int index) const { return attribute_[index]; }
    uint8_t misc_output() const { return misc_; }
    uint8_t pel_mask() const { return dac_.pel_mask(); }
    uint8_t dac(int entry, int component) const { return dac_.entry(entry, component); }
    uint8_t attribute_index() const { return attribute_.address(); }
    bool attribute_expects_index() const { return attribute_.expects_index(); }
    uint8_t plane_byte(int plane, uint32_t offset) const {
        return vram_[(offset & (kPlaneSize - 1)) * 4 + (plane & 3)];
    }
    void set_plane_byte(int plane, uint32_t offset, uint8_t value) {
        vram_[(offset & (kPlaneSize - 1)) * 4 + (plane & 3)] = value;
    }
    // The start address the display runs from (taken up at the last vertical retrace).
    uint16_t displayed_start() const { return shown_start_; }
    const Geometry& geometry() const { return geometry_; }
    Beam beam_at(Time when) const;
    // Input Status 1 at `when`, without resetting the flip-flop.
    uint8_t input_status1_at(Time when) const {
        // A wait loop polls the port at every access: the value holds until the beam next
        // crosses a character or line boundary where one of the intervals starts or ends.
        if (when >= status_from_ && when < status_until_) return status_;
        return input_status1_anew(when);
    }
    // When the beam next starts line `line` of a frame, at or after `after`.
    Time next_line_start(int line, Time after) const;

    // ---- the memory as the display walks it, for tools (no side effects)
    // The processor's window onto the planes (its size 0 while Miscellaneous Output keeps the
    // memory from the processor).
    struct Window {
        uint32_t base = 0, size = 0;
    };
    Window window() const { return {window_base_, window_size_}; }
    // In the processor's offsets from the window's start, which walk the memory as the CRTC's
    // addresses do in every mode (chain-4 keeps the offset, with the plane in its low bits): the
    // bytes from one character row of the display to the next (the Offset in byte, word or
    // doubleword units), and the character rows one displayed picture has.
    uint32_t row_bytes() const;
    uint32_t rows_displayed() const;
    // Where the CRTC and Input Status 1 answer, as Miscellaneous Output places them: at the
    // colour addresses (kColourIoBase), or as far below them as the mono ones (kMonoIoBase).
    uint16_t io_base() const { return io_base_; }

  private:
    // The data port writes of the parts, and what each change passes on.
    void write_sequencer(uint8_t value);
    void write_crtc(uint8_t value);
    void write_graphics(uint8_t value);
    void write_attribute(uint8_t value);
    void write_dac(uint8_t value);
    void update_decode();
    // The layer's direct path for each Map Mask in the present decode (after update_decode).
    void derive_direct();
    // Tells the machine how the layer's direct path reaches the planes in the present state,
    // `map_mask` the Map Mask's planes.
    void publish_direct(uint8_t map_mask);
    // Lets the layer make the Map Mask writes between columns itself (DirectMapMask).
    void open_direct_map_mask();
    void update_palette_map();

    // Timing.
    Geometry compute_geometry() const;
    void retime();
    uint64_t position_at(Time when) const;  // dots since the start of the origin's frame
    uint8_t status_bits(Beam beam, int column) const;
    // Input Status 1 at `when` from the beam, kept with the interval it holds for.
    uint8_t input_status1_anew(Time when) const;
    // Input Status 1 with the beam at `position`.
    uint8_t status_at_position(uint64_t position) const;
    // Where the bits next differ from `bits`, the beam at `position` (a frame on at most).
    uint64_t next_status_change(uint64_t position, uint8_t bits) const;
    // What the layer may answer for reads of `port` from the last one on (DirectStatus).
    DirectStatus status_run(uint16_t port) const;
    Time time_of_position(uint64_t position) const;
    // Moves the origin as near `position` as it goes without changing any result.
    void rebase_origin(uint64_t position);
    static constexpr uint64_t kRebaseDots = uint64_t{1} << 22;
    void schedule_line_event();
    // The rows the beam reaches from the pending line start on, up to a line start with more
    // to do (or a few rows on), composed on demand: when the chip is next written (its ports or
    // its memory) or at the run's end. False, with none, where their memory is not one run.
    bool open_pending_rows();
    void end_pending_rows();
    static constexpr int kPendingRows = 16;
    // The plane words the rows from position `from` to `to` read, [first, end); false where
    // they are not rows that can wait, or not one run of words.
    bool pending_guard(uint64_t from, uint64_t to, uint32_t& first, uint32_t& end) const;
    // The pending rows whose line starts have come by `until`.
    void compose_pending_rows(Time until) {
        if (pending_rows_ && pending_due_ <= until) compose_due_rows(until);
    }
    void compose_due_rows(Time until);
    // After a change of what the pending rows read: their words again, or a visit a row.
    void replan_pending_rows();
    void on_line_start();
    // From `line`, the number of lines to the next line start that has anything to do.
    int lines_to_next_visit(int line) const;
    bool frame_wanted(Time start) const;

    // Scanout.
    void begin_frame(Time start);
    void finish_frame(Time next_start);
    void compose_line(int line);
    // Where scan line `line` starts in the CRTC's address counter, and its scan line within the
    // character row.
    struct LineStart {
        uint32_t counter;
        int scan;
    };
    LineStart line_start(int line) const;
    void compose_text(int line, uint32_t row_address, uint8_t* out, int width);
    void compose_256(uint32_t row_address, uint8_t* out, int width);
    void compose_16(uint32_t row_address, uint8_t* out, int width);
    // How far the memory address moves for each step of the CRTC's address counter: 1 in byte
    // mode, 2 in word mode, 4 in doubleword mode.
    uint32_t address_unit() const;
    uint32_t memory_address(uint32_t counter) const;

    // Writes through the graphics controller's data path (write modes 0-3).
    void write_planes(uint32_t offset, uint8_t planes, uint8_t value);

    Machine& machine_;
    std::array<PortClaim, std::size(kPorts)> claims_;
    bool connected_ = false;

    // The parts and the registers of the chip's own.
    Sequencer sequencer_;
    Crtc crtc_;
    GraphicsController graphics_;
    AttributeController attribute_;
    Dac dac_;
    bool dac_changed_ = false;  // since the frame's last palette was taken
    uint8_t misc_ = 0;
    uint8_t feature_ = 0;

    // Video memory: the four planes interleaved, plane p of offset o at vram_[o * 4 + p], so
    // that one offset's four bytes (the latches' worth) lie together.
    std::vector<uint32_t> words_;  // plane p in byte lane p of each offset's word
    uint8_t* vram_;
    std::array<uint8_t, 4> latch_{};

    // Decode derived from the registers.
    uint16_t io_base_ = kColourIoBase;
    uint32_t window_base_ = 0xA0000;
    uint32_t window_size_ = 0x20000;
    bool chain4_ = false;
    bool odd_even_write_ = false;
    bool odd_even_read_ = false;
    bool neutral_write_ = true;  // write mode 0 with every modifier at its neutral value
    // The direct path for each Map Mask, and whether the decode is one it models; whether the
    // machine holds one of the entries since the decode was derived.
    std::array<DirectVideo, 16> direct_by_mask_{};
    bool direct_modelled_ = false;
    bool published_ = false;

    // Attribute palette lookups: the DAC index for each 4-bit colour (text, 16 colours) and for
    // each 8-bit pixel (256 colours).
    std::array<uint8_t, 16> colour16_{};
    std::array<uint8_t, 256> colour256_{};
    bool colour256_identity_ = false;  // each byte shows as itself: lines are plain copies

    // The beam: at origin_time_ it stood at origin_position_ dots from the start of a frame.
    // base_time_ and base_position_ are where the present timing began; the origin moves on
    // from there in exact steps (rebase_origin) to keep the arithmetic in 64 bits.
    Geometry geometry_;
    Time origin_time_ = 0;
    uint64_t origin_position_ = 0;
    Time base_time_ = 0;
    uint64_t base_position_ = 0;
    uint64_t next_line_position_ = 0;  // the line start the pending event stands for
    bool line_event_pending_ = false;
    uint16_t shown_start_ = 0;
    // While pending_rows_, the rows whose line starts lie in [pending_from_, pending_to_) are
    // still to be composed; the line clock waits for pending_to_.
    bool rows_on_demand_ = true;
    bool pending_rows_ = false;
    uint64_t pending_from_ = 0, pending_to_ = 0;
    Time pending_due_ = 0;  // pending_from_'s time
    // Input Status 1's bits, the same for every time in [status_from_, status_until_).
    mutable Time status_from_ = 0, status_until_ = 0;
    mutable uint64_t status_until_position_ = 0;
    mutable uint8_t status_ = 0;

    // The frame being composed and the last finished one.
    Frame building_;
    Frame last_;
    Frame uncomposed_;  // the timing of a frame begun without composing, no picture
    Time wanted_ = kEveryFrame;
    bool composing_ = false;
    bool frame_open_ = false;
    uint64_t frames_completed_ = 0;
    uint64_t frame_counter_ = 0;  // frames begun, for the blink rates
    std::vector<FrameSink> sinks_;
};

// Inline: a Map Mask write between two columns reaches it.
inline void Vga::publish_direct(uint8_t map_mask) {
    if (!connected_) return;
    const DirectVideo& video = direct_by_mask_[static_cast<size_t>(map_mask)];
    // The machine holds an entry of the present decode (one of the layer's own Map Mask writes may
    // have chosen it): only the fields the mask decides differ.
    if (published_) {
        machine_.set_direct_planes(video.lane_base, video.plane_bytes, video.single_lane);
        return;
    }
    machine_.set_direct_video(this, video, direct_modelled_);
    published_ = true;
}

}  // namespace vpc
