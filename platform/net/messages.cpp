/*
 * Turns network messages into bytes and back, holding both directions to the same rules. encode()
 * runs check() and then has Encoder write the fields through Writer; decode() picks a struct by
 * the type byte, fills it through Reader and runs the same check() on the result. Reader keeps its
 * first error and gives zeros from then on, so reading code can run straight ahead and test for
 * failure only before a value sizes or bounds something, and once at the end. A message that fails
 * leaves the caller's output as it was, whichever the direction. The write order in Encoder and
 * the read order behind decode() mirror each other, so a field changed in one must change in the
 * other.
 */
#include "platform/net/messages.h"

#include <bit>
#include <cmath>

#include "platform/pc/clock.h"

namespace pc::net {

namespace {

// The first byte of a message on the wire, so both machines must agree on these numbers. They
// follow neither the order nor the count of Message's alternatives: Hello has two of them, and
// Watched is 11 here but index 9 in the variant. Going from one to the other takes the switch in
// decode(), not arithmetic.
enum Type : uint8_t {
    kHello = 1,
    kWelcome = 2,
    kRefuse = 3,
    kPing = 4,
    kPong = 5,
    kStart = 6,
    kInputs = 7,
    kHash = 8,
    kBye = 9,
    kWatch = 10,  // a watcher's hello: Hello's fields
    kWatched = 11,
    kWatchers = 12,
    kAhead = 13,
};

// Offsets within a tick are written in 16 bits: a frame is shorter.
static_assert(kFrameUs + 1 < 65536);

// Appends fields to a buffer it borrows, which must outlive it. It checks nothing itself: the
// narrowing casts made here and in Encoder lose no bits only because check() has bounded the
// values first.
class Writer {
public:
    // Emptying the buffer lets a caller use one vector for message after message; without it a
    // second message would land behind the first.
    explicit Writer(std::vector<uint8_t>& out) : out_(out) { out_.clear(); }
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    void i64(int64_t v) { put(static_cast<uint64_t>(v), 8); }
    // The double travels as its bit pattern, so the value read back is exactly the one sent, with
    // no rounding through text.
    void f64(double v) { put(std::bit_cast<uint64_t>(v), 8); }
    void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void text(const std::string& s) {
        // A length above 65535 would be cut here, but check_text() has already held the string to
        // kMaxText, 256 bytes.
        u16(static_cast<uint16_t>(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
    }

private:
    void put(uint64_t v, int n) {
        // Lowest byte first, whatever the machine's own byte order: put(0x0103, 2) appends 03 and
        // then 01. Reader's get() undoes it.
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t>& out_;
};

// Reads fields off the bytes; the first read past the end sets the error
// and every later read gives zeros.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : b_(b) {}
    // The error text doubles as the failed flag, so fail() must be given a string that is not
    // empty.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    void fail(std::string e) {
        // Only the first problem is kept: the reads after it yield made-up zeros, and complaints
        // about those would hide the real cause.
        if (ok()) error_ = std::move(e);
    }
    // Cannot wrap below zero, since pos_ moves only after the bytes it passes have been found to
    // be there.
    size_t left() const { return b_.size() - pos_; }

    uint8_t u8(const char* what) { return static_cast<uint8_t>(get(1, what)); }
    uint16_t u16(const char* what) { return static_cast<uint16_t>(get(2, what)); }
    uint32_t u32(const char* what) { return static_cast<uint32_t>(get(4, what)); }
    uint64_t u64(const char* what) { return get(8, what); }
    int64_t i64(const char* what) { return static_cast<int64_t>(get(8, what)); }
    double f64(const char* what) { return std::bit_cast<double>(get(8, what)); }
    std::string text(const char* what) {
        uint16_t n = u16(what);
        if (!ok()) return {};
        // Both tests come before the string is built, so a length of 60000 in a message of ten
        // bytes costs no allocation. The limit is tried first, so an overlong length is reported
        // as such even when the bytes are missing as well.
        if (n > kMaxText) {
            fail(std::string(what) + ": " + std::to_string(n) + " bytes (at most " + std::to_string(kMaxText) + ")");
            return {};
        }
        if (n > left()) {
            fail(std::string(what) + ": " + std::to_string(n) + " bytes, only " + std::to_string(left()) + " left");
            return {};
        }
        std::string s(reinterpret_cast<const char*>(b_.data() + pos_), n);
        pos_ += n;
        return s;
    }

private:
    uint64_t get(size_t n, const char* what) {
        if (!ok()) return 0;
        if (left() < n) {
            fail(std::string("cut short in ") + what);
            return 0;
        }
        uint64_t v = 0;
        // The cast to 64 bits must come before the shift: a byte promotes to int, and shifting
        // that by 32 or more is undefined. The bytes 03 01 give 0x03 | 0x01 << 8 = 0x0103.
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(b_[pos_ + i]) << (8 * i);
        pos_ += n;
        return v;
    }
    std::span<const uint8_t> b_;
    size_t pos_ = 0;
    std::string error_;
};

// The length of the UTF-8 character that starts with b, 0 when b starts none.
int utf8_length(uint8_t b) {
    if (b < 0x80) return 1;
    // C0 and C1 are left out because they could only start overlong forms, and F5 upward because
    // they would lie past U+10FFFF. 80 to BF are continuation bytes and start nothing.
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// The code point at s[i] of n bytes, or -1 when malformed (overlong,
// surrogate, past U+10FFFF, or a bad continuation).
int32_t utf8_at(std::string_view s, size_t i, int n) {
    // n must be what utf8_length() gave for s[i], from 1 to 4. It indexes the min table below, and
    // a character cut off by the end of the string stops here, before its missing bytes are read.
    if (i + n > s.size()) return -1;
    auto c = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
    if (n == 1) return c(0);
    // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    int32_t cp = c(0) & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
        if ((c(k) & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (c(k) & 0x3F);
    }
    // The smallest code point that needs n bytes, indexed by n. E0 80 80 decodes to 0, below
    // 0x800, and is turned down as overlong.
    static constexpr int32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return cp;
}

// Takes in DEL and the range 0x80 to 0x9F besides those below a space, since terminals may act on
// these too. Tab and newline count as control characters, so a text field is a single line.
bool is_control(int32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

// Holds one input to its tick and to the input before it. The tick's end belongs to the next tick,
// while a time equal to the previous one is allowed, as two inputs may fall on the same
// microsecond. Encoder relies on the range: it writes the time as a 16-bit offset from the tick's
// start.
std::string check_event(uint32_t tick, const Event& e, int64_t previous_t_us) {
    int64_t from = frame_time_us(tick), to = frame_time_us(static_cast<int64_t>(tick) + 1);
    if (e.t_us < from || e.t_us >= to)
        return "time " + std::to_string(e.t_us) + " us is not in tick " + std::to_string(tick) + " (" +
               std::to_string(from) + " to " + std::to_string(to - 1) + " us)";
    if (e.t_us < previous_t_us) return "time " + std::to_string(e.t_us) + " us comes before the input ahead of it";
    switch (e.kind) {
    case Event::Kind::Key:
        if (e.code_count < 1 || e.code_count > 2) return "key with " + std::to_string(e.code_count) + " codes (1 or 2)";
        return "";
    case Event::Kind::Stick:
        if (e.axis > 1) return "axis " + std::to_string(e.axis) + " (0 or 1)";
        // A double read off the wire can hold any bit pattern. NaN is neither below 0 nor above
        // kMaxOhms, so the two comparisons alone would let it through; isfinite() catches it.
        if (!std::isfinite(e.ohms) || e.ohms < 0 || e.ohms > kMaxOhms) return "resistance out of 0 to 100000 ohms";
        // A stick's move names a socket as well, so it goes on to the test that the plug kinds
        // use.
        [[fallthrough]];
    case Event::Kind::Plug:
    case Event::Kind::Unplug:
        if (e.socket > 1) return "socket " + std::to_string(e.socket) + " (0 or 1)";
        return "";
    }
    return "kind " + std::to_string(static_cast<int>(e.kind)) + " (1 to 4)";
}

std::string check_time_of_day(int64_t us) {
    if (us < 0 || us >= kDayUs) return "start time of day " + std::to_string(us) + " us is not within a day";
    return "";
}

// Puts a name before a problem and passes "" through, so no problem stays no problem. Nested calls
// build the path to the field: "Bye: reason: control character at byte 3".
std::string in(const char* name, const std::string& problem) {
    return problem.empty() ? problem : std::string(name) + ": " + problem;
}

// The rules of each message, "" when it keeps them. std::visit needs an overload for every
// alternative of Message, so a new message does not compile until it has one here and in Encoder;
// one that returns "" at once says that every value of its fields is allowed.
struct Checker {
    std::string operator()(const Hello& m) const {
        if (m.protocol != kProtocol)
            return "protocol " + std::to_string(m.protocol) + ", this program speaks " + std::to_string(kProtocol);
        if (auto e = check_text(m.version); !e.empty()) return "version: " + e;
        if (auto e = check_text(m.options); !e.empty()) return "options: " + e;
        return check_time_of_day(m.start_time_of_day_us);
    }
    std::string operator()(const Welcome&) const { return ""; }
    std::string operator()(const Refuse& m) const { return in("reason", check_text(m.reason)); }
    std::string operator()(const Ping&) const { return ""; }
    std::string operator()(const Pong&) const { return ""; }
    std::string operator()(const Start& m) const {
        if (m.input_delay < kMinInputDelay || m.input_delay > kMaxInputDelay)
            return "input delay " + std::to_string(m.input_delay) + " ticks (" + std::to_string(kMinInputDelay) +
                   " to " + std::to_string(kMaxInputDelay) + ")";
        return check_time_of_day(m.start_time_of_day_us);
    }
    std::string operator()(const Inputs& m) const {
        if (m.from > kMaxTick) return "tick " + std::to_string(m.from) + " past the last, " + std::to_string(kMaxTick);
        if (m.ticks.size() > kMaxTicksPerInputs)
            return std::to_string(m.ticks.size()) + " ticks (at most " + std::to_string(kMaxTicksPerInputs) + ")";
        // The subtraction is unsigned and cannot wrap, because from has been held to kMaxTick
        // above; keep that order. With from at kMaxTick the right side is 1, room for the last
        // tick alone.
        if (m.ticks.size() > kMaxTick + 1 - m.from)
            return std::to_string(m.ticks.size()) + " ticks from tick " + std::to_string(m.from) +
                   " go past the last, " + std::to_string(kMaxTick);
        if (m.heard > kMaxTick)
            return "heard to tick " + std::to_string(m.heard) + ", past the last, " + std::to_string(kMaxTick);
        for (size_t k = 0; k < m.ticks.size(); ++k) {
            const auto tick = static_cast<uint32_t>(m.from + k);
            const std::vector<Event>& events = m.ticks[k];
            if (events.size() > kMaxEventsPerTick)
                return "tick " + std::to_string(tick) + ": " + std::to_string(events.size()) + " inputs (at most " +
                       std::to_string(kMaxEventsPerTick) + ")";
            // Starting over at 0 for each tick loses no ordering: check_event() ties every input
            // to its own tick, and the ticks follow one another.
            int64_t previous = 0;
            for (size_t i = 0; i < events.size(); ++i) {
                if (auto e = check_event(tick, events[i], previous); !e.empty())
                    return "tick " + std::to_string(tick) + ": input " + std::to_string(i) + ": " + e;
                previous = events[i].t_us;
            }
        }
        // The count limits alone do not keep a message within kMaxMessageBytes: 64 ticks of two
        // stick moves each take 11 + 64 * (1 + 26) = 1739 bytes. This sum must match what Encoder
        // writes.
        size_t bytes = kInputsHeaderBytes;
        for (const std::vector<Event>& events : m.ticks) bytes += inputs_tick_bytes(events);
        if (bytes > kMaxMessageBytes)
            return std::to_string(bytes) + " bytes (at most " + std::to_string(kMaxMessageBytes) + ")";
        return "";
    }
    std::string operator()(const Hash& m) const {
        if (m.frame > kMaxTick)
            return "frame " + std::to_string(m.frame) + " past the last, " + std::to_string(kMaxTick);
        return "";
    }
    std::string operator()(const Bye& m) const { return in("reason", check_text(m.reason)); }
    std::string operator()(const Watched& m) const {
        if (m.tick > kMaxTick) return "tick " + std::to_string(m.tick) + " past the last, " + std::to_string(kMaxTick);
        if (m.empty_after > 0 && !m.last) return "empty ticks behind a tick's part that is not its last";
        // Written as a subtraction for the same reason as in Inputs: tick is known to be at most
        // kMaxTick by now, so the right side does not wrap.
        if (m.empty_after > kMaxTick - m.tick)
            return std::to_string(m.empty_after) + " empty ticks behind tick " + std::to_string(m.tick) +
                   " go past the last, " + std::to_string(kMaxTick);
        // No sum of bytes is needed here: 8 bytes ahead of the entries and 64 entries of at most
        // 14 (the player and a stick's move) make 904, under kMaxMessageBytes.
        if (m.entries.size() > kMaxEventsPerTick)
            return std::to_string(m.entries.size()) + " inputs (at most " + std::to_string(kMaxEventsPerTick) + ")";
        int64_t previous = 0;
        int previous_player = 0;
        for (size_t i = 0; i < m.entries.size(); ++i) {
            const Watched::Entry& x = m.entries[i];
            const std::string at = "input " + std::to_string(i) + ": ";
            if (auto e = check_event(m.tick, x.event, previous); !e.empty()) return at + e;
            if (x.player > 1) return at + "player " + std::to_string(x.player) + " (0 or 1)";
            // Keys name no socket, so the rule that a player moves only the stick in their own
            // socket applies to the other kinds alone.
            if (x.event.kind != Event::Kind::Key && x.event.socket != x.player)
                return at + "a stick of the other player's";
            // Fixes one order for inputs at equal times: host before guest is accepted, guest
            // before host is not. Without it the same tick could be listed in two ways.
            if (i > 0 && x.event.t_us == previous && x.player < previous_player)
                return at + "the host's after the guest's at the same time";
            previous = x.event.t_us;
            previous_player = x.player;
        }
        return "";
    }
    std::string operator()(const Watchers& m) const {
        if (m.count > kMaxWatchers)
            return std::to_string(m.count) + " watching (0 to " + std::to_string(kMaxWatchers) + ")";
        return "";
    }
    std::string operator()(const Ahead& m) const {
        if (m.sixteenths < -kMostAheadSixteenths || m.sixteenths > kMostAheadSixteenths)
            return std::to_string(m.sixteenths) + " sixteenths of a tick ahead (at most " +
                   std::to_string(kMostAheadSixteenths) + " either way)";
        return "";
    }
};

// Writes a message that check() has passed, type byte first. It has no way to report a problem, so
// it must not be run on an unchecked one.
struct Encoder {
    Writer& w;
    void operator()(const Hello& m) const {
        // The watcher flag travels only as the choice of type byte; decode() sets it again from
        // that.
        w.u8(m.watcher ? kWatch : kHello);
        w.bytes(kMagic);
        w.u16(m.protocol);
        w.text(m.version);
        w.text(m.options);
        w.i64(m.start_time_of_day_us);
        w.u64(m.nonce);
    }
    void operator()(const Welcome& m) const {
        w.u8(kWelcome);
        w.u64(m.nonce);
    }
    void operator()(const Refuse& m) const {
        w.u8(kRefuse);
        w.text(m.reason);
    }
    // A ping and its answer carry the same.
    template <class P>
    void round_trip(uint8_t type, const P& m) const {
        w.u8(type);
        w.u32(m.seq);
        w.u64(m.time_us);
    }
    void operator()(const Ping& m) const { round_trip(kPing, m); }
    void operator()(const Pong& m) const { round_trip(kPong, m); }
    void operator()(const Start& m) const {
        w.u8(kStart);
        w.u8(m.input_delay);
        w.i64(m.start_time_of_day_us);
    }
    void operator()(const Inputs& m) const {
        w.u8(kInputs);
        w.u32(m.from);
        w.u8(static_cast<uint8_t>(m.ticks.size()));
        w.u32(m.heard);
        w.u8(m.again ? 1 : 0);
        for (size_t k = 0; k < m.ticks.size(); ++k) {
            const auto tick = static_cast<uint32_t>(m.from + k);
            // An empty tick still writes its count of 0. The receiver numbers the ticks by
            // position from m.from, so leaving one out would shift those behind it.
            w.u8(static_cast<uint8_t>(m.ticks[k].size()));
            for (const Event& e : m.ticks[k]) event(tick, e);
        }
    }
    void event(uint32_t tick, const Event& e) const {
        w.u8(static_cast<uint8_t>(e.kind));
        // A tick's start is known to both sides from its number, so two bytes do instead of eight.
        // read_event() adds the same frame_time_us(tick) back.
        w.u16(static_cast<uint16_t>(e.t_us - frame_time_us(tick)));
        switch (e.kind) {
        case Event::Kind::Key:
            w.u8(e.code_count);
            for (int i = 0; i < e.code_count; ++i) w.u8(e.codes[i]);
            break;
        case Event::Kind::Stick:
            w.u8(e.socket);
            w.u8(e.axis);
            w.f64(e.ohms);
            break;
        case Event::Kind::Plug:
        case Event::Kind::Unplug: w.u8(e.socket); break;
        }
    }
    void operator()(const Watched& m) const {
        w.u8(kWatched);
        w.u32(m.tick);
        w.u8(m.last ? 1 : 0);
        w.u8(m.empty_after);
        w.u8(static_cast<uint8_t>(m.entries.size()));
        for (const Watched::Entry& x : m.entries) {
            w.u8(x.player);
            event(m.tick, x.event);
        }
    }
    void operator()(const Hash& m) const {
        w.u8(kHash);
        w.u32(m.frame);
        w.u64(m.hash);
    }
    void operator()(const Bye& m) const {
        w.u8(kBye);
        w.text(m.reason);
    }
    void operator()(const Watchers& m) const {
        w.u8(kWatchers);
        w.u8(m.count);
    }
    void operator()(const Ahead& m) const {
        w.u8(kAhead);
        // A negative lead goes out as two's complement, -1 as FF FF, and decode() casts it back to
        // int16_t.
        w.u16(static_cast<uint16_t>(m.sixteenths));
    }
};

// A ping, or its answer: the same fields.
template <class P>
P read_round_trip(Reader& r) {
    P p;
    p.seq = r.u32("seq");
    p.time_us = r.u64("time");
    return p;
}

// One input of a tick's, false when the bytes hold none.
bool read_event(Reader& r, uint32_t tick, int i, Event& e) {
    uint8_t kind = r.u8("input kind");
    e.t_us = frame_time_us(tick) + r.u16("input time");
    // Stops before the switch, where the zero from a failed read would be taken for a kind.
    if (!r.ok()) return false;
    switch (kind) {
    case static_cast<uint8_t>(Event::Kind::Key):
        e.kind = Event::Kind::Key;
        e.code_count = r.u8("key code count");
        // Must come before the loop below, which would otherwise write as many codes as the byte
        // claims, up to 255. After a read cut short the count is 0 and the loop does nothing.
        if (r.ok() && (e.code_count < 1 || e.code_count > 2)) {
            r.fail("input " + std::to_string(i) + ": key with " + std::to_string(e.code_count) + " codes (1 or 2)");
            break;
        }
        for (int k = 0; k < e.code_count; ++k) e.codes[k] = r.u8("key code");
        break;
    case static_cast<uint8_t>(Event::Kind::Stick):
        e.kind = Event::Kind::Stick;
        e.socket = r.u8("socket");
        e.axis = r.u8("axis");
        e.ohms = r.f64("resistance");
        break;
    case static_cast<uint8_t>(Event::Kind::Plug):
    case static_cast<uint8_t>(Event::Kind::Unplug):
        e.kind = static_cast<Event::Kind>(kind);
        e.socket = r.u8("socket");
        break;
    default: r.fail("input " + std::to_string(i) + ": kind " + std::to_string(kind) + " (1 to 4)");
    }
    return r.ok();
}

// Reads an Inputs message in Encoder's order. It tests for itself only what bounds a loop, an
// allocation or a tick's number; the times, sockets and resistances are left to the check() at the
// end of decode().
Message read_inputs(Reader& r) {
    Inputs m;
    m.from = r.u32("first tick");
    if (r.ok() && m.from > kMaxTick)
        r.fail("tick " + std::to_string(m.from) + " past the last, " + std::to_string(kMaxTick));
    const uint8_t ticks = r.u8("tick count");
    if (r.ok() && ticks > kMaxTicksPerInputs)
        r.fail(std::to_string(ticks) + " ticks (at most " + std::to_string(kMaxTicksPerInputs) + ")");
    m.heard = r.u32("heard");
    const uint8_t again = r.u8("again");
    // Any value but 0 and 1 is turned down rather than taken as true, so a flag has a single
    // spelling on the wire.
    if (r.ok() && again > 1) r.fail("again " + std::to_string(again) + " (0 or 1)");
    m.again = again == 1;
    // Nothing is reserved until the header has been read whole and its count found to be at most
    // kMaxTicksPerInputs.
    if (!r.ok()) return m;
    m.ticks.reserve(ticks);
    for (int k = 0; k < ticks && r.ok(); ++k) {
        const auto tick = static_cast<uint32_t>(m.from + k);
        const uint8_t count = r.u8("input count");
        if (r.ok() && count > kMaxEventsPerTick)
            r.fail("tick " + std::to_string(tick) + ": " + std::to_string(count) + " inputs (at most " +
                   std::to_string(kMaxEventsPerTick) + ")");
        if (!r.ok()) break;
        // The reference stays good through the inner loop, since the outer vector grows only on
        // the next round.
        std::vector<Event>& events = m.ticks.emplace_back();
        events.reserve(count);
        for (int i = 0; i < count && r.ok(); ++i) {
            Event e;
            if (read_event(r, tick, i, e)) events.push_back(e);
        }
    }
    return m;
}

// Follows the pattern of read_inputs() for a single tick, with the player's byte ahead of each
// input.
Message read_watched(Reader& r) {
    Watched m;
    m.tick = r.u32("tick");
    if (r.ok() && m.tick > kMaxTick)
        r.fail("tick " + std::to_string(m.tick) + " past the last, " + std::to_string(kMaxTick));
    const uint8_t last = r.u8("last part");
    if (r.ok() && last > 1) r.fail("last part " + std::to_string(last) + " (0 or 1)");
    m.last = last == 1;
    m.empty_after = r.u8("empty ticks after");
    uint8_t count = r.u8("input count");
    if (r.ok() && count > kMaxEventsPerTick)
        r.fail(std::to_string(count) + " inputs (at most " + std::to_string(kMaxEventsPerTick) + ")");
    if (!r.ok()) return m;
    m.entries.reserve(count);
    for (int i = 0; i < count && r.ok(); ++i) {
        Watched::Entry x;
        x.player = r.u8("player");
        if (read_event(r, m.tick, i, x.event)) m.entries.push_back(x);
    }
    return m;
}

}  // namespace

size_t inputs_tick_bytes(std::span<const Event> events) {
    // The tick's own count byte, so an empty tick takes 1.
    size_t n = 1;
    for (const Event& e : events) {
        n += 3;  // kind, time in the tick
        switch (e.kind) {
        case Event::Kind::Key: n += 1 + static_cast<size_t>(e.code_count); break;
        // Socket and axis at one byte each, and eight for the resistance.
        case Event::Kind::Stick: n += 10; break;
        case Event::Kind::Plug:
        case Event::Kind::Unplug: n += 1; break;
        }
    }
    return n;
}

const char* message_name(const Message& m) {
    // In the order of Message's alternatives, since the variant's index picks the name. The
    // assertion compares only the counts: two names swapped would still compile and put the wrong
    // one into errors.
    static constexpr const char* names[] = {"Hello",  "Welcome", "Refuse", "Ping",    "Pong",    "Start",
                                            "Inputs", "Hash",    "Bye",    "Watched", "Watchers", "Ahead"};
    static_assert(std::size(names) == std::variant_size_v<Message>);
    return names[m.index()];
}

std::string check_text(std::string_view s) {
    if (s.size() > kMaxText) return std::to_string(s.size()) + " bytes (at most " + std::to_string(kMaxText) + ")";
    for (size_t i = 0; i < s.size();) {
        int n = utf8_length(static_cast<uint8_t>(s[i]));
        // A byte that starts no character has length 0 and must not reach utf8_at(). It becomes -1
        // here, so the step i += n below is at least 1 and the loop ends.
        int32_t cp = n ? utf8_at(s, i, n) : -1;
        if (cp < 0) return "not UTF-8 at byte " + std::to_string(i);
        if (is_control(cp)) return "control character at byte " + std::to_string(i);
        i += n;
    }
    return "";
}

// What it returns passes check_text(), so any text can be made fit for a Refuse or a Bye.
std::string clip_text(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        int n = utf8_length(static_cast<uint8_t>(s[i]));
        int32_t cp = n ? utf8_at(s, i, n) : -1;
        if (cp < 0 || is_control(cp)) {
            if (out.size() + 1 > kMaxText) break;
            out += '?';
            // A malformed byte is stepped over alone, so that a sound character right behind it is
            // still found. A control character is skipped whole: C2 85 becomes one '?', not two.
            i += cp < 0 ? 1 : n;
            continue;
        }
        // Stops rather than split a character: with 255 bytes written, a two-byte character is
        // dropped and the result stays at 255.
        if (out.size() + n > kMaxText) break;
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

std::string check(const Message& m) { return in(message_name(m), std::visit(Checker{}, m)); }

bool encode(const Message& m, std::vector<uint8_t>& out, std::string& error) {
    // Runs before Writer is made, as making one empties the buffer. On success this also leaves
    // error empty.
    error = check(m);
    if (!error.empty()) return false;
    Writer w(out);
    std::visit(Encoder{w}, m);
    return true;
}

bool decode(std::span<const uint8_t> bytes, Message& out, std::string& error) {
    if (bytes.empty()) {
        error = "an empty message";
        return false;
    }
    if (bytes.size() > kMaxMessageBytes) {
        error = "a message of " + std::to_string(bytes.size()) + " bytes (at most " + std::to_string(kMaxMessageBytes) +
                ")";
        return false;
    }
    Reader r(bytes);
    uint8_t type = r.u8("type");
    Message m;
    switch (type) {
    case kHello:
    case kWatch: {
        Hello h;
        h.watcher = type == kWatch;
        for (uint8_t b : kMagic)
            if (r.u8("magic") != b && r.ok()) r.fail("not a PELIXORN hello");
        h.protocol = r.u16("protocol");
        // A later protocol may lay out the rest otherwise: say so rather
        // than misread it.
        if (r.ok() && h.protocol != kProtocol)
            r.fail("protocol " + std::to_string(h.protocol) + ", this program speaks " + std::to_string(kProtocol));
        // After a protocol mismatch these reads return empty strings and zeros, and the mismatch
        // stays the error reported.
        h.version = r.text("version");
        h.options = r.text("options");
        h.start_time_of_day_us = r.i64("start time of day");
        h.nonce = r.u64("nonce");
        m = std::move(h);
        break;
    }
    case kWelcome: m = Welcome{r.u64("nonce")}; break;
    case kRefuse: m = Refuse{r.text("reason")}; break;
    case kPing: m = read_round_trip<Ping>(r); break;
    case kPong: m = read_round_trip<Pong>(r); break;
    case kStart: {
        Start s;
        s.input_delay = r.u8("input delay");
        s.start_time_of_day_us = r.i64("start time of day");
        m = s;
        break;
    }
    case kInputs: m = read_inputs(r); break;
    case kHash: {
        Hash h;
        h.frame = r.u32("frame");
        h.hash = r.u64("hash");
        m = h;
        break;
    }
    case kBye: m = Bye{r.text("reason")}; break;
    case kWatched: m = read_watched(r); break;
    case kWatchers: m = Watchers{r.u8("count")}; break;
    case kAhead: m = Ahead{static_cast<int16_t>(r.u16("sixteenths ahead"))}; break;
    default: error = "a message of unknown type " + std::to_string(type); return false;
    }
    // Taken from the struct even when reading failed part way, so the error can still say which
    // message was at fault.
    const char* name = message_name(m);
    if (!r.ok()) {
        error = std::string(name) + ": " + r.error();
        return false;
    }
    // Bytes left over mean the sender laid the message out differently, so they are an error and
    // not ignored.
    if (r.left() > 0) {
        error = std::string(name) + ": " + std::to_string(r.left()) + " bytes past its end";
        return false;
    }
    // Reading shows only that the fields were there. This applies the sender's rules to their
    // values, such as a time outside its tick or a control character in a text.
    error = check(m);
    if (!error.empty()) return false;
    // The only place where out is written, once everything has passed.
    out = std::move(m);
    return true;
}

}  // namespace pc::net
