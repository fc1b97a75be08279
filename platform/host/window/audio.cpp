// The speaker through SDL's audio device.
//
// The game thread stamps every change of the speaker with the machine clock
// and hands it over under a lock; the device's callback thread synthesises
// the speaker a lag behind machine time, a device buffer (128 samples,
// 2.7 ms, where the device takes it) at a time.  A buffer rendered at a
// callback must lie wholly in the machine's past, or a change could come
// after the samples it belongs in were made: so the lag is one buffer, plus
// the lateness of the callbacks as they really come, plus a millisecond
// (CallbackPace, audio.h).  A change at machine time t is then in the
// samples handed to the device between lag - buffer and lag after t: on a
// steady device 1 to 3.7 ms, and the device's buffer after that.
//
// The callback knows machine time from the system's steady clock and the
// offset between the two, taken at each change.  When the device's clock
// drifts from the machine's by more than the callbacks' lateness and half a
// millisecond, the synthesiser is put back in step: during silence at once
// (silence is skipped or stretched), mid-tone only when it has fallen kLag
// behind (a tone is never cut or stretched for a small drift; a device
// running fast is held back a little instead).
//
// When the machine goes back a little and plays the same moments again (a
// network game's correction: see session/rollback.h), what was already
// played stays played: the changes not yet played from that moment on are
// replaced by the new ones, and of the new ones that fall in what was
// played only the speaker's state they leave counts, taken up where the
// sound is (no blip twice, none cut short by a correction that changes
// nothing).  A jump further back (a replay's seek) starts the sound over.
#include "platform/host/window/audio.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/host/window/audio_quiet.h"
#include "platform/pc/chips/speaker_timer.h"
#include "platform/pc/chips/tone_synth.h"

