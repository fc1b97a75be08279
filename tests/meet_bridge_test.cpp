// The game's side of a meeting server: a host and a guest meeting by a
// game code through a server of meet/ on the loopback, stand-ins for their
// ENet sockets sending datagrams through the bridges.  The direct path
// opens when both try it and the server relays nothing; otherwise every
// datagram goes through the relay, unchanged.  A guest sent on to another
// server follows it; what a stranger sends the bridge's socket reaches
// nobody.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "meet/protocol.h"
#include "meet/server.h"
#include "platform/net/meet_bridge.h"

namespace {

using pc::net::MeetBridge;

// A UDP socket on 127.0.0.1 at any port.
struct Udp {
    int fd = -1;
    uint16_t port = 0;
    Udp() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Udp() { close(fd); }
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;
    void send_to(uint16_t to, const std::string& text) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        ASSERT_EQ(sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
                  static_cast<ssize_t>(text.size()));
    }
    // What comes within ms, and the port it came from.
    std::optional<std::string> receive(int ms, uint16_t* from = nullptr) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return std::nullopt;
        char b[2048];
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0) return std::nullopt;
        if (from) *from = ntohs(a.sin_port);
        return std::string(b, static_cast<size_t>(n));
    }
};

// A meeting server served by a thread of its own; its counts once stopped.
class ServerThread {
public:
    explicit ServerThread(meet::Limits limits = {}) : server_(limits) {
        std::string error;
        if (!server_.listen("127.0.0.1:0", error)) ADD_FAILURE() << error;
        where_ = "127.0.0.1:" + std::to_string(server_.port());
        thread_ = std::thread([this] {
            while (!stop_) server_.serve(10);
        });
    }
    ~ServerThread() { stop(); }
    const std::string& where() const { return where_; }
    uint16_t port() const { return server_.port(); }
    const meet::Stats& stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return server_.stats();
    }

private:
    meet::Server server_;
    std::string where_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::unique_ptr<MeetBridge> open_bridge(const std::string& server, MeetBridge::Role role, const std::string& code,
                                        bool direct) {
    std::string error;
    bool gave_up = false;
    auto b = MeetBridge::open(server, role, code, [] { return true; }, error, gave_up, {direct});
    EXPECT_TRUE(b) << error;
    return b;
}

// The host's ENet and the guest's trade `n` datagrams each way, each
// answered before the next; true when every one came unchanged.
void trade(const Udp& host_enet, const Udp& guest_enet, uint16_t stand_in, int n) {
    for (int i = 0; i < n; ++i) {
        const std::string ask = "guest " + std::to_string(i) + std::string(static_cast<size_t>(i * 13), 'g');
        guest_enet.send_to(stand_in, ask);
        uint16_t guest_at = 0;
        ASSERT_EQ(host_enet.receive(2000, &guest_at), ask) << "datagram " << i;
        const std::string answer = "host " + std::to_string(i);
        host_enet.send_to(guest_at, answer);
        ASSERT_EQ(guest_enet.receive(2000), answer) << "answer " << i;
    }
}

TEST(MeetBridge, TheDirectPathOpensOnlyWhenBothSidesTryIt) {
    struct Case {
        bool host_direct, guest_direct;
        MeetBridge::Way way;
    };
    const Case cases[] = {
        {true, true, MeetBridge::Way::Direct},
        {true, false, MeetBridge::Way::Relayed},
        {false, true, MeetBridge::Way::Relayed},
        {false, false, MeetBridge::Way::Relayed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("host ") + (c.host_direct ? "direct" : "relayed") + ", guest " +
                     (c.guest_direct ? "direct" : "relayed"));
        ServerThread server;
        auto host = open_bridge(server.where(), MeetBridge::Role::Host, "", c.host_direct);
        ASSERT_TRUE(host);
        Udp host_enet, guest_enet;
        host->carry(host_enet.port);
        auto guest = open_bridge(server.where(), MeetBridge::Role::Guest, host->code_text(), c.guest_direct);
        ASSERT_TRUE(guest);
        EXPECT_EQ(guest->way(), c.way);
        guest->carry();
        trade(host_enet, guest_enet, guest->stand_in(), 40);
        // A host whose probes go unanswered tries for its 2 s, meanwhile
        // the relay's.
        EXPECT_EQ(host->way() == MeetBridge::Way::Direct, c.way == MeetBridge::Way::Direct);
        const auto h = host->counts(), g = guest->counts();
        const meet::Stats& stats = server.stop();
        if (c.way == MeetBridge::Way::Direct) {
            EXPECT_EQ(stats.relayed, 0u);
            EXPECT_EQ(g.direct_sent, 40u);
            EXPECT_EQ(h.direct_received, 40u);
            EXPECT_EQ(h.relayed_sent + g.relayed_sent, 0u);
        } else {
            EXPECT_EQ(stats.relayed, 80u);
            EXPECT_EQ(g.relayed_sent, 40u);
            EXPECT_EQ(h.relayed_received, 40u);
            EXPECT_EQ(h.direct_sent + g.direct_sent, 0u);
        }
    }
}

