// This side's own input delay following the round trip: two machines in one
// game over the in-memory net, both paced to the wall clock, the trip
// between them grown past what running ahead covers and back again.  The
// one whose delay follows raises it a tick at a time and lowers it again,
// the one whose delay the player fixed never moves it, and each side's
// trace is one machine's given both players' inputs as they were sent, as
// is what its recording plays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "platform/files/recording.h"
#include "platform/files/script.h"
#include "platform/host/headless/headless_host.h"
#include "platform/net/link.h"
#include "platform/net/memory_path.h"
#include "platform/pc/clock.h"
#include "platform/pc/machine.h"
#include "platform/session/rollback.h"
#include "platform/session/session.h"
#include "platform/start/net_game.h"
#include "platform/wiring/build_pc.h"

namespace {

using Clock = std::chrono::steady_clock;

// A program of the test's own, two of which run in one process (it keeps
// nothing outside its stack, as the game's module variables would be): at
// every frame it takes the keys typed and times both sticks as a game does,
// so that its trace shows each input at the frame it entered.
int stick_timer() {
    for (;;) {
        dos::_waitretrace();
        while (dos::kbhit()) dos::getch();
        dos::outp(0x201, 0);
        for (int n = 0; n < 2000 && (dos::inp(0x201) & 0x0F); ++n) {}
    }
}

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

pc::Script parsed(const std::string& text) {
    pc::Script script;
    std::string error;
    if (!pc::parse_script(text, "test", script, error)) ADD_FAILURE() << error;
    return script;
}

// The link as a side plays over it, every tick's inputs it sends kept.
struct Kept : pc::PeerLink {
    Kept(std::unique_ptr<pc::PeerLink> l, std::vector<pc::Input>& s) : link(std::move(l)), sent(s) {}
    std::unique_ptr<pc::PeerLink> link;
    std::vector<pc::Input>& sent;

    void send_inputs(int64_t tick, const std::vector<pc::Input>& inputs) override {
        sent.insert(sent.end(), inputs.begin(), inputs.end());
        link->send_inputs(tick, inputs);
    }
    std::optional<std::vector<pc::Input>> peer_inputs(int64_t tick) override { return link->peer_inputs(tick); }
    std::optional<std::string> gone() override { return link->gone(); }
    std::string stalled() override { return link->stalled(); }
    void wait(int ms) override { link->wait(ms); }
    void send_hash(int64_t tick, uint64_t hash) override { link->send_hash(tick, hash); }
    std::optional<int64_t> went_apart() override { return link->went_apart(); }
    void send_ahead(int sixteenths) override { link->send_ahead(sixteenths); }
    std::optional<int> peer_ahead() override { return link->peer_ahead(); }
    int64_t round_trip_us() const override { return link->round_trip_us(); }
    int64_t round_trip_now_us() override { return link->round_trip_now_us(); }
    void close(const std::string& why) override { link->close(why); }
};

// As over the network: both sockets hold a stick, what moves them comes
// from the sides' scripts.
pc::Options both_sockets() {
    pc::Options o;
    o.sticks = pc::Sockets{};
    return o;
}

std::string temp(const std::string& what) {
    return testing::TempDir() + "/pelixorn-own-delay-" + what + "-" + std::to_string(::getpid());
}

// One side: the machine, its session on the link, its trace and recording,
// and the own delays it was told, in order.
struct Side {
    Side(std::unique_ptr<pc::net::Link> link, bool host, int delay, const std::string& script)
        : is_host(host),
          trace_path(temp(host ? "host.trace" : "guest.trace")),
          recording_path(temp(host ? "host.rec" : "guest.rec")) {
        const pc::Script s = parsed(script);
        machine = std::make_unique<pc::Machine>(std::make_unique<pc::HeadlessHost>(), &stick_timer);
        session = std::make_unique<pc::Session>(*machine, s);
        machine->start_at(link->start_time_of_day_us());
        const int link_delay = link->input_delay();
        session->play_ahead(std::make_unique<Kept>(pc::peer_link(std::move(link)), sent), link_delay, delay, host,
                            false, [this](int ticks) { delays.push_back(ticks); });
        devices = pc::install_devices(*machine, both_sockets());
        auto r = std::make_unique<pc::Recording>();
        EXPECT_TRUE(r->open(recording_path));
        session->record_to(std::move(r), devices.game_port);
        trace = std::fopen(trace_path.c_str(), "w");
        machine->set_trace(std::make_unique<pc::Trace>(trace));
    }
    ~Side() {
        std::remove(trace_path.c_str());
        std::remove(recording_path.c_str());
    }
    // Runs on to the wall clock, less the frames the time sync had it wait.
    void go_on(int64_t wall_us) {
        if (done) return;
        const int64_t to = wall_us - waited_us;
        const pc::Stop stop = to > machine->now_us() ? session->run({to}) : pc::Stop::Deadline;
        waited_us += session->take_frames_to_wait() * pc::kFrameUs;
        if (stop == pc::Stop::Held) session->wait(0);
        if (stop != pc::Stop::Ended) return;
        done = true;
        status = session->status();
        end_us = machine->now_us();
        session->finish(status);
        machine->set_trace(nullptr);
        std::fclose(trace);
    }