namespace pc {

namespace {

constexpr int64_t kLag = kSampleRate * 10 / 1000;  // 10 ms behind: catch up even mid-tone
constexpr size_t kInboxLimit = 4096;               // changes waiting for a callback that does not come
constexpr int64_t kMostCorrectionUs = 1'000'000;   // further back than this the sound starts over

int64_t steady_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

class SdlAudio final : public AudioOut, public SpeakerListener {
public:
    static std::unique_ptr<AudioOut> open(Speaker& speaker, const std::function<int64_t()>& now_us,
                                          const AudioSettings& settings) {
        quiet_sound_libraries();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            say_no_sound(SDL_GetError());
            return nullptr;
        }
        std::unique_ptr<SdlAudio> a(new SdlAudio);
        SDL_AudioSpec want{};
        SDL_AudioSpec have{};
        want.freq = kSampleRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = static_cast<Uint16>(settings.device_samples);
        want.callback = &SdlAudio::callback;
        want.userdata = a.get();
        // The device may give another buffer size (the sound follows its
        // callbacks whatever their size); SDL converts any other format.
        a->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
        if (a->device_ == 0) {
            say_no_sound(SDL_GetError());
            // The subsystem stays up until SDL_Quit: taking it down here waits
            // for SDL's device-watching thread and would slow the start.
            return nullptr;
        }
        a->stats_.device_samples = have.samples;
        a->stats_.device_buffer_us = int64_t{have.samples} * 1'000'000 / kSampleRate;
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
        // machine look behind: follow the machine back only slowly.  (Not
        // so the changes of moments played again: they are not now.)
        int64_t offset = e.t_us - steady_us();
        if (e.t_us < again_until_us_) {
            std::lock_guard lock(mutex_);
            inbox_.push_back(e);
            return;
        }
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
    void set_volume(int percent) override {
        gain_.store(static_cast<int32_t>(volume_gain(percent) * 65536 + 0.5), std::memory_order_relaxed);
    }
    void set_paused(bool paused, int64_t machine_us) override {
        if (!paused) offset_us_.store(machine_us - steady_us(), std::memory_order_relaxed);
        std::lock_guard lock(mutex_);
        paused_ = paused;
        if (!paused) started_over_ = true;
    }
    // The machine went back (or on) in time: the sound starts over from
    // the speaker as it stands.
    void rewound(uint64_t, const ToneEvent& now) override {
        const int64_t machine_now = steady_us() + offset_us_.load(std::memory_order_relaxed);
        if (now.t_us <= machine_now && machine_now - now.t_us <= kMostCorrectionUs) {
            // A few moments to be played again.
            again_until_us_ = std::max(again_until_us_, machine_now);
            std::lock_guard lock(mutex_);
            std::erase_if(inbox_, [&now](const ToneEvent& e) { return e.t_us >= now.t_us; });
            ToneEvent e = now;
            e.restart = false;
            inbox_.push_back(e);
            again_from_us_ = std::min(again_from_us_, now.t_us);
            again_to_us_ = std::max(again_to_us_, machine_now);
            return;
        }
        again_until_us_ = INT64_MIN;
        offset_us_.store(now.t_us - steady_us(), std::memory_order_relaxed);
        std::lock_guard lock(mutex_);
        inbox_.clear();
        ToneEvent e = now;
        e.restart = e.running;
        inbox_.push_back(e);
        start_over_ = true;
    }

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
            if (again_from_us_ != INT64_MAX) {
                synth_.drop_from(again_from_us_);
                played_again_to_us_ = std::max(played_again_to_us_, again_to_us_);
                again_from_us_ = INT64_MAX;
                again_to_us_ = INT64_MIN;
            }
            if (start_over_) {
                start_over_ = false;
                synth_ = ToneSynth();
                played_again_to_us_ = INT64_MIN;
                unheard_.clear();
                started_ = false;
            }
            if (started_over_) {
                // Back from a pause: on from where the machine is now.
                started_over_ = false;
                started_ = false;
            }
            if (paused_) {
                std::fill(out, out + n, int16_t{0});
                return;
            }
        }
        // Of the changes of moments played again, those that fall in what
        // was played leave only their state, taken up where the sound is.
        std::optional<ToneEvent> left;
        for (const ToneEvent& e : taken_) {
            if (e.t_us < played_again_to_us_ &&
                ToneSynth::sample_of_us(e.t_us) < static_cast<double>(synth_.position())) {
                left = e;
                continue;
            }
            if (left) {
                ToneEvent was = *left;
                was.restart = false;
                synth_.push(was);
                left.reset();
            }
            synth_.push(e);
            unheard_.push_back(e.t_us);
        }
        if (left) {
            left->restart = false;
            synth_.push(*left);
        }
        taken_.clear();

        const int64_t steady = steady_us();
        pace_.callback(steady, static_cast<int64_t>(n), held_us_);
        held_us_ = 0;
        const int64_t lag = pace_.lag(), tolerance = pace_.tolerance();
        const int64_t machine_us = steady + offset_us_.load(std::memory_order_relaxed);
        const int64_t target = static_cast<int64_t>(ToneSynth::sample_of_us(machine_us)) - lag;
        if (!started_) {
            synth_.jump_to(target);
            started_ = true;
        }
        const int64_t ahead = synth_.position() - target;
        size_t silence = 0;
        if (ahead > tolerance) {
            if (synth_.quiet_until(synth_.position())) {
                // The device runs fast: stretch the silence.
                silence = static_cast<size_t>(std::min<int64_t>(ahead, static_cast<int64_t>(n)));
                std::fill(out, out + silence, int16_t{0});
            } else {
                // Mid-tone: hold the callback back a little instead, to
                // where it should be (not just inside the tolerance, which
                // would hold it again at the next callback).
                int64_t wait = std::min<int64_t>(ahead, static_cast<int64_t>(n) / 2);
                const int64_t held_from = steady_us();
                std::this_thread::sleep_for(std::chrono::microseconds(wait * 1'000'000 / kSampleRate));
                held_us_ = steady_us() - held_from;
                ++holds_;
            }
        } else if (ahead < -tolerance) {
            // The device runs slow: skip silence, or a tone that has lagged too far.
            if (synth_.quiet_until(target) || ahead < -kLag) {
                synth_.jump_to(target);
                ++resyncs_;
            }
        }
        synth_.render(out + silence, n - silence);
        if (const int32_t gain = gain_.load(std::memory_order_relaxed); gain != 65536)
            for (size_t i = silence; i < n; ++i) out[i] = static_cast<int16_t>((out[i] * gain) >> 16);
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
        stats_.callbacks = pace_.callbacks();
        stats_.holds = holds_;
        stats_.underruns = pace_.underruns();
        stats_.lag_us = pace_.lag() * 1'000'000 / kSampleRate;
        while (!unheard_.empty() && ToneSynth::sample_of_us(unheard_.front()) < played_to) {
            int64_t latency = now - (unheard_.front() - offset);
            unheard_.pop_front();
            stats_.last_latency_us = latency;
            stats_.worst_latency_us = std::max(stats_.worst_latency_us, latency);
            stats_.total_latency_us += latency;
            ++stats_.changes;
        }
    }