// A host of a room of the server's that is no bridge: a socket of the
// test's own, to see the guest's probes and answer them as it likes.
struct FakeHost {
    Udp sock;
    uint64_t room = 0;
    std::string code;
    explicit FakeHost(const ServerThread& server) {
        std::vector<uint8_t> out;
        meet::encode(meet::Open{7, {}}, out);
        sock.send_to(server.port(), std::string(out.begin(), out.end()));
        const auto d = sock.receive(2000);
        meet::Message m;
        std::string error;
        if (!d || meet::decode({reinterpret_cast<const uint8_t*>(d->data()), d->size()}, m, error) !=
                      meet::Decoded::Ok ||
            !std::holds_alternative<meet::Opened>(m)) {
            ADD_FAILURE() << "no room opened";
            return;
        }
        room = std::get<meet::Opened>(m).room;
        code = meet::code_text(std::get<meet::Opened>(m).code);
    }
};

// A probe of this room's: ask or answer, from a slot.
std::string probe(uint8_t kind, uint8_t slot, uint64_t room) {
    std::string p = "PXDP";
    p += static_cast<char>(kind);
    p += static_cast<char>(slot);
    for (int i = 0; i < 8; ++i) p += static_cast<char>(room >> (8 * i));
    return p;
}
constexpr uint8_t kAsk = 1, kAnswer = 2;

TEST(MeetBridge, AGuestAsksAnUnansweredHostABoundedNumberOfTimesThenTakesTheRelay) {
    ServerThread server;
    FakeHost host(server);
    ASSERT_NE(host.room, 0u);
    std::unique_ptr<MeetBridge> guest;
    std::atomic<bool> joined{false};
    std::thread joining([&] {
        guest = open_bridge(server.where(), MeetBridge::Role::Guest, host.code, true);
        joined = true;
    });
    // What the host's socket hears, the server's Peer aside: the guest's
    // asks, and nothing else.
    int asks = 0, others = 0;
    std::string first_other;
    auto hear = [&](int ms) {
        for (;;) {
            const auto d = host.sock.receive(ms);
            if (!d) return;
            if (*d == probe(kAsk, meet::kGuestSlot, host.room))
                ++asks;
            else if (!d->starts_with("PXMT") && others++ == 0)
                first_other = *d;
        }
    };
    while (!joined) hear(100);
    joining.join();
    ASSERT_TRUE(guest);
    EXPECT_EQ(guest->way(), MeetBridge::Way::Relayed);
    // Carrying the game now: no round more.
    guest->carry();
    hear(300);
    EXPECT_GE(asks, 2);
    EXPECT_LE(asks, 41);
    const int given_up = asks;
    hear(400);
    EXPECT_EQ(asks, given_up) << "asked on after giving up";
    EXPECT_EQ(others, 0) << "first: " << first_other;
}

