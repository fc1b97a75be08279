// Save states: the whole machine kept under a name and put back, from a
// script ("at T save NAME", "at T load NAME").  After a load the machine,
// the program and machine time are as they were at the save, and the same
// inputs give the same run again, byte for byte: the trace from the save
// on, the picture, the sound.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "game/game.h"
#include "harness.h"
#include "platform/files/png.h"
#include "platform/files/speaker_wav.h"
#include "platform/host/sockets.h"
#include "platform/pc/asan.h"

#if PELIXORN_ASAN
// The sanitizer looks for uses after a return too, as it does by default
// in newer compilers' runtimes, with frames moved off the stack: the
// game's frames stay on its stack all the same, and its states hold.
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }
#endif

namespace {

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// One headless run: its trace as lines, its sound and its last picture.
struct Played {
    std::vector<std::string> trace;
    std::string wav;
    std::vector<uint8_t> picture;
    int status = -1;
    int left = -1, right = -1;
};

Played play(const std::string& script, const char* sticks = nullptr) {
    static int n = 0;
    // A file of each test's own: the tests may run side by side.
    const std::string base = testing::TempDir() + "/pelixorn-state-" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + std::to_string(n++);
    pc::Options o;
    if (sticks) {
        o.sticks = pc::parse_sockets(sticks).value();
        o.robot_levels = {3, 4};
    }
    Played r;
    {
        pctest::Pc pc(script, o);
        std::FILE* f = std::fopen((base + ".trace").c_str(), "w");
        pc.machine->set_trace(std::make_unique<pc::Trace>(f));
        pc::SpeakerRecording sound(*pc.devices.speaker);
        r.status = pc.run();
        sound.write_wav(base + ".wav", pc.machine->now_us());
        pc.machine->set_trace(nullptr);
        std::fclose(f);
        const auto& px = pc.machine->video().pixels;
        r.picture.assign(px.begin(), px.end());
        r.left = left_score;
        r.right = right_score;
    }
    std::istringstream lines(read_file(base + ".trace"));
    for (std::string line; std::getline(lines, line);) r.trace.push_back(line);
    r.wav = read_file(base + ".wav");
    std::remove((base + ".trace").c_str());
    std::remove((base + ".wav").c_str());
    return r;
}

// The machine time a trace line is stamped with.
int64_t stamp(const std::string& line) {
    long long s = 0, us = 0;
    return std::sscanf(line.c_str(), "%lld.%lld", &s, &us) == 2 ? s * 1'000'000 + us : -1;
}

// The trace lines from t on, and before t.
std::vector<std::string> from(const std::vector<std::string>& trace, int64_t t) {
    std::vector<std::string> out;
    for (const std::string& l : trace)
        if (stamp(l) >= t) out.push_back(l);
    return out;
}
std::vector<std::string> before(const std::vector<std::string>& trace, int64_t t) {
    std::vector<std::string> out;
    for (const std::string& l : trace)
        if (stamp(l) < t) out.push_back(l);
    return out;
}

// A game of two robots, or of two sticks from the script, with stretches
// where nothing is scheduled for the states to go back and forth in.
struct Moment {
    int64_t save, load;
};
struct Case {
    const char* what;
    const char* sticks;
    std::string game;
    std::vector<Moment> moments;
};

TEST(SaveState, ALoadGivesBackExactlyTheRunAfterTheSave) {
    const Case cases[] = {
        {"two robots",
         "robot,robot",
         "at 1s key Enter\nat 2s key Space\nat 120s end\n",
         {{10'000'000, 30'000'000}, {2'000'000, 2'000'000}}},
        {"sticks from the script",
         nullptr,
         "at 1s key Enter\nat 2s key Space\nat 2.5s stick A y -1\nat 3.5s stick A y 0\nat 4s stick B x 1\n"
         "at 5s stick B x 0\nat 60s key n\nat 61s key Enter\n",
         // In play; in the winner's tune, which polls the clock.
         {{10'000'000, 30'000'000}, {52'500'000, 53'000'000}}},
    };
    for (const Case& c : cases)
        for (const Moment& m : c.moments) {
            SCOPED_TRACE(std::string(c.what) + ", saved at " + std::to_string(m.save) + " us, loaded at " +
                         std::to_string(m.load) + " us");
            const std::string save = "at " + std::to_string(m.save) + "us save here\n";
            const std::string load = "at " + std::to_string(m.load) + "us load here\n";
            const Played plain = play(c.game + save, c.sticks);
            const Played again = play(c.game + save + load, c.sticks);
            ASSERT_EQ(plain.status, 0);
            EXPECT_EQ(again.status, 0);
            // Up to the load, the same run; then a note of it; then the run
            // from the save on, line for line.
            const std::vector<std::string> head = before(plain.trace, m.load);
            const std::vector<std::string> tail = from(plain.trace, m.save);
            ASSERT_EQ(again.trace.size(), head.size() + 1 + tail.size());
            EXPECT_TRUE(std::equal(head.begin(), head.end(), again.trace.begin()));
            const std::string& note = again.trace[head.size()];
            EXPECT_EQ(stamp(note), m.save) << note;  // machine time is back at the save
            EXPECT_NE(note.find("load here (script line "), std::string::npos) << note;
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), again.trace.begin() + static_cast<long>(head.size()) + 1));
            EXPECT_EQ(again.wav, plain.wav) << "the sound holds the timeline as it stands";
            EXPECT_EQ(again.picture, plain.picture);
            EXPECT_EQ(again.left, plain.left);
            EXPECT_EQ(again.right, plain.right);
        }
}

