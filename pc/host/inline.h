// The per-pixel calls of the layer, inline on the virtual PC as they are on the real machine
// (pc/dos/inline.h). Each access is charged its cost; while it ends before the machine's deadline
// (no device event, interrupt or stop can come first, and the VGA's state is one the direct path
// models) it goes straight to plane memory. Otherwise it takes the full path through the machine
// and the chip, which is exact in every state.
//
// The texture reads (big_read) are plain memory on the host and need nothing here. The Map Mask
// writes between columns are inline too: where nothing falls due, they change only the
// sequencer's two registers and the direct path's planes.
//
// A renderer's column of texels (video_texture_column) is the same stores, charged one by one:
// the run of them that ends before the deadline goes to plane memory in one loop, the clock
// moved once by their sum, since nothing can happen between them; the store that reaches the
// deadline takes the full path, and the column goes on after it. A column whose stores miss the
// memory of the picture rows the VGA composes on demand runs on past their line starts, to the
// next device event (the far deadline), as do the Map Mask writes, which those rows do not
// read. Where the run's stores all land in one plane, kStride words apart, their texels are
// computed eight rows at a time where the processor has vectors (pc/host/texture_column.h).
#pragma once

#include "pc/host/texture_column.h"
#include "vpc/direct_access.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the plane lanes are little-endian");

namespace pc_host {

// The attached machine's shared state; while detached, one whose deadline is always closed.
extern vpc::DirectAccess* direct;

// The full paths, for the accesses the direct path does not take.
void full_out16(uint16_t port, uint16_t value);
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

// Whether stores to the window offsets [first, last] (no wrap between them) miss the plane words
// the display's pending rows read.
inline bool misses_quiet_rows(const vpc::DirectAccess& d, uint32_t first, uint32_t last) {
    const uint32_t mask = d.video.offset_mask;
    return (last & mask) < d.quiet_first || (first & mask) >= d.quiet_end;
}

// Whether accesses that end at `end` may go straight to plane memory, where they are stores to
// the window offsets [first, last]: before the deadline, or before the far deadline where the
// stores miss the rows the display has still to compose.
inline bool direct_open(const vpc::DirectAccess& d, int64_t end, uint32_t first, uint32_t last) {
    const int64_t deadline = __atomic_load_n(&d.deadline, __ATOMIC_RELAXED);
    if (__builtin_expect(end < deadline, 1)) return true;
    return deadline != 0 && end < d.far_deadline && misses_quiet_rows(d, first, last);
}

// Whether an access that ends at `end` and stores nothing the display reads (a port write to a
// register the scanout does not use) may go on: before the deadline, or past the rows the
// display has still to compose, which it leaves as they are.
inline bool direct_open_storing_nothing(const vpc::DirectAccess& d, int64_t end) {
    const int64_t deadline = __atomic_load_n(&d.deadline, __ATOMIC_RELAXED);
    if (__builtin_expect(end < deadline, 1)) return true;
    return deadline != 0 && end < d.far_deadline;
}

// How many of `count` stores of `cost` each, one after another from d.now, to the window offsets
// `offset`, `offset` + `stride`, ..., may go straight to plane memory: those that end before the
// deadline, or before the far deadline where the stores (without a wrap) miss the rows the
// display has still to compose.
inline uint32_t direct_run(const vpc::DirectAccess& d, int64_t cost, uint32_t count,
                           uint32_t offset = 0, uint32_t stride = 0) {
    const int64_t deadline = __atomic_load_n(&d.deadline, __ATOMIC_RELAXED);
    int64_t room = deadline - 1 - d.now;
    if (__builtin_expect(room >= cost * count, 1)) return count;
    if (const uint32_t last = offset + (count - 1) * stride;
        deadline != 0 && count > 0 && last <= 0xFFFF && misses_quiet_rows(d, offset, last))
        room = d.far_deadline - 1 - d.now;  // never below the deadline's room while open
    if (room >= cost * count) return count;
    return room < cost ? 0 : static_cast<uint32_t>(room / cost);
}

}  // namespace pc_host

