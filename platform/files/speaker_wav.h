// The --wav recording: every change of the speaker from the moment it
// starts (a few bytes a change), written out at the end as what the speaker
// played, a 48 kHz 16-bit mono WAV file on the machine clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/wav.h"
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
    // The speaker's changes after the ones told so far are undone: the WAV
    // holds the machine's timeline as it stands.
    void rewound(uint64_t changes, const ToneEvent& now) override;

    // How a recording was written: why not, or where the sound stops when
    // the run was longer than a WAV file holds (-1: it holds it all).
    struct Written {
        std::string error;
        int64_t cut_at_us = -1;
    };
    // Writes what the speaker played from machine time 0 to end_us, or as
    // much of it as the file may hold.  False when it cannot be written.
    bool write_wav(const std::string& path, int64_t end_us, Written* how = nullptr,
                   uint32_t max_data_bytes = kWavMaxDataBytes) const;

private:
    Speaker* speaker_;
    uint64_t first_change_ = 0;  // the speaker's count of changes when the recording began
    std::vector<ToneEvent> events_;
};

}  // namespace pc
