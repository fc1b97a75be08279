// The speaker's square wave as samples: band-limited synthesis of the tone
// events the timer chip makes, with the response of a small speaker cone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/pc/chips/tone.h"

namespace pc {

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
    // Forgets the events not yet played from machine time t_us on (a stretch
    // of the machine's time that is being played again otherwise).
    void drop_from(int64_t t_us);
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
    bool rebase_pending_ = false;    // a new count takes over at the end of the half cycle
    uint32_t rebase_divisor_ = 0;
    int out_level_ = 0;  // the level the differences add up to

    std::vector<int32_t> diff_;  // differences, diff_[0] at position pos_
    size_t diff_used_ = 0;       // entries past this are zero
    int64_t sum_ = 0;
    double hp_x_ = 0, hp_y_ = 0;
    double lp_x1_ = 0, lp_x2_ = 0, lp_y1_ = 0, lp_y2_ = 0;
};

}  // namespace pc