namespace pc_host {

// The chip's state after a Map Mask write of `mask` through the shortcut: the sequencer's index
// and mask, and the direct path's planes.
inline void direct_map_mask(vpc::DirectAccess& d, uint8_t mask) {
    // Everything loaded before the byte stores, which the compiler must take to reach it.
    const vpc::DirectMapMask& shortcut = d.map_mask;
    const vpc::DirectVideo& planes = shortcut.by_mask[mask & 0x0F];
    uint8_t* const lane_base = planes.lane_base;
    const uint32_t plane_bytes = planes.plane_bytes;
    const bool single_lane = planes.single_lane;
    uint8_t* const selected = shortcut.selected;
    uint8_t* const mask_register = shortcut.mask;
    const uint8_t index = shortcut.index;
    d.video.lane_base = lane_base;
    d.video.plane_bytes = plane_bytes;
    d.video.single_lane = single_lane;
    *selected = index;
    *mask_register = mask;
}

}  // namespace pc_host

// A Map Mask write between two columns that ends before anything falls due: the chip would
// only store the index and the mask and hand the direct path the mask's planes.
inline void out16(uint16_t port, uint16_t value) {
    vpc::DirectAccess& d = *pc_host::direct;
    const int64_t end = d.now + d.port_cost;
    const vpc::DirectMapMask& shortcut = d.map_mask;
    if (port == shortcut.port && shortcut.port != 0 &&
        static_cast<uint8_t>(value) == shortcut.index &&
        pc_host::direct_open_storing_nothing(d, end)) {
        d.now = end;
        pc_host::direct_map_mask(d, static_cast<uint8_t>(value >> 8));
        return;
    }
    pc_host::full_out16(port, value);
}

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

// Row r of kRows (0 <= r < kRows) stores the texel at (v & FF00h) | (u >> 8) to `offset` +
// r * kStride in the window; then u += du and v += steps[r * kTableStep], both wrapping at 16
// bits. kTableStep = 1 walks a table forward from `steps`, -1 backward; 0 adds the one step at
// `steps` to every row. Each store costs what video_write8 charges, at the same virtual time.
template <uint16_t kRows, uint16_t kStride, int kTableStep, typename Step>
inline void video_texture_column(const BigBlock& block, uint16_t offset, uint16_t u, uint16_t v,
                                 uint16_t du, const Step* steps) {
    static_assert(kTableStep >= -1 && kTableStep <= 1, "the table is walked entry by entry");
    static_assert(sizeof(Step) == 2, "16-bit steps");
    int32_t row = 0;
    auto texel = [&] { return big_read(block, static_cast<uint16_t>((v & 0xFF00) | (u >> 8))); };
    auto next_row = [&] {
        u = static_cast<uint16_t>(u + du);
        v = static_cast<uint16_t>(v + static_cast<uint16_t>(steps[row * kTableStep]));
        ++row;
    };
    while (row < kRows) {
        vpc::DirectAccess& d = *pc_host::direct;
        const int32_t run = static_cast<int32_t>(
            pc_host::direct_run(d, d.write_cost, kRows - row, offset, kStride));
        if (run == 0) {
            // This store reaches the deadline: the full path runs what falls due first.
            video_write8(offset, texel());
            offset = static_cast<uint16_t>(offset + kStride);
            next_row();
            continue;
        }
        d.now += d.write_cost * run;
        d.video_writes += run;
        // Only the fields the one-plane loop needs, loaded once each: the Map Mask write just
        // before stored some of them.
        const bool single_lane = d.video.single_lane;
        const uint32_t offset_mask = d.video.offset_mask;
        const uint32_t lane_bits = d.video.lane_bits;
        uint8_t* const lane_base = d.video.lane_base;
        const int32_t end = row + run;
        const uint32_t last = offset + static_cast<uint32_t>(run - 1) * kStride;
        if (__builtin_expect(
                single_lane && last <= 0xFFFF && (kStride & (lane_bits | ~offset_mask)) == 0, 1)) {
            // No wrap within the run, and the stride keeps the lane and moves whole words: the
            // stores walk the plane bytes kStride words apart.
            uint8_t* out = lane_base + (offset & offset_mask) * 4 + (offset & lane_bits);
            pc_host::column_rows<kStride * 4, kTableStep>(
                block.bytes, out, u, v, du, reinterpret_cast<const uint16_t*>(steps), row, end);
            row = end;
            offset = static_cast<uint16_t>(last + kStride);
        } else {
            // The decode in locals: the stores below are bytes, which the compiler must otherwise
            // take to reach it.
            const vpc::DirectVideo video = d.video;
            while (row < end) {
                pc_host::direct_store(video, offset, texel());
                offset = static_cast<uint16_t>(offset + kStride);
                next_row();
            }
        }
    }
}

