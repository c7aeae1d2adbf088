// The timeline: what the processor was doing while the beam crossed each scan line, the
// border-colour trick of the demo programmers made exact. It watches the machine as the machine
// sees the program (each costed access, handler entry and exit, interrupt requests, the start
// address taken up), never the program's code, and keeps the last refreshes' worth.
//
// What an access is doing comes from what it reaches: a store by the page and half of the
// picture it lands in; a port access by the VGA register group it reaches (Map Mask, DAC, CRTC
// start address, attribute controller, Input Status 1) or as another port; a wait loop's pass
// after a poll of Input Status 1 belongs to the poll, any other is idle waiting. Inside a handler
// everything belongs to the handler: vectors 08h and 1Ch the timer's, 09h the keyboard's, every
// other one a BIOS or DOS service; a service called from a handler belongs to that handler.
//
// While it records, the layer's stores all take the machine's full path (the observer closes
// the direct path); while it does not, it costs the machine nothing.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "vpc/frame.h"
#include "vpc/machine.h"
#include "vpc/time.h"
#include "vpc/vga.h"

namespace vpc {

enum class Activity : uint8_t {
    kUnrecorded,
    kStorePage0Left,
    kStorePage0Right,
    kStorePage1Left,
    kStorePage1Right,
    kStoreElsewhere,
    kMapMask,
    kDac,
    kStartAddress,
    kAttribute,
    kOtherPort,
    kStatusPoll,
    kTimerHandler,
    kKeyboardHandler,
    kService,
    kIdle,
    kOther,  // other memory, the processor's own work
    kCount,
};
inline constexpr int kActivityCount = static_cast<int>(Activity::kCount);

enum class Mark : uint8_t {
    kStartTaken,  // the start address taken up at the retrace, and it changed (a new page)
    kStartKept,   // taken up unchanged
    kTimerRequested,
    kTimerEntered,
    kFlipWritten,  // a write of the CRTC start address
    kCount,
};
inline constexpr int kMarkCount = static_cast<int>(Mark::kCount);

// Names for legends: "stores, page 0, left half".
std::string_view activity_name(Activity activity);
std::string_view mark_name(Mark mark);

class Timeline : public ActivityObserver {
  public:
    // One refresh of the display: its period and the timing its scan lines had.
    struct Refresh {
        uint64_t number = 0;  // Frame::number
        Time start = 0;       // the start of line 0
        Time period = 0;
        uint64_t dot_hz = 0;
        int dots_per_line = 0;
        int lines = 0;
        int display_lines = 0;
        int vblank_start = 0, vblank_lines = 0;
        int vretrace_start = 0, vretrace_lines = 0;
        Time end() const { return start + period; }
    };
    struct MarkAt {
        Mark mark;
        int line = 0, dot = 0;
    };
    // The refreshes kept, and the most one picture's drawing is shown over.
    static constexpr size_t kKeptRefreshes = 24;
    static constexpr size_t kMaxDrawingRefreshes = 8;

    Timeline(Machine& machine, Vga& vga);
    ~Timeline() override;
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // Recording from now on, or no more. Each start() is one more consumer that wants it; the
    // recording ends when the last of them stops, or at end().
    void start();
    void stop();
    void end();
    bool recording() const { return recording_; }

    // Every refresh the display finishes (a frame sink's call), composed or not.
    void frame_completed(const Frame& frame);
    // The refreshes over which the picture `frame` shows was drawn, oldest first: from the one
    // after the refresh whose retrace took up the page before it to the one whose retrace took
    // its page up (one refresh for a program that flips at every retrace, four for one that
    // takes four). Without two page changes to go by (a program drawing on the shown page), the
    // refresh of `frame` itself, or while the beam is still in it the one before. At most
    // kMaxDrawingRefreshes, the latest; only refreshes kept.
    std::vector<Refresh> drawing_refreshes(const Frame& frame) const;
    // For scan line l of `refresh` and piece b of `bins` equal pieces of its dots, element
    // l * bins + b: the activity that took the most of the piece's time, or a write of a named
    // register group (Map Mask, DAC, start address, attribute) when one fell in it, as such short
    // events would vanish otherwise.
    std::vector<Activity> activity(const Refresh& refresh, int bins) const;
    std::vector<MarkAt> marks(const Refresh& refresh) const;
    // What the processor was doing at `time` (kUnrecorded where nothing was recorded).
    Activity activity_at(Time time) const;

    // ActivityObserver.
    void access(Time start, Access kind, uint32_t where, uint16_t value, int bits) override;
    void interrupt_taken(Time at, uint8_t vector) override;
    void handler_entered(Time at, uint8_t vector) override;
    void handler_left(Time at, uint8_t vector) override;
    void request_raised(Time at, int irq) override;
    void start_address_taken(Time at, uint16_t start) override;

  private:
    struct Span {
        Time from;
        Activity activity;
    };
    struct TimedMark {
        Time at;
        Mark mark;
        Vga::Beam beam;  // as the VGA counts it then
    };
    // Where a store to the physical `address` lands: the page (the memory cut into pieces of one
    // displayed picture each, from the start of the window) and the half of the picture's width;
    // every address in [first, end) lands in the same. Page -1 outside the window.
    struct StorePlace {
        int page = -1;
        bool right = false;
        uint32_t first = 0, end = 0;
    };
    static Activity handler_activity(uint8_t vector);
    Activity classify(Access kind, uint32_t where, uint16_t value, int bits);
    StorePlace store_place(uint32_t address) const;
    Activity store_activity(uint32_t address);
    // The VGA register group a write of `value` (`bits` 8, or 16 with the index in the low byte)
    // to `port`, or with `write` false a read of it, reaches in the chip's present state.
    Activity port_activity(uint16_t port, bool write, uint16_t value, int bits) const;
    void become(Time at, Activity activity);
    void mark(Time at, Mark what);
    void forget_before(Time time);
    const Refresh* refresh_at(Time time) const;

    Machine& machine_;
    Vga& vga_;
    bool recording_ = false;
    int consumers_ = 0;
    Activity current_ = Activity::kUnrecorded;
    std::vector<Activity> handlers_;  // the activity of each handler being run
    bool after_status_poll_ = false;
    bool interrupt_taken_ = false;  // the next handler entered is an interrupt's
    uint16_t shown_start_ = 0;
    // The last store's place, for the stores that follow it into the same half row.
    uint32_t place_first_ = 1, place_end_ = 0;
    Activity place_activity_ = Activity::kStoreElsewhere;

    std::deque<Span> spans_;  // in time order; each lasts until the next
    std::deque<TimedMark> marks_;
    std::deque<Refresh> refreshes_;
};

}  // namespace vpc