    SDL_AudioDeviceID device_ = 0;
    Speaker* speaker_ = nullptr;         // the game thread's
    std::atomic<int64_t> offset_us_{0};  // machine time minus steady time
    mutable std::mutex mutex_;
    std::vector<ToneEvent> inbox_;  // under mutex_
    bool start_over_ = false;       // under mutex_
    // Under mutex_: the moments being played again, from and to.
    int64_t again_from_us_ = INT64_MAX;
    int64_t again_to_us_ = INT64_MIN;
    // The game thread's: changes before it are of moments played again.
    int64_t again_until_us_ = INT64_MIN;
    bool paused_ = false;               // under mutex_
    bool started_over_ = false;         // under mutex_
    std::atomic<int32_t> gain_{65536};  // 16.16
    AudioStats stats_;                  // under mutex_
    // The callback thread's.
    std::vector<ToneEvent> taken_;
    ToneSynth synth_;
    int64_t played_again_to_us_ = INT64_MIN;  // changes before it may be of what was played
    bool started_ = false;
    std::deque<int64_t> unheard_;  // stamps of changes not played yet
    int64_t resyncs_ = 0;
    int64_t holds_ = 0;
    CallbackPace pace_;
    int64_t held_us_ = 0;  // how long the last callback was held back
};

}  // namespace

void CallbackPace::callback(int64_t now_us, int64_t n, int64_t held_us) {
    ++callbacks_;
    if (last_us_ >= 0) {
        const int64_t interval_us = now_us - last_us_ - held_us;
        const auto interval = static_cast<int64_t>(ToneSynth::sample_of_us(interval_us) + 0.5);
        if (interval > 2 * n) ++underruns_;
        // The longest gap of the last half second and of the one before.
        if (now_us - bucket_start_us_ >= kMemoryUs / 2) {
            gap_before_ = gap_now_;
            gap_now_ = 0;
            bucket_start_us_ = now_us;
        }
        gap_now_ = std::max(gap_now_, std::min(interval, kLongestGap));
    } else {
        bucket_start_us_ = now_us;
    }
    last_us_ = now_us;
    const int64_t late = std::max<int64_t>(0, std::max(gap_now_, gap_before_) - n);
    tolerance_ = late + kSlack;
    lag_ = n + late + 2 * kSlack;
}

double volume_gain(int percent) {
    const double f = std::clamp(percent, 0, 100) / 100.0;
    return f * f;
}

std::unique_ptr<AudioOut> open_audio(Speaker& speaker, std::function<int64_t()> now_us, const AudioSettings& settings) {
    return SdlAudio::open(speaker, now_us, settings);
}

}  // namespace pc