// Script lines already run stay run: a key given between the save and the
// load is not given again, so the game after the load goes without it.
TEST(SaveState, LinesAlreadyRunStayRun) {
    const std::string game =
        "at 1s key Enter\nat 1.5s save title\nat 2s key Space\nat 3s load title\n"
        "at 4s key Space\nat 100s key n\nat 101s key x\n";
    const Played r = play(game);
    EXPECT_EQ(r.status, 0);
    // After the load (the clock back at 1.5 s), the game is started by the
    // Space of 4 s alone.
    std::vector<int64_t> starts;
    bool loaded = false;
    for (const std::string& l : r.trace) {
        loaded = loaded || l.find("load title") != std::string::npos;
        if (loaded && l.find("key 32") != std::string::npos) starts.push_back(stamp(l));
    }
    EXPECT_EQ(starts, std::vector<int64_t>{4'000'000});
    EXPECT_TRUE(r.left >= 20 || r.right >= 20);
}

// A state holds the program's own variables and its stack: a load back to
// a game's start gives the scores of the start, whatever came after.
TEST(SaveState, TheProgramsVariablesComeBack) {
    pctest::Pc pc("at 1s key Enter\nat 2s key Space\n");
    pc::SaveState early;
    while (pc.machine->now_us() < 3'000'000) pc.machine->run({3'000'000});
    pc.machine->save(early);
    EXPECT_LE(early.bytes.size(), 128u * 1024);
    const int16_t ball = ball_x;
    while (pc.machine->now_us() < 20'000'000) pc.machine->run({20'000'000});
    EXPECT_NE(ball_x, ball);
    ASSERT_TRUE(pc.machine->load(early));
    EXPECT_EQ(ball_x, ball);
    EXPECT_EQ(pc.machine->now_us(), 3'000'000);
    // A state that is not one is refused, and nothing changes.
    pc::SaveState junk;
    junk.bytes = {1, 2, 3};
    EXPECT_FALSE(pc.machine->load(junk));
    EXPECT_EQ(pc.machine->now_us(), 3'000'000);
}

TEST(SaveState, ALoadBeforeItsSaveIsABadScript) {
    pc::Script s;
    std::string error;
    EXPECT_FALSE(pc::parse_script("at 1s load x\nat 2s save x\n", "s", s, error));
    EXPECT_EQ(error, "s:1: 'load x' comes before any 'save x'");
    EXPECT_FALSE(pc::parse_script("at 1s save a/b\n", "s", s, error));
    EXPECT_NE(error.find("s:1: expected 'save NAME'"), std::string::npos) << error;
    EXPECT_TRUE(pc::parse_script("at 1s save x\nat 1s load x\n", "s", s, error)) << error;
}