TEST(MeetBridge, AnAskThatCameThroughIsAskedBackOnceAndItsAnswerOpensThePath) {
    ServerThread server;
    FakeHost host(server);
    ASSERT_NE(host.room, 0u);
    std::unique_ptr<MeetBridge> guest;
    std::thread joining([&] { guest = open_bridge(server.where(), MeetBridge::Role::Guest, host.code, true); });
    // The guest's port, from its first ask.
    uint16_t guest_at = 0;
    for (int i = 0; i < 20 && guest_at == 0; ++i) {
        uint16_t from = 0;
        if (const auto d = host.sock.receive(100, &from); d && *d == probe(kAsk, meet::kGuestSlot, host.room))
            guest_at = from;
    }
    ASSERT_NE(guest_at, 0) << "no ask from the guest";
    // The host asks from another port, as a router that let the guest's
    // asks in would send its own: that port hears nothing of the guest's
    // rounds, only its answer and its ask back.
    Udp other_port;
    other_port.send_to(guest_at, probe(kAsk, meet::kHostSlot, host.room));
    std::vector<std::string> heard;
    for (int i = 0; i < 2; ++i)
        if (const auto d = other_port.receive(1000)) heard.push_back(*d);
    std::sort(heard.begin(), heard.end());
    const std::vector<std::string> answer_and_ask = {probe(kAsk, meet::kGuestSlot, host.room),
                                                     probe(kAnswer, meet::kGuestSlot, host.room)};
    EXPECT_EQ(heard, answer_and_ask);
    // Asked again from there: answered, not asked back again.
    other_port.send_to(guest_at, probe(kAsk, meet::kHostSlot, host.room));
    EXPECT_EQ(other_port.receive(1000), probe(kAnswer, meet::kGuestSlot, host.room));
    EXPECT_EQ(other_port.receive(200), std::nullopt);
    // Its answer opens the direct path there.
    other_port.send_to(guest_at, probe(kAnswer, meet::kHostSlot, host.room));
    joining.join();
    ASSERT_TRUE(guest);
    EXPECT_EQ(guest->way(), MeetBridge::Way::Direct);
    Udp guest_enet;
    guest->carry();
    guest_enet.send_to(guest->stand_in(), "the guest's ENet");
    EXPECT_EQ(other_port.receive(2000), "the guest's ENet");
}

TEST(MeetBridge, OnceTheHostsGameStartedItsCodeLetsNoWatcherInWhileThoseInPlayAndWatchOn) {
    ServerThread server;
    auto host = open_bridge(server.where(), MeetBridge::Role::Host, "", false);
    ASSERT_TRUE(host);
    Udp host_enet, guest_enet, watcher_enet;
    host->carry(host_enet.port);
    // Through the relay, which the game's start leaves as it was.
    auto watcher = open_bridge(server.where(), MeetBridge::Role::Watcher, host->code_text(), false);
    auto guest = open_bridge(server.where(), MeetBridge::Role::Guest, host->code_text(), false);
    ASSERT_TRUE(watcher && guest);
    watcher->carry();
    guest->carry();
    trade(host_enet, guest_enet, guest->stand_in(), 1);
    host->started();
    host->started();  // once is enough
    std::string error;
    bool gave_up = false;
    EXPECT_FALSE(MeetBridge::open(server.where(), MeetBridge::Role::Watcher, host->code_text(), [] { return true; },
                                  error, gave_up));
    EXPECT_EQ(error, "the game " + host->code_text() +
                         " has its two players already (the meeting server says: used code)");
    trade(host_enet, guest_enet, guest->stand_in(), 20);
    trade(host_enet, watcher_enet, watcher->stand_in(), 20);
    EXPECT_EQ(server.stop().relayed, 2u * (21 + 20));
}

