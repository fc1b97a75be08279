// The --wav recording: every change of the speaker from the moment it
// starts (a few bytes a change), written out at the end as what the speaker
// played, a 48 kHz 16-bit mono WAV file on the machine clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/chips/tone.h"

namespace pc {

class Speaker;

class SpeakerRecording : public SpeakerListener {
public:
    explicit SpeakerRecording(Speaker& speaker);
    ~SpeakerRecording() override;
    SpeakerRecording(const SpeakerRecording&) = delete;
    SpeakerRecording& operator=(const SpeakerRecording&) = delete;

    void tone(const ToneEvent& e) override { events_.push_back(e); }
    void speaker_gone() override { speaker_ = nullptr; }

    // Writes what the speaker played from machine time 0 to end_us.  False
    // when it cannot be written.
    bool write_wav(const std::string& path, int64_t end_us) const;

private:
    Speaker* speaker_;
    std::vector<ToneEvent> events_;
};

}  // namespace pc