    bool is_host;
    std::string trace_path, recording_path;
    std::unique_ptr<pc::Machine> machine;
    std::unique_ptr<pc::Session> session;
    pc::Devices devices;
    std::FILE* trace = nullptr;
    std::vector<pc::Input> sent;
    std::vector<int> delays;
    int64_t waited_us = 0;
    bool done = false;
    int status = -1;
    int64_t end_us = 0;
};

// The trace of one machine running the program, given the script and then
// the inputs, ended at end_us.
std::string one_machine(const std::string& script, const std::vector<pc::Input>& inputs, int64_t end_us,
                        int64_t time_of_day_us) {
    const std::string path = temp("one.trace");
    std::FILE* f = std::fopen(path.c_str(), "w");
    {
        std::string text = script;
        if (end_us > 0) text += "at " + std::to_string(end_us) + "us end\n";
        const pc::Script s = parsed(text);
        pc::Machine m(std::make_unique<pc::HeadlessHost>(), &stick_timer);
        pc::Session session(m, s);
        if (time_of_day_us >= 0) m.start_at(time_of_day_us);
        pc::install_devices(m, both_sockets());
        for (const pc::Input& in : inputs) m.schedule(in);
        m.set_trace(std::make_unique<pc::Trace>(f));
        for (;;)
            if (session.run({INT64_MAX}) == pc::Stop::Ended) break;
        session.finish(session.status());
        m.set_trace(nullptr);
    }
    std::fclose(f);
    std::string out = read_file(path);
    std::remove(path.c_str());
    return out;
}

// Each player moves their stick (every frame, or five times a second) and
// types a key every 0.7 s, through the whole game: with a move in every
// frame, the frames the delay changes at have theirs.
std::string moves(bool host, bool every_frame, int seconds) {
    const char* stick = host ? "A" : "B";
    const char* positions[] = {"-1", "-0.5", "0", "0.5", "1"};
    std::string s;
    if (every_frame)
        for (int f = 1; f < seconds * pc::kFramesPerSecond; ++f)
            s += "at " + std::to_string(pc::frame_time_us(f) + 100 + f % 5 * 1000) + "us stick " + stick +
                 (f % 2 ? " x " : " y ") + positions[f % 5] + "\n";
    else
        for (int i = 1; i < seconds * 5; ++i)
            s += "at " + std::to_string(i * 200'000 + (host ? 0 : 3'000)) + "us stick " + stick +
                 (i % 2 ? " x " : " y ") + positions[(i * 3 + (host ? 0 : 1)) % 5] + "\n";
    for (int i = 1; i < seconds * 10 / 7; ++i)
        s += "at " + std::to_string(i * 700'000 + (host ? 1'000 : 2'000)) + "us key " + (host ? "a" : "b") + "\n";
    return s;
}

}  // namespace

