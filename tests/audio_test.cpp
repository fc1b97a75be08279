// The speaker through SDL's audio device, on the real clock: SDL's disk
// driver writes what the program hands the device to a file, which is then
// measured like the --wav capture.
#include "platform/host/window/audio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "devices/speaker.h"
#include "platform/pc/chips/speaker_timer.h"
#include "platform/pc/machine.h"
#include "platform/wiring/build_pc.h"
#include "sound_analysis.h"

namespace {

int64_t steady_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// A machine with no screen or keyboard whose program is the game's speaker
// code, run on the real clock: paced to the wall clock a millisecond of
// machine time at a time, as the real machine is.
class QuietHost : public pc::Host {
public:
    bool open_screen() override { return false; }
};

// Waits as the BIOS does, on the machine clock.
void idle_ms(int ms) { pc::current().delay_us(ms * 1000); }

struct RealPc {
    // What the machine's program does.
    static inline void (*job)() = nullptr;
    static int program() {
        job();
        return 0;
    }
    explicit RealPc(void (*what)() = nullptr) : machine(std::make_unique<QuietHost>(), &program) {
        job = what;
        devices = pc::install_devices(machine, pc::Options{});
        pc::set_current(&machine);
    }
    ~RealPc() { pc::set_current(nullptr); }
    void run() {
        const int64_t t0 = steady_us() - machine.now_us();
        while (!machine.ended()) {
            machine.run({machine.now_us() + 1000});
            const int64_t ahead = t0 + machine.now_us() - steady_us();
            if (ahead > 0) std::this_thread::sleep_for(std::chrono::microseconds(ahead));
        }
    }
    // As a network game corrects: every `every_ms` the machine is kept,
    // runs on `back_ms` on the clock, is put back and runs those moments
    // again at once, with the same inputs (nothing to correct after all).
    void run_correcting(int every_ms, int back_ms) {
        const int64_t t0 = steady_us() - machine.now_us();
        int64_t next = machine.now_us() + every_ms * 1000;
        pc::SaveState kept;
        int64_t kept_at = -1;
        while (!machine.ended()) {
            if (kept_at < 0 && machine.now_us() >= next) {
                machine.save(kept);
                kept_at = machine.now_us();
            }
            if (kept_at >= 0 && machine.now_us() >= kept_at + back_ms * 1000) {
                const int64_t to = machine.now_us();
                ASSERT_TRUE(machine.load(kept));
                while (!machine.ended() && machine.now_us() < to) machine.run({to});
                kept_at = -1;
                next = machine.now_us() + every_ms * 1000;
            }
            machine.run({machine.now_us() + 1000});
            const int64_t ahead = t0 + machine.now_us() - steady_us();
            if (ahead > 0) std::this_thread::sleep_for(std::chrono::microseconds(ahead));
        }
    }
    std::unique_ptr<pc::AudioOut> open(pc::AudioSettings settings = {}) {
        return pc::open_audio(
            *devices.speaker, [this] { return machine.now_us(); }, settings);
    }
    pc::Machine machine;
    pc::Devices devices;
};

std::string temp_path(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/pelixorn-" + std::to_string(::getpid()) + "-" + name;
}

// SDL's disk driver for the length of a test.
class DiskAudio : public ::testing::Test {
protected:
    void use_disk(const char* io_delay_ms) {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
        if (io_delay_ms)
            setenv("SDL_DISKAUDIODELAY", io_delay_ms, 1);
        else
            unsetenv("SDL_DISKAUDIODELAY");
    }
    void TearDown() override {
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_DISKAUDIODELAY");
        std::remove(file_.c_str());
    }
    // What the device was given: 16-bit mono at 48 kHz, as it was opened.
    sound::Recording played() const { return sound::read_raw_s16(file_, pc::kSampleRate); }

