// The speaker's sound through the host's audio device.
#pragma once

#include <functional>
#include <memory>

namespace pc {

class Speaker;

// What the audio path has measured so far.
struct AudioStats {
    // From a change of the speaker (its machine-clock stamp) to the return of
    // the callback that handed its first sample to the device.
    int64_t last_latency_us = 0;
    int64_t worst_latency_us = 0;
    int64_t changes = 0;  // changes played
    int64_t resyncs = 0;  // times the device's clock was put back in step
};

class AudioOut {
public:
    virtual ~AudioOut() = default;
    virtual AudioStats stats() const { return {}; }
};

// Opens the audio device and plays what the speaker does, in step with the
// machine clock now_us.  Gives nullptr when there is no audio device (the
// game then plays silent, at the same pace).
std::unique_ptr<AudioOut> open_audio(Speaker& speaker, std::function<int64_t()> now_us);

}  // namespace pc
