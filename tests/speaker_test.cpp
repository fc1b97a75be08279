// The game's speaker code (blip, play_note, play_tune) as the ports see it,
// and the machine's speaker device behind those ports.
#include "devices/speaker.h"

#include <gtest/gtest.h>

#include <vector>

#include "harness.h"
#include "platform/pc/chips/speaker_timer.h"

namespace {

// One port access as the recorder saw it. The time serves only to measure how long a tone lasted
// and plays no part in comparison.
struct Access {
    int64_t t_us;
    bool write;
    uint16_t port;
    uint8_t value;
    // Leaves t_us out, so a recorded log can equal a list from out() and in(), whose times are all
    // 0. Tests measure time separately, by subtracting the t_us of two entries.
    bool operator==(const Access& o) const { return write == o.write && port == o.port && value == o.value; }
};

// Lets a failed comparison print the accesses. The value goes through int because a uint8_t would
// print as a character, and std::dec comes before the time because std::hex stays in force on the
// stream.
std::ostream& operator<<(std::ostream& os, const Access& a) {
    return os << (a.write ? "out " : "in ") << std::hex << a.port << " " << int{a.value} << std::dec << " @" << a.t_us;
}

Access out(uint16_t port, uint8_t v) { return {0, true, port, v}; }
Access in(uint16_t port, uint8_t v) { return {0, false, port, v}; }

// Sits on the speaker's ports in front of the speaker and writes down every
// access with its machine time.
class PortRecorder : public pc::PortDevice {
public:
    PortRecorder(pc::Machine& m, pc::PortDevice* behind) : machine_(m), behind_(behind) {
        // From here on the game's accesses to these ports reach the speaker only through this
        // object, which passes each one on. Neither the machine nor the device behind is owned.
        for (uint16_t p : {pc::Speaker::kTimer2, pc::Speaker::kTimerCommand, pc::Speaker::kControl}) m.plug(p, this);
    }
    uint8_t read(uint16_t port) override {
        uint8_t v = behind_->read(port);
        // Logged after the device has answered, since the value to write down is its answer. A
        // write is logged before it is passed on.
        log.push_back({machine_.now_us(), false, port, v});
        return v;
    }
    void write(uint16_t port, uint8_t value) override {
        log.push_back({machine_.now_us(), true, port, value});
        behind_->write(port, value);
    }
    // Grows with a test's own port_in and port_out calls too, so tests clear it after setting port
    // 61 up and compare it before reading the port back.
    std::vector<Access> log;

private:
    pc::Machine& machine_;
    pc::PortDevice* behind_;
};

// Everything the speaker device tells its listeners.
class Listener : public pc::SpeakerListener {
public:
    void tone(const pc::ToneEvent& e) override { events.push_back(e); }
    std::vector<pc::ToneEvent> events;
};

// A headless PC with the recorder in front of its speaker.
struct SpeakerPc : pctest::Pc {
    // The base Pc is built first, so the machine and its speaker exist by the time the recorder
    // plugs itself in front.
    SpeakerPc() : rec(*machine, devices.speaker) {}
    int64_t now() { return machine->now_us(); }
    // The accesses of one tone: command, divisor, the kept byte, on, off.
    static std::vector<Access> tone(uint16_t divisor, uint8_t kept) {
        // The order is part of what is tested: the mode command, the count low byte first, then
        // port 61 read before it is changed. With 2651 and 0x30 that is B6, 5B, 0A, in 30, out 33,
        // out 30. Entries 4 and 5 are on and off, which the timing checks rely on.
        return {out(0x43, 0xB6),
                out(0x42, static_cast<uint8_t>(divisor & 0xFF)),
                out(0x42, static_cast<uint8_t>(divisor >> 8)),
                in(0x61, kept),
                out(0x61, static_cast<uint8_t>(kept | 3)),
                out(0x61, kept)};
    }
    PortRecorder rec;
};

TEST(Blip, PlaysTheBounceToneThroughTimerTwoAndPutsPort61Back) {
    SpeakerPc pc;
    blip(450, 300);
    const auto& log = pc.rec.log;
    // The divisor is the timer's rate of about 1,193,182 Hz over the pitch, rounded down: 1193182
    // / 450 = 2651.5, so 2651.
    ASSERT_EQ(log, SpeakerPc::tone(2651, pc::Speaker::kControlAtStart));
    EXPECT_EQ(2651, 0x0A5B);
    // 299 passes of 50 us between the speaker going on and off again.
    EXPECT_EQ(log[5].t_us - log[4].t_us, 299 * 50 + 1);
    // This read passes through the recorder and adds an entry to the log, so it has to follow the
    // checks on the log.
    EXPECT_EQ(pc.machine->port_in(0x61), pc::Speaker::kControlAtStart);
}

TEST(Blip, SoundsOnlyFrom40To4660Hz) {
    struct Case {
        int16_t freq;
        bool sounds;
        uint16_t divisor;
    };
    // Both sides of each limit. 4660 Hz gives a divisor of 256, while 4661 would give 255. The
    // divisor 0 of a silent case is never looked at.
    for (const Case c : {Case{39, false, 0}, Case{40, true, 29829}, Case{450, true, 2651}, Case{4660, true, 256},
                         Case{4661, false, 0}, Case{0, false, 0}, Case{-450, false, 0}, Case{32767, false, 0}}) {
        SCOPED_TRACE(c.freq);
        // A new machine for each case, so the log starts without the last case's accesses.
        SpeakerPc pc;
        int64_t t0 = pc.now();
        blip(c.freq, 300);
        if (c.sounds) {
            EXPECT_EQ(pc.rec.log, SpeakerPc::tone(c.divisor, pc::Speaker::kControlAtStart));
        } else {
            EXPECT_TRUE(pc.rec.log.empty());
            EXPECT_EQ(pc.now(), t0) << "no time passes for a blip out of range";
        }
    }
}

TEST(Blip, CountsBelowTwoGiveNoWait) {
    struct Case {
        int16_t count;
        int64_t on_us;  // from the speaker on to off
    };
    // The wait is count - 1 passes of 50 us and never less than none, plus 1 us: 2 gives 50 + 1 =
    // 51, and 301 gives 300 * 50 + 1 = 15001. A negative count must not wrap round into a long
    // wait.
    for (const Case c : {Case{-5, 1}, Case{0, 1}, Case{1, 1}, Case{2, 51}, Case{301, 15001}}) {
        SCOPED_TRACE(c.count);
        SpeakerPc pc;
        blip(450, c.count);
        const auto& log = pc.rec.log;
        ASSERT_EQ(log, SpeakerPc::tone(2651, pc::Speaker::kControlAtStart));
        EXPECT_EQ(log[5].t_us - log[4].t_us, c.on_us);
    }
}

TEST(Blip, KeepsTheOtherBitsOfPort61) {
    // 0x01, 0x02 and 0xFF have speaker bits set beforehand. They show that the saved byte itself
    // is written back, not the byte with bits 0 and 1 cleared.
    for (uint8_t kept : std::vector<uint8_t>{0x00, 0x01, 0x02, 0x30, 0x4C, 0xFC, 0xFF}) {
        SCOPED_TRACE(int{kept});
        SpeakerPc pc;
        pc.machine->port_out(0x61, kept);
        // The port_out above went through the recorder as well; without this the log would hold
        // seven accesses instead of six.
        pc.rec.log.clear();
        blip(450, 300);
        EXPECT_EQ(pc.rec.log, SpeakerPc::tone(2651, kept));
        EXPECT_EQ(pc.machine->port_in(0x61), kept);
    }
}

TEST(PlayNote, LastsAtLeast75Ms) {
    struct Case {
        int16_t duration;
        int64_t on_ms;
    };
    // Durations under 75 are raised to 75, negative ones too, and from 75 up they are used as
    // given. A duration of 10 must therefore sound for more than 74,000 us and at most 75,002 us.
    for (const Case c : {Case{-3, 75}, Case{0, 75}, Case{10, 75}, Case{74, 75}, Case{75, 75}, Case{76, 76},
                         Case{250, 250}, Case{500, 500}}) {
        SCOPED_TRACE(c.duration);
        SpeakerPc pc;
        play_note(392, c.duration);
        const auto& log = pc.rec.log;
        ASSERT_EQ(log, SpeakerPc::tone(3043, pc::Speaker::kControlAtStart));
        // wait_ms counts whole milliseconds of the clock from where it is.
        int64_t on = log[5].t_us - log[4].t_us;
        EXPECT_GT(on, (c.on_ms - 1) * 1000);
        EXPECT_LE(on, c.on_ms * 1000 + 2);
    }
}

TEST(PlayNote, ARestOnlyWaits) {
    // The 75 ms minimum does not apply to a rest: 10 waits between 9,000 and 10,002 us, and 0 at
    // most 2 us.
    for (int16_t duration : std::vector<int16_t>{0, 10, 250}) {
        SCOPED_TRACE(duration);
        SpeakerPc pc;
        int64_t t0 = pc.now();
        play_note(0, duration);
        EXPECT_TRUE(pc.rec.log.empty());
        int64_t waited = pc.now() - t0;
        EXPECT_GE(waited, (duration - 1) * 1000);
        EXPECT_LE(waited, duration * 1000 + 2);
    }
}

TEST(PlayNote, KeepsTheOtherBitsOfPort61) {
    // With 0x03 the speaker was on before the note and is left on after it, since the last write
    // puts back the byte that was read.
    for (uint8_t kept : std::vector<uint8_t>{0x00, 0x03, 0x80, 0xFC}) {
        SCOPED_TRACE(int{kept});
        SpeakerPc pc;
        pc.machine->port_out(0x61, kept);
        pc.rec.log.clear();
        play_note(262, 100);
        EXPECT_EQ(pc.rec.log, SpeakerPc::tone(4554, kept));
    }
}

TEST(PlayTune, PlaysTheSevenNotesAndStopsAtTheEnd) {
    SpeakerPc pc;
    play_tune();
    const auto& log = pc.rec.log;
    struct Expect {
        uint16_t divisor;
        int64_t ms;
    };
    // Divisors for 392, 330, 349, 330, 392, 262 and 262 Hz, rounded down as for a blip: 1193182 /
    // 330 = 3615.7, so 3615.
    const Expect notes[] = {{3043, 250}, {3615, 250}, {3418, 250}, {3615, 250}, {3043, 250}, {4554, 250}, {4554, 500}};
    // Has to stop the test on a mismatch, because the loop below cuts the log into runs of six and
    // would step past the end of a shorter one.
    ASSERT_EQ(log.size(), 7 * 6u) << "seven tones and nothing for the end entry";
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        std::vector<Access> one(log.begin() + static_cast<long>(6 * i), log.begin() + static_cast<long>(6 * i + 6));
        EXPECT_EQ(one, SpeakerPc::tone(notes[i].divisor, pc::Speaker::kControlAtStart));
        int64_t on = one[5].t_us - one[4].t_us;
        EXPECT_GT(on, (notes[i].ms - 1) * 1000);
        EXPECT_LE(on, notes[i].ms * 1000 + 2);
    }
    // A frequency of 0 leaves nothing in the log, so the end entry is checked in the table itself.
    EXPECT_EQ(victory_tune[7].freq, 0);
}