    std::string file_ = temp_path("disk-audio.raw");
};

TEST_F(DiskAudio, PlaysTheTuneInTime) {
    use_disk(nullptr);
    RealPc pc([] {
        idle_ms(50);
        play_tune();
        idle_ms(100);
    });
    auto audio = pc.open();
    ASSERT_TRUE(audio) << "SDL's disk audio driver did not open";
    pc.run();
    const bool resynced = audio->stats().resyncs > 0;
    audio.reset();
    auto ns = sound::notes(played());
    const double hz[] = {392, 330, 349, 330, 392, 262, 262};
    const double ms[] = {250, 250, 250, 250, 250, 250, 500};
    if (resynced) {
        // The callback fell behind (a loaded machine) and was put back in
        // step, which breaks the note under way: what remains must still be
        // the tune's notes, at their pitches, about two seconds in all.
        double total = 0;
        for (const sound::Note& n : ns) {
            total += n.length;
            bool in_tune =
                std::any_of(std::begin(hz), std::end(hz), [&](double f) { return std::abs(n.hz - f) < f * 0.01; });
            EXPECT_TRUE(in_tune) << sound::describe(ns);
        }
        EXPECT_NEAR(total, 2.0, 0.1) << sound::describe(ns);
        return;
    }
    ASSERT_EQ(ns.size(), 7u) << sound::describe(ns);
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE("note " + std::to_string(i + 1));
        EXPECT_NEAR(ns[i].hz, hz[i], hz[i] * 0.01);
        // On the real clock a loaded machine may stretch a wait; the tight
        // 5 ms measure is the headless clock's (sound tests).
        EXPECT_NEAR(ns[i].length * 1e3, ms[i], 25);
    }
}

// The machine put back a little and run again, over and over, with nothing
// changed: the tune sounds as if it never was (each note once, whole, in
// time): what was played stays played, and what was replaced is the same.
TEST_F(DiskAudio, MomentsPlayedAgainSoundOnce) {
    use_disk(nullptr);
    RealPc pc([] {
        idle_ms(50);
        play_tune();
        idle_ms(100);
    });
    auto audio = pc.open();
    ASSERT_TRUE(audio) << "SDL's disk audio driver did not open";
    pc.run_correcting(70, 60);
    const bool resynced = audio->stats().resyncs > 0;
    audio.reset();
    auto ns = sound::notes(played());
    const double hz[] = {392, 330, 349, 330, 392, 262, 262};
    const double ms[] = {250, 250, 250, 250, 250, 250, 500};
    // Put back in step (the silence before the tune stretched or skipped,
    // or a loaded machine): still the tune's notes alone, two seconds in all.
    double total = 0;
    for (const sound::Note& n : ns) {
        total += n.length;
        bool in_tune =
            std::any_of(std::begin(hz), std::end(hz), [&](double f) { return std::abs(n.hz - f) < f * 0.01; });
        EXPECT_TRUE(in_tune) << sound::describe(ns);
    }
    EXPECT_NEAR(total, 2.0, 0.1) << sound::describe(ns);
    if (resynced) return;
    ASSERT_EQ(ns.size(), 7u) << sound::describe(ns);
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE("note " + std::to_string(i + 1));
        EXPECT_NEAR(ns[i].hz, hz[i], hz[i] * 0.01);
        EXPECT_NEAR(ns[i].length * 1e3, ms[i], 25);
    }
}

// Devices whose clock runs fast or slow against the machine's: the disk
// driver waits so many milliseconds for every buffer.  Each blip still
// sounds whole, at its pitch.
struct Drift {
    int samples;        // the device's buffer
    const char* delay;  // milliseconds the device takes for it
};
void PrintTo(const Drift& d, std::ostream* os) { *os << d.delay << " ms for " << d.samples << " samples"; }

class DriftingDevice : public DiskAudio, public ::testing::WithParamInterface<Drift> {};

TEST_P(DriftingDevice, KeepsEveryBlipWhole) {
    use_disk(GetParam().delay);
    static constexpr int blips = 12;
    RealPc pc([] {
        idle_ms(30);
        for (int i = 0; i < blips; ++i) {
            blip(450, 300);
            idle_ms(80);
        }
    });
    auto audio = pc.open({GetParam().samples});
    ASSERT_TRUE(audio) << "SDL's disk audio driver did not open";
    ASSERT_EQ(audio->stats().device_samples, GetParam().samples);
    pc.run();
    // A callback that falls too far behind (a loaded machine) is put back
    // in step by skipping ahead, which may cut the blip under way: then most
    // blips must still measure 450 Hz, and the whole measures hold only when
    // that did not happen.
    const bool resynced = audio->stats().resyncs > 0;
    audio.reset();
    auto ns = sound::notes(played());
    if (resynced) {
        // A cut piece is too short to measure well: most must be right.
        auto right =
            std::count_if(ns.begin(), ns.end(), [](const sound::Note& n) { return std::abs(n.hz - 450) < 4.5; });
        EXPECT_GE(2 * right, static_cast<long>(blips)) << sound::describe(ns);
        return;
    }
    ASSERT_EQ(ns.size(), static_cast<size_t>(blips)) << sound::describe(ns);
    for (const sound::Note& n : ns) {
        SCOPED_TRACE(n.start);
        EXPECT_NEAR(n.hz, 450, 4.5);
        EXPECT_GT(n.length, 0.010);
        EXPECT_LT(n.length, 0.020 + 0.025);  // a loaded machine may stretch the wait
    }
}

