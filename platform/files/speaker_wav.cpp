/*
 * Collects the speaker's changes as they happen and makes sound of them only when asked:
 * write_wav() feeds the kept events to a ToneSynth and passes its samples, block by block, to a
 * WavWriter. Each call starts a new synthesiser and leaves the events as they are. When machine
 * time goes back, rewound() trims the list to match.
 */
#include "platform/files/speaker_wav.h"

#include <algorithm>
#include <cmath>

#include "platform/files/wav.h"
#include "platform/pc/chips/speaker_timer.h"
#include "platform/pc/chips/tone_synth.h"

namespace pc {

SpeakerRecording::SpeakerRecording(Speaker& speaker) : speaker_(&speaker), first_change_(speaker.changes()) {
    speaker.add_listener(this);
}

void SpeakerRecording::rewound(uint64_t changes, const ToneEvent& now) {
    if (changes < first_change_) {
        // Back before the recording began: it begins again here.
        events_.assign(1, now);
        first_change_ = changes;
        return;
    }
    // Entry 0 is the tone at the start, not a change, hence the 1: begun at change 10 and rewound
    // to 13, four entries stay. The min keeps resize() from adding blank events.
    events_.resize(std::min<size_t>(events_.size(), 1 + static_cast<size_t>(changes - first_change_)));
}

SpeakerRecording::~SpeakerRecording() {
    // A speaker destroyed first has told speaker_gone(), which leaves nothing to unregister from.
    if (speaker_) speaker_->remove_listener(this);
}

bool SpeakerRecording::write_wav(const std::string& path, int64_t end_us, Written* how, uint32_t max_data_bytes) const {
    Written scratch;
    Written& w = how ? *how : scratch;
    w = {};
    WavWriter wav(max_data_bytes);
    if (!wav.open(path, kSampleRate)) {
        w.error = wav.error();
        return false;
    }
    ToneSynth synth;
    for (const ToneEvent& e : events_) synth.push(e);
    auto total = static_cast<int64_t>(std::llround(ToneSynth::sample_of_us(std::max<int64_t>(end_us, 0))));
    if (static_cast<uint64_t>(total) > wav.room()) {
        // The header's sizes cannot say more: the file ends there.
        total = static_cast<int64_t>(wav.room());
        w.cut_at_us = total * 1'000'000 / kSampleRate;
    }
    // The synthesiser's output runs kDelay samples behind the machine clock.
    std::vector<int16_t> block(4096);
    int64_t skip = ToneSynth::kDelay;
    int64_t written = 0;
    while (written < total) {
        // The samples to be skipped are asked for on top of the rest, so the file still gets total
        // samples. With a delay of 100 and a total of 1000, one pass renders 1100 and writes the
        // last 1000.
        auto n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), total - written + skip));
        synth.render(block.data(), n);
        size_t from = static_cast<size_t>(std::min<int64_t>(skip, static_cast<int64_t>(n)));
        skip -= static_cast<int64_t>(from);
        if (!wav.write(block.data() + from, n - from)) {
            w.error = wav.error();
            return false;
        }
        written += static_cast<int64_t>(n - from);
    }
    if (!wav.close()) {
        w.error = wav.error();
        return false;
    }
    return true;
}

}  // namespace pc
