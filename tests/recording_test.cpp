// The --record file read back as a script: every input at its own machine
// time, nothing rounded, and the way the run ended.
#include "platform/files/recording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "platform/files/script.h"
#include "platform/pc/chips/gameport_adapter.h"

namespace {

std::string temp_path(const char* name) { return testing::TempDir() + "/pelixorn-" + name; }

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(Recording, ReadsBackAsTheSameInputs) {
    const std::string path = temp_path("rec.script");
    {
        pc::Recording r;
        ASSERT_TRUE(r.open(path));
        r.clock(17 * 3600'000'000LL + 42 * 60'000'000LL + 56'648'580);
        r.key(771'429, {13});
        r.key(1'342'858, {0, 72});
        r.stick(2'271'430, 0, 1, 37345.678901234567);  // a pad's odd position
        r.stick(2'871'430, 1, 0, 100000);
        r.plug(3'000'000, 1, false);
        r.plug(3'500'000, 1, true);
        r.end(9'000'000, false, 0);
        ASSERT_TRUE(r.close());
    }
    pc::Script s;
    std::string error;
    ASSERT_TRUE(pc::parse_script(read_file(path), path, s, error)) << error;
    std::remove(path.c_str());
    EXPECT_EQ(s.start_time_of_day_us, 17 * 3600'000'000LL + 42 * 60'000'000LL + 56'648'580);
    ASSERT_EQ(s.events.size(), 7u);
    using K = pc::Input::Kind;
    EXPECT_EQ(s.events[0].input, pc::Input::key(771'429, {13}));
    EXPECT_EQ(s.events[1].input, pc::Input::key(1'342'858, {0, 72}));
    EXPECT_EQ(s.events[2].t_us, 2'271'430);
    EXPECT_EQ(s.events[2].input.ohms, 37345.678901234567);  // to the bit
    EXPECT_EQ(s.events[2].input.axis, 1);
    EXPECT_EQ(s.events[3].input.socket, 1);
    EXPECT_EQ(s.events[4].input.kind, K::Unplug);
    EXPECT_EQ(s.events[5].input.kind, K::Plug);
    EXPECT_EQ(s.events[6].kind, pc::ScriptEvent::End);
    EXPECT_EQ(s.events[6].t_us, 9'000'000);
}

// Any resistance a stick can be given, from a script or from the other
// machine of a network game, reads back to the bit: the tiniest too.
TEST(Recording, EveryStickPositionReadsBackToTheBit) {
    const double positions[] = {0,   5e-324, 2.2250738585072014e-308, 1e-300, 1e-17, 1.5e-6,
                                0.1, 47000,  99999.999999999985,      100000};
    const std::string path = temp_path("positions.script");
    {
        pc::Recording r;
        ASSERT_TRUE(r.open(path));
        int64_t t = 1000;
        for (double ohms : positions) r.stick(t++, 0, 0, ohms);
        ASSERT_TRUE(r.close());
    }
    pc::Script s;
    std::string error;
    ASSERT_TRUE(pc::parse_script(read_file(path), path, s, error)) << error << "\n" << read_file(path);
    std::remove(path.c_str());
    ASSERT_EQ(s.events.size(), std::size(positions));
    for (size_t i = 0; i < std::size(positions); ++i) EXPECT_EQ(s.events[i].input.ohms, positions[i]) << i;
}

// A machine that stands still (waiting for the other machine of a network
// game) writes no more lines: what it wrote last is on disk within a second
// of the wall clock all the same.
TEST(Recording, ALastLineReachesTheDiskWhileTheMachineStandsStill) {
    const std::string path = temp_path("still.script");
    pc::Recording r;
    ASSERT_TRUE(r.open(path));
    r.stick(5'000'000, 1, 0, 47000);
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        seen = read_file(path).find("at 5000000us stick B x 47000ohm") != std::string::npos;
    }
    EXPECT_TRUE(seen) << "still unwritten after 5 s";
    EXPECT_TRUE(r.close());
    std::remove(path.c_str());
}

TEST(Recording, AProgramThatEndsItselfIsNotCutShortOnReplay) {
    // The program's own exit comes right after the last key; the end line
    // must come after it, or the replay would stop before the key is read.
    const std::string path = temp_path("own-end.script");
    {
        pc::Recording r;
        ASSERT_TRUE(r.open(path));
        r.key(5'000'000, {13});
        r.end(5'000'000, true, 0);
        ASSERT_TRUE(r.close());
    }
    pc::Script s;
    std::string error;
    ASSERT_TRUE(pc::parse_script(read_file(path), path, s, error)) << error;
    std::remove(path.c_str());
    ASSERT_EQ(s.events.size(), 2u);
    EXPECT_EQ(s.events[1].kind, pc::ScriptEvent::End);
    EXPECT_GT(s.events[1].t_us, s.events[0].t_us);
}

TEST(Recording, ARunCutFromOutsideSaysWhatCutItAndStopsItsReplayThere) {
    // The display went away: the cut is said, and the end the host gives
    // the recording as the run ends after it changes nothing.
    const std::string path = temp_path("cut.script");
    {
        pc::Recording r;
        ASSERT_TRUE(r.open(path));
        r.key(5'000'000, {13});
        r.cut(6'000'000, "the display went away", 5);
        r.end(6'000'000, true, 5);
        ASSERT_TRUE(r.close());
    }
    const std::string text = read_file(path);
    EXPECT_NE(text.find("# the display went away here, status 5\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ended by itself"), std::string::npos) << text;
    pc::Script s;
    std::string error;
    ASSERT_TRUE(pc::parse_script(text, path, s, error)) << error;
    std::remove(path.c_str());
    ASSERT_EQ(s.events.size(), 2u);
    EXPECT_EQ(s.events[1].kind, pc::ScriptEvent::End);
    EXPECT_EQ(s.events[1].t_us, 6'000'000);
}

TEST(Recording, AnUnwritableFileIsAnError) {
    pc::Recording r;
    EXPECT_FALSE(r.open("/nonexistent-dir/rec.script"));
    pc::Recording full;
    if (full.open("/dev/full")) {
        for (int i = 0; i < 2000; ++i) full.key(i * 1000, {32});
        EXPECT_FALSE(full.close());
    }
    // Taken away from where it was asked for while the game goes: every
    // write still succeeds, into a file no one will find.
    namespace fs = std::filesystem;
    const fs::path folder = temp_path("rec-folder");
    const fs::path file = folder / "rec.script";
    for (const auto& [what, take_away] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"its folder removed", [&] { fs::remove_all(folder); }},
             {"the file removed", [&] { fs::remove(file); }},
             {"its folder moved", [&] { fs::rename(folder, folder.string() + "-moved"); }},
             {"another file put in its place", [&] {
                  fs::remove(file);
                  std::ofstream(file) << "at 1s key Enter\n";
              }}}) {
        fs::create_directories(folder);
        pc::Recording gone;
        ASSERT_TRUE(gone.open(file)) << what;
        gone.key(1000, {32});
        gone.flush();
        take_away();
        gone.key(2000, {32});
        EXPECT_FALSE(gone.close()) << what;
        EXPECT_EQ(gone.error(), "it was removed or moved away while it was written") << what;
        fs::remove_all(folder);
        fs::remove_all(folder.string() + "-moved");
    }
    // Left where it is, it is whole.
    fs::create_directories(folder);
    pc::Recording kept;
    ASSERT_TRUE(kept.open(file));
    kept.key(1000, {32});
    EXPECT_TRUE(kept.close()) << kept.error();
    fs::remove_all(folder);
}

// A headless game played from a script and recorded, then played from the
// recording: the same machine, input for input, on the screen it had (the
// game in text mode is another game).
TEST(Recording, AHeadlessRunRecordedReplaysToTheSameTrace) {
    const std::string inputs =
        "at 1s key Enter\nat 2s key Space\nat 2.5s stick A y -1\nat 3.1s stick B x 0.3\nat 3.3s unplug B\n"
        "at 3.9s plug B\nat 4s stick A y 0\nat 6s key x\nat 7s key n\nat 8s key Enter\n";
    const std::string rec_path = temp_path("headless-rec.script");
    auto run = [](const std::string& text, const std::string& record, const std::string& trace) {
        pctest::Pc pc(text);
        std::FILE* f = std::fopen(trace.c_str(), "w");
        pc.machine->set_trace(std::make_unique<pc::Trace>(f));
        if (!record.empty()) {
            auto r = std::make_unique<pc::Recording>();
            EXPECT_TRUE(r->open(record));
            pc.session->record_to(std::move(r), pc.devices.game_port);
        }
        int status = pc.run();
        pc.session->finish(status);
        pc.machine->set_trace(nullptr);
        std::fclose(f);
        return status;
    };
    const std::string a = temp_path("a.trace"), b = temp_path("b.trace");
    std::string window_trace;
    for (const std::string display : {"", "display text\n"}) {
        EXPECT_EQ(run(display + inputs, rec_path, a), 0) << display;
        const std::string recorded = read_file(rec_path);
        EXPECT_EQ(recorded.find("\ndisplay text") != std::string::npos, !display.empty()) << recorded;
        EXPECT_EQ(run(recorded, "", b), 0) << display;
        const std::string ta = read_file(a), tb = read_file(b);
        EXPECT_GT(ta.size(), 1000u) << display;
        EXPECT_EQ(ta, tb) << display;
        if (display.empty())
            window_trace = ta;
        else
            EXPECT_NE(ta, window_trace);
    }
    for (const auto& p : {rec_path, a, b}) std::remove(p.c_str());
}

}  // namespace