// The window's own 2.7 ms buffer, 33 % fast and 11 % slow; a device that
// takes no less than 5.3 ms, from 33 % fast to 24 % slow.
INSTANTIATE_TEST_SUITE_P(Delays, DriftingDevice,
                         ::testing::Values(Drift{128, "2"}, Drift{128, "3"}, Drift{256, "4"}, Drift{256, "5"},
                                           Drift{256, "6"}, Drift{256, "7"}),
                         [](const ::testing::TestParamInfo<Drift>& p) {
                             return std::string(p.param.delay) + "msFor" + std::to_string(p.param.samples);
                         });

TEST_F(DiskAudio, MayOutliveTheSpeaker) {
    // A host that lets its audio go only when it is destroyed, after the
    // machine's devices.
    use_disk(nullptr);
    std::unique_ptr<pc::AudioOut> audio;
    {
        RealPc pc([] { blip(450, 300); });
        audio = pc.open();
        ASSERT_TRUE(audio) << "SDL's disk audio driver did not open";
        pc.run();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    audio.reset();
    auto ns = sound::notes(played());
    ASSERT_EQ(ns.size(), 1u) << sound::describe(ns);
    EXPECT_NEAR(ns[0].hz, 450, 4.5);
}

// The lag the sound runs behind the machine clock, as the callbacks come:
// steady, late once, far too late, held back by us, fast, in bigger buffers.
TEST(CallbackPace, TheLagCoversTheCallbacksAsTheyCome) {
    struct Callbacks {
        int count;
        int64_t interval_us;
        int64_t held_us = 0;  // the one before held back by us
    };
    constexpr int64_t kBuffer = 128, kPeriodUs = 2667;  // 128 samples at 48 kHz
    constexpr int64_t kSlack = pc::CallbackPace::kSlack;
    const int steady_second = 375;
    const struct Case {
        const char* what;
        int64_t n;
        std::vector<Callbacks> script;
        int64_t lag, underruns;
    } cases[] = {
        {"steady", kBuffer, {{100, kPeriodUs}}, kBuffer + 2 * kSlack, 0},
        {"one 2 ms late", kBuffer, {{100, kPeriodUs}, {1, kPeriodUs + 2000}}, kBuffer + 96 + 2 * kSlack, 0},
        {"one 2 ms late, a second ago",
         kBuffer,
         {{100, kPeriodUs}, {1, kPeriodUs + 2000}, {steady_second, kPeriodUs}},
         kBuffer + 2 * kSlack,
         0},
        {"three buffers apart",
         kBuffer,
         {{100, kPeriodUs}, {1, 3 * kPeriodUs}, {1, kPeriodUs}},
         3 * kBuffer + 2 * kSlack,
         1},
        {"50 ms apart: as 20 ms",
         kBuffer,
         {{100, kPeriodUs}, {1, 50'000}},
         pc::CallbackPace::kLongestGap + 2 * kSlack,
         1},
        {"held back by us",
         kBuffer,
         {{100, kPeriodUs}, {1, kPeriodUs + 1300, 1300}, {100, kPeriodUs}},
         kBuffer + 2 * kSlack,
         0},
        {"a device running fast", kBuffer, {{500, 2100}}, kBuffer + 2 * kSlack, 0},
        {"a device of 256-sample buffers", 256, {{100, 2 * kPeriodUs}}, 256 + 2 * kSlack, 0},
    };
    for (const Case& c : cases) {
        pc::CallbackPace pace;
        int64_t t = 1'000'000;
        pace.callback(t, c.n);
        for (const Callbacks& run : c.script)
            for (int i = 0; i < run.count; ++i) pace.callback(t += run.interval_us, c.n, i == 0 ? run.held_us : 0);
        // Within a sample or two of rounding.
        EXPECT_NEAR(static_cast<double>(pace.lag()), static_cast<double>(c.lag), 2) << c.what;
        EXPECT_EQ(pace.tolerance(), pace.lag() - c.n - kSlack) << c.what;
        EXPECT_EQ(pace.underruns(), c.underruns) << c.what;
    }
}

TEST(NoAudioDevice, GivesNothingAndTheGamePlaysSilent) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    RealPc pc;
    EXPECT_EQ(pc.open(), nullptr);
    unsetenv("SDL_AUDIODRIVER");
    // The speaker still works its ports.
    blip(450, 2);
    EXPECT_EQ(pc.machine.port_in(0x61), pc::Speaker::kControlAtStart);
}

}  // namespace