// kColumns columns side by side: column c is video_texture_column's at `offset` + c from us[c],
// vs[c], the columns one after another. Four whole columns of chain-4 with every plane enabled,
// the first at a multiple of four and the last store before the segment's end, fill one plane
// word a row: where they all end before the deadline, they go to plane memory together.
template <uint16_t kColumns, uint16_t kRows, uint16_t kStride, int kTableStep, typename Step>
inline void video_texture_columns(const BigBlock& block, uint16_t offset, const uint16_t* us,
                                  const uint16_t* vs, uint16_t du, const Step* steps) {
    static_assert(sizeof(Step) == 2, "16-bit steps");
    if constexpr (kColumns == 4 && kRows >= 8 && kStride % 4 == 0) {
        vpc::DirectAccess& d = *pc_host::direct;
        constexpr uint32_t kStores = uint32_t{kColumns} * kRows;
        const vpc::DirectVideo& video = d.video;
        const uint32_t last = offset + uint32_t{kRows - 1} * kStride + 3;
        if (video.single_lane && video.lane_bits == 3 && (offset & 3) == 0 && last <= 0xFFFF &&
            pc_host::direct_open(d, d.now + d.write_cost * kStores, offset, last)) {
            pc_host::four_columns<int32_t{kStride} * 4, kTableStep, kRows>(
                block.bytes, video.lane_base + (offset & video.offset_mask) * 4, us, vs, du,
                reinterpret_cast<const uint16_t*>(steps));
            d.now += d.write_cost * kStores;
            d.video_writes += kStores;
            return;
        }
    }
    for (uint16_t c = 0; c < kColumns; ++c)
        video_texture_column<kRows, kStride, kTableStep>(block, static_cast<uint16_t>(offset + c),
                                                         us[c], vs[c], du, steps);
}

// The four columns of `offset` in the unchained planes, one after another: column p from us[p],
// vs[p]; before each column p > 0 the Map Mask write out16(3C4h, (1 << p) << 8 | 02h) selects
// plane p (column 0 goes where the Map Mask sends it). Where the Map Mask selects plane 0 alone
// on entry and the three writes and every store end before the deadline, the four columns fill
// the four lanes of the same plane words, and go to plane memory together.
template <uint16_t kRows, uint16_t kStride, int kTableStep, typename Step>
inline void video_texture_plane_columns(const BigBlock& block, uint16_t offset, const uint16_t* us,
                                        const uint16_t* vs, uint16_t du, const Step* steps) {
    static_assert(sizeof(Step) == 2, "16-bit steps");
    constexpr uint16_t kMapMaskWrite = 0x3C4;
    constexpr uint8_t kMapMaskIndex = 0x02;
    if constexpr (kRows >= 8) {
        vpc::DirectAccess& d = *pc_host::direct;
        const vpc::DirectMapMask& shortcut = d.map_mask;
        const vpc::DirectVideo& video = d.video;
        constexpr uint32_t kStores = 4u * kRows;
        const int64_t end = d.now + 3 * d.port_cost + kStores * d.write_cost;
        if (shortcut.port == kMapMaskWrite && shortcut.index == kMapMaskIndex &&
            // Plane 0 alone takes every store in one lane only where memory is unchained.
            (*shortcut.mask & 0x0F) == 0x01 && video.single_lane &&
            offset + uint32_t{kRows - 1} * kStride <= 0xFFFF &&
            pc_host::direct_open(d, end, offset, offset + uint32_t{kRows - 1} * kStride)) {
            pc_host::four_columns<int32_t{kStride} * 4, kTableStep, kRows>(
                block.bytes, video.lane_base + (offset & video.offset_mask) * 4, us, vs, du,
                reinterpret_cast<const uint16_t*>(steps));
            d.now = end;
            d.video_writes += kStores;
            pc_host::direct_map_mask(d, 0x08);  // the last of the three: plane 3's
            return;
        }
    }
    for (uint16_t p = 0; p < 4; ++p) {
        if (p > 0) out16(kMapMaskWrite, static_cast<uint16_t>((1u << p) << 8 | kMapMaskIndex));
        video_texture_column<kRows, kStride, kTableStep>(block, offset, us[p], vs[p], du, steps);
    }
}