TEST(OwnDelay, FollowsTheRoundTripUpAndDownByStepsAndTheGameStaysOneGame) {
    pc::net::MemoryNet net(21, {10, 0, 0, 30});
    pc::net::Timeouts t;
    t.handshake_ms = 5000;
    const int64_t time_of_day = 9LL * 3600 * 1'000'000;
    auto host_link = pc::net::Link::over(net.listen(), pc::net::Link::Role::Host, "", {"1.0", "", time_of_day}, t);
    auto guest_link = pc::net::Link::over(net.reach(), pc::net::Link::Role::Guest, "memory:7667", {"1.0", "", 0}, t);
    for (int i = 0; i < 2000 && !(host_link->ready() && guest_link->ready()); ++i) {
        host_link->poll(1);
        guest_link->poll(1);
        ASSERT_FALSE(host_link->ended() || guest_link->ended()) << host_link->status().line;
    }
    ASSERT_TRUE(host_link->ready() && guest_link->ready());
    // The host's own delay follows the round trip; the guest's player fixed theirs at a frame.
    const int seconds = 11;
    const std::string host_moves = moves(true, true, seconds), guest_moves = moves(false, false, seconds + 3);
    Side host(std::move(host_link), true, pc::kOwnDelayFollows,
              host_moves + "at " + std::to_string(seconds) + "s end\n");
    Side guest(std::move(guest_link), false, 1, guest_moves);
    // 10 ms each way, then 250 (a round trip of half a second: 18 ticks of
    // a one-way trip, past the 16 a side runs ahead), then 10 again.
    struct Phase {
        int64_t from_us;
        int delay_ms;
    };
    const Phase phases[] = {{1'500'000, 250}, {5'500'000, 10}};
    size_t phase = 0;
    const auto began = Clock::now();
    for (int i = 0; i < 60'000 && !(host.done && guest.done); ++i) {
        const int64_t wall = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count();
        if (phase < std::size(phases) && wall >= phases[phase].from_us) net.set({phases[phase++].delay_ms, 0, 0, 30});
        host.go_on(wall);
        guest.go_on(wall);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(host.done && guest.done);
    EXPECT_EQ(host.status, 0);
    EXPECT_EQ(guest.status, pc::kStatusPeerGone);

    // Up by steps of one, then down by steps of one, no going back on the way.
    SCOPED_TRACE("the host's own delays: " + testing::PrintToString(host.delays));
    ASSERT_FALSE(host.delays.empty());
    EXPECT_EQ(host.delays.front(), 0);
    const auto top = std::max_element(host.delays.begin(), host.delays.end());
    EXPECT_GE(*top, pc::own_delay_for(500'000));
    for (auto d = host.delays.begin(); d + 1 != host.delays.end(); ++d)
        EXPECT_EQ(d[1] - d[0], d < top ? 1 : -1) << "step " << (d - host.delays.begin());
    EXPECT_EQ(host.delays.back(), 0);
    EXPECT_EQ(guest.delays, std::vector<int>{1});

    // Both players' inputs as sent, by time, the host's first at the same
    // time: one machine given them plays each side's trace.
    std::vector<std::pair<pc::Input, bool>> both;
    for (const pc::Input& in : host.sent) both.push_back({in, true});
    for (const pc::Input& in : guest.sent) both.push_back({in, false});
    std::stable_sort(both.begin(), both.end(), [](const auto& a, const auto& b) {
        return a.first.t_us < b.first.t_us || (a.first.t_us == b.first.t_us && a.second && !b.second);
    });
    std::vector<pc::Input> inputs;
    for (const auto& [in, hosts] : both) inputs.push_back(in);
    for (const Side* side : {&host, &guest}) {
        SCOPED_TRACE(side->is_host ? "the host" : "the guest");
        const std::string played = read_file(side->trace_path);
        ASSERT_FALSE(played.empty());
        EXPECT_TRUE(played == one_machine("", inputs, side->end_us, time_of_day));
        // And its recording alone plays it again.
        EXPECT_TRUE(played == one_machine(read_file(side->recording_path), {}, 0, -1));
    }
}