// ---- the device ------------------------------------------------------------

struct Device {
    int64_t t = 0;
    Listener heard;  // outlives the speaker, which says goodbye to it
    // The clock reads t through this, so a Device has to stay where it was made. t is declared
    // first and so has its value before the speaker can ask for the time.
    pc::Speaker speaker{[this] { return t; }};
    Device() { speaker.add_listener(&heard); }
    // Needs at least one event to have been heard, as back() on an empty vector is undefined.
    const pc::ToneEvent& last() const { return heard.events.back(); }
    // Sets mode and count but leaves port 61 alone, so nothing sounds until the test sets both of
    // its low bits.
    void tone(uint16_t divisor) {
        speaker.write(0x43, 0xB6);
        speaker.write(0x42, static_cast<uint8_t>(divisor));
        speaker.write(0x42, static_cast<uint8_t>(divisor >> 8));
    }
};

TEST(SpeakerDevice, Port61ReadsBackWhatWasWritten) {
    Device d;
    EXPECT_EQ(d.speaker.read(0x61), pc::Speaker::kControlAtStart);
    for (uint8_t v : std::vector<uint8_t>{0x00, 0x03, 0xFC, 0x31, 0xFF}) {
        d.speaker.write(0x61, v);
        EXPECT_EQ(d.speaker.read(0x61), v);
    }
    // The command port is for writing only and has no value to give back, so it reads as all ones.
    EXPECT_EQ(d.speaker.read(0x43), 0xFF);
}

