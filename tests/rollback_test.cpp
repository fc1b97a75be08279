// Network play running ahead on the machine clock, against a stand-in for
// the other machine: this side's inputs go to the other machine; the other
// side's heard late still enter at their own moments, ties to the host; the
// trace is the agreed timeline's, also when the run ends otherwise than by
// the program's own end; a machine gone, or one gone apart, ends the run.
// And a watcher's run.
#include "platform/session/rollback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "platform/pc/clock.h"
#include "platform/session/watching.h"

namespace {

// The other machine as the link shows it: canned inputs by tick, hashes
// that match ours unless told otherwise.
struct FakePeer : pc::PeerLink {
    std::map<int64_t, std::vector<pc::Input>> theirs;
    std::map<int64_t, std::vector<pc::Input>>* sent = nullptr;
    std::map<int64_t, uint64_t>* hashes = nullptr;
    int64_t gone_at = INT64_MAX;
    int64_t wrong_hash_at = -1;
    std::string* closed = nullptr;
    // Every tick, as many stick moves as a tick may carry; and the most
    // inputs the machine held still to come when it asked for a tick's.
    bool flood = false;
    const pc::Machine* machine = nullptr;
    size_t* most_to_come = nullptr;

    void send_inputs(int64_t tick, const std::vector<pc::Input>& events) override { (*sent)[tick] = events; }
    std::vector<pc::Input> inputs(int64_t tick) {
        std::vector<pc::Input> out = theirs[tick];
        if (flood) {
            *most_to_come = std::max(*most_to_come, machine->inputs_to_come());
            for (size_t i = 0; i < pc::kMaxInputsPerTick; ++i)
                out.push_back(pc::Input::stick(0, 1, static_cast<int>(i % 2),
                                               static_cast<double>((tick * 64 + static_cast<int64_t>(i)) % 100000)));
        }
        return out;
    }
    // A tick's inputs are heard once this side's machine is `lag` ticks
    // past it (never, when lag is negative), or the next tick's each time
    // this side has waited.
    int64_t lag = -1;
    bool waited = false;
    int64_t asked = 0;  // the latest tick asked for
    std::optional<std::vector<pc::Input>> peer_inputs(int64_t tick) override {
        asked = tick;
        if (tick >= gone_at) return std::nullopt;
        const bool late_enough = lag >= 0 && machine->now_us() >= pc::frame_time_us(tick + lag);
        if (!late_enough && !std::exchange(waited, false)) return std::nullopt;
        return inputs(tick);
    }
    std::optional<std::string> gone() override {
        if (asked < gone_at) return std::nullopt;
        return "the other player has left";
    }
    // What the link says while this side is held ("" as it had not stalled).
    std::string stall;
    std::string stalled() override { return stall; }
    void wait(int) override { waited = true; }
    void send_hash(int64_t tick, uint64_t hash) override { (*hashes)[tick] = hash; }
    std::optional<int64_t> went_apart() override {
        if (wrong_hash_at >= 0 && hashes->count(wrong_hash_at)) return wrong_hash_at;
        return std::nullopt;
    }
    void close(const std::string& why) override { *closed = why; }
};

std::string at(int64_t t_us, const std::string& what) { return "at " + std::to_string(t_us) + "us " + what + "\n"; }

struct Linked {
    // delay: the link's first tick; ahead: this side's local delay.
    Linked(const std::string& script, int delay, bool is_host, FakePeer peer = {}, int ahead = 0)
        : pc(script) {
        // A file of each test's own: the tests may run side by side.
        static int n = 0;
        trace_path = testing::TempDir() + "/pelixorn-rollback-" +
                     testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + std::to_string(n++) +
                     ".trace";
        trace = std::fopen(trace_path.c_str(), "w");
        pc.machine->set_trace(std::make_unique<pc::Trace>(trace));
        auto link = std::make_unique<FakePeer>(std::move(peer));
        other = link.get();
        link->sent = &sent;
        link->hashes = &hashes;
        link->closed = &closed;
        link->machine = pc.machine.get();
        link->most_to_come = &most_to_come;
        pc.session->play_ahead(std::move(link), delay, ahead, is_host);
    }
    ~Linked() { std::remove(trace_path.c_str()); }
    int run() {
        int status = pc.run();
        pc.session->finish(status);
        pc.machine->set_trace(nullptr);
        std::fclose(trace);
        return status;
    }
    std::string trace_text() const {
        std::ifstream f(trace_path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // The machine times at which the program took each key, and the codes.
    std::vector<std::pair<int64_t, int>> keys_taken() const {
        std::ifstream f(trace_path);
        std::vector<std::pair<int64_t, int>> out;
        for (std::string line; std::getline(f, line);) {
            long long s, us;
            int code;
            if (std::sscanf(line.c_str(), "%lld.%lld key %d", &s, &us, &code) == 3)
                out.push_back({s * 1'000'000 + us, code});
        }
        return out;
    }

    pctest::Pc pc;
    FakePeer* other = nullptr;  // the session's
    std::string trace_path;
    std::FILE* trace = nullptr;
    std::map<int64_t, std::vector<pc::Input>> sent;
    std::map<int64_t, uint64_t> hashes;
    std::string closed;
    size_t most_to_come = 0;
};

// This side's inputs held `local delay` ticks go to the other machine for
// the tick they enter at, at their moment in it, and every tick before it
// from the link's first as having nothing.
TEST(Rollback, ThisSidesInputsGoToTheOtherMachineForTheTickTheyEnterAt) {
    // A key 1234 us into tick 70 enters 3 ticks on.
    const int64_t typed = pc::frame_time_us(70) + 1234;
    Linked l(at(typed, "key Enter") + "at 3s end\n", 2, true, {}, 3);
    EXPECT_EQ(l.run(), 0);
    auto keys = l.keys_taken();
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys[0], (std::pair<int64_t, int>{pc::frame_time_us(73) + 1234, 13}));
    ASSERT_TRUE(l.sent.count(73));
    ASSERT_EQ(l.sent[73].size(), 1u);
    EXPECT_EQ(l.sent[73][0].key_codes()[0], 13);
    EXPECT_EQ(l.sent[73][0].t_us, pc::frame_time_us(73) + 1234);
    for (int64_t t = 2; t < 73; ++t) EXPECT_TRUE(l.sent.count(t) && l.sent[t].empty()) << "tick " << t;
    EXPECT_FALSE(l.sent.count(1));
}

// The two machines' fingerprints differing ends the run on this side, with
// the frame said to the other machine as it is told goodbye.
TEST(Rollback, MachinesGoneApartEndTheRun) {
    FakePeer peer;
    peer.lag = 2;
    peer.wrong_hash_at = 105;
    Linked l("at 1s key Enter\nat 60s end\n", 2, true, std::move(peer), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(l.run(), pc::kStatusWentApart);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the two machines went apart at frame 105"), std::string::npos) << err;
    EXPECT_EQ(l.closed, "the two machines went apart at frame 105");
}

// A peer that sends all it may, every tick, for a minute of play, each
// tick heard late so that the machine goes back for it: the machine holds
// only what is still to come of the ticks it runs ahead, not every input
// it was ever given.
TEST(Rollback, AFloodOfTheOtherSidesInputsIsNotKeptOnceEntered) {
    FakePeer peer;
    peer.flood = true;
    peer.lag = 3;
    Linked l("at 1s key Enter\nat 2s key Space\nat 60s end\n", 2, true, std::move(peer), 0);
    EXPECT_EQ(l.run(), 0);
    EXPECT_LE(l.most_to_come, (pc::kMostTicksAhead + 1) * pc::kMaxInputsPerTick);
}

// The trace of one machine given a script.
std::string single_trace(const std::string& script) {
    const std::string path = testing::TempDir() + "/pelixorn-single-" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + ".trace";
    std::FILE* f = std::fopen(path.c_str(), "w");
    {
        pctest::Pc one(script);
        one.machine->set_trace(std::make_unique<pc::Trace>(f));
        const int status = one.run();
        one.session->finish(status);
        one.machine->set_trace(nullptr);
    }
    std::fclose(f);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::remove(path.c_str());
    return ss.str();
}

// The other player's keys and stick moves heard some ticks late (or only
// when waited for): each still enters at its own moment, after this
// side's at the same moment on the guest and before them on the host, and
// the trace, held until both sides' inputs are known, is one machine's
// given both players' inputs.  With a local delay, this side's inputs are
// that many ticks later.
TEST(Rollback, TheOtherSidesInputsHeardLateEnterAtTheirOwnMoments) {
    struct Case {
        bool is_host;
        int64_t lag;
        int local_delay;
    };
    const int64_t enter = pc::frame_time_us(70) + 4321, space = pc::frame_time_us(140) + 77;
    const int64_t tie = pc::frame_time_us(170) + 5;
    for (const Case& c : {Case{true, 5, 0}, Case{false, 5, 0}, Case{false, 1, 0}, Case{true, 15, 0}, Case{false, -1, 0},
                          Case{true, 3, 2}}) {
        const std::string label = std::string(c.is_host ? "host" : "guest") + ", heard " + std::to_string(c.lag) +
                                  " ticks late, local delay " + std::to_string(c.local_delay);
        const int other = c.is_host ? 1 : 0, own = 1 - other;
        FakePeer peer;
        peer.lag = c.lag;
        peer.theirs[70] = {pc::Input::key(enter, {13})};
        peer.theirs[140] = {pc::Input::key(space, {' '})};
        peer.theirs[170] = {pc::Input::key(tie, {'q'})};
        peer.theirs[200] = {pc::Input::stick(pc::frame_time_us(200) + 999, other, 1, 0)};
        peer.theirs[260] = {pc::Input::stick(pc::frame_time_us(260) + 1, other, 1, 50000)};
        const std::string mine = at(pc::frame_time_us(230) + 31, "stick " + std::string(own ? "B" : "A") + " y 1") +
                                 at(tie, "key w") + at(pc::frame_time_us(300), "end");
        Linked l(mine, 2, c.is_host, std::move(peer), c.local_delay);
        EXPECT_EQ(l.run(), 0) << label;
        // This side's inputs as one machine sees them: so many ticks on.
        auto shifted = [&](int64_t t) {
            const int64_t k = t * pc::kFramesPerSecond / 1'000'000;
            int64_t tick = k;
            while (pc::frame_time_us(tick + 1) <= t) ++tick;
            while (pc::frame_time_us(tick) > t) --tick;
            return pc::frame_time_us(tick + c.local_delay) + (t - pc::frame_time_us(tick));
        };
        std::string theirs = at(enter, "key Enter") + at(space, "key Space") + at(tie, "key q") +
                             at(pc::frame_time_us(200) + 999, std::string("stick ") + (other ? "B" : "A") + " y 0") +
                             at(pc::frame_time_us(260) + 1, std::string("stick ") + (other ? "B" : "A") + " y 0.5");
        std::string ours = at(shifted(pc::frame_time_us(230) + 31), "stick " + std::string(own ? "B" : "A") + " y 1") +
                           at(shifted(tie), "key w");
        std::string both;
        // Sorted by time, the host's first at the same time.
        {
            std::vector<std::pair<int64_t, std::string>> lines;
            auto add = [&](const std::string& text) {
                std::istringstream in(text);
                for (std::string line; std::getline(in, line);) lines.push_back({std::stoll(line.substr(3)), line});
            };
            add(c.is_host ? ours : theirs);
            add(c.is_host ? theirs : ours);
            std::stable_sort(lines.begin(), lines.end(), [](auto& a, auto& b) { return a.first < b.first; });
            for (auto& [t, line] : lines) both += line + "\n";
            both += at(pc::frame_time_us(300), "end");
        }
        const std::string alone = single_trace(both);
        ASSERT_FALSE(alone.empty());
        EXPECT_TRUE(l.trace_text() == alone) << label;
        // The keys at the same moment: the host's first.
        auto keys = l.keys_taken();
        std::string order;
        for (auto& [t, code] : keys)
            if (code == 'q' || code == 'w') order += static_cast<char>(code);
        if (c.local_delay == 0) {
            EXPECT_EQ(order, c.is_host ? "wq" : "qw") << label;
        }
    }
}

// The other machine gone while this side runs ahead ends the run, at most
// so many ticks after the last one heard.
TEST(Rollback, AnOtherMachineGoneEndsTheRunSoonAfter) {
    FakePeer peer;
    peer.lag = 2;
    peer.gone_at = 200;
    Linked l("at 1s key Enter\nat 60s end\n", 2, true, std::move(peer), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(l.run(), pc::kStatusPeerGone);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the other player has left"), std::string::npos) << err;
    EXPECT_LE(l.pc.machine->now_us(), pc::frame_time_us(200 + pc::kMostTicksAhead + 1));
}

// A run that ends otherwise than by the program's own end (this side's
// `end` line between two tick boundaries, the other machine gone) ends at
// the last tick both sides' inputs are known for: the trace is one
// machine's given both players' inputs, ended at that boundary, with
// nothing of the ticks only predicted.  The other player moves its stick
// every tick, heard some ticks late, so that a predicted tick is unlike it.
TEST(Rollback, AnEndOtherThanTheProgramsIsAtTheLastAgreedTick) {
    struct Case {
        bool is_host;
        int64_t gone_at;      // the other machine's last inputs are for the tick before it
        int64_t ends_at_us;   // this side's end line
        int64_t agreed_tick;  // the boundary the run ends at
    };
    for (const Case& c :
         {Case{true, INT64_MAX, pc::frame_time_us(210) + 5000, 210},
          Case{false, INT64_MAX, pc::frame_time_us(210) + 5000, 210}, Case{true, 200, pc::frame_time_us(300), 200},
          Case{false, 200, pc::frame_time_us(300), 200}}) {
        const std::string label =
            std::string(c.is_host ? "host" : "guest") + (c.gone_at < INT64_MAX ? ", the other gone" : ", an end line");
        const int other = c.is_host ? 1 : 0, own = 1 - other;
        FakePeer peer;
        peer.lag = 5;
        peer.gone_at = c.gone_at;
        std::string theirs;
        for (int64_t k = 100; k < 260; ++k) {
            const int64_t t = pc::frame_time_us(k) + 17;
            const double ohms = static_cast<double>(k % 5) * 25000;
            peer.theirs[k] = {pc::Input::stick(t, other, 1, ohms)};
            if (k < c.agreed_tick)
                theirs += at(t, std::string("stick ") + (other ? "B" : "A") + " y " +
                                    std::to_string(static_cast<int>(ohms)) + "ohm");
        }
        const std::string mine = at(pc::frame_time_us(70), "key Enter") + at(pc::frame_time_us(140), "key Space") +
                                 at(pc::frame_time_us(150) + 3, std::string("stick ") + (own ? "B" : "A") + " x 1");
        Linked l(mine + at(c.ends_at_us, "end"), 2, c.is_host, std::move(peer), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(l.run(), c.gone_at < INT64_MAX ? pc::kStatusPeerGone : 0) << label;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(l.pc.machine->now_us(), pc::frame_time_us(c.agreed_tick)) << label;
        const std::string both = c.is_host ? mine + theirs : theirs + mine;
        const std::string alone = single_trace(both + at(pc::frame_time_us(c.agreed_tick), "end"));
        ASSERT_FALSE(alone.empty());
        EXPECT_TRUE(l.trace_text() == alone) << label;
    }
}

// Runs the session to its next stop that is no frame or key wait.
pc::Stop next_stop(pctest::Pc& pc) {
    for (;;) {
        const pc::Stop stop = pc.session->run({INT64_MAX, true, true});
        if (stop != pc::Stop::Frame && stop != pc::Stop::KeyWait) return stop;
    }
}

// The session never waits for the other machine: where it may not go on
// (16 ticks ahead of what it heard, the script's end before the other
// side's inputs for the ticks played, the program's end before they show
// it stands) it stops Held, with what the link says to tell the player,
// and goes on from there when asked again once they have come; the host's
// end while held is at once, at the last tick both agree on.
TEST(Rollback, WhereItMayNotGoOnTheSessionIsHeldAndReturns) {
    const std::string stall = "waiting for the other player (no word for 0.6 s)";
    {
        SCOPED_TRACE("so far ahead");
        FakePeer peer;
        peer.stall = stall;
        Linked l("at 1s key Enter\nat 60s end\n", 2, true, std::move(peer), 0);
        for (int again = 0; again < 2; ++again) {
            ASSERT_EQ(next_stop(l.pc), pc::Stop::Held);
            EXPECT_EQ(l.pc.machine->now_us(), pc::frame_time_us(2 + pc::kMostTicksAhead));
            EXPECT_EQ(l.pc.session->held_for(), stall);
        }
        l.other->waited = true;  // the link's next tick has come
        ASSERT_EQ(next_stop(l.pc), pc::Stop::Held);
        EXPECT_EQ(l.pc.machine->now_us(), pc::frame_time_us(3 + pc::kMostTicksAhead));
        l.pc.session->end(0);
        EXPECT_TRUE(l.pc.session->ended());
        EXPECT_EQ(l.pc.session->status(), 0);
        EXPECT_EQ(l.pc.machine->now_us(), pc::frame_time_us(3));
    }
    {
        SCOPED_TRACE("the script's end");
        FakePeer peer;
        peer.lag = 5;
        Linked l("at 1s key Enter\n" + at(pc::frame_time_us(100) + 5000, "end"), 2, true, std::move(peer), 0);
        for (int again = 0; again < 2; ++again) {
            ASSERT_EQ(next_stop(l.pc), pc::Stop::Held);
            EXPECT_FALSE(l.pc.session->ended());
            EXPECT_EQ(l.pc.session->held_for(), "");
        }
        l.other->lag = 0;
        ASSERT_EQ(next_stop(l.pc), pc::Stop::Ended);
        EXPECT_EQ(l.pc.session->status(), 0);
        EXPECT_EQ(l.pc.machine->now_us(), pc::frame_time_us(100));
    }
    {
        SCOPED_TRACE("the program's end");
        FakePeer peer;
        peer.lag = 5;
        Linked l("at 1s key Enter\nat 2s key Space\nat 5s key x\nat 6s key n\nat 7s key x\n", 2, true,
                 std::move(peer), 0);
        ASSERT_EQ(next_stop(l.pc), pc::Stop::Held);
        EXPECT_TRUE(l.pc.machine->ended());
        EXPECT_FALSE(l.pc.session->ended());
        const int64_t end_us = l.pc.machine->now_us();
        l.other->lag = 0;
        ASSERT_EQ(next_stop(l.pc), pc::Stop::Ended);
        EXPECT_TRUE(l.pc.session->ended());
        EXPECT_EQ(l.pc.machine->now_us(), end_us);
    }
}

// The other machine as a wall clock shows it: it starts `late` after this
// one and crosses a tick at each of its tick boundaries, sending its inputs
// for the tick behind (none), each heard here `one_way` later; it hears
// this side's the same way, and every 35 of its ticks tells how far ahead
// of what it heard it ran over them (it never waits: it is the side
// behind).
struct OtherClock : pc::PeerLink {
    const int64_t* wall = nullptr;
    int64_t late = 0, one_way = 0, told_round_trip = 0;
    int link_delay = 2;
    std::vector<int64_t> ours_heard_at;  // by tick from link_delay on: when this side's inputs reach it
    std::deque<std::pair<int64_t, int>> words;  // its Ahead words: when they reach this side, and the word
    int64_t crossed = 0;                        // its ticks crossed
    int64_t sum = 0;
    int count = 0;

    // Its tick at wall time w, and the ticks of ours it has heard.
    int64_t tick_at(int64_t w) const {
        int64_t k = 0;
        while (pc::frame_time_us(k + 1) <= w - late) ++k;
        return w < late ? -1 : k;
    }
    int64_t heard(int64_t w) const {
        int64_t h = link_delay;
        while (h - link_delay < static_cast<int64_t>(ours_heard_at.size()) && ours_heard_at[h - link_delay] <= w) ++h;
        return h;
    }
    // Its ticks crossed up to the wall clock now.
    void go_on() {
        for (; crossed < tick_at(*wall); ++crossed) {
            const int64_t w = late + pc::frame_time_us(crossed + 1);
            sum += crossed + 1 - heard(w);
            if (++count < 35) continue;
            words.push_back({w + one_way, static_cast<int>((sum * 16 + count / 2) / count)});
            sum = count = 0;
        }
    }
    void send_inputs(int64_t tick, const std::vector<pc::Input>&) override {
        ASSERT_EQ(tick - link_delay, static_cast<int64_t>(ours_heard_at.size()));
        ours_heard_at.push_back(*wall + one_way);
    }
    std::optional<std::vector<pc::Input>> peer_inputs(int64_t tick) override {
        go_on();
        // Its inputs for a tick leave as it crosses the next.
        if (tick >= link_delay && late + pc::frame_time_us(tick + 1) + one_way > *wall) return std::nullopt;
        return std::vector<pc::Input>{};
    }
    std::optional<int> peer_ahead() override {
        go_on();
        std::optional<int> latest;
        while (!words.empty() && words.front().first <= *wall) {
            latest = words.front().second;
            words.pop_front();
        }
        return latest;
    }
    int64_t round_trip_us() const override { return told_round_trip; }
    std::optional<std::string> gone() override { return std::nullopt; }
    std::string stalled() override { return ""; }
    void wait(int) override {}
    void send_hash(int64_t, uint64_t) override {}
    std::optional<int64_t> went_apart() override { return std::nullopt; }
    void close(const std::string&) override {}
};

}  // namespace

// Time sync: a host that starts ahead of its guest (it starts as it sends
// the start, the guest as the start comes, or later still) waits whole
// frames, now and then, until both run equally far ahead of what they hear
// of each other; where it measured the round trip, its first tick waits
// for the start to reach the guest.  The wall clock here is the test's.
TEST(Rollback, TimeSyncEvensOutAHostThatStartedEarly) {
    struct Case {
        const char* what;
        int64_t late, one_way, told_round_trip;
    } cases[] = {
        {"100 ms early, the round trip not measured", 100'000, 30'000, 0},
        {"a one-way trip early, the round trip measured", 50'000, 50'000, 100'000},
        {"in step from the start", 0, 20'000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t wall = 0;
        OtherClock other;
        other.wall = &wall;
        other.late = c.late;
        other.one_way = c.one_way;
        other.told_round_trip = c.told_round_trip;
        other.link_delay = 2 + static_cast<int>(c.one_way / pc::kFrameUs);
        pctest::Pc pc("at 60s end\n");
        const int link_delay = other.link_delay;
        pc.session->play_ahead(std::make_unique<OtherClock>(std::move(other)), link_delay, 0, true);
        // The host's pace: machine time is the wall clock less the frames
        // it waited.
        int64_t waited_us = 0, waited_at_start_us = -1;
        for (; wall < 30'000'000; wall += 1000) {
            const int64_t to = wall - waited_us;
            if (to > pc.machine->now_us()) pc.session->run({to});
            waited_us += pc.session->take_frames_to_wait() * pc::kFrameUs;
            if (waited_at_start_us < 0) waited_at_start_us = waited_us;
        }
        // How far the host's machine time runs ahead of the guest's.
        const int64_t ahead_us = c.late - waited_us;
        EXPECT_LT(std::abs(ahead_us), pc::kFrameUs) << "waited " << waited_us << " us";
        if (c.told_round_trip > 0) {
            EXPECT_LE(std::abs(c.late - waited_at_start_us), pc::kFrameUs / 2);
        }
    }
}

// A watcher's run ends as its feed did: the game over on the host is
// status 0, a link broken is a network game gone wrong; held for the
// host's next tick it says so once the tick itself is awaited, and the
// host's end (the player leaving) is status 0.
TEST(Watching, EndsWithTheStatusOfHowItsFeedEnded) {
    struct Feed : pc::WatchFeed {
        bool over_ = false, broke = false;
        std::optional<std::vector<pc::Input>> tick_inputs(int64_t tick) override {
            if (tick == 0) return std::vector<pc::Input>{};
            return std::nullopt;
        }
        std::optional<std::string> gone() override {
            if (!over_ && !broke) return std::nullopt;
            return "the link ended";
        }
        void wait(int) override {}
        void close(const std::string&) override {}
        int64_t ticks_here() const override { return 1; }
        bool over() const override { return over_; }
    };
    struct Case {
        const char* what;
        bool over, broke;
        int status;
    };
    const Case cases[] = {
        {"the game over on the host", true, false, 0},
        {"this side stopped watching", false, false, 0},
        {"the link broke", false, true, pc::kStatusPeerGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pctest::Pc pc("");
        auto feed = std::make_unique<Feed>();
        feed->over_ = c.over;
        feed->broke = c.broke;
        pc.session->watch(std::make_unique<pc::Watching>(*pc.machine, std::move(feed)));
        if (c.over || c.broke) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(pc.run(), c.status);
            EXPECT_EQ(pc.session->why(), "the link ended");
            EXPECT_NE(testing::internal::GetCapturedStderr().find("the link ended"), std::string::npos);
            continue;
        }
        std::vector<std::string> said;
        for (int i = 0; i < 3; ++i) {
            pc::Stop stop;
            do stop = pc.session->run({INT64_MAX, true, true});
            while (stop != pc::Stop::Held && stop != pc::Stop::Ended);
            ASSERT_EQ(stop, pc::Stop::Held);
            said.push_back(pc.session->held_for());
        }
        EXPECT_EQ(said, (std::vector<std::string>{"", "waiting for the game's next moves",
                                                  "waiting for the game's next moves"}));
        EXPECT_EQ(pc.machine->now_us(), pc::frame_time_us(1));
        pc.session->end(0);
        EXPECT_TRUE(pc.session->ended());
        EXPECT_EQ(pc.session->status(), c.status);
    }
}
