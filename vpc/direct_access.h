// What the layer's inline per-pixel calls (pc/host/inline.h) and its port reads share with the
// machine: its clock, the deadline before which nothing but the access itself can happen, the
// access costs, the VGA's plane memory as its registers decode the window at A0000h and the
// status port a wait loop polls.
//
// Plain types only: the header is seen by the program code, which builds freestanding.
#pragma once

#include <stdint.h>

namespace vpc {

// The window's decode for a store or load that goes straight to plane memory: one 32-bit word
// per offset, plane p in byte lane p (bits 8p to 8p + 7). A store of `value` at window offset
// `x` sets, in words[x & offset_mask], the lanes plane_bytes & (lane_select << 8 * (x &
// lane_bits)) to `value`; a load takes that word into the latches and returns lane
// (x & lane_bits) | read_plane. Chain-4: offset_mask FFFCh, lane_bits 3, lane_select FFh,
// read_plane 0. Unchained: offset_mask FFFFh, lane_bits 0, lane_select FFFFFFFFh, read_plane the
// Read Map Select. plane_bytes is the Map Mask with each bit widened to a byte. Where every store
// reaches exactly one lane (chain-4 with every plane enabled, or unchained with one plane in the
// Map Mask) single_lane is set, and the store is the one byte
// lane_base[(x & offset_mask) * 4 + (x & lane_bits)], lane_base being the planes' bytes from
// that plane's on (chain-4: plane 0).
struct DirectVideo {
    uint32_t* words = nullptr;
    uint8_t* lane_base = nullptr;
    uint8_t* latches = nullptr;
    uint32_t plane_bytes = 0;
    uint32_t lane_select = 0;
    uint32_t offset_mask = 0;
    uint32_t lane_bits = 0;
    uint32_t read_plane = 0;
    bool single_lane = false;
};

// A status port that a wait loop polls, as the chip behind it answers it for a while: a run of
// values, each for an interval, and every read of `port` that ends in [from, until) returns the
// value of its interval and changes nothing in the chip. values[k] is the answer for reads that
// end in [starts[k], starts[k + 1]), for k below count; starts[0] is `from` and starts[count]
// `until`. `at` is the interval the last read took (reads come in time order). Closed (until 0)
// while a read has an effect there or the port's answer is not known ahead.
struct DirectStatus {
    static constexpr int kValues = 16;
    int64_t from = 0;
    int64_t until = 0;
    uint16_t port = 0;
    uint8_t count = 0;
    uint8_t at = 0;
    int64_t starts[kValues + 1] = {};
    uint8_t values[kValues] = {};
};

// The Map Mask write a column loop makes between two columns, one 16-bit write of the
// sequencer's index and the mask, as the chip takes it: while `port` is not 0, a 16-bit write to
// `port` whose low byte is `index` stores that index in *selected and the high byte in *mask,
// and the direct path's planes become those of by_mask[high byte & 0Fh]; nothing else in the
// chip follows from it. Closed (port 0) while the chip must see the write itself.
struct DirectMapMask {
    uint16_t port = 0;
    uint8_t index = 0;
    uint8_t* selected = nullptr;
    uint8_t* mask = nullptr;
    const DirectVideo* by_mask = nullptr;  // 16 entries, one for each mask
};

struct DirectAccess {
    // The machine's clock, picoseconds since power-on.
    int64_t now = 0;
    // An access that ends before this time may go straight to plane memory: no device event, no
    // interrupt, no stop can come before it, nor a picture row the chip composes on demand, and
    // the chip's state is one DirectVideo describes. Otherwise 0 (no access ends before time 0).
    // Read and written atomically: a signal handler clears it.
    int64_t deadline = 0;
    // The next device event, where the deadline is earlier for the rows composed on demand (the
    // rows the beam has passed, composed from the plane words [quiet_first, quiet_end) when the
    // chip is next written): accesses that store nothing there may go on until this time. At
    // least the deadline while that is open.
    int64_t far_deadline = 0;
    uint32_t quiet_first = 0;
    uint32_t quiet_end = 0;
    // A read that touches no memory (the status port's) and ends before this time may be
    // answered here, whatever state the VGA's memory is in: no device event, interrupt or stop
    // can come before it. Otherwise 0; read and written atomically, as the deadline is.
    int64_t event_deadline = 0;
    int64_t write_cost = 0;  // CostModel::video_write
    int64_t read_cost = 0;   // CostModel::video_read
    int64_t port_cost = 0;   // CostModel::port_io
    // Bytes stored into the window at A0000h-BFFFFh through the machine: the layer's stores (a
    // 16-bit one counts two), the program's and the BIOS's pokes. For --stats.
    uint64_t video_writes = 0;
    DirectVideo video;
    // A port read that ends before the event deadline may take its value from here.
    DirectStatus status;
    // A port write that ends before the deadline may go through here.
    DirectMapMask map_mask;
};

}  // namespace vpc
