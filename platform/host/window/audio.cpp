// The speaker through SDL's audio device.
//
// The game thread stamps every change of the speaker with the machine clock
// and hands it over under a lock; the device's callback thread synthesises
// the speaker at (machine time - kDelay), a device buffer (256 samples,
// 5.3 ms) at a time.  A change made at machine time t is therefore in the
// samples handed to the device by t + kDelay + kSlack (9 ms; 2.7 ms at the
// soonest), and kDelay only has to cover one buffer and the callback's
// jitter.  A device slow by more than kSlack mid-tone can take that to
// kDelay + kLag (18 ms) before it is caught up.
//
// The callback knows machine time from the system's steady clock and the
// offset between the two, taken at each change.  When the device's clock
// drifts from the machine's, the synthesiser is put back in step: during
// silence at once (silence is skipped or stretched), mid-tone only when it
// has fallen kLag behind (a tone is never cut or stretched for a small drift).
#include "platform/host/window/audio.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pc/chips/speaker_timer.h"
#include "platform/pc/chips/tone_synth.h"

namespace pc {

namespace {

constexpr int kDeviceSamples = 256;
constexpr int64_t kDelay = kSampleRate * 8 / 1000;  // 8 ms behind the machine clock
constexpr int64_t kSlack = kSampleRate / 1000;      // 1 ms of drift is left alone
constexpr int64_t kLag = kSampleRate * 10 / 1000;   // 10 ms behind: catch up even mid-tone
constexpr size_t kInboxLimit = 4096;                // changes waiting for a callback that does not come

int64_t steady_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

class SdlAudio final : public AudioOut, public SpeakerListener {
public:
    static std::unique_ptr<AudioOut> open(Speaker& speaker, const std::function<int64_t()>& now_us) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
        std::unique_ptr<SdlAudio> a(new SdlAudio);
        SDL_AudioSpec want{};
        SDL_AudioSpec have{};
        want.freq = kSampleRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = kDeviceSamples;
        want.callback = &SdlAudio::callback;
        want.userdata = a.get();
        // No changes allowed: SDL converts if the device wants another format.
        a->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (a->device_ == 0) {
            // The subsystem stays up until SDL_Quit: taking it down here waits
            // for SDL's device-watching thread and would slow the start.
            return nullptr;
        }
        a->offset_us_.store(now_us() - steady_us());
        a->speaker_ = &speaker;
        speaker.add_listener(a.get());
        SDL_PauseAudioDevice(a->device_, 0);
        return a;
    }

    ~SdlAudio() override {
        SDL_CloseAudioDevice(device_);  // waits for a callback under way
        if (speaker_) speaker_->remove_listener(this);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // The game thread.
    void tone(const ToneEvent& e) override {
        // The change was stamped just now.  A stamp read late makes the
        // machine look behind: follow the machine back only slowly.
        int64_t offset = e.t_us - steady_us();
        int64_t was = offset_us_.load(std::memory_order_relaxed);
        offset_us_.store(offset > was ? offset : was + (offset - was) / 16, std::memory_order_relaxed);
        std::lock_guard lock(mutex_);
        if (inbox_.size() >= kInboxLimit) {
            // The callback has stopped coming: keep the latest changes only.
            inbox_.erase(inbox_.begin(), inbox_.begin() + kInboxLimit / 2);
            inbox_.front().restart = inbox_.front().running;
        }
        inbox_.push_back(e);
    }
    void speaker_gone() override { speaker_ = nullptr; }

    AudioStats stats() const override {
        std::lock_guard lock(mutex_);
        return stats_;
    }

private:
    SdlAudio() = default;

    static void SDLCALL callback(void* self, Uint8* stream, int len) {
        static_cast<SdlAudio*>(self)->fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(len) / 2);
    }

    // The callback thread.
    void fill(int16_t* out, size_t n) {
        {
            std::lock_guard lock(mutex_);
            taken_.swap(inbox_);
        }
        for (const ToneEvent& e : taken_) {
            synth_.push(e);
            unheard_.push_back(e.t_us);
        }
        taken_.clear();

        const int64_t machine_us = steady_us() + offset_us_.load(std::memory_order_relaxed);
        const int64_t target = static_cast<int64_t>(ToneSynth::sample_of_us(machine_us)) - kDelay;
        if (!started_) {
            synth_.jump_to(target);
            started_ = true;
        }
        const int64_t ahead = synth_.position() - target;
        size_t silence = 0;
        if (ahead > kSlack) {
            if (synth_.quiet_until(synth_.position())) {
                // The device runs fast: stretch the silence.
                silence = static_cast<size_t>(std::min<int64_t>(ahead, static_cast<int64_t>(n)));
                std::fill(out, out + silence, int16_t{0});
            } else {
                // Mid-tone: hold the callback back a little instead.
                int64_t wait = std::min<int64_t>(ahead - kSlack, static_cast<int64_t>(n) / 2);
                std::this_thread::sleep_for(std::chrono::microseconds(wait * 1'000'000 / kSampleRate));
            }
        } else if (ahead < -kSlack) {
            // The device runs slow: skip silence, or a tone that has lagged too far.
            if (synth_.quiet_until(target) || ahead < -kLag) {
                synth_.jump_to(target);
                ++resyncs_;
            }
        }
        synth_.render(out + silence, n - silence);
        measure(silence != 0);
    }

    // The changes whose first sample went out in this buffer: how long since
    // they were made.
    void measure(bool stretched) {
        const int64_t offset = offset_us_.load(std::memory_order_relaxed);
        const int64_t now = steady_us();
        const auto played_to = static_cast<double>(synth_.position() - ToneSynth::kDelay);
        std::lock_guard lock(mutex_);
        if (stretched) ++resyncs_;
        stats_.resyncs = resyncs_;
        while (!unheard_.empty() && ToneSynth::sample_of_us(unheard_.front()) < played_to) {
            int64_t latency = now - (unheard_.front() - offset);
            unheard_.pop_front();
            stats_.last_latency_us = latency;
            stats_.worst_latency_us = std::max(stats_.worst_latency_us, latency);
            ++stats_.changes;
        }
    }

    SDL_AudioDeviceID device_ = 0;
    Speaker* speaker_ = nullptr;         // the game thread's
    std::atomic<int64_t> offset_us_{0};  // machine time minus steady time
    mutable std::mutex mutex_;
    std::vector<ToneEvent> inbox_;  // under mutex_
    AudioStats stats_;              // under mutex_
    // The callback thread's.
    std::vector<ToneEvent> taken_;
    ToneSynth synth_;
    bool started_ = false;
    std::deque<int64_t> unheard_;  // stamps of changes not played yet
    int64_t resyncs_ = 0;
};

}  // namespace

std::unique_ptr<AudioOut> open_audio(Speaker& speaker, std::function<int64_t()> now_us) {
    return SdlAudio::open(speaker, now_us);
}

}  // namespace pc