TEST(SpeakerDevice, SoundsOnlyWithGateAndDataBothSet) {
    struct Case {
        uint8_t control;
        bool audible;
    };
    // Bit 0 is the gate and bit 1 the data. 0xFC sets every bit but those two and must stay
    // silent.
    for (const Case c : {Case{0x30, false}, Case{0x31, false}, Case{0x32, false}, Case{0x33, true}, Case{0xFF, true},
                         Case{0xFC, false}}) {
        SCOPED_TRACE(int{c.control});
        Device d;
        d.tone(2651);
        // Moved on after the count is written, so the 100 in the event shows it carries the time
        // of the port 61 write.
        d.t = 100;
        d.speaker.write(0x61, c.control);
        EXPECT_EQ(d.last().audible, c.audible);
        if (c.audible) {
            EXPECT_EQ(d.last().divisor, 2651u);
            EXPECT_EQ(d.last().t_us, 100);
        }
    }
}

TEST(SpeakerDevice, CountsAsWrittenInEachAccessMode) {
    struct Case {
        uint8_t command;
        std::vector<uint8_t> bytes;
        uint32_t divisor;
    };
    // Bits 4 and 5 of the command choose the bytes: both for 0xB6, low only for 0x96, high only
    // for 0xA6, where 0x12 means 0x1200. A count of 0 stands for the largest, 65536, or 10000 when
    // bit 0 asks for decimal digits; 0x0450 is then 450.
    for (const Case& c :
         {Case{0xB6, {0x5B, 0x0A}, 2651}, Case{0xB6, {0x00, 0x00}, 65536}, Case{0xB6, {0x00, 0x01}, 256},
          Case{0x96, {0x80}, 0x80}, Case{0xA6, {0x12}, 0x1200}, Case{0xBE, {0x34, 0x12}, 0x1234},  // mode 7 is mode 3
          Case{0xB7, {0x50, 0x04}, 450},                                                           // a decimal count
          Case{0xB7, {0x00, 0x00}, 10000}}) {
        SCOPED_TRACE(int{c.command});
        Device d;
        // Gate and data are set first, so the last byte of the count is what makes the tone
        // audible.
        d.speaker.write(0x61, 0x33);
        d.speaker.write(0x43, c.command);
        EXPECT_FALSE(d.last().audible) << "a new mode waits for its count";
        for (uint8_t b : c.bytes) d.speaker.write(0x42, b);
        EXPECT_TRUE(d.last().audible);
        EXPECT_TRUE(d.last().restart);
        EXPECT_EQ(d.last().divisor, c.divisor);
    }
}

