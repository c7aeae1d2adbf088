/*
 * Records what the processor does over virtual time and answers questions about it for each screen
 * refresh. Accesses and interrupts reported by the machine are classified into activities, which
 * become() joins into spans, each lasting until the next begins; marks hold single moments with
 * the beam's position. Completed frames add refreshes and push out the oldest, along with the
 * spans and marks before them. The queries then cut a refresh into bins, or find the refreshes in
 * which a picture was drawn. Recording lasts from the first start() to the matching last stop(),
 * or to end().
 */
#include "vpc/timeline.h"

#include <algorithm>

namespace vpc {

// There is no default case, so a compiler can warn about an activity left without a name; kCount
// comes out as "?".
std::string_view activity_name(Activity activity) {
    switch (activity) {
        case Activity::kUnrecorded:
            return "not recorded";
        case Activity::kStorePage0Left:
            return "stores, page 0, left half";
        case Activity::kStorePage0Right:
            return "stores, page 0, right half";
        case Activity::kStorePage1Left:
            return "stores, page 1, left half";
        case Activity::kStorePage1Right:
            return "stores, page 1, right half";
        case Activity::kStoreElsewhere:
            return "stores, other video memory";
        case Activity::kMapMask:
            return "Map Mask writes";
        case Activity::kDac:
            return "DAC accesses";
        case Activity::kStartAddress:
            return "CRTC start address writes";
        case Activity::kAttribute:
            return "attribute controller";
        case Activity::kOtherPort:
            return "other ports";
        case Activity::kStatusPoll:
            return "polling Input Status 1";
        case Activity::kTimerHandler:
            return "timer interrupt handler";
        case Activity::kKeyboardHandler:
            return "keyboard handler";
        case Activity::kService:
            return "BIOS and DOS calls";
        case Activity::kIdle:
            return "idle waiting";
        case Activity::kOther:
            return "memory, computing";
        case Activity::kCount:
            break;
    }
    return "?";
}

std::string_view mark_name(Mark mark) {
    switch (mark) {
        case Mark::kStartTaken:
            return "start address taken up, new page";
        case Mark::kStartKept:
            return "start address taken up, same";
        case Mark::kTimerRequested:
            return "timer interrupt requested";
        case Mark::kTimerEntered:
            return "timer interrupt entered";
        case Mark::kFlipWritten:
            return "page flip written";
        case Mark::kCount:
            break;
    }
    return "?";
}

Timeline::Timeline(Machine& machine, Vga& vga) : machine_(machine), vga_(vga) {}

// The observer is cleared only while it is still this object; one that has been set in its place
// since stays connected.
Timeline::~Timeline() {
    if (machine_.activity_observer() == this) machine_.set_activity_observer(nullptr);
}

void Timeline::start() {
    // Consumers are counted, and only the first begins a recording: after two starts and one stop
    // it is still running.
    if (consumers_++ > 0) return;
    recording_ = true;
    // A handler entered before the recording began is still the processor's activity.
    handlers_.clear();
    // Levels are pushed from 0 upwards, so the highest ends at the back, the element that names
    // the current activity.
    for (int level = 0; level < machine_.interrupt_depth(); ++level)
        handlers_.push_back(handler_activity(machine_.handlers().vector_at(level)));
    after_status_poll_ = false;
    interrupt_taken_ = false;
    // start_address_taken() compares with this value; a stale one would turn the first unchanged
    // start address into a page change.
    shown_start_ = vga_.displayed_start();
    // An end of 0 empties the cached half row, since no address lies below it.
    place_end_ = 0;
    become(machine_.now(), handlers_.empty() ? Activity::kOther : handlers_.back());
    // The observer is set last, when the state its callbacks use is ready.
    machine_.set_activity_observer(this);
}

void Timeline::stop() {
    // A stop without a start is ignored, and the count cannot fall below zero.
    if (consumers_ == 0 || --consumers_ > 0) return;
    end();
}

// Ends the recording however many consumers remain. The kUnrecorded span opened here closes the
// last activity, and its start is where activity() takes the recording to end.
void Timeline::end() {
    consumers_ = 0;
    if (!recording_) return;
    machine_.set_activity_observer(nullptr);
    become(machine_.now(), Activity::kUnrecorded);
    recording_ = false;
}

// The geometry is copied into the refresh, so that a later mode change leaves those already kept
// as they were.
void Timeline::frame_completed(const Frame& frame) {
    const Vga::Geometry& g = vga_.geometry();
    Refresh refresh;
    refresh.number = frame.number;
    refresh.start = frame.start;
    refresh.period = frame.period;
    refresh.dot_hz = g.dot_hz;
    refresh.dots_per_line = g.dots_per_line;
    refresh.lines = g.lines;
    refresh.display_lines = g.display_lines;
    refresh.vblank_start = g.vblank_start;
    refresh.vblank_lines = g.vblank_lines;
    refresh.vretrace_start = g.vretrace_start;
    refresh.vretrace_lines = g.vretrace_lines;
    refreshes_.push_back(refresh);
    // Each call adds one refresh, so removing one is enough to keep the limit. Spans and marks are
    // kept only as far back as the oldest refresh that can still be asked about.
    if (refreshes_.size() > kKeptRefreshes) {
        refreshes_.pop_front();
        forget_before(refreshes_.front().start);
    }
}

// With spans from 0, 100 and 250 and a time of 200, the span from 0 goes and the one from 100
// stays. A mark covers only its own moment, so those before the time are dropped from the front.
void Timeline::forget_before(Time time) {
    // The span in force at `time` stays: it tells what went on from then.
    while (spans_.size() > 1 && spans_[1].from <= time) spans_.pop_front();
    while (!marks_.empty() && marks_.front().at < time) marks_.pop_front();
}

// The end is exclusive: a moment on the boundary belongs to the later refresh. The result is null
// for a time in a refresh that is not complete yet or is no longer kept.
const Timeline::Refresh* Timeline::refresh_at(Time time) const {
    for (const Refresh& refresh : refreshes_)
        if (time >= refresh.start && time < refresh.end()) return &refresh;
    return nullptr;
}

// A picture is drawn between two page changes: after the one before it was taken up, and until its
// own is. So the refreshes returned follow the second last change before the frame, up to and
// including the one in which the last change fell.
std::vector<Timeline::Refresh> Timeline::drawing_refreshes(const Frame& frame) const {
    std::vector<Refresh> result;
    // The last two page changes taken up before the frame began.
    const TimedMark* changes[2] = {nullptr, nullptr};
    // Searched from the newest mark back, stopping at the second change found. A start address
    // taken up unchanged shows no new page and is passed over.
    for (auto it = marks_.rbegin(); it != marks_.rend() && !changes[1]; ++it) {
        if (it->mark != Mark::kStartTaken || it->at >= frame.start) continue;
        (changes[0] ? changes[1] : changes[0]) = &*it;
    }
    const Refresh* last = changes[0] ? refresh_at(changes[0]->at) : nullptr;
    if (!last) {
        // The frame's own refresh; while the beam is still in it (a window shows each frame at
        // its display end), the one before, whole.
        const Refresh* own = nullptr;
        const Refresh* previous = nullptr;
        for (const Refresh& refresh : refreshes_) {
            if (refresh.number + 1 == frame.number) previous = &refresh;
            if (refresh.number == frame.number) own = &refresh;
        }
        if (own && own->end() > machine_.now() && previous) own = previous;
        if (own) result.push_back(*own);
        return result;
    }
    const Refresh* before = changes[1] ? refresh_at(changes[1]->at) : nullptr;
    // Changes taken up in refreshes 10 and 13 give 11 to 13. If the earlier change is unknown,
    // only the refresh of the last one is returned.
    uint64_t first = before ? before->number + 1 : last->number;
    // A page shown for long would give a long list, so only the latest refreshes are kept: with a
    // limit of 2, 11 to 13 becomes 12 and 13.
    if (last->number + 1 - first > kMaxDrawingRefreshes)
        first = last->number + 1 - kMaxDrawingRefreshes;
    for (const Refresh& refresh : refreshes_)
        if (refresh.number >= first && refresh.number <= last->number) result.push_back(refresh);
    return result;
}

// Returns one activity per bin, line after line, with `bins` entries to a line. Bins that nothing
// below fills stay kUnrecorded.
std::vector<Activity> Timeline::activity(const Refresh& refresh, int bins) const {
    const int lines = refresh.lines;
    std::vector<Activity> out(static_cast<size_t>(lines) * bins, Activity::kUnrecorded);
    if (spans_.empty() || bins <= 0 || refresh.dots_per_line <= 0) return out;
    // The last span has no successor to end it. It runs to the present while recording; afterwards
    // it is the one opened by end() and gets no length.
    const Time recorded_until = recording_ ? machine_.now() : spans_.back().from;
    // The span in force at the refresh's start.
    auto span = std::upper_bound(spans_.begin(), spans_.end(), refresh.start,
                                 [](Time t, const Span& s) { return t < s.from; });
    // upper_bound gives the first span that starts after the refresh does, so the one before it is
    // in force. If there is none before, recording began later and the first span is used.
    if (span != spans_.begin()) --span;
    auto end_of = [&](std::deque<Span>::const_iterator s) {
        auto next = s + 1;
        return next == spans_.end() ? recorded_until : next->from;
    };
    // These take a bin however small their share of it, so that a short register write is still
    // seen.
    auto named = [](Activity a) {
        return a == Activity::kMapMask || a == Activity::kDac || a == Activity::kStartAddress ||
               a == Activity::kAttribute;
    };
    const uint64_t dpl = static_cast<uint64_t>(refresh.dots_per_line);
    for (int line = 0; line < lines; ++line) {
        for (int bin = 0; bin < bins; ++bin) {
            // Multiplying before dividing makes the bins meet without gaps: 800 dots in 3 bins
            // split at 0, 266, 533 and 800. The end of one bin is the start of the next.
            const uint64_t dot0 = line * dpl + bin * dpl / bins;
            const uint64_t dot1 = line * dpl + (bin + 1) * dpl / bins;
            const Time t0 = refresh.start + clocks_to_time(dot0, refresh.dot_hz);
            const Time t1 =
                std::min(refresh.start + clocks_to_time(dot1, refresh.dot_hz), refresh.end());
            // A bin beyond the refresh's end, or one too narrow to hold a dot, has no time in it
            // and stays unrecorded.
            if (t1 <= t0) continue;
            while (span + 1 != spans_.end() && (span + 1)->from <= t0) ++span;
            std::array<Time, kActivityCount> share{};
            Activity named_write = Activity::kCount;
            // The scan uses its own iterator, because the last span of this bin may reach into the
            // next. `span` itself only moves forward, as t0 never falls.
            for (auto s = span; s != spans_.end() && s->from < t1; ++s) {
                const Time from = std::max(s->from, t0);
                const Time to = std::min(end_of(s), t1);
                if (to <= from) continue;
                share[static_cast<size_t>(s->activity)] += to - from;
                if (named(s->activity) && named_write == Activity::kCount)
                    named_write = s->activity;
            }
            Activity chosen = named_write;
            if (chosen == Activity::kCount) {
                // Unrecorded time counts only where nothing else was seen.
                chosen = Activity::kUnrecorded;
                Time most = 0;
                // A bin with 900 ps unrecorded and 100 ps idle comes out as idle. On a tie the
                // activity with the lower number stays.
                for (int a = 1; a < kActivityCount; ++a)
                    if (share[static_cast<size_t>(a)] > most) {
                        most = share[static_cast<size_t>(a)];
                        chosen = static_cast<Activity>(a);
                    }
            }
            out[static_cast<size_t>(line) * bins + bin] = chosen;
        }
    }
    return out;
}

// The beam line is limited to the refresh's last line, so that a mark always has a row in a
// picture of that height.
std::vector<Timeline::MarkAt> Timeline::marks(const Refresh& refresh) const {
    std::vector<MarkAt> out;
    for (const TimedMark& m : marks_)
        if (m.at >= refresh.start && m.at < refresh.end())
            out.push_back({m.mark, std::min(m.beam.line, refresh.lines - 1), m.beam.dot});
    return out;
}

// Nothing is known before the first span or, while recording, from the present onwards; both give
// kUnrecorded.
Activity Timeline::activity_at(Time time) const {
    auto after = std::upper_bound(spans_.begin(), spans_.end(), time,
                                  [](Time t, const Span& s) { return t < s.from; });
    if (after == spans_.begin()) return Activity::kUnrecorded;
    if (after == spans_.end() && recording_ && time >= machine_.now()) return Activity::kUnrecorded;
    return (after - 1)->activity;
}

// ---- recording

Activity Timeline::handler_activity(uint8_t vector) {
    // On the PC, vectors 08h and 09h belong to IRQ 0 and IRQ 1, the timer and the keyboard. Any
    // other vector counts as a service, even if hardware raised it.
    switch (vector) {
        case 0x08:
        case 0x1C:  // the user timer hook, called from the timer's handler
            return Activity::kTimerHandler;
        case 0x09:
            return Activity::kKeyboardHandler;
        default:
            return Activity::kService;
    }
}

// Finds the page and half row of an address, with the range of addresses around it that share the
// answer, so that store_activity() can reuse it.
Timeline::StorePlace Timeline::store_place(uint32_t address) const {
    StorePlace place;
    const Vga::Window window = vga_.window();
    // This wraps around for an address below the window; the next test turns such an address away
    // before the offset is used.
    const uint32_t offset = address - window.base;
    if (address < window.base || offset >= window.size) return place;
    // A row of the picture is the CRTC's row of memory, and a page as many rows as are shown.
    const uint32_t row_bytes = vga_.row_bytes();
    const uint32_t page_bytes = row_bytes * vga_.rows_displayed();
    // Without a usable row or page size the whole window counts as page 0, which also keeps the
    // divisions below from dividing by zero.
    if (row_bytes < 2 || page_bytes == 0) {
        place.page = 0;
        place.first = window.base;
        place.end = window.base + window.size;
        return place;
    }
    // With 80-byte rows and 200 of them shown, a page is 16,000 bytes. Offset 16,050 is then in
    // page 1, byte 50 of its row, so in the right half, whose range is 16,040 to 16,080.
    place.page = static_cast<int>(offset / page_bytes);
    const uint32_t half = row_bytes / 2;
    const uint32_t in_row = offset % row_bytes;
    place.right = in_row >= half;
    // The half row around the offset, within its page and the window.
    uint32_t first = offset - in_row + (place.right ? half : 0);
    uint32_t end = place.right ? offset - in_row + row_bytes : first + half;
    const uint32_t page_end = (offset / page_bytes + 1) * page_bytes;
    first = std::max(first, offset / page_bytes * page_bytes);
    // The window can end inside a row: with 80-byte rows in 65,536 bytes, the last left half
    // starts at 65,520 and is cut from 65,560 to 65,536.
    end = std::min({end, page_end, window.size});
    place.first = window.base + first;
    place.end = window.base + end;
    return place;
}

Activity Timeline::store_activity(uint32_t address) {
    // Stores that stay within one half row are answered from the last lookup. This holds only
    // while the page layout does, so whatever may change the layout must set place_end_ to 0.
    if (address >= place_first_ && address < place_end_) return place_activity_;
    const StorePlace place = store_place(address);
    Activity activity = Activity::kStoreElsewhere;
    if (place.page == 0)
        activity = place.right ? Activity::kStorePage0Right : Activity::kStorePage0Left;
    else if (place.page == 1)
        activity = place.right ? Activity::kStorePage1Right : Activity::kStorePage1Left;
    // A page from 2 up is cached as well, as kStoreElsewhere; an address outside the window has no
    // range to cache.
    if (place.page >= 0) {
        place_first_ = place.first;
        place_end_ = place.end;
        place_activity_ = activity;
    }
    return activity;
}

Activity Timeline::port_activity(uint16_t port, bool write, uint16_t value, int bits) const {
    const uint8_t index = static_cast<uint8_t>(value);
    const bool index_and_data = write && bits == 16;  // one cycle: the index, then its register
    switch (port) {
        case Vga::kAttributePort:
        case Vga::kAttributeReadPort:
            return Activity::kAttribute;
        case Vga::kSequencerIndexPort:
            return index_and_data && VgaSequencer::index_of(index) == VgaSequencer::kMapMask
                       ? Activity::kMapMask
                       : Activity::kOtherPort;
        case Vga::kSequencerDataPort:
            // The data port does not say which register is meant; the index selected in the chip
            // does.
            return write && vga_.sequencer().index() == VgaSequencer::kMapMask
                       ? Activity::kMapMask
                       : Activity::kOtherPort;
        case Vga::kPelMaskPort:
        case Vga::kDacReadIndexPort:
        case Vga::kDacWriteIndexPort:
        case Vga::kDacDataPort:
            return Activity::kDac;
        default:
            break;
    }
    // The CRTC and Input Status 1, where the chip answers for them now.
    const uint16_t base = vga_.io_base();
    // The chip's colour and monochrome addresses differ only in their base, so ports are moved to
    // the colour base and compared with one set of constants. With the chip at 3B0h, port 3BAh is
    // looked up as 3DAh.
    if ((port & 0xFFF0) != base) return Activity::kOtherPort;
    auto start_address = [](uint8_t i) {
        return i == VgaCrtc::kStartAddressHigh || i == VgaCrtc::kStartAddressLow;
    };
    switch (port - base + Vga::kColourIoBase) {
        case Vga::kCrtcIndexPort:
            return index_and_data && start_address(VgaCrtc::index_of(index))
                       ? Activity::kStartAddress
                       : Activity::kOtherPort;
        case Vga::kCrtcDataPort:
            return write && start_address(vga_.crtc().index()) ? Activity::kStartAddress
                                                               : Activity::kOtherPort;
        case Vga::kInputStatus1Port:
            return write ? Activity::kOtherPort : Activity::kStatusPoll;
        default:
            return Activity::kOtherPort;
    }
}

Activity Timeline::classify(Access kind, uint32_t where, uint16_t value, int bits) {
    switch (kind) {
        case Access::kPortRead:
        case Access::kPortWrite:
            return port_activity(static_cast<uint16_t>(where), kind == Access::kPortWrite, value,
                                 bits);
        case Access::kMemoryWrite:
            if (where >= Machine::kVideoFirst && where <= Machine::kVideoLast)
                return store_activity(where);
            return Activity::kOther;
        case Access::kRelax:
            // A pause after a status read is part of the polling loop; any other pause is idle
            // waiting.
            return after_status_poll_ ? Activity::kStatusPoll : Activity::kIdle;
        case Access::kService:
            return Activity::kService;
        case Access::kMemoryRead:
        case Access::kCompute:
            return Activity::kOther;
    }
    return Activity::kOther;
}

// The access is classified even inside a handler, where the handler's activity is recorded
// instead, because the flip mark and the polling flag depend on it.
void Timeline::access(Time start, Access kind, uint32_t where, uint16_t value, int bits) {
    const bool port = kind == Access::kPortRead || kind == Access::kPortWrite;
    Activity activity = classify(kind, where, value, bits);
    if (port) {
        // A register write may move the pages (the next store looks its place up again).
        if (kind == Access::kPortWrite) place_end_ = 0;
        // Each write to either half of the start address leaves a mark, so a flip made with two
        // port writes leaves two.
        if (activity == Activity::kStartAddress) mark(start, Mark::kFlipWritten);
    }
    // A pause leaves the flag alone, so several pauses in a row after a status read all count as
    // polling.
    if (kind != Access::kRelax) after_status_poll_ = activity == Activity::kStatusPoll;
    become(start, handlers_.empty() ? activity : handlers_.back());
}

void Timeline::interrupt_taken(Time at, uint8_t vector) {
    if (vector == 0x08) mark(at, Mark::kTimerEntered);
    // Tells the next handler_entered() that hardware caused the entry, not a call. The time from
    // here until that entry already counts as the handler's.
    interrupt_taken_ = true;
    become(at, handler_activity(vector));
}

void Timeline::handler_entered(Time at, uint8_t vector) {
    place_end_ = 0;  // a service may set a mode
    // An interrupt is its handler's, whatever it interrupted; a service called from inside a
    // handler (the timer hook, a DOS call's keyboard read) belongs to the handler that called it.
    const bool hardware = interrupt_taken_;
    interrupt_taken_ = false;
    // Every entry pushes one element, even when it inherits its activity, so that handler_left()
    // can remove one for each return.
    handlers_.push_back(hardware || handlers_.empty() ? handler_activity(vector)
                                                      : handlers_.back());
    become(at, handlers_.back());
}

void Timeline::handler_left(Time, uint8_t) {
    // The next access says what the processor does after it.
    if (!handlers_.empty()) handlers_.pop_back();
}

void Timeline::request_raised(Time at, int irq) {
    if (irq == 0) mark(at, Mark::kTimerRequested);
}

void Timeline::start_address_taken(Time at, uint16_t start) {
    // Only kStartTaken counts as a page change in drawing_refreshes(); writing the same address
    // again yields kStartKept.
    mark(at, start != shown_start_ ? Mark::kStartTaken : Mark::kStartKept);
    shown_start_ = start;
}

// Keeps the spans in rising order of start, with neighbours that differ in activity. The binary
// searches in activity() and activity_at() depend on that order.
void Timeline::become(Time at, Activity activity) {
    if (activity == current_ && !spans_.empty()) return;
    current_ = activity;
    // A change no later than the last span's start replaces its activity, so no span is empty.
    // With idle from 0 and polling from 100, a change to idle at 100 leaves one idle span from 0.
    if (!spans_.empty() && spans_.back().from >= at) {
        spans_.back().activity = activity;
        // Merged with the one before when they now agree.
        if (spans_.size() > 1 && spans_[spans_.size() - 2].activity == activity) spans_.pop_back();
        return;
    }
    spans_.push_back({at, activity});
}

// The beam position is stored with the mark, as a later mode change could give another answer for
// the same time.
void Timeline::mark(Time at, Mark what) {
    marks_.push_back({at, what, vga_.beam_at(at)});
}

}  // namespace vpc
