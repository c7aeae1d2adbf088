// The per-pixel calls of the layer, inline on the virtual PC as they are on the real machine
// (pc/dos/inline.h). Each access is charged its cost; while it ends before the machine's deadline
// (no device event, interrupt or stop can come first, and the VGA's state is one the direct path
// models) it goes straight to plane memory. Otherwise it takes the full path through the machine
// and the chip, which is exact in every state.
//
// The texture reads (big_read) are plain memory on the host and need nothing here.
#pragma once

#include "vpc/direct_access.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the plane lanes are little-endian");

namespace pc_host {

// The attached machine's shared state; while detached, one whose deadline is always closed.
extern vpc::DirectAccess* direct;

// The full paths, for the accesses the direct path does not take.
void full_video_write8(uint16_t offset, uint8_t value);
void full_video_write16(uint16_t offset, uint16_t value);
uint8_t full_video_read8(uint16_t offset);

inline bool direct_open(const vpc::DirectAccess& d, int64_t end) {
    return __builtin_expect(end < __atomic_load_n(&d.deadline, __ATOMIC_RELAXED), 1);
}

// The lanes the store reaches set to `value`.
inline void direct_store(const vpc::DirectVideo& v, uint16_t offset, uint8_t value) {
    const uint32_t x = offset;
    if (__builtin_expect(v.single_lane, 1)) {
        v.lane_base[(x & v.offset_mask) * 4 + (x & v.lane_bits)] = value;
        return;
    }
    uint32_t* word = v.words + (x & v.offset_mask);
    const uint32_t lanes = v.plane_bytes & (v.lane_select << ((x & v.lane_bits) * 8));
    *word = (*word & ~lanes) | ((value * 0x01010101u) & lanes);
}

}  // namespace pc_host

inline void video_write8(uint16_t offset, uint8_t value) {
    vpc::DirectAccess& d = *pc_host::direct;
    const int64_t end = d.now + d.write_cost;
    if (pc_host::direct_open(d, end)) {
        d.now = end;
        ++d.video_writes;
        pc_host::direct_store(d.video, offset, value);
        return;
    }
    pc_host::full_video_write8(offset, value);
}

// One 16-bit store, charged once: the high byte goes to the next offset in the segment.
inline void video_write16(uint16_t offset, uint16_t value) {
    vpc::DirectAccess& d = *pc_host::direct;
    const int64_t end = d.now + d.write_cost;
    if (pc_host::direct_open(d, end)) {
        d.now = end;
        d.video_writes += 2;
        pc_host::direct_store(d.video, offset, static_cast<uint8_t>(value));
        pc_host::direct_store(d.video, static_cast<uint16_t>(offset + 1),
                              static_cast<uint8_t>(value >> 8));
        return;
    }
    pc_host::full_video_write16(offset, value);
}

// A load fills the four latches from the offset's planes, as the chip's read does.
inline uint8_t video_read8(uint16_t offset) {
    vpc::DirectAccess& d = *pc_host::direct;
    const int64_t end = d.now + d.read_cost;
    if (pc_host::direct_open(d, end)) {
        d.now = end;
        const vpc::DirectVideo& v = d.video;
        const uint32_t word = v.words[offset & v.offset_mask];
        __builtin_memcpy(v.latches, &word, 4);
        return static_cast<uint8_t>(word >> (((offset & v.lane_bits) | v.read_plane) * 8));
    }
    return pc_host::full_video_read8(offset);
}