// A load after a load: the far heap (the ball's picture) comes back as it
// was saved, whatever the program took or let go of between, and the run
// from the load on is the run from the save.
TEST(SaveState, TheFarHeapComesBackAsSaved) {
    const std::string head = "at 0s save title\nat 1s key Enter\nat 2s save field\n";
    const std::string tail = "at 6s key Space\nat 8s end\n";
    const struct {
        const char* what;
        std::string between;
    } cases[] = {
        {"the ball taken again in between", "at 3s load title\nat 4s key Enter\nat 5s load field\n"},
        {"the ball not yet taken in between", "at 3s load title\nat 5s load field\n"},
        {"nothing in between", "at 5s load field\n"},
    };
    const Played plain = play(head + tail);
    ASSERT_EQ(plain.status, 0);
    const std::vector<std::string> after_save = from(plain.trace, 2'000'000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Played again = play(head + c.between + tail);
        EXPECT_EQ(again.status, 0);
        size_t last_load = 0;
        for (size_t i = 0; i < again.trace.size(); ++i)
            if (again.trace[i].find("load field") != std::string::npos) last_load = i;
        ASSERT_GT(last_load, 0u);
        EXPECT_EQ(stamp(again.trace[last_load]), 2'000'000);
        const std::vector<std::string> rest(again.trace.begin() + static_cast<long>(last_load) + 1, again.trace.end());
        EXPECT_EQ(rest, after_save);
        EXPECT_EQ(again.picture, plain.picture);
    }
}

// A recording of a network game's kind (both sticks moving every other
// frame), seconds long.
std::string network_like_recording(uint32_t seed, int64_t end_us) {
    std::mt19937 rng(seed);
    std::string s = "at 1s key Enter\nat 2s key Space\n";
    for (int64_t t = 2'100'000; t < end_us; t += 28'571)
        s += "at " + std::to_string(t) + "us stick " + (rng() % 2 ? "A" : "B") + " y " +
             std::to_string(rng() % 100'001) + "ohm\n";
    return s + "at " + std::to_string(end_us) + "us end\n";
}

// A replay moved in at random as the window's keys move it (Left 5 s back,
// to the start too, Right 5 s on, Space pausing, F doubling the speed, up
// to 80 ms of play between keys): every load holds, and the replay ends as
// the recording does.
TEST(SaveState, AReplayMovedInAtRandomEndsAsRecorded) {
    constexpr int64_t kEnd = 40'000'000;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string recording = network_like_recording(seed, kEnd);
        pctest::Pc straight(recording);
        ASSERT_EQ(straight.run(), 0);
        const std::vector<uint8_t> last(straight.machine->video().pixels.begin(),
                                        straight.machine->video().pixels.end());

        pctest::Pc pc(recording);
        pc::Session& s = *pc.session;
        pc::Machine& m = *pc.machine;
        s.keep_states(1'000'000);
        std::mt19937 rng(seed);
        int speed = 1;
        bool paused = false;
        int back = 0;
        // Run as the window's host runs a replay: a tick at a time, busy
        // waits a millisecond at a time.
        auto run_to = [&](int64_t until) {
            while (!s.ended() && m.now_us() < until) {
                pc::RunTo to{m.next_tick(), true, true};
                if (!m.waiting_for_key()) to.fine_until_us = (m.now_us() / 1000 + 1) * 1000;
                s.run(to);
            }
        };
        for (int key = 0; key < 400 && !s.ended(); ++key) {
            if (!paused) run_to(m.now_us() + speed * static_cast<int64_t>(rng() % 81) * 1000);
            // Left twice as often as the others, for the replay to last.
            switch (rng() % 5) {
            case 0:
            case 1: back += s.go_back(5'000'000); break;
            case 2: run_to(m.now_us() + 5'000'000); break;
            case 3: speed = 3 - speed; break;
            case 4: paused = !paused; break;
            }
        }
        EXPECT_GT(back, 50);
        run_to(INT64_MAX);
        EXPECT_TRUE(s.ended());
        EXPECT_EQ(s.status(), 0);
        EXPECT_EQ(m.now_us(), kEnd);
        EXPECT_TRUE(std::equal(last.begin(), last.end(), m.video().pixels.begin()))
            << "the replay moved in ends on another picture";
    }
}

}  // namespace
