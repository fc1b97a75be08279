// The speaker's cost: CPU to synthesise a second of sound (silence, the
// bounce blip, the highest tone the game plays, the victory tune); the time
// from a port write to its sound leaving the program through SDL's disk
// audio driver, and with the device's buffer after it; and the device's
// underruns over a minute of rallies.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/window/audio.h"
#include "platform/pc/chips/speaker_timer.h"
#include "platform/pc/chips/tone_synth.h"

namespace {

using pc::ToneEvent;

ToneEvent on(int64_t t_us, uint32_t divisor) { return {t_us, divisor, true, true, true}; }
ToneEvent off(int64_t t_us) { return {t_us, 2651, false, false, false}; }

// One second of machine time as the audio device takes it, 256 samples a call.
void synth_second(benchmark::State& state, const std::vector<ToneEvent>& second) {
    pc::ToneSynth synth;
    std::vector<int16_t> block(256);
    int64_t base = 0;
    for (auto _ : state) {
        for (const ToneEvent& e : second) {
            ToneEvent at = e;
            at.t_us += base;
            synth.push(at);
        }
        for (size_t done = 0; done < pc::kSampleRate;) {
            size_t n = std::min<size_t>(block.size(), pc::kSampleRate - done);
            synth.render(block.data(), n);
            benchmark::DoNotOptimize(block.data());
            done += n;
        }
        base += 1'000'000;
    }
    state.SetLabel("a second of sound");
}

void BM_SynthSilence(benchmark::State& state) { synth_second(state, {}); }
void BM_SynthTone450(benchmark::State& state) { synth_second(state, {on(0, 2651)}); }
void BM_SynthTone4660(benchmark::State& state) { synth_second(state, {on(0, 256)}); }
// A bounce every 70 ms or so: blips with silence between, as in a rally.
void BM_SynthBlips(benchmark::State& state) {
    std::vector<ToneEvent> es;
    for (int64_t t = 0; t < 1'000'000 - 20'000; t += 71'000) {
        es.push_back(on(t, 2651));
        es.push_back(off(t + 14'950));
    }
    synth_second(state, es);
}
void BM_SynthTune(benchmark::State& state) {
    const uint32_t divisors[] = {3043, 3615, 3418, 3615};
    std::vector<ToneEvent> es;
    for (int i = 0; i < 4; ++i) {
        es.push_back(off(i * 250'000));
        es.push_back(on(i * 250'000 + 1, divisors[i]));
    }
    synth_second(state, es);
}
BENCHMARK(BM_SynthSilence)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SynthTone450)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SynthTone4660)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SynthBlips)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SynthTune)->Unit(benchmark::kMicrosecond);

int64_t steady_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// SDL's disk driver as the audio device, to a file of our own.
struct DiskDevice {
    DiskDevice() {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    }
    ~DiskDevice() {
        std::remove(file.c_str());
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
    const std::string file = "/tmp/pelixorn-bench-" + std::to_string(::getpid()) + ".raw";
};

// A bounce blip's tone, ready for the speaker to be switched on.
void set_blip_tone(pc::Speaker& speaker) {
    speaker.write(0x43, 0xB6);
    speaker.write(0x42, 0x5B);
    speaker.write(0x42, 0x0A);
}

void audio_counters(benchmark::State& state, const pc::AudioStats& stats, double seconds) {
    state.counters["device_samples"] = stats.device_samples;
    state.counters["lag_ms"] = static_cast<double>(stats.lag_us) / 1000;
    state.counters["callbacks_per_s"] = static_cast<double>(stats.callbacks) / seconds;
    state.counters["holds"] = static_cast<double>(stats.holds);
    state.counters["resyncs"] = static_cast<double>(stats.resyncs);
    state.counters["underruns"] = static_cast<double>(stats.underruns);
}

// From the write that turns the speaker on to the return of the callback
// that hands the tone's first sample to the device, as the audio path
// measures it, with SDL's disk driver for a device; and the same with the
// device's buffer after it (what a player hears).  The argument: the
// buffer asked for (128, what the window asks; 256, a device that takes
// no less).
void BM_PortWriteToOutput(benchmark::State& state) {
    DiskDevice disk;
    const int64_t start = steady_us();
    auto clock = [start] { return steady_us() - start; };
    pc::Speaker speaker(clock);
    auto audio = pc::open_audio(speaker, clock, {static_cast<int>(state.range(0))});
    if (!audio) {
        state.SkipWithError("no disk audio driver");
        return;
    }
    set_blip_tone(speaker);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    double total_ms = 0;
    int n = 0;
    for (auto _ : state) {
        int64_t seen = audio->stats().changes;
        speaker.write(0x61, 0x33);
        while (audio->stats().changes == seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
        const double ms = static_cast<double>(audio->stats().last_latency_us) / 1000;
        state.SetIterationTime(ms / 1000);
        total_ms += ms;
        ++n;
        // A blip's length, then silence until the next.
        std::this_thread::sleep_for(std::chrono::microseconds(14950 + 37 * n % 5000));
        speaker.write(0x61, 0x30);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    auto stats = audio->stats();
    audio.reset();
    const double buffer_ms = static_cast<double>(stats.device_buffer_us) / 1000;
    state.counters["mean_ms"] = n ? total_ms / n : 0;
    state.counters["worst_ms"] = static_cast<double>(stats.worst_latency_us) / 1000;
    state.counters["heard_mean_ms"] = (n ? total_ms / n : 0) + buffer_ms;
    state.counters["heard_worst_ms"] = static_cast<double>(stats.worst_latency_us) / 1000 + buffer_ms;
    audio_counters(state, stats, static_cast<double>(steady_us() - start) / 1e6);
}
BENCHMARK(BM_PortWriteToOutput)->Arg(128)->Arg(256)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// A minute of play's sound on an otherwise idle machine: a blip every
// 70 ms or so, as in a rally.  The device must never run dry (underruns),
// and the figures of latency hold over the minute.
void BM_MinuteOfRallies(benchmark::State& state) {
    DiskDevice disk;
    const int64_t start = steady_us();
    auto clock = [start] { return steady_us() - start; };
    pc::Speaker speaker(clock);
    auto audio = pc::open_audio(speaker, clock);
    if (!audio) {
        state.SkipWithError("no disk audio driver");
        return;
    }
    set_blip_tone(speaker);
    const int64_t seconds = state.range(0);
    for (auto _ : state) {
        const int64_t end = steady_us() + seconds * 1'000'000;
        for (int n = 0; steady_us() < end; ++n) {
            speaker.write(0x61, 0x33);
            std::this_thread::sleep_for(std::chrono::microseconds(14950));
            speaker.write(0x61, 0x30);
            std::this_thread::sleep_for(std::chrono::microseconds(55'000 + 37 * n % 5000));
        }
    }
    auto stats = audio->stats();
    audio.reset();
    const double buffer_ms = static_cast<double>(stats.device_buffer_us) / 1000;
    const double mean_ms =
        stats.changes ? static_cast<double>(stats.total_latency_us) / static_cast<double>(stats.changes) / 1000 : 0;
    state.counters["heard_mean_ms"] = mean_ms + buffer_ms;
    state.counters["heard_worst_ms"] = static_cast<double>(stats.worst_latency_us) / 1000 + buffer_ms;
    state.counters["changes"] = static_cast<double>(stats.changes);
    audio_counters(state, stats, static_cast<double>(seconds));
}
BENCHMARK(BM_MinuteOfRallies)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
