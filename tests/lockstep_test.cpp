// Network play's lockstep on the machine clock, against a stand-in for the
// other machine: this side's inputs wait `delay` ticks and go to the other
// machine; the other's enter at their tick; ties go to the host; a machine
// gone, or one gone apart, ends the run.
#include "platform/session/lockstep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/pc/clock.h"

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
    // inputs the host held still to come at any tick.
    bool flood = false;
    const pc::Machine* machine = nullptr;
    size_t* most_to_come = nullptr;

    void send_inputs(int64_t tick, const std::vector<pc::Input>& events) override { (*sent)[tick] = events; }
    bool peer_inputs(int64_t tick, std::vector<pc::Input>& out, std::string& why,
                     const std::function<bool(const std::string&)>&) override {
        if (tick >= gone_at) {
            why = "the other player has left";
            return false;
        }
        out = theirs[tick];
        if (flood) {
            *most_to_come = std::max(*most_to_come, machine->inputs_to_come());
            for (size_t i = 0; i < pc::kMaxInputsPerTick; ++i)
                out.push_back(pc::Input::stick(0, 1, static_cast<int>(i % 2),
                                               static_cast<double>((tick * 64 + static_cast<int64_t>(i)) % 100000)));
        }
        return true;
    }
    void send_hash(int64_t tick, uint64_t hash) override { (*hashes)[tick] = hash; }
    std::optional<int64_t> went_apart() override {
        if (wrong_hash_at >= 0 && hashes->count(wrong_hash_at)) return wrong_hash_at;
        return std::nullopt;
    }
    void close(const std::string& why) override { *closed = why; }
};

pc::Input key(uint8_t code) { return pc::Input::key(0, {code}); }

struct Linked {
    Linked(const std::string& script, int delay, bool is_host, FakePeer peer = {}) : pc(script) {
        // A file of each test's own: the tests may run side by side.
        static int n = 0;
        trace_path = testing::TempDir() + "/pelixorn-lockstep-" +
                     testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + std::to_string(n++) +
                     ".trace";
        trace = std::fopen(trace_path.c_str(), "w");
        pc.machine->set_trace(std::make_unique<pc::Trace>(trace));
        auto link = std::make_unique<FakePeer>(std::move(peer));
        link->sent = &sent;
        link->hashes = &hashes;
        link->closed = &closed;
        link->machine = pc.machine.get();
        link->most_to_come = &most_to_come;
        pc.session->link_to(std::move(link), delay, is_host);
    }
    ~Linked() { std::remove(trace_path.c_str()); }
    int run() {
        int status = pc.run();
        pc.session->finish(status);
        pc.machine->set_trace(nullptr);
        std::fclose(trace);
        return status;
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
    std::string trace_path;
    std::FILE* trace = nullptr;
    std::map<int64_t, std::vector<pc::Input>> sent;
    std::map<int64_t, uint64_t> hashes;
    std::string closed;
    size_t most_to_come = 0;
};

TEST(Lockstep, ThisSidesInputsWaitTheirDelayAndGoToTheOtherMachine) {
    // A key at 1 s, tick 70, enters 3 ticks on; the other machine is told
    // of it for that tick, and of every tick before it as having nothing.
    Linked l("at 1s key Enter\nat 3s end\n", 3, true);
    EXPECT_EQ(l.run(), 0);
    auto keys = l.keys_taken();
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys[0], (std::pair<int64_t, int>{pc::frame_time_us(73), 13}));
    ASSERT_TRUE(l.sent.count(73));
    ASSERT_EQ(l.sent[73].size(), 1u);
    EXPECT_EQ(l.sent[73][0].key_codes()[0], 13);
    for (int64_t t = 3; t < 73; ++t) EXPECT_TRUE(l.sent.count(t) && l.sent[t].empty()) << "tick " << t;
}

TEST(Lockstep, TheOtherSidesKeysEnterAtTheirTickAndTiesGoToTheHost) {
    for (bool is_host : {true, false}) {
        FakePeer peer;
        peer.theirs[50] = {key('n')};
        // This side types y at tick 48, for tick 50 with a delay of 2.
        Linked l("at " + std::to_string(pc::frame_time_us(48)) + "us key y\nat 2s end\n", 2, is_host, std::move(peer));
        EXPECT_EQ(l.run(), 0);
        auto keys = l.keys_taken();
        ASSERT_GE(keys.size(), 2u);
        EXPECT_EQ(keys[0].first, pc::frame_time_us(50));
        EXPECT_EQ(keys[0].second, is_host ? 'y' : 'n') << (is_host ? "host" : "guest");
        EXPECT_EQ(keys[1].second, is_host ? 'n' : 'y');
    }
}

TEST(Lockstep, AnOtherMachineGoneOrGoneApartEndsTheRun) {
    struct Case {
        int64_t gone_at, wrong_hash_at;
        int status;
        const char* closed;
    };
    for (const Case& c : {Case{200, -1, pc::kStatusPeerGone, ""},
                          Case{INT64_MAX, 105, pc::kStatusWentApart, "the two machines went apart at frame 105"}}) {
        FakePeer peer;
        peer.gone_at = c.gone_at;
        peer.wrong_hash_at = c.wrong_hash_at;
        Linked l("at 1s key Enter\nat 60s end\n", 2, true, std::move(peer));
        testing::internal::CaptureStderr();
        EXPECT_EQ(l.run(), c.status);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.gone_at < INT64_MAX ? "the other player has left" : c.closed), std::string::npos) << err;
        if (*c.closed) {
            EXPECT_EQ(l.closed, c.closed);
        }
    }
}

// A peer that sends all it may, every tick, for a minute of play: the host
// keeps only what is still to come, not every input it was ever given.
TEST(Lockstep, AFloodOfTheOtherSidesInputsIsNotKeptOnceEntered) {
    FakePeer peer;
    peer.flood = true;
    Linked l("at 1s key Enter\nat 2s key Space\nat 60s end\n", 2, true, std::move(peer));
    EXPECT_EQ(l.run(), 0);
    EXPECT_LE(l.most_to_come, 3 * pc::kMaxInputsPerTick);
}

}  // namespace
