/*
 * Turns port writes into tone events. write() updates the registers, then changed() derives the
 * tone through state() and tells the listeners if it differs from last_. The count runs once a
 * count is loaded and the gate is high, in either order; a new mode command stops it until another
 * count is written. No counter is stepped: count_now() works the count out from the clock and
 * count_start_us_ whenever it is read or latched.
 */
#include "platform/pc/chips/speaker_timer.h"

#include "platform/pc/state_bytes.h"

#include <algorithm>

namespace pc {

Speaker::Speaker(std::function<int64_t()> clock) : clock_(std::move(clock)) { last_ = state(0); }

Speaker::~Speaker() {
    // The listeners are not owned, only told to let go. None may remove itself during this call,
    // as that would alter the list being walked.
    for (SpeakerListener* l : listeners_) l->speaker_gone();
}

void Speaker::add_listener(SpeakerListener* l) {
    listeners_.push_back(l);
    // state() marks a running tone as a restart, so a late listener begins it afresh.
    l->tone(state(clock_()));
}

void Speaker::remove_listener(SpeakerListener* l) { std::erase(listeners_, l); }

ToneEvent Speaker::state(int64_t t_us) const {
    ToneEvent e;
    e.t_us = t_us;
    uint32_t d = count_;
    // Each BCD digit takes four bits: 0x1234 becomes 1234.
    if (bcd_) d = ((d >> 12) & 15) * 1000 + ((d >> 8) & 15) * 100 + ((d >> 4) & 15) * 10 + (d & 15);
    // A count of 0 stands for the full range, one more than the largest value that can be written.
    if (d == 0) d = bcd_ ? 10000 : 65536;
    e.divisor = std::max<uint32_t>(d, 2);
    // Other modes may count too, but only the square wave makes a tone.
    e.running = counting_ && mode_ == 3;
    e.audible = e.running && (control_ & 3) == 3;
    e.restart = e.running;
    return e;
}

void Speaker::changed(bool restart) {
    ToneEvent e = state(clock_());
    e.restart = restart && e.running;
    // Writes that leave the tone as it was go unreported, unless they start the cycle over.
    if (!e.restart && e.running == last_.running && e.audible == last_.audible && e.divisor == last_.divisor) return;
    last_ = e;
    ++changes_;
    for (SpeakerListener* l : listeners_) l->tone(e);
}

namespace {
// save() fills this by position, so the field order here and the list there must change together.
struct SpeakerRegisters {
    uint8_t control, access, mode;
    bool bcd, high_next;
    uint8_t low_byte;
    uint16_t count;
    bool loaded, counting;
    int64_t count_start_us;
    bool latched;
    uint16_t latch;
    bool read_high_next;
    ToneEvent last;
    uint64_t changes;
};
}  // namespace

void Speaker::save(std::vector<uint8_t>& out) const {
    put(out, SpeakerRegisters{control_, access_, mode_, bcd_, high_next_, low_byte_, count_, loaded_, counting_,
                              count_start_us_, latched_, latch_, read_high_next_, last_, changes_});
}

bool Speaker::load(const uint8_t*& p, const uint8_t* end) {
    SpeakerRegisters r;
    // Nothing is assigned before the whole block has been read, so a failed load leaves the
    // registers untouched.
    if (!take(p, end, r)) return false;
    control_ = r.control, access_ = r.access, mode_ = r.mode, bcd_ = r.bcd, high_next_ = r.high_next;
    low_byte_ = r.low_byte, count_ = r.count, loaded_ = r.loaded, counting_ = r.counting;
    count_start_us_ = r.count_start_us, latched_ = r.latched, latch_ = r.latch, read_high_next_ = r.read_high_next;
    last_ = r.last;
    changes_ = r.changes;
    ToneEvent now = last_;
    now.t_us = clock_();
    now.restart = false;
    for (SpeakerListener* l : listeners_) l->rewound(changes_, now);
    return true;
}

uint16_t Speaker::count_now() {
    if (!counting_) return count_;
    // Mode 3 counts down by two, twice a cycle; others once a cycle.
    ToneEvent s = state(0);
    // With divisor 1000, 1000 us give 1193 ticks; in mode 3 that is 193 into a half cycle of 500,
    // so the count reads 1000 - 386 = 614.
    auto ticks = static_cast<uint64_t>(static_cast<double>(clock_() - count_start_us_) * (kTimerHz / 1e6));
    uint64_t n = s.divisor;
    if (mode_ == 3) {
        uint64_t half = std::max<uint64_t>(n / 2, 1);
        return static_cast<uint16_t>(n - 2 * (ticks % half));
    }
    return static_cast<uint16_t>(n - ticks % n);
}

uint8_t Speaker::read(uint16_t port) {
    switch (port) {
    case kControl: return control_;
    case kTimer2: {
        uint16_t v = latched_ ? latch_ : count_now();
        uint8_t b;
        if (access_ == 1) {
            b = static_cast<uint8_t>(v);
            latched_ = false;
        } else if (access_ == 2) {
            b = static_cast<uint8_t>(v >> 8);
            latched_ = false;
        } else {
            b = static_cast<uint8_t>(read_high_next_ ? v >> 8 : v);
            // A latched count is held until its high byte is read, so both bytes belong to the
            // same moment.
            if (read_high_next_) latched_ = false;
            read_high_next_ = !read_high_next_;
        }
        return b;
    }
    default: return 0xFF;
    }
}

void Speaker::write(uint16_t port, uint8_t value) {
    switch (port) {
    case kTimerCommand: {
        if ((value >> 6) == 3) {
            // The 8254's read-back: only a count latch of channel 2 matters here.
            if ((value & 0x08) && !(value & 0x20) && !latched_) {
                latch_ = count_now();
                latched_ = true;
                read_high_next_ = false;
            }
            return;
        }
        if ((value >> 6) != 2) return;  // channels 0 and 1 are the system's
        uint8_t access = (value >> 4) & 3;
        if (access == 0) {
            // An unread latch is kept: a second command neither replaces the value nor restarts
            // its byte order.
            if (!latched_) {
                latch_ = count_now();
                latched_ = true;
                read_high_next_ = false;
            }
            return;
        }
        access_ = access;
        mode_ = (value >> 1) & 7;
        // Modes 6 and 7 are aliases of 2 and 3: command 0xBE carries mode 7 and selects the square
        // wave.
        if (mode_ >= 6) mode_ = static_cast<uint8_t>(mode_ - 4);
        bcd_ = value & 1;
        high_next_ = false;
        read_high_next_ = false;
        latched_ = false;
        // A new mode: the output goes high and waits for a count.
        loaded_ = false;
        counting_ = false;
        changed(false);
        return;
    }
    case kTimer2: {
        // The low byte waits aside, so count_ never holds half a new value. Writing 0xA9, then
        // 0x04 gives 0x04A9, or 1193, about 1000 Hz.
        if (access_ == 3 && !high_next_) {
            low_byte_ = value;
            high_next_ = true;
            return;
        }
        if (access_ == 1)
            count_ = value;
        else if (access_ == 2)
            count_ = static_cast<uint16_t>(value << 8);
        else
            count_ = static_cast<uint16_t>(value << 8 | low_byte_);
        high_next_ = false;
        loaded_ = true;
        if (counting_) {
            changed(false);  // taken over at the end of the half cycle
        } else if (control_ & 1) {
            counting_ = true;
            count_start_us_ = clock_();
            changed(true);
        }
        return;
    }
    case kControl: {
        bool gate_was = control_ & 1;
        control_ = value;
        bool gate = value & 1;
        if (gate && !gate_was && loaded_) {
            // A rising gate starts the count over.
            counting_ = true;
            count_start_us_ = clock_();
            changed(true);
        } else if (!gate && gate_was) {
            // The count stays loaded, so raising the gate again restarts the same tone without a
            // new write.
            counting_ = false;
            changed(false);
        } else {
            // With the gate unchanged, bit 1 only switches audibility, and a running count keeps
            // its phase.
            changed(false);
        }
        return;
    }
    default: return;
    }
}

}  // namespace pc
