// The speaker's sound through the host's audio device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace pc {

class Speaker;

// What the audio path has measured so far.
struct AudioStats {
    // From a change of the speaker (its machine-clock stamp) to the return of
    // the callback that handed its first sample to the device (the device's
    // buffer then still lies between it and the ear).
    int64_t last_latency_us = 0;
    int64_t worst_latency_us = 0;
    int64_t total_latency_us = 0;  // over all changes played
    int64_t changes = 0;           // changes played
    int64_t resyncs = 0;           // times the device's clock was put back in step
    int device_samples = 0;        // the device's buffer, as it took it
    int64_t device_buffer_us = 0;  // the same in time
    int64_t lag_us = 0;            // how far behind the machine clock the sound runs now
    int64_t callbacks = 0;         // times the device asked for sound
    int64_t holds = 0;             // times a callback was held back (a device running fast)
    // Callbacks that came more than two buffers after the one before: the
    // device had run dry.
    int64_t underruns = 0;
};

// How to open the device.
struct AudioSettings {
    // The buffer to ask for: 128 samples (2.7 ms); a device that will not
    // take it gives its own, and the sound keeps in step with that.
    int device_samples = 128;
};

// How the device's callbacks really come, and from that how far behind the
// machine clock the sound must run for every buffer rendered to lie wholly
// in the machine's past: one buffer, plus how late the callbacks come
// beyond a buffer (the longest gap of the last half to whole second),
// plus twice the drift left alone.  Samples, and steady time in us.
class CallbackPace {
public:
    static constexpr int64_t kSlack = 24;            // 0.5 ms of drift is left alone
    static constexpr int64_t kLongestGap = 960;      // a gap of 20 ms is the most the lag follows
    static constexpr int64_t kMemoryUs = 1'000'000;  // how long a long gap is remembered

    // A callback at steady time now_us for n samples; held_us: how long
    // the one before was held back by us (no lateness of the device's).
    void callback(int64_t now_us, int64_t n, int64_t held_us = 0);

    int64_t lag() const { return lag_; }
    int64_t tolerance() const { return tolerance_; }  // drift left alone either way
    int64_t callbacks() const { return callbacks_; }
    // Callbacks more than two buffers after the one before: the device had
    // run dry.
    int64_t underruns() const { return underruns_; }

private:
    int64_t last_us_ = -1;
    // The longest gaps between callbacks, in this half second and the one before.
    int64_t bucket_start_us_ = 0;
    int64_t gap_now_ = 0, gap_before_ = 0;
    int64_t lag_ = 0, tolerance_ = 0, callbacks_ = 0, underruns_ = 0;
};

class AudioOut {
public:
    virtual ~AudioOut() = default;
    virtual AudioStats stats() const { return {}; }
    // How loud, 0 (silent) to 100 (the speaker as it is); heard within a
    // buffer.  (The --wav recording keeps the full sound.)
    virtual void set_volume(int /*percent*/) {}
    // Paused: silence, and the sound goes on from the machine time it is
    // given when the pause ends.
    virtual void set_paused(bool /*paused*/, int64_t /*machine_us*/) {}
};

// The gain of a volume of 0 to 100: the square of its fraction, which a
// listener hears as even steps.
double volume_gain(int percent);

// Opens the audio device and plays what the speaker does, in step with the
// machine clock now_us.  Gives nullptr when there is no audio device (the
// game then plays silent, at the same pace).
// now_us is called on the calling thread only, while opening.
std::unique_ptr<AudioOut> open_audio(Speaker& speaker, std::function<int64_t()> now_us,
                                     const AudioSettings& settings = {});

}  // namespace pc