TEST(MeetBridge, AGuestFollowsTheServerItIsSentOnTo) {
    ServerThread server;
    auto host = open_bridge(server.where(), MeetBridge::Role::Host, "", true);
    ASSERT_TRUE(host);
    // A server of the same directory that has not the room: it sends the
    // guest on to the one that has.
    Udp other;
    std::thread mover([&] {
        char b[2048];
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        pollfd p{other.fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return;
        const ssize_t n = recvfrom(other.fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &len);
        meet::Message m;
        std::string error;
        if (n < 0 || meet::decode({reinterpret_cast<uint8_t*>(b), static_cast<size_t>(n)}, m, error) !=
                         meet::Decoded::Ok)
            return;
        const auto* j = std::get_if<meet::Join>(&m);
        if (!j) return;
        meet::Address there{4, {127, 0, 0, 1}, server.port()};
        std::vector<uint8_t> out;
        meet::encode(meet::Moved{j->nonce, j->code, there}, out);
        (void)sendto(other.fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    });
    Udp host_enet, guest_enet;
    host->carry(host_enet.port);
    auto guest =
        open_bridge("127.0.0.1:" + std::to_string(other.port), MeetBridge::Role::Guest, host->code_text(), true);
    mover.join();
    ASSERT_TRUE(guest);
    EXPECT_EQ(guest->server_text(), server.where());
    guest->carry();
    trade(host_enet, guest_enet, guest->stand_in(), 3);
}

TEST(MeetBridge, AStrangersDatagramsReachNobody) {
    ServerThread server;
    auto host = open_bridge(server.where(), MeetBridge::Role::Host, "", true);
    ASSERT_TRUE(host);
    Udp host_enet, guest_enet;
    host->carry(host_enet.port);
    auto guest = open_bridge(server.where(), MeetBridge::Role::Guest, host->code_text(), true);
    ASSERT_TRUE(guest);
    guest->carry();
    trade(host_enet, guest_enet, guest->stand_in(), 1);
    // To the guest's socket from elsewhere: a datagram as ENet's would be,
    // probes of another room and of a bad length, a relay's as if from the
    // server.
    Udp stranger;
    std::string probe_of_another_room = std::string("PXDP") + '\x02' + '\0' + std::string(8, 'r');
    std::vector<uint8_t> relayed;
    meet::encode(meet::Relay{1, 0, {}}, relayed);
    relayed[5] = static_cast<uint8_t>(meet::Kind::Relayed);
    for (const std::string& d : {std::string("not the host's ENet"), probe_of_another_room, std::string("PXDP"),
                                 std::string(relayed.begin(), relayed.end())})
        stranger.send_to(guest->port(), d);
    EXPECT_EQ(guest_enet.receive(300), std::nullopt);
    EXPECT_EQ(guest->counts().strangers, 4u);
    EXPECT_EQ(guest->way(), MeetBridge::Way::Direct);
    trade(host_enet, guest_enet, guest->stand_in(), 1);
}

TEST(MeetBridge, AHostWaitingIsToldItsRoomWentUnused) {
    meet::Limits limits;
    limits.unused_ms = 300;
    ServerThread server(limits);
    std::string error;
    bool gave_up = false;
    auto host = MeetBridge::open(server.where(), MeetBridge::Role::Host, "", [] { return true; }, error, gave_up,
                                 {true, 100});
    ASSERT_TRUE(host) << error;
    host->carry(9);
    for (int i = 0; i < 100 && host->trouble().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(host->trouble(), "the meeting server no longer holds the game code " + host->code_text() +
                                   ": nobody joined it for 10 minutes, or the server started again");
    // A guest coming now is told so too.
    EXPECT_FALSE(
        MeetBridge::open(server.where(), MeetBridge::Role::Guest, host->code_text(), [] { return true; }, error, gave_up));
    EXPECT_EQ(error, "the game " + host->code_text() +
                         " is over: nobody joined it for 10 minutes (the meeting server says: expired)");
}

TEST(MeetBridge, ACodeThatIsNoCodeIsRefusedBeforeAnythingIsSent) {
    Udp server;  // hears whatever is sent
    std::string error;
    bool gave_up = false;
    const std::string where = "127.0.0.1:" + std::to_string(server.port);
    EXPECT_FALSE(MeetBridge::open(where, MeetBridge::Role::Guest, "K7QF-M2X", [] { return true; }, error, gave_up));
    EXPECT_EQ(error, "a game code is 8 letters and digits, as K7QF-M2XA");
    EXPECT_FALSE(MeetBridge::open(where, MeetBridge::Role::Watcher, "K7QF-M2XU", [] { return true; }, error, gave_up));
    EXPECT_EQ(error, "'U' is in no game code");
    EXPECT_EQ(server.receive(100), std::nullopt);
}

}  // namespace