TEST(SpeakerDevice, OtherModesAndChannelsMakeNoTone) {
    Device d;
    d.speaker.write(0x61, 0x33);
    d.speaker.write(0x43, 0xB4);  // channel 2, mode 2: short pulses, no square wave
    d.speaker.write(0x42, 0x5B);
    d.speaker.write(0x42, 0x0A);
    EXPECT_FALSE(d.last().audible);
    // Commands for the system's channels leave channel 2's byte order alone.
    d.tone(2651);
    // The top two bits name the channel: 0x36 is for channel 0 and 0x74 for channel 1, so the tone
    // on channel 2 must go on unchanged.
    d.speaker.write(0x43, 0x36);
    d.speaker.write(0x43, 0x74);
    EXPECT_TRUE(d.last().audible);
    EXPECT_EQ(d.last().divisor, 2651u);
}

TEST(SpeakerDevice, ANewCountWhileSoundingCarriesOn) {
    Device d;
    d.tone(2651);
    d.speaker.write(0x61, 0x33);
    size_t before = d.heard.events.size();
    d.t = 1000;
    // 0x0BE3 is 3043. With no command before it, the count replaces the old one without a restart,
    // and the two bytes make one event: a half-written count is not reported.
    d.speaker.write(0x42, 0xE3);
    d.speaker.write(0x42, 0x0B);
    ASSERT_EQ(d.heard.events.size(), before + 1);
    EXPECT_EQ(d.last().divisor, 3043u);
    EXPECT_FALSE(d.last().restart);
    EXPECT_TRUE(d.last().audible);
}

