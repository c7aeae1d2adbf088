// The VGA's video memory: four 64 KiB planes behind a processor window that the graphics
// controller places and the sequencer chains (chain-4, odd/even or planar). Writes pass through
// the graphics controller's write modes, rotate, logical function, set/reset and bit mask against
// the latches; reads load the latches and answer in read mode 0 or the colour compare of mode 1.
// The neutral case is published to the machine as a direct path.

#include "vpc/vga.h"

#include <bit>

namespace vpc {

// The layer's direct path sees each offset's four planes as one word, plane p in byte lane p.
static_assert(std::endian::native == std::endian::little);

namespace {

// Each Map Mask bit widened to its plane's byte lane.
constexpr std::array<uint32_t, 16> kPlaneBytes = [] {
    std::array<uint32_t, 16> bytes{};
    for (int mask = 0; mask < 16; ++mask)
        for (int p = 0; p < 4; ++p)
            if (mask & (1 << p)) bytes[mask] |= 0xFFu << (8 * p);
    return bytes;
}();

// The processor's window for each Memory Map Select: A0000h for 128 KiB or 64 KiB, B0000h or
// B8000h for 32 KiB.
constexpr Vga::Window kWindows[4] = {
    {0xA0000, 0x20000}, {0xA0000, 0x10000}, {0xB0000, 0x8000}, {0xB8000, 0x8000}};

// The lowest plane a Map Mask names (0 for none).
constexpr std::array<uint8_t, 16> kLowestPlane{0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};

constexpr uint8_t rotate_right(uint8_t value, int count) {
    count &= 7;
    return count == 0 ? value : static_cast<uint8_t>((value >> count) | (value << (8 - count)));
}

// The graphics controller's Logical Operation (Data Rotate bits 4-3) applied to one plane.
constexpr uint8_t combine(uint8_t data, uint8_t latch, int operation) {
    switch (operation) {
        case VgaGraphicsController::kAnd:
            return data & latch;
        case VgaGraphicsController::kOr:
            return data | latch;
        case VgaGraphicsController::kXor:
            return data ^ latch;
        default:
            return data;
    }
}

}  // namespace

void Vga::update_decode() {
    // Miscellaneous Output's I/OAS places the CRTC and Input Status 1.
    io_base_ = (misc_ & kColorIoAddresses) ? kColourIoBase : kMonoIoBase;
    const Window window = kWindows[graphics_.memory_map()];
    window_base_ = window.base;
    window_size_ = window.size;
    // Miscellaneous Output's RAM Enable clear disconnects the memory from the processor.
    if (!(misc_ & kRamEnable)) window_size_ = 0;
    chain4_ = sequencer_.chain4();
    odd_even_write_ = !chain4_ && sequencer_.odd_even_writes();
    odd_even_read_ = !chain4_ && graphics_.host_odd_even();
    neutral_write_ = graphics_.neutral_write();
    derive_direct();
    publish_direct(sequencer_.map_mask());
}

void Vga::derive_direct() {
    // The direct path knows write mode 0 with every modifier neutral through the Map Mask,
    // chain-4 or unchained (not odd/even), read mode 0 without odd/even, and a window that takes
    // every 16-bit offset from A0000h.
    const bool window = window_base_ == 0xA0000 && window_size_ >= 0x10000;
    const bool writes = neutral_write_ && (chain4_ || !odd_even_write_);
    const bool reads = !graphics_.read_mode_1() && !odd_even_read_;
    direct_modelled_ = window && writes && reads;
    // The entries differ only in plane_bytes, lane_base and single_lane (publish_direct).
    for (uint8_t map_mask = 0; map_mask < direct_by_mask_.size(); ++map_mask) {
        DirectVideo& video = direct_by_mask_[map_mask];
        video = DirectVideo{};
        video.words = words_.data();
        video.lane_base = vram_;
        video.latches = latch_.data();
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
            video.read_plane = static_cast<uint32_t>(graphics_.read_map());
            video.single_lane = map_mask != 0 && (map_mask & (map_mask - 1)) == 0;
            video.lane_base += kLowestPlane[map_mask];
        }
    }
    published_ = false;
}

void Vga::video_write(uint32_t address, uint8_t value) {
    uint32_t offset = address - window_base_;
    if (offset >= window_size_) return;
    // The rows the beam has passed show the planes as they were.
    compose_pending_rows(machine_.now());
    uint8_t planes = sequencer_.map_mask();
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
    const int mode = graphics_.write_mode();
    const int operation = graphics_.logical_operation();
    const uint8_t set_reset = graphics_.set_reset(), enable = graphics_.enable_set_reset();
    uint8_t bit_mask = graphics_.bit_mask();
    uint8_t rotated = rotate_right(value, graphics_.rotate_count());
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
        data = combine(data, latch, operation);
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
        plane = (graphics_.read_map() & 2) | (offset & 1);
        offset &= 0xFFFE;
    } else {
        plane = graphics_.read_map();
        offset &= 0xFFFF;
    }
    const uint8_t* bytes = &vram_[offset * 4];
    std::memcpy(latch_.data(), bytes, 4);
    if (graphics_.read_mode_1()) {
        // Read mode 1: a bit is 1 where every plane the Color Don't Care takes in matches the
        // Color Compare.
        const uint8_t dont_care = graphics_.color_dont_care(), compare = graphics_.color_compare();
        uint8_t differ = 0;
        for (int p = 0; p < 4; ++p) {
            if (!(dont_care & (1 << p))) continue;
            uint8_t expected = (compare & (1 << p)) ? 0xFF : 0x00;
            differ |= static_cast<uint8_t>(bytes[p] ^ expected);
        }
        return static_cast<uint8_t>(~differ);
    }
    return bytes[plane];
}

uint32_t Vga::row_bytes() const {
    return static_cast<uint32_t>(crtc_.offset()) * 2u * address_unit();
}

uint32_t Vga::rows_displayed() const {
    const int lines_per_row = crtc_.lines_per_row();
    return static_cast<uint32_t>((geometry_.display_lines + lines_per_row - 1) / lines_per_row);
}

}  // namespace vpc
