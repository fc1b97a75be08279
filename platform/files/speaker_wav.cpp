#include "platform/files/speaker_wav.h"

#include <algorithm>
#include <cmath>

#include "platform/files/wav.h"
#include "platform/pc/chips/speaker_timer.h"
#include "platform/pc/chips/tone_synth.h"

namespace pc {

SpeakerRecording::SpeakerRecording(Speaker& speaker) : speaker_(&speaker) { speaker.add_listener(this); }

SpeakerRecording::~SpeakerRecording() {
    if (speaker_) speaker_->remove_listener(this);
}

bool SpeakerRecording::write_wav(const std::string& path, int64_t end_us) const {
    WavWriter wav;
    if (!wav.open(path, kSampleRate)) return false;
    ToneSynth synth;
    for (const ToneEvent& e : events_) synth.push(e);
    const auto total = static_cast<int64_t>(std::llround(ToneSynth::sample_of_us(std::max<int64_t>(end_us, 0))));
    // The synthesiser's output runs kDelay samples behind the machine clock.
    std::vector<int16_t> block(4096);
    int64_t skip = ToneSynth::kDelay;
    int64_t written = 0;
    while (written < total) {
        auto n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), total - written + skip));
        synth.render(block.data(), n);
        size_t from = static_cast<size_t>(std::min<int64_t>(skip, static_cast<int64_t>(n)));
        skip -= static_cast<int64_t>(from);
        if (!wav.write(block.data() + from, n - from)) return false;
        written += static_cast<int64_t>(n - from);
    }
    return wav.close();
}

}  // namespace pc
