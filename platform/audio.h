// The speaker's sound through the host's audio device.
#pragma once

#include <functional>
#include <memory>

namespace pc {

class Speaker;

class AudioOut {
public:
    virtual ~AudioOut() = default;
};

// Opens the audio device and plays what the speaker does, in step with the
// machine clock now_us.  Gives nullptr when there is no audio device (the
// game then plays silent, at the same pace).
std::unique_ptr<AudioOut> open_audio(Speaker& speaker, std::function<int64_t()> now_us);

}  // namespace pc
