// The PC speaker: channel 2 of the 8253/8254 timer (ports 0x42 and 0x43)
// and the system control port 0x61 (bit 0 the timer-2 gate, bit 1 the
// speaker data enable).  The speaker sounds only while both bits are set
// and channel 2 runs as a square wave (mode 3) of 1193180 / divisor Hz.
//
// Every change the program makes is stamped with the machine clock and told
// to the speaker's listeners (the audio device, the --wav capture), which
// play it at that moment through a ToneSynth.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace pc {

constexpr int32_t kTimerHz = 1193180;  // the timer's input clock
constexpr int kSampleRate = 48000;     // what the speaker is synthesised at

// The audible state of the speaker from t_us on.
struct ToneEvent {
    int64_t t_us = 0;
    uint32_t divisor = 65536;  // timer counts per cycle, 2 to 65536
    bool running = false;      // channel 2 counts as a square wave (gate high, count loaded)
    bool audible = false;      // running, and the speaker data enabled
    bool restart = false;      // the count starts over at t_us (a new cycle, output high)
};

// Someone who plays what the speaker does.  Called on the thread that drives
// the machine's ports.
class SpeakerListener {
public:
    virtual ~SpeakerListener() = default;
    virtual void tone(const ToneEvent& e) = 0;
    // The speaker is being destroyed: no more calls.
    virtual void speaker_gone() {}
};

// Band-limited synthesis of the speaker's square wave at kSampleRate.
//
// Each step of the wave is placed at its exact time as a windowed-sinc
// impulse (a table of 256 sub-sample phases, 32 taps, cut off at 18 kHz) into
// a buffer of differences that is summed into the wave; nothing above the
// Nyquist frequency is made, so nothing folds back.  The sum then goes through
// the speaker's own response: a high-pass at 30 Hz (the cone takes no DC) and
// a low-pass at 4 kHz (a small cone does not follow the edges).
//
// Positions are counted in samples of the machine clock: sample n is machine
// time n / 48000 s.  The output is kDelay samples behind (the impulses are
// centred), so output sample i of a render is machine sample position()+i-kDelay.
class ToneSynth {
public:
    static constexpr int kTaps = 32;
    static constexpr int kPhases = 256;
    static constexpr int kDelay = kTaps / 2 - 1;

    ToneSynth();

    // Events in time order; events in the past play at the current position.
    void push(const ToneEvent& e);
    // Renders n samples, consuming the events they cover.
    void render(int16_t* out, size_t n);
    // Moves on to machine sample pos (forward only) without rendering what
    // lies between; the wave keeps its phase and steps to where it is then.
    void jump_to(int64_t pos);

    int64_t position() const { return pos_; }
    // Nothing sounds, nothing rings on, and no event is due before limit.
    bool quiet_until(int64_t limit) const;
    size_t pending_events() const { return events_.size() - head_; }

    static double sample_of_us(int64_t t_us) { return static_cast<double>(t_us) * (kSampleRate / 1e6); }

private:
    struct Wave {
        double origin = 0;  // where the current run of cycles began (a rising edge)
        double period = 0, high = 0;
        int64_t cycle = 0;  // cycles since origin
        bool in_high = true;
        double next_edge() const { return origin + static_cast<double>(cycle) * period + (in_high ? high : period); }
        void step() {
            if (in_high) {
                in_high = false;
            } else {
                in_high = true;
                ++cycle;
            }
        }
        void seek(double p);
        void set_divisor(uint32_t d);
    };

    void apply(const ToneEvent& e, double p);
    void edges_until(double limit);
    void add_step(double p, int delta);
    void sync_level(double p);
    void settle_wave(double p);
    void rebase(double edge);
    void update_audible() { audible_ = wants_sound_ && running_ && wave_divisor_ >= kMinDivisor; }
    int level() const { return audible_ ? (wave_.in_high ? 1 : -1) : 0; }

    // Above 18.6 kHz the wave is silence: nothing of it passes the cut-off.
    static constexpr uint32_t kMinDivisor = 64;

    std::vector<ToneEvent> events_;
    size_t head_ = 0;
    int64_t pos_ = 0;

    Wave wave_;
    bool running_ = false, wants_sound_ = false, audible_ = false;
    uint32_t divisor_ = 65536;       // the latest count
    uint32_t wave_divisor_ = 65536;  // the count the wave runs on now
    bool rebase_pending_ = false;  // a new count takes over at the end of the half cycle
    uint32_t rebase_divisor_ = 0;
    int out_level_ = 0;  // the level the differences add up to

    std::vector<int32_t> diff_;  // differences, diff_[0] at position pos_
    size_t diff_used_ = 0;       // entries past this are zero
    int64_t sum_ = 0;
    double hp_x_ = 0, hp_y_ = 0;
    double lp_x1_ = 0, lp_x2_ = 0, lp_y1_ = 0, lp_y2_ = 0;
};

// Channel 2 of the timer and port 0x61.  Port 0x61 reads back the byte last
// written to it; it starts as 0x30 (refresh and timer-2 status bits set, the
// gate and the speaker off).  Port 0x43 reads 0xFF (the 8253 has no status);
// port 0x42 reads the count (latched by a counter-latch command, or as it
// counts now).  Commands for channels 0 and 1 are taken and ignored.
class Speaker : public PortDevice {
public:
    static constexpr uint16_t kTimer2 = 0x42;
    static constexpr uint16_t kTimerCommand = 0x43;
    static constexpr uint16_t kControl = 0x61;
    static constexpr uint8_t kControlAtStart = 0x30;

    // clock: the machine time in microseconds, to stamp every change with.
    explicit Speaker(std::function<int64_t()> clock);
    ~Speaker() override;
    Speaker(const Speaker&) = delete;
    Speaker& operator=(const Speaker&) = delete;

    uint8_t read(uint16_t port) override;
    void write(uint16_t port, uint8_t value) override;

    // Listeners hear every change from now on, starting with the state now.
    void add_listener(SpeakerListener* l);
    void remove_listener(SpeakerListener* l);

    // The state as an event at t_us (a restart when it runs).
    ToneEvent state(int64_t t_us) const;

    // Keeps every change from now on for write_wav (a few bytes a change).
    void start_capture();
    // Writes what the speaker played from machine time 0 to end_us as a
    // 48 kHz 16-bit mono WAV file.  False when it cannot be written.
    bool write_wav(const std::string& path, int64_t end_us) const;

private:
    void changed(bool restart);
    uint16_t count_now();

    std::function<int64_t()> clock_;
    std::vector<SpeakerListener*> listeners_;
    class Capture;
    std::unique_ptr<Capture> capture_;

    uint8_t control_ = kControlAtStart;
    // Channel 2.
    uint8_t access_ = 3;  // 1 low byte, 2 high byte, 3 low then high
    uint8_t mode_ = 3;
    bool bcd_ = false;
    bool high_next_ = false;  // the next byte of a low-then-high pair is the high one
    uint8_t low_byte_ = 0;
    uint16_t count_ = 0;      // as written (0 = the largest)
    bool loaded_ = false;     // a count was written since the last command
    bool counting_ = false;   // the count runs: loaded, gate high
    int64_t count_start_us_ = 0;
    bool latched_ = false;
    uint16_t latch_ = 0;
    bool read_high_next_ = false;

    ToneEvent last_;  // what the listeners were told last
};

}  // namespace pc