TEST(SpeakerDevice, TheGateStartsTheCountOver) {
    Device d;
    d.tone(2651);
    d.speaker.write(0x61, 0x33);
    d.t = 500;
    // Shuts the gate but leaves the data bit set, so it is the gate alone that stops the count.
    d.speaker.write(0x61, 0x32);
    EXPECT_FALSE(d.last().running);
    d.t = 900;
    d.speaker.write(0x61, 0x33);
    EXPECT_TRUE(d.last().restart);
    EXPECT_EQ(d.last().t_us, 900);
    // The data bit alone leaves the count running.
    d.t = 1000;
    d.speaker.write(0x61, 0x31);
    EXPECT_TRUE(d.last().running);
    EXPECT_FALSE(d.last().audible);
    // The count ran on while the data bit was off, so the sound comes back with no restart, unlike
    // after the gate.
    d.speaker.write(0x61, 0x33);
    EXPECT_FALSE(d.last().restart);
    EXPECT_TRUE(d.last().audible);
}

TEST(SpeakerDevice, ALatchedCountReadsLowThenHigh) {
    Device d;
    d.tone(1000);
    // Gate without data: the count runs from time 0, though nothing is heard.
    d.speaker.write(0x61, 0x01);
    d.t = 0;
    d.speaker.write(0x43, 0x80);  // latch channel 2
    d.t = 400;                    // the latch holds what it caught
    uint16_t v = static_cast<uint16_t>(d.speaker.read(0x42) | d.speaker.read(0x42) << 8);
    // By 400 us the count had moved on by hundreds of ticks, so 1000 can only be the value caught
    // at time 0.
    EXPECT_EQ(v, 1000);
    // Unlatched, the count goes down two a tick in the square-wave mode.
    d.t = 100;  // 119 ticks in
    v = static_cast<uint16_t>(d.speaker.read(0x42) | d.speaker.read(0x42) << 8);
    // 100 us at 1.193182 MHz is 119.3 ticks, so 1000 - 238 = 762. The count would need 500 ticks
    // to run out, so it has not been reloaded yet.
    EXPECT_EQ(v, 1000 - 2 * 119);
}

TEST(SpeakerDevice, TellsNoOneWhenNothingChanges) {
    Device d;
    // Taken after the device is set up, so only events from the writes below would count. Each of
    // them keeps the gate shut, so the tone is neither running nor audible before or after.
    size_t n = d.heard.events.size();
    d.speaker.write(0x61, 0x30);
    d.speaker.write(0x61, 0x3C);
    d.speaker.write(0x61, 0x02);  // data without a gate
    EXPECT_EQ(d.heard.events.size(), n);
}

}  // namespace
