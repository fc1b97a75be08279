// The sound of the PC speaker as the chips make it: the speaker's audible
// state from a moment of machine time on, and who listens to its changes.
#pragma once

#include <cstdint>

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
    // The machine was put back to a saved state: the speaker's changes are
    // counted again from `changes` (see Speaker::changes()), and it stands
    // as `now` tells.
    virtual void rewound(uint64_t /*changes*/, const ToneEvent& now) { tone(now); }
};

}  // namespace pc
