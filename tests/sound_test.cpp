// What the speaker sounds like: the synthesiser's wave measured, and a whole
// game won on the headless machine written with --wav and listened to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "devices/speaker.h"
#include "harness.h"
#include "platform/files/speaker_wav.h"
#include "platform/pc/chips/speaker_timer.h"
#include "platform/pc/chips/tone_synth.h"
#include "sound_analysis.h"

namespace {

using pc::ToneEvent;
using pc::ToneSynth;

std::string temp_path(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/pelixorn-" + std::to_string(::getpid()) + "-" + name;
}

ToneEvent on(int64_t t_us, uint32_t divisor) { return {t_us, divisor, true, true, true}; }
ToneEvent off(int64_t t_us, uint32_t divisor = 2651) { return {t_us, divisor, false, false, false}; }

// Renders the events for a length of machine time, in device-sized blocks,
// as the machine clock has it (the synthesiser's delay taken out).
sound::Recording render(const std::vector<ToneEvent>& events, double seconds, size_t block = 256) {
    ToneSynth s;
    for (const ToneEvent& e : events) s.push(e);
    sound::Recording r;
    r.rate = pc::kSampleRate;
    auto total = static_cast<size_t>(seconds * pc::kSampleRate) + ToneSynth::kDelay;
    r.samples.resize(total);
    for (size_t at = 0; at < total; at += block) s.render(r.samples.data() + at, std::min(block, total - at));
    r.samples.erase(r.samples.begin(), r.samples.begin() + ToneSynth::kDelay);
    return r;
}

double timer_hz(uint32_t divisor) { return static_cast<double>(pc::kTimerHz) / divisor; }

TEST(Synth, ToneIsTheTimersExactFrequency) {
    for (uint32_t divisor : {29829u, 4554u, 3043u, 2651u, 1193u, 256u}) {
        SCOPED_TRACE(divisor);
        auto r = render({on(10'000, divisor), off(510'000)}, 0.6);
        auto ns = sound::notes(r);
        ASSERT_EQ(ns.size(), 1u) << sound::describe(ns);
        EXPECT_NEAR(ns[0].hz, timer_hz(divisor), timer_hz(divisor) * 1e-4);
        EXPECT_NEAR(ns[0].start, 0.010, 0.0002);
        EXPECT_NEAR(ns[0].length, 0.5, 0.25 / timer_hz(divisor) + 0.0005);
    }
}

TEST(Synth, NothingFoldsBackFromAboveHalfTheRate) {
    // The highest tone the game plays: its 9th, 11th and 13th harmonics lie
    // beyond 24 kHz and would come back at these frequencies in a naive wave.
    const double f = timer_hz(256);
    auto r = render({on(0, 256)}, 1.0);
    const size_t from = 4800, n = 38400;
    double fundamental = sound::amplitude_at(r, from, n, f);
    EXPECT_GT(fundamental, 0.2);
    for (int h : {9, 11, 13, 15}) {
        double alias = std::fmod(h * f, pc::kSampleRate);
        if (alias > pc::kSampleRate / 2) alias = pc::kSampleRate - alias;
        SCOPED_TRACE(alias);
        EXPECT_LT(sound::amplitude_at(r, from, n, alias), fundamental * 1e-3) << "harmonic " << h;
    }
}

TEST(Synth, StartsBetweenSamples) {
    // A start 10 us later (half a sample) moves the whole wave by 10 us.
    auto a = render({on(20'000, 2651), off(60'000)}, 0.1);
    auto b = render({on(20'010, 2651), off(60'010)}, 0.1);
    auto fa = sound::falling_crossings(a, 3000);
    auto fb = sound::falling_crossings(b, 3000);
    ASSERT_FALSE(fa.empty());
    ASSERT_EQ(fa.size(), fb.size());
    for (size_t i = 0; i < fa.size(); ++i) EXPECT_NEAR(fb[i] - fa[i], 10e-6, 1e-6) << i;
}

TEST(Synth, SilenceIsExactlyZero) {
    struct Case {
        const char* what;
        std::vector<ToneEvent> events;
    };
    const std::vector<Case> cases = {
        {"nothing", {}},
        {"on and off at once", {on(5'000, 2651), off(5'000)}},
        {"running but not enabled", {{5'000, 2651, true, false, true}}},
        {"too high to hear", {on(5'000, 20)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = render(c.events, 0.1);
        for (size_t i = 0; i < r.samples.size(); ++i) ASSERT_EQ(r.samples[i], 0) << "sample " << i;
    }
}

TEST(Synth, DiesAwayAfterATone) {
    // Stopped mid-cycle: the speaker settles back to rest, with no DC left.
    auto r = render({on(0, 2651), off(14'950)}, 0.3);
    size_t settled = r.samples.size();
    while (settled > 0 && r.samples[settled - 1] == 0) --settled;
    EXPECT_LT(settled, static_cast<size_t>(0.2 * pc::kSampleRate)) << "still sounding 200 ms on";
}

TEST(Synth, ANewCountTakesOverWithoutARestart) {
    ToneEvent change{100'000, 3043, true, true, false};
    auto r = render({on(0, 2651), change, off(300'000)}, 0.35);
    auto ns = sound::notes(r);
    ASSERT_EQ(ns.size(), 2u) << sound::describe(ns);
    EXPECT_NEAR(ns[0].hz, timer_hz(2651), 0.05);
    EXPECT_NEAR(ns[1].hz, timer_hz(3043), 0.05);
    // At the end of the half cycle under way (a falling edge of the old
    // tone's), not at once: the new count's first full cycle starts there.
    const double old_period = 1 / timer_hz(2651);
    const double taken_over = ns[1].start - 0.5 / ns[1].hz;
    EXPECT_GE(taken_over, 0.1 - 1e-4);
    EXPECT_LT(taken_over, 0.1 + old_period / 2 + 1e-4);
    double cycles = taken_over / old_period - 0.5;
    EXPECT_NEAR(cycles, std::round(cycles), 0.02);
}

TEST(Synth, ForgetsWhatItHasPlayed) {
    // A long game: a blip a second for an hour, heard a device buffer at a time.
    ToneSynth s;
    std::vector<int16_t> block(512);
    size_t most = 0;
    for (int64_t second = 0; second < 3600; ++second) {
        s.push(on(second * 1'000'000, 2651));
        s.push(off(second * 1'000'000 + 14'950));
        for (int i = 0; i < pc::kSampleRate / 512 + 1; ++i) {
            s.render(block.data(), block.size());
            most = std::max(most, s.pending_events());
        }
    }
    EXPECT_LE(most, 2u);
    EXPECT_EQ(s.pending_events(), 0u);
}

TEST(Synth, JumpsKeepTheWavesPhase) {
    // Skipping ahead mid-tone (the device fell behind) picks the wave up where
    // it is then: the falling crossings stay on the timer's grid.
    ToneSynth s;
    s.push(on(0, 2651));
    sound::Recording r;
    r.rate = pc::kSampleRate;
    r.samples.resize(9600);
    s.render(r.samples.data(), 4800);
    s.jump_to(s.position() + 1000);
    s.render(r.samples.data() + 4800, 4800);
    auto falls = sound::falling_crossings(r, 3000);
    const double period = 1 / timer_hz(2651);
    const double skip = 1000.0 / pc::kSampleRate;
    const double delay = static_cast<double>(ToneSynth::kDelay) / pc::kSampleRate;
    int checked = 0;
    for (double t : falls) {
        if (t > 0.1 - 0.003 && t < 0.1 + 0.02) continue;  // the join, and the speaker settling from it
        double machine = t - delay + (t > 0.1 ? skip : 0);
        double cycles = (machine - period / 2) / period;
        EXPECT_NEAR(cycles, std::round(cycles), 0.02) << t;
        ++checked;
    }
    EXPECT_GT(checked, 70);
}

// ---- the --wav file -----------------------------------------------------------

TEST(Wav, HoldsWhatTheSpeakerPlayedOnTheMachineClock) {
    int64_t t = 0;
    pc::Speaker speaker([&t] { return t; });
    pc::SpeakerRecording recording(speaker);
    auto tone = [&](int64_t from, int64_t to, uint16_t divisor) {
        t = from;
        speaker.write(0x43, 0xB6);
        speaker.write(0x42, static_cast<uint8_t>(divisor));
        speaker.write(0x42, static_cast<uint8_t>(divisor >> 8));
        speaker.write(0x61, 0x33);
        t = to;
        speaker.write(0x61, 0x30);
    };
    tone(123'456, 138'406, 2651);
    tone(500'000, 750'000, 4554);
    const std::string path = temp_path("capture.wav");
    ASSERT_TRUE(recording.write_wav(path, 1'000'000));
    auto r = sound::read_wav(path);
    std::remove(path.c_str());
    ASSERT_EQ(r.rate, 48000);
    EXPECT_EQ(r.samples.size(), 48000u);
    auto ns = sound::notes(r);
    ASSERT_EQ(ns.size(), 2u) << sound::describe(ns);
    EXPECT_NEAR(ns[0].start, 0.123456, 1e-4);
    EXPECT_NEAR(ns[0].hz, 450, 0.5);
    EXPECT_NEAR(ns[1].start, 0.5, 1e-4);
    EXPECT_NEAR(ns[1].length, 0.25, 0.002);
}

TEST(Wav, ABadPathIsAnError) {
    pc::Speaker speaker([] { return int64_t{0}; });
    pc::SpeakerRecording recording(speaker);
    EXPECT_FALSE(recording.write_wav("/nonexistent-dir/x.wav", 1000));
    pc::SpeakerRecording::Written how;
    EXPECT_FALSE(recording.write_wav("/dev/full", 1'000'000, &how)) << "a full disk";
    EXPECT_FALSE(how.error.empty());
}

// A run longer than a WAV file can say (its sizes are 32-bit): the file
// stops there, says so, and its header tells the truth about what it holds.
TEST(Wav, StopsWhereItsHeaderCanSayNoMore) {
    int64_t t = 0;
    pc::Speaker speaker([&t] { return t; });
    pc::SpeakerRecording recording(speaker);
    const std::string path = temp_path("long.wav");
    pc::SpeakerRecording::Written how;
    // Room for a tenth of a second, a second to write.
    ASSERT_TRUE(recording.write_wav(path, 1'000'000, &how, 9600)) << how.error;
    EXPECT_EQ(how.cut_at_us, 100'000);
    auto bytes = sound::file_bytes(path);
    std::remove(path.c_str());
    ASSERT_EQ(bytes.size(), 44u + 9600u);
    EXPECT_EQ(sound::le32(&bytes[4]), 36u + 9600u);  // RIFF
    EXPECT_EQ(sound::le32(&bytes[40]), 9600u);       // data
    // All that fits: not cut.
    ASSERT_TRUE(recording.write_wav(path, 100'000, &how, 9600)) << how.error;
    EXPECT_EQ(how.cut_at_us, -1);
    std::remove(path.c_str());
    // The real limit: 12 h 25 min 39 s at 48 kHz, 16 bits.
    EXPECT_EQ(pc::kWavMaxDataBytes / 2 / 48000, 12 * 3600 + 25 * 60 + 39);

    pc::WavWriter w(100);
    ASSERT_TRUE(w.open(path, 48000));
    std::vector<int16_t> samples(51);
    EXPECT_FALSE(w.write(samples.data(), samples.size())) << "more than it holds";
    EXPECT_FALSE(w.close());
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "a file that failed is not put in place";
}

// The victory tune as it should sound: Hz and ms.
struct Expected {
    double hz, ms;
};
const Expected kTune[] = {{392, 250}, {330, 250}, {349, 250}, {330, 250}, {392, 250}, {262, 250}, {262, 500}};

void expect_tune(const std::vector<sound::Note>& ns, size_t first) {
    ASSERT_GE(ns.size(), first + 7) << sound::describe(ns);
    for (size_t i = 0; i < 7; ++i) {
        const sound::Note& n = ns[first + i];
        SCOPED_TRACE("note " + std::to_string(i + 1));
        EXPECT_NEAR(n.hz, kTune[i].hz, kTune[i].hz * 0.01);
        EXPECT_NEAR(n.length * 1e3, kTune[i].ms, 5);
    }
}

TEST(Wav, TheTuneOnAHeadlessMachine) {
    pctest::Pc pc;
    pc::SpeakerRecording recording(*pc.devices.speaker);
    play_tune();
    const std::string path = temp_path("tune.wav");
    ASSERT_TRUE(recording.write_wav(path, pc.machine->now_us() + 100'000));
    auto ns = sound::notes(sound::read_wav(path));
    std::remove(path.c_str());
    ASSERT_EQ(ns.size(), 7u) << sound::describe(ns);
    expect_tune(ns, 0);
}

TEST(Wav, AWonGameSoundsItsBouncesAndTheTune) {
    // Nobody plays: the ball bounces from wall to wall until the right-hand
    // player has 20 points; then no more games.
    const std::string script = temp_path("win.script"), wav = temp_path("win.wav");
    {
        std::ofstream s(script);
        s << "at 100ms key Enter\nat 500ms key Space\nat 80s key n\nat 81s key Space\n";
    }
    std::string cmd = std::string(PELIXORN_BIN) + " --headless --script " + script + " --wav " + wav;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto r = sound::read_wav(wav);
    std::remove(script.c_str());
    std::remove(wav.c_str());
    ASSERT_EQ(r.rate, 48000);
    auto ns = sound::notes(r);
    ASSERT_GE(ns.size(), 7u + 20u) << sound::describe(ns);
    const size_t blips = ns.size() - 7;
    for (size_t i = 0; i < blips; ++i) {
        SCOPED_TRACE("blip at " + std::to_string(ns[i].start));
        EXPECT_NEAR(ns[i].hz, 450, 4.5);
        EXPECT_GT(ns[i].length, 0.010);
        EXPECT_LT(ns[i].length, 0.020);
    }
    expect_tune(ns, blips);
}

// The two measures of a won game played on the real clock: a --wav file
// holds every blip and note whole; what the audio device was given may have
// some cut where the device was put back in step, and still passes.
TEST(WonGame, WholeInAFileAndCutAtMostOnTheDevice) {
    auto game = [](int blips) {
        std::vector<sound::Note> ns;
        double t = 1;
        for (int i = 0; i < blips; ++i, t += 2) ns.push_back({t, 0.015, 450, 7});
        for (int i = 0; i < 7; ++i) {
            ns.push_back({t, sound::kTuneMs[i] / 1e3, sound::kTuneHz[i], 0});
            t += sound::kTuneMs[i] / 1e3;
        }
        return ns;
    };
    const size_t tune = 20;  // where the tune starts in game(20)
    struct Case {
        const char* what;
        std::function<void(std::vector<sound::Note>&)> change;
        bool whole, cut;
    };
    const Case cases[] = {
        {"a whole game", [](auto&) {}, true, true},
        {"a blip cut short", [](auto& ns) { ns[5].length = 0.004; }, false, true},
        {"a blip in two pieces",
         [](auto& ns) {
             ns[7].length = 0.006;
             ns.insert(ns.begin() + 8, sound::Note{ns[7].start + 0.008, 0.006, 450, 3});
         },
         false, true},
        {"a note of the tune in two pieces, a little skipped",
         [&](auto& ns) {
             sound::Note& n = ns[tune + 2];
             n.length = 0.100;
             ns.insert(ns.begin() + static_cast<long>(tune) + 3, sound::Note{n.start + 0.110, 0.140, n.hz, 0});
         },
         false, true},
        {"a note of the tune missing", [&](auto& ns) { ns.erase(ns.begin() + static_cast<long>(tune) + 4); }, false,
         false},
        {"the last two notes one unbroken wave (the second began in step with the first)",
         [](auto& ns) {
             ns.pop_back();
             ns.back().length = 0.747;
         },
         true, true},
        {"the last two notes one wave, too short for both",
         [](auto& ns) {
             ns.pop_back();
             ns.back().length = 0.600;
         },
         false, false},
        {"the tune's notes out of order", [&](auto& ns) { std::swap(ns[tune + 1], ns[tune + 2]); }, false, false},
        {"no tune yet", [&](auto& ns) { ns.resize(tune); }, false, false},
        {"the tune half as long",
         [&](auto& ns) {
             for (size_t i = tune; i < ns.size(); ++i) ns[i].length /= 2;
         },
         false, false},
        {"most blips off their pitch",
         [](auto& ns) {
             for (size_t i = 0; i < 12; ++i) ns[i].hz = 430;
         },
         false, false},
    };
    for (const Case& c : cases) {
        auto ns = game(20);
        c.change(ns);
        size_t blips = 0;
        EXPECT_EQ(sound::won_game_whole(ns, blips), c.whole) << c.what << "\n" << sound::describe(ns);
        EXPECT_EQ(sound::won_game_cut(ns, blips) || sound::won_game_whole(ns, blips), c.cut) << c.what << "\n"
                                                                                             << sound::describe(ns);
    }
}

}  // namespace
