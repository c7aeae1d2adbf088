#include "vpc/vga.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <utility>

namespace vpc {

// The layer's direct path sees each offset's four planes as one word, plane p in byte lane p.
static_assert(std::endian::native == std::endian::little);

namespace {

// The register values a VGA BIOS leaves at power-on: the 80 x 25 colour text mode. They give the
// beam a sane timing before the BIOS mode set reprograms the chip.
constexpr uint8_t kPowerOnMisc = 0x67;
constexpr std::array<uint8_t, Vga::kSequencerRegisters> kPowerOnSequencer{0x03, 0x00, 0x03, 0x00,
                                                                          0x02};
constexpr std::array<uint8_t, Vga::kCrtcRegisters> kPowerOnCrtc{
    0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
constexpr std::array<uint8_t, Vga::kGraphicsRegisters> kPowerOnGraphics{
    0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
constexpr std::array<uint8_t, Vga::kAttributeRegisters> kPowerOnAttribute{
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
    0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};

// Each Map Mask bit widened to its plane's byte lane.
constexpr std::array<uint32_t, 16> kPlaneBytes = [] {
    std::array<uint32_t, 16> bytes{};
    for (int mask = 0; mask < 16; ++mask)
        for (int p = 0; p < 4; ++p)
            if (mask & (1 << p)) bytes[mask] |= 0xFFu << (8 * p);
    return bytes;
}();

// The lowest plane a Map Mask names (0 for none).
constexpr std::array<uint8_t, 16> kLowestPlane{0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};

constexpr uint8_t rotate_right(uint8_t value, int count) {
    count &= 7;
    return count == 0 ? value : static_cast<uint8_t>((value >> count) | (value << (8 - count)));
}

// The graphics controller's logical function (Data Rotate bits 4-3) applied to one plane.
constexpr uint8_t combine(uint8_t data, uint8_t latch, int function) {
    switch (function) {
        case 1:
            return data & latch;
        case 2:
            return data | latch;
        case 3:
            return data ^ latch;
        default:
            return data;
    }
}

// Blink rates as the VGA divides the vertical rate: the cursor toggles every 8 frames, blinking
// characters every 16.
constexpr bool cursor_phase_on(uint64_t frame) {
    return ((frame >> 3) & 1) == 0;
}
constexpr bool blink_phase_on(uint64_t frame) {
    return ((frame >> 4) & 1) == 0;
}

}  // namespace

Vga::Vga(Machine& machine)
    : machine_(machine), words_(kPlaneSize, 0), vram_(reinterpret_cast<uint8_t*>(words_.data())) {
    misc_ = kPowerOnMisc;
    seq_ = kPowerOnSequencer;
    crtc_ = kPowerOnCrtc;
    gc_ = kPowerOnGraphics;
    attr_ = kPowerOnAttribute;
    attr_index_ = 0x20;
    update_decode();
    update_palette_map();
    for (int entry = 0; entry < 256; ++entry) set_dac_rgb(entry);
    geometry_ = compute_geometry();
    // The beam starts at the first displayed line at power-on.
    origin_time_ = machine_.now();
    base_time_ = origin_time_;
    origin_position_ = 0;
    next_line_position_ = 0;
    machine_.attach_line_clock([](void* vga) { static_cast<Vga*>(vga)->on_line_start(); }, this);
    machine_.arm_line_clock(origin_time_);
    line_event_pending_ = true;
}

Vga::~Vga() {
    machine_.attach_line_clock(nullptr, nullptr);
    if (!connected_) return;
    machine_.map_ports(kAttributePort, kGraphicsDataPort, nullptr);
    machine_.map_ports(kMonoCrtcIndexPort, kMonoCrtcDataPort, nullptr);
    machine_.map_ports(kMonoInputStatus1Port, kMonoInputStatus1Port, nullptr);
    machine_.map_ports(kCrtcIndexPort, kCrtcDataPort, nullptr);
    machine_.map_ports(kInputStatus1Port, kInputStatus1Port, nullptr);
    if (machine_.video_memory() == this) machine_.attach_video_memory(nullptr);
    machine_.set_direct_video(nullptr, DirectVideo{}, false);
}

void Vga::connect_bus() {
    machine_.map_ports(kAttributePort, kGraphicsDataPort, this);
    machine_.map_ports(kMonoCrtcIndexPort, kMonoCrtcDataPort, this);
    machine_.map_ports(kMonoInputStatus1Port, kMonoInputStatus1Port, this);
    machine_.map_ports(kCrtcIndexPort, kCrtcDataPort, this);
    machine_.map_ports(kInputStatus1Port, kInputStatus1Port, this);
    machine_.attach_video_memory(this);
    connected_ = true;
    publish_direct();
}

// ---- ports -----------------------------------------------------------------------------------

bool Vga::crtc_port(uint16_t port) const {
    // Miscellaneous Output bit 0 moves the CRTC and Input Status 1 between 3Bxh and 3Dxh.
    bool colour = (misc_ & 0x01) != 0;
    return colour ? (port & 0xFFF0) == 0x3D0 : (port & 0xFFF0) == 0x3B0;
}

uint8_t Vga::port_read(uint16_t port) {
    switch (port) {
        case kAttributePort:
            return attr_index_;
        case kAttributeReadPort: {
            int index = attr_index_ & 0x1F;
            return index < kAttributeRegisters ? attr_[index] : 0x00;
        }
        case kMiscWritePort:
            return 0x00;  // Input Status 0: no switch sense, no retrace interrupt pending
        case kSequencerIndexPort:
            return seq_index_;
        case kSequencerDataPort:
            return seq_index_ < kSequencerRegisters ? seq_[seq_index_] : 0xFF;
        case kPelMaskPort:
            return pel_mask_;
        case kDacReadIndexPort:
            return dac_reading_ ? 0x03 : 0x00;  // the DAC state
        case kDacWriteIndexPort:
            return dac_write_index_;
        case kDacDataPort:
            return read_dac();
        case kFeatureReadPort:
            return feature_;
        case kMiscReadPort:
            return misc_;
        case kGraphicsIndexPort:
            return gc_index_;
        case kGraphicsDataPort:
            return gc_index_ < kGraphicsRegisters ? gc_[gc_index_] : 0xFF;
        default:
            break;
    }
    if (!crtc_port(port)) return 0xFF;
    switch (port & 0x0F) {
        case 0x04:
            return crtc_index_;
        case 0x05:
            return crtc_index_ < kCrtcRegisters ? crtc_[crtc_index_] : 0xFF;
        case 0x0A:
            // Every read of Input Status 1 sets the attribute flip-flop back to the index.
            attr_flip_flop_ = false;
            return input_status1_at(machine_.now());
        default:
            return 0xFF;
    }
}

void Vga::port_write(uint16_t port, uint8_t value) {
    switch (port) {
        case kAttributePort:
            write_attribute(value);
            return;
        case kMiscWritePort:
            misc_ = value;
            update_decode();
            retime();
            return;
        case kSequencerIndexPort:
            seq_index_ = value & 0x07;
            return;
        case kSequencerDataPort:
            write_sequencer(value);
            return;
        case kPelMaskPort:
            pel_mask_ = value;
            update_palette_map();
            return;
        case kDacReadIndexPort:
            dac_read_index_ = value;
            dac_component_ = 0;
            dac_reading_ = true;
            return;
        case kDacWriteIndexPort:
            dac_write_index_ = value;
            dac_component_ = 0;
            dac_reading_ = false;
            return;
        case kDacDataPort:
            write_dac(value);
            return;
        case kGraphicsIndexPort:
            gc_index_ = value & 0x0F;
            return;
        case kGraphicsDataPort:
            write_graphics(value);
            return;
        default:
            break;
    }
    if (!crtc_port(port)) return;
    switch (port & 0x0F) {
        case 0x04:
            crtc_index_ = value & 0x1F;
            return;
        case 0x05:
            write_crtc(value);
            return;
        case 0x0A:
            feature_ = value;
            return;
        default:
            return;
    }
}

void Vga::port_write16(uint16_t port, uint16_t value) {
    // An index port and its data port take a 16-bit write as one cycle: index, then value.
    port_write(port, static_cast<uint8_t>(value));
    port_write(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

void Vga::write_sequencer(uint8_t value) {
    if (seq_index_ >= kSequencerRegisters) return;
    seq_[seq_index_] = value;
    switch (seq_index_) {
        case 1:
            retime();
            break;
        case 2:
            publish_direct();
            break;
        case 4:
            update_decode();
            break;
        default:
            break;
    }
}

void Vga::write_crtc(uint8_t value) {
    if (crtc_index_ >= kCrtcRegisters) return;
    // Vertical Retrace End bit 7 protects indices 00h-07h, except the line compare bit of the
    // Overflow register.
    if ((crtc_[0x11] & 0x80) && crtc_index_ <= 0x07) {
        if (crtc_index_ == 0x07) crtc_[0x07] = (crtc_[0x07] & ~0x10) | (value & 0x10);
        retime();
        return;
    }
    crtc_[crtc_index_] = value;
    retime();
}

void Vga::write_graphics(uint8_t value) {
    if (gc_index_ >= kGraphicsRegisters) return;
    gc_[gc_index_] = value;
    update_decode();
}

void Vga::write_attribute(uint8_t value) {
    if (!attr_flip_flop_) {
        attr_index_ = value & 0x3F;
        attr_flip_flop_ = true;
        return;
    }
    attr_flip_flop_ = false;
    int index = attr_index_ & 0x1F;
    if (index >= kAttributeRegisters) return;
    attr_[index] = index < 16 ? (value & 0x3F) : value;
    update_palette_map();
    if (index == 0x10) retime();
}

void Vga::write_dac(uint8_t value) {
    dac_[dac_write_index_][dac_component_] = value & 0x3F;
    set_dac_rgb(dac_write_index_);
    if (++dac_component_ == 3) {
        dac_component_ = 0;
        ++dac_write_index_;
    }
}

uint8_t Vga::read_dac() {
    uint8_t value = dac_[dac_read_index_][dac_component_];
    if (++dac_component_ == 3) {
        dac_component_ = 0;
        ++dac_read_index_;
    }
    return value;
}

void Vga::set_dac_rgb(int entry) {
    for (int c = 0; c < 3; ++c) {
        uint8_t v = dac_[entry][c];
        uint8_t eight = static_cast<uint8_t>((v << 2) | (v >> 4));
        dac_changed_ |= dac_rgb_[entry][c] != eight;
        dac_rgb_[entry][c] = eight;
    }
}

void Vga::update_decode() {
    switch ((gc_[6] >> 2) & 3) {
        case 0:
            window_base_ = 0xA0000, window_size_ = 0x20000;
            break;
        case 1:
            window_base_ = 0xA0000, window_size_ = 0x10000;
            break;
        case 2:
            window_base_ = 0xB0000, window_size_ = 0x8000;
            break;
        default:
            window_base_ = 0xB8000, window_size_ = 0x8000;
            break;
    }
    // Miscellaneous Output bit 1 disconnects the memory from the processor.
    if (!(misc_ & 0x02)) window_size_ = 0;
    chain4_ = (seq_[4] & 0x08) != 0;
    odd_even_write_ = !chain4_ && (seq_[4] & 0x04) == 0;
    odd_even_read_ = !chain4_ && (gc_[5] & 0x10) != 0;
    neutral_write_ = (gc_[5] & 0x03) == 0 && gc_[1] == 0 && gc_[3] == 0 && gc_[8] == 0xFF;
    publish_direct();
}

void Vga::publish_direct() {
    if (!connected_) return;
    // The direct path knows write mode 0 with every modifier neutral through the Map Mask,
    // chain-4 or unchained (not odd/even), read mode 0 without odd/even, and a window that takes
    // every 16-bit offset from A0000h.
    const bool window = window_base_ == 0xA0000 && window_size_ >= 0x10000;
    const bool writes = neutral_write_ && (chain4_ || !odd_even_write_);
    const bool reads = (gc_[5] & 0x08) == 0 && !odd_even_read_;
    DirectVideo video;
    video.words = words_.data();
    video.lane_base = vram_;
    video.latches = latch_.data();
    const uint8_t map_mask = seq_[2] & 0x0F;
    video.plane_bytes = kPlaneBytes[map_mask];
    if (chain4_) {
        video.offset_mask = 0xFFFC;
        video.lane_bits = 3;
        video.lane_select = 0xFF;
        video.read_plane = 0;
        video.single_lane = map_mask == 0x0F;
    } else {
        video.offset_mask = 0xFFFF;
        video.lane_bits = 0;
        video.lane_select = 0xFFFFFFFF;
        video.read_plane = gc_[4] & 3;
        video.single_lane = map_mask != 0 && (map_mask & (map_mask - 1)) == 0;
        video.lane_base += kLowestPlane[map_mask];
    }
    machine_.set_direct_video(this, video, window && writes && reads);
}

void Vga::update_palette_map() {
    // A 4-bit colour passes the Color Plane Enable, then the palette register it names; Color
    // Select supplies bits 7-6 (and bits 5-4 when Attribute Mode Control bit 7 asks for it).
    uint8_t plane_enable = attr_[0x12] & 0x0F;
    uint8_t select = attr_[0x14];
    bool p54_select = (attr_[0x10] & 0x80) != 0;
    for (int i = 0; i < 16; ++i) {
        uint8_t p = attr_[i & plane_enable] & 0x3F;
        if (p54_select) p = static_cast<uint8_t>((p & 0x0F) | ((select & 0x03) << 4));
        p = static_cast<uint8_t>(p | ((select & 0x0C) << 4));
        colour16_[i] = p & pel_mask_;
    }
    // In the 8-bit colour mode each nibble passes its palette register and the two low nibbles
    // form the pixel.
    for (int b = 0; b < 256; ++b) {
        uint8_t high = attr_[(b >> 4) & plane_enable] & 0x0F;
        uint8_t low = attr_[b & plane_enable] & 0x0F;
        colour256_[b] = static_cast<uint8_t>((high << 4) | low) & pel_mask_;
    }
}

// ---- video memory ----------------------------------------------------------------------------

void Vga::video_write(uint32_t address, uint8_t value) {
    uint32_t offset = address - window_base_;
    if (offset >= window_size_) return;
    uint8_t planes = seq_[2] & 0x0F;
    if (chain4_) {
        // Chain-4: the two low address bits pick the plane, the byte lies at address & ~3.
        uint32_t plane = offset & 3;
        if (!(planes & (1u << plane))) return;
        offset &= 0xFFFC;
        if (neutral_write_) {
            vram_[offset * 4 + plane] = value;
            return;
        }
        planes = static_cast<uint8_t>(1u << plane);
    } else if (odd_even_write_) {
        // Odd/even: even addresses reach planes 0 and 2, odd ones planes 1 and 3, at address & ~1.
        planes &= static_cast<uint8_t>(0x05 << (offset & 1));
        offset &= 0xFFFE;
    } else {
        offset &= 0xFFFF;
    }
    if (!planes) return;
    if (neutral_write_) {
        uint8_t* bytes = &vram_[offset * 4];
        if (planes == 0x0F) {
            std::memset(bytes, value, 4);
        } else {
            for (int p = 0; p < 4; ++p)
                if (planes & (1 << p)) bytes[p] = value;
        }
        return;
    }
    write_planes(offset, planes, value);
}

void Vga::write_planes(uint32_t offset, uint8_t planes, uint8_t value) {
    uint8_t* bytes = &vram_[offset * 4];
    const int mode = gc_[5] & 0x03;
    const int function = (gc_[3] >> 3) & 0x03;
    const uint8_t set_reset = gc_[0], enable = gc_[1];
    uint8_t bit_mask = gc_[8];
    uint8_t rotated = rotate_right(value, gc_[3] & 7);
    if (mode == 3) bit_mask &= rotated;
    for (int p = 0; p < 4; ++p) {
        if (!(planes & (1 << p))) continue;
        uint8_t latch = latch_[p];
        uint8_t data;
        switch (mode) {
            case 0:
                data = (enable & (1 << p)) ? ((set_reset & (1 << p)) ? 0xFF : 0x00) : rotated;
                break;
            case 1:
                bytes[p] = latch;
                continue;
            case 2:
                data = (value & (1 << p)) ? 0xFF : 0x00;
                break;
            default:
                data = (set_reset & (1 << p)) ? 0xFF : 0x00;
                break;
        }
        data = combine(data, latch, function);
        bytes[p] = static_cast<uint8_t>((data & bit_mask) | (latch & ~bit_mask));
    }
}

uint8_t Vga::video_read(uint32_t address) {
    uint32_t offset = address - window_base_;
    if (offset >= window_size_) return 0xFF;
    int plane;
    if (chain4_) {
        plane = offset & 3;
        offset &= 0xFFFC;
    } else if (odd_even_read_) {
        plane = (gc_[4] & 2) | (offset & 1);
        offset &= 0xFFFE;
    } else {
        plane = gc_[4] & 3;
        offset &= 0xFFFF;
    }
    const uint8_t* bytes = &vram_[offset * 4];
    std::memcpy(latch_.data(), bytes, 4);
    if (gc_[5] & 0x08) {
        // Read mode 1: a bit is 1 where every plane the Color Don't Care takes in matches the
        // Color Compare.
        uint8_t differ = 0;
        for (int p = 0; p < 4; ++p) {
            if (!(gc_[7] & (1 << p))) continue;
            uint8_t expected = (gc_[2] & (1 << p)) ? 0xFF : 0x00;
            differ |= static_cast<uint8_t>(bytes[p] ^ expected);
        }
        return static_cast<uint8_t>(~differ);
    }
    return bytes[plane];
}

// ---- timing ----------------------------------------------------------------------------------

Vga::Geometry Vga::compute_geometry() const {
    Geometry g;
    g.dot_hz = ((misc_ >> 2) & 3) == 1 ? kDotClock28Hz : kDotClock25Hz;
    int char_width = (seq_[1] & 0x01) ? 8 : 9;
    g.dots_per_char = char_width * ((seq_[1] & 0x08) ? 2 : 1);
    g.chars_per_line = crtc_[0x00] + 5;
    g.dots_per_line = g.chars_per_line * g.dots_per_char;

    const int overflow = crtc_[0x07];
    const int max_scan = crtc_[0x09];
    g.lines = (crtc_[0x06] | ((overflow & 0x01) << 8) | ((overflow & 0x20) << 4)) + 2;
    int display_end = crtc_[0x12] | ((overflow & 0x02) << 7) | ((overflow & 0x40) << 3);
    g.display_lines = std::min(display_end + 1, g.lines);
    g.display_chars = std::min(crtc_[0x01] + 1, g.chars_per_line);

    g.vretrace_start = crtc_[0x10] | ((overflow & 0x04) << 6) | ((overflow & 0x80) << 2);
    // The end registers hold only the low bits of the line (or character) at which the interval
    // ends: the interval runs until the counter next matches them.
    g.vretrace_lines = ((crtc_[0x11] & 0x0F) - g.vretrace_start) & 0x0F;
    if (g.vretrace_lines == 0) g.vretrace_lines = 16;
    g.vblank_start = crtc_[0x15] | ((overflow & 0x08) << 5) | ((max_scan & 0x20) << 4);
    g.vblank_lines = (crtc_[0x16] - g.vblank_start) & 0xFF;
    if (g.vblank_lines == 0) g.vblank_lines = 256;
    g.hblank_start = crtc_[0x02];
    int hblank_end = (crtc_[0x03] & 0x1F) | ((crtc_[0x05] & 0x80) >> 2);
    g.hblank_chars = (hblank_end - g.hblank_start) & 0x3F;
    if (g.hblank_chars == 0) g.hblank_chars = 64;
    g.line_compare = crtc_[0x18] | ((overflow & 0x10) << 4) | ((max_scan & 0x40) << 3);

    const int scan_double = (max_scan & 0x80) ? 2 : 1;
    const int row_lines = ((max_scan & 0x1F) + 1) * scan_double;
    if (!(attr_[0x10] & 0x01)) {
        g.mode = ScanMode::kText;
        g.width = g.display_chars * char_width;
        g.lines_per_picture_row = scan_double;
    } else if (attr_[0x10] & 0x40) {
        g.mode = ScanMode::kColour256;
        g.width = g.display_chars * 4;
        g.lines_per_picture_row = row_lines;
    } else {
        g.mode = ScanMode::kPlanar16;
        g.width = g.display_chars * 8;
        g.lines_per_picture_row = row_lines;
    }
    g.height = (g.display_lines + g.lines_per_picture_row - 1) / g.lines_per_picture_row;
    return g;
}

// Near the origin (which rebase_origin keeps within a fraction of a second of the beam) the
// products fit in 64 bits; time.h's 128-bit forms give the same values anywhere.
uint64_t Vga::position_at(Time when) const {
    if (when < origin_time_) {
        if (when <= base_time_) return base_position_;
        return base_position_ + time_to_clocks(when - base_time_, geometry_.dot_hz);
    }
    const Time elapsed = when - origin_time_;
    const uint64_t hz = geometry_.dot_hz;
    if (elapsed <= 0) return origin_position_;
    if (uint64_t(elapsed) <= UINT64_MAX / hz)
        return origin_position_ + uint64_t(elapsed) * hz / kSecond;
    return origin_position_ + time_to_clocks(elapsed, hz);
}

Time Vga::time_of_position(uint64_t position) const {
    if (position < origin_position_)
        return base_time_ + clocks_to_time(position - base_position_, geometry_.dot_hz);
    const uint64_t dots = position - origin_position_;
    const uint64_t hz = geometry_.dot_hz;
    if (dots <= (UINT64_MAX - hz) / kSecond)
        return origin_time_ + static_cast<Time>((dots * kSecond + hz - 1) / hz);
    return origin_time_ + clocks_to_time(dots, hz);
}

void Vga::rebase_origin(uint64_t position) {
    // Moves the origin on by whole runs of dots that end on a picosecond exactly (1007 dots,
    // 40 us, at 25.175 MHz; 14,161 at 28.322 MHz), so every time and position computed from it
    // stays what it was.
    const uint64_t hz = geometry_.dot_hz;
    const uint64_t common = std::gcd(hz, uint64_t(kSecond));
    const uint64_t run_dots = hz / common;
    const uint64_t runs = (position - origin_position_) / run_dots;
    origin_position_ += runs * run_dots;
    origin_time_ += static_cast<Time>(runs * (uint64_t(kSecond) / common));
}

Vga::Beam Vga::beam_at(Time when) const {
    uint64_t in_frame = position_at(std::max(when, base_time_)) % geometry_.frame_dots();
    return Beam{static_cast<int>(in_frame / geometry_.dots_per_line),
                static_cast<int>(in_frame % geometry_.dots_per_line)};
}

uint8_t Vga::input_status1_at(Time when) const {
    // A wait loop polls the port at every access: the value holds until the beam next crosses a
    // character or line boundary where one of the intervals starts or ends.
    if (when >= status_from_ && when < status_until_) return status_;
    Beam beam = beam_at(when);
    const Geometry& g = geometry_;
    int column = beam.dot / g.dots_per_char;
    int next_dot = g.dots_per_line;
    for (int at : {g.display_chars, g.hblank_start, g.hblank_start + g.hblank_chars}) {
        int dot = at * g.dots_per_char;
        if (dot > beam.dot && dot < next_dot) next_dot = dot;
    }
    status_from_ = std::max(when, base_time_);
    uint64_t position = position_at(status_from_);
    status_until_ = time_of_position(position - uint64_t(beam.dot) + uint64_t(next_dot));
    status_ = status_bits(beam, column);
    return status_;
}

uint8_t Vga::status_bits(Beam beam, int column) const {
    const Geometry& g = geometry_;
    auto within = [](int at, int start, int length) { return at >= start && at < start + length; };
    bool vretrace = within(beam.line, g.vretrace_start, g.vretrace_lines);
    bool vblank = within(beam.line, g.vblank_start, g.vblank_lines);
    bool hblank = within(column, g.hblank_start, g.hblank_chars);
    // The display is disabled outside the displayed area and during either blanking interval.
    bool disabled = beam.line >= g.display_lines || column >= g.display_chars || vblank || hblank;
    return static_cast<uint8_t>((vretrace ? kVerticalRetrace : 0) |
                                (disabled ? kDisplayDisabled : 0));
}

Time Vga::next_line_start(int line, Time after) const {
    uint64_t position = position_at(std::max(after, base_time_));
    uint64_t frame_dots = geometry_.frame_dots();
    uint64_t target = position / frame_dots * frame_dots + uint64_t(line) * geometry_.dots_per_line;
    while (time_of_position(target) < after) target += frame_dots;
    return time_of_position(target);
}

void Vga::retime() {
    status_until_ = 0;  // the cached Input Status 1 was of the old geometry
    Geometry g = compute_geometry();
    if (g == geometry_) return;
    bool same_timing = g.dot_hz == geometry_.dot_hz && g.dots_per_line == geometry_.dots_per_line &&
                       g.lines == geometry_.lines;
    if (same_timing) {
        geometry_ = g;
        // The lines the pending event passes over were uneventful under the old geometry only:
        // the beam is visited again at the next line start.
        if (line_event_pending_) {
            uint64_t position = position_at(std::max(machine_.now(), base_time_));
            uint64_t next = (position / g.dots_per_line + 1) * g.dots_per_line;
            if (next < next_line_position_) {
                next_line_position_ = next;
                schedule_line_event();
            }
        }
        return;
    }
    // The beam carries on from where it stands, counted from the edge of the dot it is in.
    Time now = std::max(machine_.now(), base_time_);
    uint64_t elapsed = time_to_clocks(now - origin_time_, geometry_.dot_hz);
    Beam beam = beam_at(now);
    // A line start that falls due at this very moment but has not been handled yet stays due.
    bool line_start_due = line_event_pending_ && time_of_position(next_line_position_) <= now;
    origin_time_ += clocks_to_time(elapsed, geometry_.dot_hz);
    geometry_ = g;
    if (beam.line >= g.lines) {
        origin_position_ = g.frame_dots() - 1;  // the next line is the next frame's first
    } else {
        origin_position_ =
            uint64_t(beam.line) * g.dots_per_line + std::min(beam.dot, g.dots_per_line - 1);
    }
    base_time_ = origin_time_;
    base_position_ = origin_position_;
    next_line_position_ = (origin_position_ / g.dots_per_line + 1) * g.dots_per_line;
    if (line_start_due && origin_position_ % g.dots_per_line == 0)
        next_line_position_ = origin_position_;
    schedule_line_event();
}

void Vga::schedule_line_event() {
    machine_.arm_line_clock(time_of_position(next_line_position_));
    line_event_pending_ = true;
}

void Vga::on_line_start() {
    line_event_pending_ = false;
    const Geometry g = geometry_;  // a frame sink may reprogram the chip
    uint64_t position = next_line_position_;
    if (position - origin_position_ > kRebaseDots) rebase_origin(position);
    int line = static_cast<int>(position % g.frame_dots() / g.dots_per_line);
    next_line_position_ = position + g.dots_per_line;
    if (line == 0) begin_frame(time_of_position(position));
    if (frame_open_ && composing_ && line < g.display_lines) compose_line(line);
    if (frame_open_ && line == g.display_lines) {
        uint64_t frame_dots = g.frame_dots();
        finish_frame(time_of_position((position / frame_dots + 1) * frame_dots));
    }
    // A frame whose retrace never comes (a start beyond the total) takes it up at its first line.
    if (line == g.vretrace_start || (line == 0 && g.vretrace_start >= g.lines))
        shown_start_ = static_cast<uint16_t>((crtc_[0x0C] << 8) | crtc_[0x0D]);
    // Unless a change of timing on the way has already scheduled the next line.
    if (line_event_pending_) return;
    next_line_position_ = position + uint64_t(lines_to_next_visit(line)) * g.dots_per_line;
    schedule_line_event();
}

int Vga::lines_to_next_visit(int line) const {
    // Only these line starts do anything: the first line (a frame begins), the display end (it
    // is finished), the retrace start (the start address is taken up) and, in a frame being
    // composed, the first scan line of each picture row.
    const Geometry& g = geometry_;
    int next = g.lines;  // the next frame's first line
    auto consider = [&](int at) {
        if (at > line && at < next) next = at;
    };
    consider(g.display_lines);
    consider(g.vretrace_start);
    if (frame_open_ && composing_) {
        const int row_lines = std::max(1, g.lines_per_picture_row);
        consider((line / row_lines + 1) * row_lines);
    }
    return std::max(1, next - line);
}

bool Vga::frame_wanted(Time start) const {
    if (wanted_ == kEveryFrame) return true;
    if (wanted_ == Scheduler::kNever) return false;
    // The frame taken for a time is the last one completed by it: with steady timing the one
    // begun within two periods before it. One period more covers a timing that lengthens the
    // frames before the time comes (a switch from the 70 Hz to the 60 Hz modes lengthens two
    // frames by a third of one). Not covered: timing reprogrammed to frames longer by
    // a whole period or more within the two frames before a wanted time; such a frame is taken
    // from an earlier composed one.
    return start + 3 * geometry_.frame_period_ps() > wanted_;
}

// ---- scanout ---------------------------------------------------------------------------------

void Vga::begin_frame(Time start) {
    if (frame_open_) finish_frame(start);
    composing_ = frame_wanted(start);
    Frame& frame = composing_ ? building_ : uncomposed_;
    frame.width = geometry_.width;
    frame.height = geometry_.height;
    if (composing_) {
        frame.index.assign(static_cast<size_t>(frame.width) * frame.height, 0);
        frame.line_palette.assign(static_cast<size_t>(frame.height), 0);
        frame.palettes.resize(1);
        frame.palettes[0] = Palette{};
        dac_changed_ = true;  // the frame's first shown line takes the DAC up
    }
    frame.start = start;
    frame_open_ = true;
    ++frame_counter_;
}

void Vga::finish_frame(Time next_start) {
    frame_open_ = false;
    Frame& frame = composing_ ? building_ : uncomposed_;
    // The frame lasts until the beam starts the next one.
    frame.period = next_start - frame.start;
    frame.number = ++frames_completed_;
    if (!composing_) {
        if (frame.width <= 0 || frame.height <= 0) return;
        for (FrameSink& sink : sinks_) sink(frame);
        return;
    }
    std::swap(last_, building_);
    if (last_.width <= 0 || last_.height <= 0) return;
    for (FrameSink& sink : sinks_) sink(last_);
}

uint32_t Vga::memory_address(uint32_t counter) const {
    counter &= 0xFFFF;
    if (crtc_[0x14] & 0x40) return ((counter << 2) | (counter >> 14)) & 0xFFFF;  // doublewords
    if (!(crtc_[0x17] & 0x40)) {
        // Words: the address counter moves up one bit; bit 13 or 15 comes round into bit 0.
        int wrap = (crtc_[0x17] & 0x20) ? 15 : 13;
        return ((counter << 1) | ((counter >> wrap) & 1)) & 0xFFFF;
    }
    return counter;
}

void Vga::compose_line(int line) {
    const Geometry& g = geometry_;
    if (g.lines_per_picture_row <= 0 || line % g.lines_per_picture_row != 0) return;
    int row = line / g.lines_per_picture_row;
    if (row >= building_.height) return;
    const int width = building_.width;
    uint8_t* out = &building_.index[static_cast<size_t>(row) * width];

    if (seq_[1] & 0x20) {  // screen off: black, whatever the DAC holds
        std::fill(out, out + width, 0);
        building_.line_palette[static_cast<size_t>(row)] = 0;
        return;
    }
    // A new palette only when the DAC changed since the line before that used one.
    if (dac_changed_) {
        building_.palettes.push_back(dac_rgb_);
        dac_changed_ = false;
    }
    building_.line_palette[static_cast<size_t>(row)] =
        static_cast<uint16_t>(building_.palettes.size() - 1);
    if (!(attr_index_ & 0x20)) {
        // The palette belongs to the processor: the display shows the overscan colour.
        std::fill(out, out + width, static_cast<uint8_t>(attr_[0x11] & pel_mask_));
        return;
    }

    // Where the scan line's memory row starts; below the line compare the display runs from
    // address 0 again.
    const int max_scan = crtc_[0x09];
    const int scan_double = (max_scan & 0x80) ? 2 : 1;
    const int char_height = (max_scan & 0x1F) + 1;
    uint32_t base = shown_start_;
    int relative = line;
    int preset = crtc_[0x08] & 0x1F;
    if (line > g.line_compare) {
        base = 0;
        relative = line - g.line_compare - 1;
        preset = 0;
    }
    int scan_row = relative / scan_double + preset;
    int char_row = scan_row / char_height;
    int scan = scan_row % char_height;
    uint32_t counter = base + static_cast<uint32_t>(char_row) * crtc_[0x13] * 2;

    switch (g.mode) {
        case ScanMode::kText:
            compose_text(scan, counter, out, width);
            break;
        case ScanMode::kColour256:
            compose_256(counter, out, width);
            break;
        case ScanMode::kPlanar16:
            compose_16(counter, out, width);
            break;
    }
}

void Vga::compose_256(uint32_t counter, uint8_t* out, int width) {
    // Each character clock fetches the four planes at one address: four pixels, plane 0 first.
    int chars = width / 4;
    for (int c = 0; c < chars; ++c) {
        const uint8_t* bytes = &vram_[memory_address(counter + c) * 4];
        for (int p = 0; p < 4; ++p) {
            *out++ = colour256_[bytes[p]];
        }
    }
}

void Vga::compose_16(uint32_t counter, uint8_t* out, int width) {
    int chars = width / 8;
    for (int c = 0; c < chars; ++c) {
        const uint8_t* bytes = &vram_[memory_address(counter + c) * 4];
        for (int bit = 7; bit >= 0; --bit) {
            int colour = 0;
            for (int p = 0; p < 4; ++p) colour |= ((bytes[p] >> bit) & 1) << p;
            *out++ = colour16_[colour];
        }
    }
}

void Vga::compose_text(int scan, uint32_t counter, uint8_t* out, int width) {
    const bool nine = (seq_[1] & 0x01) == 0;
    const int char_width = nine ? 9 : 8;
    const int columns = width / char_width;
    const bool line_graphics = (attr_[0x10] & 0x04) != 0;
    const bool blink = (attr_[0x10] & 0x08) != 0;
    const bool blink_on = blink_phase_on(frame_counter_);
    // Character Map Select: map A (bits 5, 3, 2) for attribute bit 3 set, map B (bits 4, 1, 0)
    // otherwise; each map number names an 8 KiB font slot in plane 2.
    auto map_base = [](int map) {
        static constexpr uint32_t kSlot[8] = {0x0000, 0x4000, 0x8000, 0xC000,
                                              0x2000, 0x6000, 0xA000, 0xE000};
        return kSlot[map & 7];
    };
    const uint8_t cms = seq_[3];
    const uint32_t map_a = map_base(((cms >> 2) & 3) | ((cms >> 3) & 4));
    const uint32_t map_b = map_base((cms & 3) | ((cms >> 2) & 4));
    // The cursor: rows Cursor Start to Cursor End of the cell at Cursor Location, unless bit 5
    // of Cursor Start turns it off; it blinks at the VGA's rate.
    const int cursor_start = crtc_[0x0A] & 0x1F;
    const int cursor_end = crtc_[0x0B] & 0x1F;
    const bool cursor_row = !(crtc_[0x0A] & 0x20) && scan >= cursor_start && scan <= cursor_end &&
                            cursor_phase_on(frame_counter_);
    const uint32_t cursor_at = static_cast<uint32_t>((crtc_[0x0E] << 8) | crtc_[0x0F]);

    for (int column = 0; column < columns; ++column) {
        uint32_t cell = (counter + column) & 0xFFFF;
        const uint8_t* bytes = &vram_[memory_address(cell) * 4];
        uint8_t ch = bytes[0];
        uint8_t at = bytes[1];
        uint32_t font = (at & 0x08) ? map_a : map_b;
        uint8_t glyph = vram_[((font + ch * 32u + scan) & 0xFFFF) * 4 + 2];
        int fg = at & 0x0F;
        int bg = at >> 4;
        if (blink) {
            bg &= 0x07;
            if ((at & 0x80) && !blink_on) fg = bg;
        }
        bool ninth = nine && line_graphics && ch >= 0xC0 && ch <= 0xDF && (glyph & 0x01);
        if (cursor_row && cell == cursor_at) {
            glyph = 0xFF;
            ninth = true;
        }
        const uint8_t fg_index = colour16_[fg];
        const uint8_t bg_index = colour16_[bg];
        for (int bit = 7; bit >= 0; --bit) *out++ = ((glyph >> bit) & 1) ? fg_index : bg_index;
        if (nine) *out++ = ninth ? fg_index : bg_index;
    }
}

}  // namespace vpc