namespace {

// The player loads a saved game (the window's slots): a state of a game set
// up otherwise is refused and changes nothing; one that fits puts the
// machine back, and the recording ends at the moment of the load, with a
// note, so that its replay is the run as far as it goes.
TEST(Recording, ALoadByThePlayerEndsTheRecordingThere) {
    const std::string game = "at 1s key Enter\nat 2s key Space\nat 2.5s stick A y -1\nat 4s stick A y 0\n";
    pc::SaveState otherwise;  // of a game without robots
    {
        pctest::Pc plain(game);
        plain.session->run({3'000'000});
        plain.machine->save(otherwise);
    }
    const std::string rec_path = temp_path("put-back.script");
    pc::Options robots;
    robots.sticks = pc::parse_sockets("keys,robot").value();
    pctest::Pc pc(game, robots);
    auto r = std::make_unique<pc::Recording>();
    ASSERT_TRUE(r->open(rec_path));
    pc.session->record_to(std::move(r), pc.devices.game_port);
    pc.session->run({3'000'000});
    pc::SaveState saved, now, after;
    pc.machine->save(saved);
    pc.session->run({5'000'000});
    const int64_t at = pc.machine->now_us();
    pc.machine->save(now);
    EXPECT_FALSE(pc.session->put_back(otherwise, "slot 1"));
    pc.machine->save(after);
    EXPECT_EQ(after.bytes, now.bytes) << "a state refused changed the machine";
    EXPECT_EQ(read_file(rec_path).find("slot 1"), std::string::npos);

    EXPECT_TRUE(pc.session->put_back(saved, "slot 2"));
    EXPECT_EQ(pc.machine->now_us(), saved.t_us);
    pc.session->run({6'000'000});
    const std::string recorded = read_file(rec_path);
    const std::string end = "# slot 2 was loaded here, status 0\nat " + std::to_string(at) + "us end\n";
    ASSERT_GE(recorded.size(), end.size());
    EXPECT_EQ(recorded.substr(recorded.size() - end.size()), end) << recorded;
    // The recording replays to the moment of the load.
    pctest::Pc again(recorded);
    EXPECT_EQ(again.run(), 0);
    EXPECT_EQ(again.machine->now_us(), at);
    std::remove(rec_path.c_str());
}

}  // namespace
