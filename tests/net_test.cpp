// The network game's transport: the messages, and the link between a host
// and a guest on 127.0.0.1, straight and through a bad relay, with peers
// that break the rules and strangers that send garbage.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>

#include "platform/net/bridge6.h"
#include "platform/net/link.h"
#include "platform/net/memory_path.h"
#include "platform/net/messages.h"
#include "platform/pc/clock.h"
#include "platform/start/net_game.h"
#include "tests/udp_relay.h"

using namespace pc::net;
using pc::frame_time_us;
using Clock = std::chrono::steady_clock;

namespace {

// ---------------------------------------------------------------- bytes

// Builds a message byte by byte, little-endian.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u8(uint64_t v) { return put(v, 1); }
    Bytes& u16(uint64_t v) { return put(v, 2); }
    Bytes& u32(uint64_t v) { return put(v, 4); }
    Bytes& u64(uint64_t v) { return put(v, 8); }
    Bytes& f64(double v) { return put(std::bit_cast<uint64_t>(v), 8); }
    Bytes& text(const std::string& s) {
        u16(s.size());
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& magic() { return u8('P').u8('X').u8('R').u8('N'); }
    Bytes& put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
};

std::vector<uint8_t> encoded(const Message& m) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(encode(m, out, error)) << error;
    return out;
}

// One tick's inputs as a side sends them, heard to the tick before the
// first (nothing of the other's come yet, on loopback's delay of 2).
Inputs tick_of(uint32_t tick, std::vector<Event> events = {}, uint32_t heard = 1) {
    return Inputs{tick, {std::move(events)}, heard};
}

// A tick's worth of every kind of input, at the tick's first and last
// microseconds.
Inputs full_tick(uint32_t tick) {
    Inputs in{tick, {{}}, tick};
    int64_t from = frame_time_us(tick), last = frame_time_us(int64_t{tick} + 1) - 1;
    for (size_t i = 0; i < kMaxEventsPerTick; ++i) {
        int64_t t = i == kMaxEventsPerTick - 1 ? last : from + static_cast<int64_t>(i) * 100;
        switch (i % 5) {
        case 0: in.ticks[0].push_back(Event::key(t, {static_cast<uint8_t>('a' + i % 26)})); break;
        case 1: in.ticks[0].push_back(Event::key(t, {0, static_cast<uint8_t>(0x3B + i % 10)})); break;
        case 2: in.ticks[0].push_back(Event::stick(t, i % 2, (i / 2) % 2, i % 3 ? 47123.25 : 100000)); break;
        case 3: in.ticks[0].push_back(Event::plug(t, i % 2)); break;
        case 4: in.ticks[0].push_back(Event::unplug(t, i % 2)); break;
        }
    }
    return in;
}

std::vector<Message> samples() {
    std::string longest;
    while (longest.size() + 2 <= kMaxText) longest += "\xc3\xa9";  // é
    return {
        Hello{kProtocol, "1.0", "sticks=AB robot=0", 12LL * 3600 * 1'000'000, 0x0123456789ABCDEFull},
        Hello{kProtocol, "", "", 0, 0},
        Hello{kProtocol, longest, std::string(kMaxText, 'x'), kDayUs - 1, ~0ull},
        Welcome{42},
        Refuse{"another player is already in this game"},
        Ping{1, 123456789},
        Pong{0xFFFFFFFFu, ~0ull},
        Start{kMinInputDelay, 0},
        Start{kMaxInputDelay, kDayUs - 1},
        Inputs{0, {}, 0},  // an acknowledgement alone
        tick_of(kMaxTick, {Event::key(frame_time_us(kMaxTick), {13})}, kMaxTick),
        full_tick(12345),
        Inputs{7,
               {{Event::stick(frame_time_us(7), 1, 1, 0), Event::stick(frame_time_us(7), 1, 0, 0.125)},
                {},
                {Event::key(frame_time_us(9) + 1, {0, 0x48}), Event::unplug(frame_time_us(10) - 1, 1)}},
               5,
               true},
        Inputs{100, std::vector<std::vector<Event>>(kMaxTicksPerInputs), 99},
        Inputs{kMaxTick + 1 - kMaxTicksPerInputs, std::vector<std::vector<Event>>(kMaxTicksPerInputs), kMaxTick},
        Hash{35, 0xFEEDFACECAFEBEEFull},
        Hash{kMaxTick, 0},
        Bye{""},
        Bye{"the window was closed"},
        Hello{kProtocol, "1.0", "sticks=AB", 5, 77, true},  // a watcher's
        Watched{0, true, {}},
        Watched{9,
                false,
                {{Event::key(frame_time_us(9), {13}), 0},
                 {Event::stick(frame_time_us(9), 1, 0, 5), 1},
                 {Event::stick(frame_time_us(9) + 3, 0, 1, 7), 0}}},
        Watched{kMaxTick - 255, true, {{Event::plug(frame_time_us(kMaxTick - 255), 1), 1}}, 255},
        Watched{kMaxTick, true, {}, 0},
        Watchers{0},
        Watchers{kMaxWatchers},
        Ahead{-kMostAheadSixteenths},
        Ahead{kMostAheadSixteenths},
    };
}

// ---------------------------------------------------------------- links

Self player(int64_t start = 12LL * 3600 * 1'000'000) { return Self{"1.0", "sticks=AB", start}; }

Timeouts quick() {
    Timeouts t;
    t.wait_for_guest_ms = 5000;
    t.connect_ms = 3000;
    t.handshake_ms = 3000;
    t.stall_ms = 150;
    t.gone_ms = 3000;
    t.close_ms = 300;
    t.pings = 3;
    return t;
}

// Serves the links (and the relay) until done() or max_ms have passed.
bool pump(std::initializer_list<Link*> links, const std::function<bool()>& done, int max_ms = 5000,
          pctest::UdpRelay* relay = nullptr) {
    auto until = Clock::now() + std::chrono::milliseconds(max_ms);
    while (!done()) {
        if (Clock::now() > until) return false;
        for (Link* l : links) l->poll(relay ? 0 : 1);
        if (relay) relay->pump(1);
    }
    return true;
}

struct Game {
    std::unique_ptr<Link> host, guest;
};

// The host listens at `listen` (any port), the guest joins at `join`.
Game start_game(const Timeouts& t = quick(), Self host_self = player(8LL * 3600 * 1'000'000),
                Self guest_self = player(), const char* listen = "127.0.0.1", const char* join = "127.0.0.1") {
    Game g;
    std::string error;
    g.host = Link::listen(listen, 0, host_self, t, error);
    EXPECT_TRUE(g.host) << error;
    if (!g.host) return g;
    g.guest = Link::connect(join, g.host->port(), guest_self, t, error);
    EXPECT_TRUE(g.guest) << error;
    if (!g.guest) return g;
    // A host whose guest was refused waits on.
    pump({g.host.get(), g.guest.get()}, [&] {
        return (g.host->ready() || g.host->ended() || g.guest->ended()) && (g.guest->ready() || g.guest->ended());
    });
    return g;
}

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The inputs a side's player makes for a tick: mostly none or a few, now
// and then as many as the game takes; sticks only its own (the host's A,
// the guest's B).
std::vector<Event> inputs_of(int side, uint32_t tick) {
    uint64_t r = mix(uint64_t(side) << 32 | tick);
    size_t n = tick % 97 == 5 ? kMaxInputsPerTick : r % 4;
    int64_t from = frame_time_us(tick), length = frame_time_us(int64_t{tick} + 1) - from;
    std::vector<int64_t> at;
    for (size_t i = 0; i < n; ++i) at.push_back(from + static_cast<int64_t>(mix(r + i) % length));
    std::sort(at.begin(), at.end());
    std::vector<Event> out;
    for (size_t i = 0; i < n; ++i) {
        uint64_t q = mix(r ^ (i * 7919));
        switch (q % 4) {
        case 0: out.push_back(Event::key(at[i], {static_cast<uint8_t>(' ' + q % 90)})); break;
        case 1: out.push_back(Event::key(at[i], {0, static_cast<uint8_t>(q >> 8)})); break;
        case 2: out.push_back(Event::stick(at[i], side, (q >> 8) & 1, static_cast<double>(q % 1000001) / 10)); break;
        case 3: out.push_back((q >> 8) & 1 ? Event::plug(at[i], side) : Event::unplug(at[i], side)); break;
        }
    }
    return out;
}

// One side of a lockstep game: it sends its inputs input_delay() ticks
// ahead and runs a tick once the other side's inputs for it are here.  One
// that runs ahead (as a networked machine does, putting the other's inputs
// in when they come) sends its own as its clock goes, up to so many ticks
// past the one it has the other's for.
struct Player {
    Player(Link* l, int s, uint32_t a = 0) : link(l), side(s), ahead(a) {}
    Link* link;
    int side;
    uint32_t ahead;
    uint32_t tick = 0;
    uint32_t next_send = 0;
    std::vector<std::vector<Event>> got;

    void step(uint32_t last, uint32_t may_run_to) {
        uint32_t d = static_cast<uint32_t>(link->input_delay());
        if (next_send == 0) next_send = d;
        while (next_send <= std::min(tick + ahead, std::max(tick, may_run_to)) + d && next_send < last + ahead + d) {
            ASSERT_TRUE(link->send_inputs(next_send, inputs_of(side, next_send))) << link->error();
            ++next_send;
        }
        while (tick < last && tick < may_run_to) {
            auto in = link->inputs_for(tick);
            if (!in) break;
            got.push_back(*in);
            ++tick;
        }
    }
};

// Plays `ticks` ticks on both sides, paced at 70 a second when `paced`;
// checks that neither side runs past what the other has sent: at its tick
// t a side has sent up to t + d, so the other has run t + d at most.
void play(Game& g, uint32_t ticks, bool paced, pctest::UdpRelay* relay = nullptr, int max_ms = 20000,
          uint32_t ahead = 0) {
    Player host{g.host.get(), 0, ahead}, guest{g.guest.get(), 1, ahead};
    auto began = Clock::now();
    uint32_t d = static_cast<uint32_t>(g.host->input_delay());
    bool done = pump(
        {g.host.get(), g.guest.get()},
        [&] {
            uint32_t may =
                paced ? static_cast<uint32_t>(
                            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count() *
                            pc::kFramesPerSecond / 1'000'000)
                      : ticks;
            host.step(ticks, may);
            guest.step(ticks, may);
            EXPECT_LE(host.tick, guest.tick + d + 1);
            EXPECT_LE(guest.tick, host.tick + d + 1);
            return (host.tick >= ticks && guest.tick >= ticks) || g.host->ended() || g.guest->ended() ||
                   testing::Test::HasFailure();
        },
        max_ms, relay);
    ASSERT_TRUE(done) << "host at tick " << host.tick << ", guest at " << guest.tick;
    ASSERT_FALSE(g.host->ended()) << g.host->status().line;
    ASSERT_FALSE(g.guest->ended()) << g.guest->status().line;
    ASSERT_EQ(host.got.size(), ticks);
    ASSERT_EQ(guest.got.size(), ticks);
    for (uint32_t t = 0; t < ticks; ++t) {
        auto want_from_guest = t < d ? std::vector<Event>{} : inputs_of(1, t);
        auto want_from_host = t < d ? std::vector<Event>{} : inputs_of(0, t);
        ASSERT_EQ(host.got[t], want_from_guest) << "tick " << t;
        ASSERT_EQ(guest.got[t], want_from_host) << "tick " << t;
    }
}

// ---------------------------------------------------------------- raw peers

sockaddr_in6 ipv6_loopback(uint16_t port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    return a;
}

// Whether this machine has ::1 to test IPv6 on.
bool have_ipv6_loopback() {
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 a = ipv6_loopback(0);
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// An ENet client that speaks by hand: what a rule-breaking guest would send;
// over IPv6 (to ::1) through a bridge of its own, as the link's.
class RawPeer {
public:
    explicit RawPeer(uint16_t port, uint32_t connect_code = kConnectCode, bool v6 = false) {
        enet_initialize();
        ENetAddress local{};
        enet_address_set_host_ip(&local, "127.0.0.1");
        host_ = enet_host_create(&local, 1, 2, 0, 0);
        host_->checksum = enet_crc32;
        ENetAddress a{};
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = port;
        if (v6) {
            ENetAddress mine{};
            enet_socket_get_address(host_->socket, &mine);
            std::string error;
            int err = 0;
            bridge_ = Bridge6::to(ipv6_loopback(port), mine.port, error, err);
            EXPECT_TRUE(bridge_) << error;
            if (bridge_) a.port = bridge_->stand_in();
        }
        peer_ = enet_host_connect(host_, &a, 2, connect_code);
    }
    ~RawPeer() { enet_host_destroy(host_); }

    void poll(int ms) {
        if (!bridge_) return serve(ms);
        bridge_->pump();
        serve(0);
        bridge_->pump();
        if (ms > 0) {
            std::vector<pollfd> fds{{host_->socket, POLLIN, 0}};
            bridge_->add_fds(fds);
            ::poll(fds.data(), fds.size(), ms);
            bridge_->pump();
            serve(0);
            bridge_->pump();
        }
    }
    void serve(int ms) {
        ENetEvent ev;
        for (int r = enet_host_service(host_, &ev, static_cast<enet_uint32>(ms)); r > 0;
             r = enet_host_service(host_, &ev, 0)) {
            if (ev.type == ENET_EVENT_TYPE_CONNECT) connected = true;
            if (ev.type == ENET_EVENT_TYPE_DISCONNECT) disconnected = true;
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                Message m;
                std::string error;
                if (decode({ev.packet->data, ev.packet->dataLength}, m, error)) got.push_back(m);
                enet_packet_destroy(ev.packet);
            }
        }
    }
    void send_bytes(int channel, const std::vector<uint8_t>& b, bool reliable = true) {
        ENetPacket* p = enet_packet_create(b.data(), b.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
        enet_peer_send(peer_, static_cast<enet_uint8>(channel), p);
        flush();
    }
    void send(int channel, const Message& m) { send_bytes(channel, encoded(m)); }
    void leave() {
        enet_peer_disconnect(peer_, 0);
        flush();
    }
    void flush() {
        enet_host_flush(host_);
        if (bridge_) bridge_->pump();
    }
    template <class T>
    const T* last() const {
        for (auto it = got.rbegin(); it != got.rend(); ++it)
            if (const T* x = std::get_if<T>(&*it)) return x;
        return nullptr;
    }
    // Hello, and the pings answered, until the host's Start.
    bool shake_hands(Link& host) {
        send(1, Hello{kProtocol, "1.0", "sticks=AB", 0, 99});
        size_t answered = 0;
        return pump_with(host, [&] {
            for (; answered < got.size(); ++answered)
                if (const auto* p = std::get_if<Ping>(&got[answered])) send(1, Pong{p->seq, p->time_us});
            return last<Start>() != nullptr;
        });
    }
    bool pump_with(Link& host, const std::function<bool()>& done, int max_ms = 3000) {
        auto until = Clock::now() + std::chrono::milliseconds(max_ms);
        while (!done()) {
            if (Clock::now() > until) return false;
            host.poll(1);
            poll(1);
        }
        return true;
    }

    bool connected = false, disconnected = false;
    std::vector<Message> got;

private:
    ENetHost* host_;
    ENetPeer* peer_;
    std::unique_ptr<Bridge6> bridge_;
};

// A plain UDP socket on 127.0.0.1, or on ::1.
class RawUdp {
public:
    explicit RawUdp(bool v6 = false) : v6_(v6) {
        fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (v6) {
            sockaddr_in6 a = ipv6_loopback(0);
            socklen_t len = sizeof a;
            bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin6_port);
            return;
        }
        sockaddr_in a = to(0);
        socklen_t len = sizeof a;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RawUdp() { close(fd_); }
    RawUdp(const RawUdp&) = delete;
    RawUdp& operator=(const RawUdp&) = delete;
    uint16_t port() const { return port_; }
    void send(uint16_t port, const std::vector<uint8_t>& b) {
        if (v6_) {
            sockaddr_in6 a = ipv6_loopback(port);
            sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            return;
        }
        sockaddr_in a = to(port);
        sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // A datagram that came within ms, and the port it came from.
    bool receive(std::vector<uint8_t>& out, uint16_t& from, int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        sockaddr_in6 a{};  // the larger of the two
        socklen_t len = sizeof a;
        out.resize(70000);
        const ssize_t n = recvfrom(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0) return false;
        out.resize(static_cast<size_t>(n));
        from = ntohs(v6_ ? a.sin6_port : reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
        return true;
    }

private:
    static sockaddr_in to(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    bool v6_;
    int fd_;
    uint16_t port_ = 0;
};

// The two families a link is tested over: the host listening at `listen`,
// reached at `join`, by peers that send from `v6` sockets; the lines name
// those peers `named`.
struct Family {
    const char* name;
    const char* listen;
    const char* join;
    bool v6;
    const char* named;
};
const Family kFamilies[] = {
    {"IPv4", "127.0.0.1", "127.0.0.1", false, "127.0.0.1:"},
    {"IPv6", "::1", "::1", true, "[::1]:"},
};

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// An ENet CONNECT as a stranger sends it from a plain socket, never to
// answer what comes back: a connection that never completes.
std::vector<uint8_t> forged_connect(uint32_t connect_id) {
    std::vector<uint8_t> b;
    auto be = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // From no peer, with the time it was sent; the checksum comes below.
    be(uint32_t{ENET_PROTOCOL_HEADER_FLAG_SENT_TIME} | ENET_PROTOCOL_MAXIMUM_PEER_ID, 2);
    be(0x1234, 2);
    be(0, 4);
    be(uint32_t{ENET_PROTOCOL_COMMAND_CONNECT} | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE, 1);
    be(0xFF, 1);  // channel
    be(1, 2);     // reliable sequence number
    be(0, 2);     // outgoing peer
    be(0xFF, 1);  // sessions
    be(0xFF, 1);
    be(1392, 4);                               // MTU
    be(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE, 4);  // window
    be(2, 4);                                  // channels
    be(0, 4), be(0, 4);                        // bandwidths
    be(5000, 4), be(2, 4), be(2, 4);           // throttle
    be(connect_id, 4);
    be(kConnectCode, 4);
    ENetBuffer whole{b.data(), b.size()};
    const enet_uint32 sum = enet_crc32(&whole, 1);
    std::memcpy(b.data() + 4, &sum, sizeof sum);
    return b;
}

}  // namespace

// ================================================================ messages

TEST(Messages, RoundTripEveryKindAtItsLimits) {
    for (const Message& m : samples()) {
        SCOPED_TRACE(message_name(m));
        auto bytes = encoded(m);
        EXPECT_LE(bytes.size(), kMaxMessageBytes);
        Message back;
        std::string error;
        ASSERT_TRUE(decode(bytes, back, error)) << error;
        EXPECT_EQ(back, m);
    }
}

TEST(Messages, EveryCutAndEveryExtraByteIsRefused) {
    for (const Message& m : samples()) {
        SCOPED_TRACE(message_name(m));
        auto bytes = encoded(m);
        for (size_t n = 0; n < bytes.size(); ++n) {
            Message back;
            std::string error;
            EXPECT_FALSE(decode(std::span(bytes).first(n), back, error)) << "cut to " << n << " bytes";
            EXPECT_FALSE(error.empty());
        }
        bytes.push_back(0);
        Message back;
        std::string error;
        EXPECT_FALSE(decode(bytes, back, error));
        EXPECT_TRUE(has(error, "past its end")) << error;
    }
}

// Two builds must lay a message out alike: little-endian, fixed widths, a
// time as its offset within the tick.
TEST(Messages, LayoutOnTheWire) {
    int64_t t = frame_time_us(0x010203);
    Inputs in{0x010203, {{Event::stick(t + 5, 1, 0, 1.0), Event::key(t + 0x0102, {0, 0x48})}, {}}, 0x010201, true};
    std::vector<uint8_t> want = Bytes{}
                                    .u8(7)                       // Inputs
                                    .u32(0x010203)               // the first tick
                                    .u8(2)                       // two ticks
                                    .u32(0x010201)               // the other's heard to
                                    .u8(1)                       // sent again
                                    .u8(2)                       // inputs
                                    .u8(2)                       // a stick
                                    .u16(5)                      // us into the tick
                                    .u8(1)                       // socket B
                                    .u8(0)                       // x
                                    .u64(0x3FF0000000000000ull)  // 1.0 ohm
                                    .u8(1)                       // a key
                                    .u16(0x0102)
                                    .u8(2)  // two codes
                                    .u8(0)
                                    .u8(0x48)
                                    .u8(0)  // the second tick: none
                                    .b;
    EXPECT_EQ(encoded(in), want);
    const int64_t w = frame_time_us(0x0102);
    EXPECT_EQ(encoded(Watched{0x0102, true, {{Event::key(w + 3, {13}), 1}}, 7}),
              (std::vector<uint8_t>{11, 0x02, 0x01, 0, 0,  // Watched, tick
                                    1, 7, 1,               // the last part, 7 empty ticks behind, 1 input
                                    1, 1, 3, 0, 1, 13}));  // the guest's key, 3 us into the tick, 1 code
    EXPECT_EQ(encoded(Hash{0x00223344, 0x0102030405060708ull}),
              (std::vector<uint8_t>{8, 0x44, 0x33, 0x22, 0x00, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(Messages, MalformedBytesAreRefusedWithTheReason) {
    auto hello = [](uint16_t protocol, const std::string& version, int64_t time) {
        return Bytes{}.u8(1).magic().u16(protocol).text(version).text("").u64(static_cast<uint64_t>(time)).u64(0);
    };
    // One tick's inputs, the count of them given.
    auto inputs = [](uint32_t tick, uint8_t count) { return Bytes{}.u8(7).u32(tick).u8(1).u32(0).u8(0).u8(count); };
    auto ticks = [](uint32_t from, uint8_t count, uint32_t heard, uint8_t again) {
        return Bytes{}.u8(7).u32(from).u8(count).u32(heard).u8(again);
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* says;
    };
    const Case cases[] = {
        {"nothing", {}, "empty"},
        {"type 0", {0}, "unknown type 0"},
        {"type 14", {14, 0, 0}, "unknown type 14"},
        {"16385 sixteenths of a tick ahead", {13, 0x01, 0x40}, "16385 sixteenths of a tick ahead"},
        {"-16385 sixteenths of a tick ahead", {13, 0xFF, 0xBF}, "-16385 sixteenths"},
        {"a word of how far ahead cut short", {13, 0}, "cut short in sixteenths ahead"},
        {"9 watching", {12, 9}, "9 watching (0 to 8)"},
        {"255 watching", {12, 255}, "255 watching"},
        {"a count of watchers cut short", {12}, "cut short in count"},
        {"a count of watchers with a tail", {12, 1, 0}, "1 bytes past its end"},
        {"a watched tick of a third kind of part", {11, 1, 0, 0, 0, 2, 0}, "last part 2"},
        {"empty ticks behind a part", {11, 1, 0, 0, 0, 0, 1, 0}, "a tick's part that is not its last"},
        {"empty ticks past the last tick", Bytes{}.u8(11).u32(kMaxTick - 2).u8(1).u8(3).u8(0).b,
         "3 empty ticks behind tick"},
        {"a watched tick without its count", {11, 1, 0, 0, 0, 1, 0}, "cut short in input count"},
        {"type 255", {255}, "unknown type 255"},
        {"too long", std::vector<uint8_t>(kMaxMessageBytes + 1, 9), "at most 1024"},
        {"far too long", std::vector<uint8_t>(60000, 7), "a message of 60000 bytes"},
        {"hello without magic", Bytes{}.u8(1).u8('P').u8('X').u8('R').u8('M').u16(1).text("").text("").u64(0).u64(0).b,
         "not a PELIXORN hello"},
        {"hello of another protocol", hello(1, "1.0", 0).b, "protocol 1, this program speaks "},
        {"hello of protocol 0", hello(0, "1.0", 0).b, "protocol 0"},
        {"version of 257 bytes", hello(kProtocol, std::string(257, 'v'), 0).b, "257 bytes (at most 256)"},
        {"version longer than what follows", Bytes{}.u8(1).magic().u16(kProtocol).u16(200).u8('x').b, "200 bytes, only 1 left"},
        {"version with an escape", hello(kProtocol, "1.0\x1b[2J", 0).b, "control character"},
        {"version with a newline", hello(kProtocol, "1.0\n", 0).b, "control character"},
        {"version with a C1 control", hello(kProtocol, "1.0\xc2\x9b", 0).b, "control character"},
        {"version not UTF-8", hello(kProtocol, "1.\xff", 0).b, "not UTF-8"},
        {"version overlong UTF-8", hello(kProtocol, "\xc0\xae", 0).b, "not UTF-8"},
        {"version with a surrogate", hello(kProtocol, "\xed\xa0\x80", 0).b, "not UTF-8"},
        {"version cut mid-character", hello(kProtocol, "1\xe2\x82", 0).b, "not UTF-8"},
        {"start time before midnight", hello(kProtocol, "1.0", -1).b, "not within a day"},
        {"start time a day on", hello(kProtocol, "1.0", kDayUs).b, "not within a day"},
        {"refuse with an escape", Bytes{}.u8(3).text("go\x1b]0;away\x07").b, "control character"},
        {"bye longer than the limit", Bytes{}.u8(9).text(std::string(300, 'z')).b, "300 bytes (at most 256)"},
        {"start with delay 0", Bytes{}.u8(6).u8(0).u64(0).b, "input delay 0 ticks (2 to 35)"},
        {"start with delay 1", Bytes{}.u8(6).u8(1).u64(0).b, "input delay 1 ticks"},
        {"start with delay 36", Bytes{}.u8(6).u8(36).u64(0).b, "input delay 36 ticks"},
        {"start with a negative time", Bytes{}.u8(6).u8(4).u64(~0ull).b, "not within a day"},
        {"inputs past the last tick", inputs(kMaxTick + 1, 0).b, "past the last"},
        {"inputs at tick 2^32 - 1", inputs(0xFFFFFFFFu, 0).b, "past the last"},
        {"65 inputs", inputs(5, 65).b, "65 inputs (at most 64)"},
        {"255 inputs", inputs(5, 255).b, "255 inputs (at most 64)"},
        {"2 inputs, 1 there", inputs(5, 2).u8(3).u16(0).u8(0).b, "cut short"},
        {"input of kind 0", inputs(5, 1).u8(0).u16(0).b, "kind 0 (1 to 4)"},
        {"input of kind 5", inputs(5, 1).u8(5).u16(0).u8(0).b, "kind 5 (1 to 4)"},
        {"key of no codes", inputs(5, 1).u8(1).u16(0).u8(0).b, "key with 0 codes"},
        {"key of 3 codes", inputs(5, 1).u8(1).u16(0).u8(3).u8(1).u8(2).u8(3).b, "key with 3 codes"},
        {"stick in socket 2", inputs(5, 1).u8(2).u16(0).u8(2).u8(0).f64(0).b, "socket 2 (0 or 1)"},
        {"stick axis 2", inputs(5, 1).u8(2).u16(0).u8(0).u8(2).f64(0).b, "axis 2 (0 or 1)"},
        {"stick at NaN ohms", inputs(5, 1).u8(2).u16(0).u8(0).u8(0).f64(nan).b, "resistance"},
        {"stick at infinite ohms", inputs(5, 1).u8(2).u16(0).u8(0).u8(0).f64(inf).b, "resistance"},
        {"stick at -1 ohm", inputs(5, 1).u8(2).u16(0).u8(0).u8(0).f64(-1).b, "resistance"},
        {"stick at 100001 ohms", inputs(5, 1).u8(2).u16(0).u8(0).u8(0).f64(100001).b, "resistance"},
        {"plug in socket 9", inputs(5, 1).u8(3).u16(0).u8(9).b, "socket 9"},
        {"unplug in socket 255", inputs(5, 1).u8(4).u16(0).u8(255).b, "socket 255"},
        // Tick 0's frame is 14286 us long: offset 14286 is tick 1's.
        {"input past its tick", inputs(0, 1).u8(3).u16(14286).u8(0).b, "is not in tick 0"},
        {"input at 65535 us", inputs(9, 1).u8(3).u16(65535).u8(0).b, "is not in tick 9"},
        {"inputs out of order", inputs(5, 2).u8(3).u16(100).u8(0).u8(3).u16(99).u8(0).b, "comes before"},
        {"65 ticks", ticks(5, 65, 0, 0).b, "65 ticks (at most 64)"},
        {"sent again, or not, or a third thing", ticks(5, 0, 0, 2).b, "again 2 (0 or 1)"},
        {"two ticks, one there", ticks(5, 2, 0, 0).u8(0).b, "cut short in input count"},
        {"ticks past the last", ticks(kMaxTick, 2, 0, 0).u8(0).u8(0).b, "2 ticks from tick 42336000 go past the last"},
        {"heard past the last tick", ticks(5, 0, kMaxTick + 1, 0).b, "heard to tick 42336001"},
        {"an acknowledgement cut short", Bytes{}.u8(7).u32(5).u8(0).u16(0).b, "cut short in heard"},
        // Each tick's times are its own: 14285 us is past tick 6.
        {"the second tick's input past it", ticks(5, 2, 0, 0).u8(0).u8(1).u8(3).u16(14285).u8(0).b,
         "tick 6: input 0: time"},
        {"the second tick of 65 inputs", ticks(5, 2, 0, 0).u8(0).u8(65).b, "tick 6: 65 inputs"},
        {"hash past the last frame", Bytes{}.u8(8).u32(kMaxTick + 1).u64(0).b, "past the last"},
        {"ping cut short", Bytes{}.u8(4).u32(1).u32(0).b, "cut short in time"},
        {"welcome with a tail", Bytes{}.u8(2).u64(1).u8(0).b, "1 bytes past its end"},
    };
    for (const Case& c : cases) {
        Message m = Bye{"untouched"};
        std::string error;
        EXPECT_FALSE(decode(c.bytes, m, error)) << c.what;
        EXPECT_TRUE(has(error, c.says)) << c.what << ": said \"" << error << "\"";
        EXPECT_EQ(m, Message{Bye{"untouched"}}) << c.what;
    }
}

TEST(Messages, EncodeRefusesWhatMayNotBeSent) {
    int64_t t = frame_time_us(10);
    Inputs too_many = full_tick(10);
    too_many.ticks[0].push_back(too_many.ticks[0].back());
    // Full ticks, as many as fit in a message and one more.
    Inputs too_long{10, {}, 9};
    while (too_long.ticks.size() < 3) too_long.ticks.push_back(full_tick(10 + static_cast<uint32_t>(too_long.ticks.size())).ticks[0]);
    struct Case {
        const char* what;
        Message m;
        const char* says;
    };
    const Case cases[] = {
        {"65 inputs", too_many, "65 inputs"},
        {"three full ticks: more than a message holds", too_long, "bytes (at most 1024)"},
        {"65 ticks", Inputs{10, std::vector<std::vector<Event>>(kMaxTicksPerInputs + 1), 9}, "65 ticks"},
        {"ticks running past the last", Inputs{kMaxTick, {{}, {}}, 9}, "go past the last"},
        {"heard to a tick past the last", Inputs{10, {}, kMaxTick + 1}, "heard to tick"},
        {"the second tick's input in the first's time", Inputs{10, {{}, {Event::plug(t, 0)}}, 9}, "tick 11: input 0"},
        {"a key of 3 codes", tick_of(10, {Event::key(t, {1, 2, 3})}), "key with 3 codes"},
        {"a key of none", tick_of(10, {Event::key(t, {})}), "key with 0 codes"},
        {"socket 2", tick_of(10, {Event::plug(t, 2)}), "socket 2"},
        {"axis 3", tick_of(10, {Event::stick(t, 0, 3, 5)}), "axis 3"},
        {"NaN ohms", tick_of(10, {Event::stick(t, 0, 0, std::nan(""))}), "resistance"},
        {"an input of the tick before", tick_of(10, {Event::plug(t - 1, 0)}), "not in tick 10"},
        {"an input of the tick after", tick_of(10, {Event::plug(frame_time_us(11), 0)}), "not in tick 10"},
        {"inputs out of order", tick_of(10, {Event::plug(t + 9, 0), Event::plug(t + 8, 0)}), "comes before"},
        {"a tick past the last", tick_of(kMaxTick + 1), "past the last"},
        {"a reason of 257 bytes", Bye{std::string(257, 'r')}, "257 bytes"},
        {"a version with a tab", Hello{kProtocol, "1\t0", "", 0, 0}, "control character"},
        {"another protocol", Hello{7, "1.0", "", 0, 0}, "protocol 7"},
        {"a start time past midnight", Hello{kProtocol, "1.0", "", kDayUs, 0}, "not within a day"},
        {"a delay of 1", Start{1, 0}, "input delay 1"},
        {"a watched tick past the last", Watched{kMaxTick + 1, true, {}}, "past the last"},
        {"a watched input of the tick after", Watched{10, true, {{Event::plug(frame_time_us(11), 0), 0}}},
         "not in tick 10"},
        {"a watched input of player 2", Watched{10, true, {{Event::key(t, {13}), 2}}}, "player 2"},
        {"the host's stick as the guest's", Watched{10, true, {{Event::stick(t, 0, 0, 5), 1}}}, "the other player's"},
        {"the host's after the guest's at one time",
         Watched{10, true, {{Event::key(t, {13}), 1}, {Event::key(t, {14}), 0}}}, "the host's after the guest's"},
        {"watched inputs out of order", Watched{10, true, {{Event::key(t + 5, {13}), 0}, {Event::key(t, {14}), 1}}},
         "comes before"},
        {"9 watching", Watchers{kMaxWatchers + 1}, "9 watching"},
        {"empty ticks behind a part", Watched{10, false, {}, 1}, "not its last"},
        {"empty ticks past the last tick", Watched{kMaxTick, true, {}, 1}, "go past the last"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(encode(c.m, out, error)) << c.what;
        EXPECT_TRUE(has(error, c.says)) << c.what << ": said \"" << error << "\"";
    }
}

TEST(Messages, ClippedTextAlwaysFitsAField) {
    std::string e300;
    for (int i = 0; i < 300; ++i) e300 += "\xc3\xa9";
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"tab\there", "tab?here"},
        {"esc\x1b[2J", "esc?[2J"},
        {"bad \xff byte", "bad ? byte"},
        {std::string(300, 'a'), std::string(kMaxText, 'a')},
        {e300, e300.substr(0, kMaxText)},                  // 128 whole characters
        {"x" + e300, "x" + e300.substr(0, kMaxText - 2)},  // no half character at the end
    };
    for (const Case& c : cases) {
        std::string got = clip_text(c.in);
        EXPECT_EQ(got, c.out);
        EXPECT_EQ(check_text(got), "") << got;
    }
}

TEST(InputDelay, HalfTheRoundTripInTicksAndOneMore) {
    struct Case {
        int64_t rtt_us;
        int ticks;
    };
    const Case cases[] = {
        {-5, 2},     {0, 2},      {100, 2},  // loopback
        {28570, 2},  {28572, 3},             // half a round trip of just under / over one tick
        {80000, 4},                          // 40 ms each way: 2.8 ticks, 3, and one more
        {100000, 5}, {200000, 8}, {971400, 35}, {972000, 36},
    };
    for (const Case& c : cases) EXPECT_EQ(input_delay_for_rtt(c.rtt_us), c.ticks) << c.rtt_us << " us";
}

// ================================================================ links

TEST(Link, HandshakeAgreesOnTheDelayAndTheHostsClock) {
    Game g = start_game();
    ASSERT_TRUE(g.host->ready()) << g.host->status().line;
    ASSERT_TRUE(g.guest->ready()) << g.guest->status().line;
    EXPECT_EQ(g.host->input_delay(), 2);
    EXPECT_EQ(g.guest->input_delay(), 2);
    EXPECT_EQ(g.host->start_time_of_day_us(), 8LL * 3600 * 1'000'000);
    EXPECT_EQ(g.guest->start_time_of_day_us(), 8LL * 3600 * 1'000'000);
    EXPECT_EQ(g.host->status().phase, Status::Playing);
    EXPECT_EQ(g.guest->status().phase, Status::Playing);
    // The ticks before the delay are empty on both sides without a word.
    EXPECT_EQ(g.host->inputs_for(0), std::vector<Event>{});
    EXPECT_EQ(g.guest->inputs_for(1), std::vector<Event>{});
    EXPECT_EQ(g.host->inputs_for(2), std::nullopt);
}

TEST(Link, InputsArriveCompleteAndInOrder) {
    Game g = start_game();
    ASSERT_TRUE(g.host->ready() && g.guest->ready());
    play(g, 400, false);
}

TEST(Link, InputsSurviveDelayLossAndReordering) {
    Timeouts t = quick();
    t.gone_ms = 8000;
    t.handshake_ms = 8000;
    t.pings = 5;
    std::string error;
    auto host = Link::listen("127.0.0.1", 0, player(), t, error);
    ASSERT_TRUE(host) << error;
    pctest::RelaySettings rs;
    rs.max_ms = 30000;
    pctest::UdpRelay relay(host->port(), rs);
    ASSERT_TRUE(relay.ok()) << relay.error();
    auto guest = Link::connect("127.0.0.1", relay.port(), player(), t, error);
    ASSERT_TRUE(guest) << error;
    ASSERT_TRUE(pump(
        {host.get(), guest.get()}, [&] { return (host->ready() && guest->ready()) || host->ended(); }, 10000, &relay))
        << host->status().line;
    ASSERT_TRUE(host->ready()) << host->status().line;
    // 80 ms at least: half of it is 2.8 ticks, so 3, and one more.
    EXPECT_GE(host->rtt_us(), 80000);
    EXPECT_GE(host->input_delay(), 4);
    EXPECT_EQ(host->input_delay(), input_delay_for_rtt(host->rtt_us()));
    EXPECT_EQ(guest->input_delay(), host->input_delay());
    Game g{std::move(host), std::move(guest)};
    play(g, 300, true, &relay, 25000);
    EXPECT_GT(relay.dropped(), 0u);
    EXPECT_GT(relay.reordered(), 0u);
}

// The ticks a side at 70 a second may have played since it began.
uint32_t ticks_by_clock(Clock::time_point began, Clock::time_point now) {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - began).count() *
                                 pc::kFramesPerSecond / 1'000'000);
}

// Host and guest through the test relay (no loss of its own, no jitter:
// what goes wrong is what a test asks of it), with the real 10 s a side
// waits for the other.
struct RelayedGame {
    std::unique_ptr<Link> host, guest;
    std::unique_ptr<pctest::UdpRelay> relay;
    std::optional<Player> h, g;

    void start() {
        Timeouts t = quick();
        t.gone_ms = Timeouts{}.gone_ms;
        std::string error;
        host = Link::listen("127.0.0.1", 0, player(), t, error);
        ASSERT_TRUE(host) << error;
        pctest::RelaySettings rs;
        rs.loss = 0;
        rs.jitter_ms = 0;
        rs.max_ms = 40000;
        relay = std::make_unique<pctest::UdpRelay>(host->port(), rs);
        ASSERT_TRUE(relay->ok()) << relay->error();
        guest = Link::connect("127.0.0.1", relay->port(), player(), t, error);
        ASSERT_TRUE(guest) << error;
        ASSERT_TRUE(pump(
            {host.get(), guest.get()}, [&] { return (host->ready() && guest->ready()) || host->ended(); }, 10000,
            relay.get()))
            << host->status().line;
        h.emplace(host.get(), 0);
        g.emplace(guest.get(), 1);
    }
    // Both sides play the ticks at 70 a second, as the clock lets them
    // (look is called at every turn, with the time and the ticks the clock
    // allows by then); neither side's link may end on the way.
    void play(uint32_t ticks, const std::function<void(Clock::time_point, uint32_t)>& look) {
        const auto began = Clock::now();
        bool done = pump(
            {host.get(), guest.get()},
            [&] {
                const auto now = Clock::now();
                const uint32_t may = ticks_by_clock(began, now);
                h->step(ticks, may);
                g->step(ticks, may);
                look(now, may);
                return (h->tick >= ticks && g->tick >= ticks) || host->ended() || guest->ended() ||
                       testing::Test::HasFailure();
            },
            30000, relay.get());
        ASSERT_TRUE(done) << "host at tick " << h->tick << ", guest at " << g->tick;
        EXPECT_FALSE(host->ended()) << host->status().line;
        EXPECT_FALSE(guest->ended()) << guest->status().line;
    }
    // Each side got every tick of the other's, as it was sent.
    void every_tick_arrived(uint32_t ticks) const {
        EXPECT_EQ(h->got.size(), ticks);
        EXPECT_EQ(g->got.size(), ticks);
        const auto d = static_cast<uint32_t>(host->input_delay());
        for (uint32_t k = 0; k < std::min<size_t>(ticks, std::min(h->got.size(), g->got.size())); ++k) {
            ASSERT_EQ(h->got[k], k < d ? std::vector<Event>{} : inputs_of(1, k)) << "tick " << k;
            ASSERT_EQ(g->got[k], k < d ? std::vector<Event>{} : inputs_of(0, k)) << "tick " << k;
        }
    }
};

// The cable pulled for 7 s and put back, under the 10 s a side waits for
// the other: the game goes on, and soon after the link is back, not when
// the resends happen to come round again.
TEST(Link, AnOutageShorterThanTheLimitIsSurvived) {
    RelayedGame game;
    ASSERT_NO_FATAL_FAILURE(game.start());
    pctest::UdpRelay& relay = *game.relay;
    const Player &h = *game.h, &g = *game.g;
    const uint32_t ticks = 70 * 14;
    std::optional<Clock::time_point> back;  // the link is back
    uint32_t at_back = 0;
    bool stalled = false;
    ASSERT_NO_FATAL_FAILURE(game.play(ticks, [&](Clock::time_point now, uint32_t) {
        if (h.tick == 140 && !back && !relay.blacked_out() && relay.dropped() == 0) relay.black_out(7000);
        stalled |= game.host->status().phase == Status::Stalled;
        if (relay.dropped() > 0 && !relay.blacked_out() && !back) {
            back = now;
            at_back = std::min(h.tick, g.tick);
        }
        // Once the link is back, both sides play on within a while, far
        // less than the time they would wait for each other.
        if (back && now - *back > std::chrono::seconds(3)) {
            EXPECT_GT(std::min(h.tick, g.tick), at_back + 35);
        }
    }));
    EXPECT_TRUE(stalled);
    game.every_tick_arrived(ticks);
}

// A burst of loss, 30 % of the datagrams both ways for 2 s, while both
// sides play at 70 ticks a second: the game goes on through it and after,
// every tick's inputs the same on both sides.  How far play fell behind
// the clock at worst, and where it stands once the burst is over, are
// told (not asserted: they are times).
TEST(Link, ABurstOfLossIsPlayedThrough) {
    RelayedGame game;
    ASSERT_NO_FATAL_FAILURE(game.start());
    pctest::UdpRelay& relay = *game.relay;
    const Player &h = *game.h, &g = *game.g;
    const uint32_t ticks = 70 * 8;
    uint32_t worst_behind = 0, behind_after = 0;
    bool seen_burst = false;
    std::optional<Clock::time_point> burst_over;
    ASSERT_NO_FATAL_FAILURE(game.play(ticks, [&](Clock::time_point now, uint32_t may) {
        if (h.tick == 140 && !seen_burst) relay.lose(0.3, 2000);
        const uint32_t behind = std::min(may, ticks) - std::min({h.tick, g.tick, std::min(may, ticks)});
        worst_behind = std::max(worst_behind, behind);
        seen_burst |= relay.in_burst();
        if (seen_burst && !relay.in_burst() && !burst_over) burst_over = now;
        if (burst_over && now - *burst_over < std::chrono::seconds(1)) behind_after = behind;
    }));
    EXPECT_TRUE(burst_over.has_value()) << "the game was over before the burst";
    EXPECT_GT(relay.dropped(), 0u);
    game.every_tick_arrived(ticks);
    const auto ms = [](uint32_t behind) { return std::to_string(behind * 1000 / pc::kFramesPerSecond) + " ms"; };
    RecordProperty("worst_behind_ms", static_cast<int>(worst_behind * 1000 / pc::kFramesPerSecond));
    std::fprintf(stderr, "[ burst    ] %llu datagrams lost; play at worst %s behind the clock, %s a second after\n",
                 static_cast<unsigned long long>(relay.dropped()), ms(worst_behind).c_str(), ms(behind_after).c_str());
}

TEST(Link, DifferentVersionsOrOptionsAreRefusedOnBothSides) {
    struct Case {
        Self host, guest;
        const char* says;
    };
    const Case cases[] = {
        {{"1.0", "sticks=AB", 0}, {"1.1", "sticks=AB", 0}, "the versions differ: the host runs 1.0, the guest 1.1"},
        {{"1.0", "sticks=AB", 0},
         {"1.0", "sticks=AB robot=3", 0},
         "the game options differ: the host plays with 'sticks=AB', the guest with 'sticks=AB robot=3'"},
    };
    for (const Case& c : cases) {
        Game g = start_game(quick(), c.host, c.guest);
        ASSERT_TRUE(g.host && g.guest);
        pump({g.host.get(), g.guest.get()}, [&] { return g.guest->ended() && has(g.host->status().line, c.says); });
        // The guest's game ends; the host turned it away and waits on for
        // one it can play with.
        EXPECT_EQ(g.guest->status().phase, Status::Gone);
        EXPECT_TRUE(has(g.guest->status().line, c.says)) << g.guest->status().line;
        EXPECT_EQ(g.host->status().phase, Status::Waiting);
        EXPECT_TRUE(has(g.host->status().line, c.says)) << g.host->status().line;
        EXPECT_TRUE(has(g.host->status().line, "waiting for the other player on port")) << g.host->status().line;
        EXPECT_FALSE(g.host->send_inputs(2, {}));
    }
}

TEST(Link, ASecondGuestIsRefusedAndTheGameGoesOn) {
    Game g = start_game();
    ASSERT_TRUE(g.host->ready() && g.guest->ready());
    std::string error;
    auto third = Link::connect("127.0.0.1", g.host->port(), player(), quick(), error);
    ASSERT_TRUE(third) << error;
    pump({g.host.get(), g.guest.get(), third.get()}, [&] { return third->ended(); });
    EXPECT_TRUE(has(third->status().line, "the host refused the game: another player is already in this game"))
        << third->status().line;
    EXPECT_TRUE(g.host->ready()) << g.host->status().line;
    play(g, 50, false);
}

TEST(Link, ASilentPeerStallsThenIsGone) {
    Timeouts t = quick();
    t.gone_ms = 700;
    Game g = start_game(t);
    ASSERT_TRUE(g.host->ready() && g.guest->ready());
    play(g, 20, false);
    // The guest stops: its machine hangs, its cable is cut.
    // The guest sent tick 21 at the most: the host stalls on 22.
    bool stalled = false;
    ASSERT_TRUE(pump(
        {g.host.get()},
        [&] {
            g.host->inputs_for(22);
            stalled |= g.host->status().phase == Status::Stalled &&
                       has(g.host->status().line, "waiting for the other player (no word for");
            // Stalled first, gone after.
            EXPECT_TRUE(stalled || !g.host->ended());
            return g.host->ended();
        },
        5000));
    EXPECT_EQ(g.host->status().phase, Status::Gone);
    EXPECT_TRUE(has(g.host->status().line, "no word from the other player for 0.7 s")) << g.host->status().line;
    EXPECT_EQ(g.host->inputs_for(22), std::nullopt);
}

TEST(Link, LeavingIsToldWithTheReason) {
    {
        Game g = start_game();
        ASSERT_TRUE(g.host->ready() && g.guest->ready());
        // The guest's own close waits for the host to take the goodbye, so
        // serve the host from the same thread as it goes.
        std::thread host_side([&] {
            pump(
                {g.host.get()}, [&] { return g.host->ended(); }, 3000);
        });
        g.guest->close("the window was closed");
        host_side.join();
        EXPECT_TRUE(g.guest->ended());
        EXPECT_TRUE(has(g.host->status().line, "the other player left the game: the window was closed"))
            << g.host->status().line;
    }
    {
        Game g = start_game();
        ASSERT_TRUE(g.host->ready() && g.guest->ready());
        g.host.reset();  // the host's program ends
        pump(
            {g.guest.get()}, [&] { return g.guest->ended(); }, 3000);
        EXPECT_TRUE(has(g.guest->status().line, "the other player left the game")) << g.guest->status().line;
    }
}

TEST(Link, FingerprintsFindTheFrameTheMachinesWentApart) {
    Game g = start_game();
    ASSERT_TRUE(g.host->ready() && g.guest->ready());
    auto settle = [&] {
        pump(
            {g.host.get(), g.guest.get()}, [] { return false; }, 60);
    };
    // Host's first, guest's first, both at once: the same fingerprints.
    ASSERT_TRUE(g.host->send_hash(35, 111));
    settle();
    ASSERT_TRUE(g.guest->send_hash(35, 111));
    ASSERT_TRUE(g.guest->send_hash(70, 222));
    settle();
    ASSERT_TRUE(g.host->send_hash(70, 222));
    ASSERT_TRUE(g.host->send_hash(105, 333));
    ASSERT_TRUE(g.guest->send_hash(105, 333));
    settle();
    EXPECT_EQ(g.host->desync_frame(), std::nullopt);
    EXPECT_EQ(g.guest->desync_frame(), std::nullopt);
    // Then they differ, and both sides name the frame.
    ASSERT_TRUE(g.host->send_hash(140, 444));
    ASSERT_TRUE(g.guest->send_hash(140, 445));
    ASSERT_TRUE(g.host->send_hash(175, 555));
    ASSERT_TRUE(g.guest->send_hash(175, 556));
    settle();
    EXPECT_EQ(g.host->desync_frame(), 140u);
    EXPECT_EQ(g.guest->desync_frame(), 140u);
    // Frames only go forward.
    EXPECT_FALSE(g.host->send_hash(175, 1));
}

TEST(Link, TheCallerCannotSendOutOfTurn) {
    Game g = start_game();
    ASSERT_TRUE(g.host->ready() && g.guest->ready());
    int64_t t = frame_time_us(2);
    EXPECT_FALSE(g.host->send_inputs(3, {}));  // tick 2 comes first
    EXPECT_TRUE(has(g.host->error(), "the next to send is 2")) << g.host->error();
    std::vector<Event> theirs = {Event::stick(t, 1, 0, 5)};
    EXPECT_FALSE(g.host->send_inputs(2, theirs));
    EXPECT_TRUE(has(g.host->error(), "stick B is the other player's")) << g.host->error();
    std::vector<Event> late = {Event::key(frame_time_us(3), {13})};
    EXPECT_FALSE(g.host->send_inputs(2, late));
    EXPECT_TRUE(has(g.host->error(), "not in tick 2")) << g.host->error();
    EXPECT_TRUE(g.host->send_inputs(2, {}));
    EXPECT_FALSE(g.host->ended());
}

TEST(Link, NobodyComingAndNobodyAnsweringEndInTime) {
    Timeouts t = quick();
    t.wait_for_guest_ms = 300;
    t.connect_ms = 300;
    std::string error;
    auto host = Link::listen("127.0.0.1", 0, player(), t, error);
    ASSERT_TRUE(host) << error;
    EXPECT_EQ(host->status().phase, Status::Waiting);
    EXPECT_TRUE(has(host->status().line, "waiting for the other player on port ")) << host->status().line;
    ASSERT_TRUE(pump(
        {host.get()}, [&] { return host->ended(); }, 3000));
    EXPECT_TRUE(has(host->status().line, "nobody came to port")) << host->status().line;

    RawUdp deaf;  // holds a port and never answers
    auto guest = Link::connect("127.0.0.1", deaf.port(), player(), t, error);
    ASSERT_TRUE(guest) << error;
    EXPECT_TRUE(has(guest->status().line, "connecting to 127.0.0.1:")) << guest->status().line;
    ASSERT_TRUE(pump(
        {guest.get()}, [&] { return guest->ended(); }, 3000));
    EXPECT_TRUE(has(guest->status().line, "no answer from 127.0.0.1:" + std::to_string(deaf.port())))
        << guest->status().line;
}

// A port nobody listens on is told at once by the machine there (ICMP's
// "port unreachable"): a guest or a watcher says so, and waits out no
// connection time.  Over IPv4 and over IPv6.
TEST(Link, APortNobodyListensOnIsToldAtOnce) {
    Timeouts t = quick();
    t.connect_ms = 10000;  // what the wait would otherwise be
    for (const Family& f : kFamilies) {
        if (f.v6 && !have_ipv6_loopback()) continue;
        for (const bool watch : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (watch ? ", a watcher" : ", a guest"));
            uint16_t closed = 0;
            {
                RawUdp gone(f.v6);  // a port that was free a moment ago
                closed = gone.port();
            }
            std::string error;
            auto link = watch ? Link::watch(f.join, closed, player(), t, error)
                              : Link::connect(f.join, closed, player(), t, error);
            ASSERT_TRUE(link) << error;
            ASSERT_TRUE(pump(
                {link.get()}, [&] { return link->ended(); }, 15000));
            EXPECT_EQ(link->status().line, "nothing listens at " + std::string(f.named) + std::to_string(closed) +
                                               " (that machine says the port is closed)");
        }
    }
}

TEST(Link, BlockingWaitsReportAndCanBeGivenUp) {
    RawUdp deaf;
    std::string error;
    int calls = 0;
    Status last;
    auto link = Link::join(
        "127.0.0.1", deaf.port(), player(), quick(),
        [&](const Status& s) {
            last = s;
            return ++calls < 3;
        },
        error);
    EXPECT_FALSE(link);
    EXPECT_EQ(error, "gave up waiting");
    EXPECT_GE(calls, 3);

    // Both blocking ends at once, each on a thread of its own.
    std::string host_error, guest_error;
    auto host = Link::listen("127.0.0.1", 0, player(), quick(), host_error);
    ASSERT_TRUE(host) << host_error;
    uint16_t port = host->port();
    std::vector<Status> seen;  // the host thread's
    std::atomic<bool> waiting = false;
    std::thread host_side([&] {
        host->wait_ready([&](const Status& s) {
            seen.push_back(s);
            if (s.phase == Status::Waiting) waiting = true;
            return true;
        });
    });
    // The guest comes once the host has said it waits.
    for (int i = 0; i < 3000 && !waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto guest = Link::join("127.0.0.1", port, player(), quick(), nullptr, guest_error);
    host_side.join();
    ASSERT_TRUE(guest) << guest_error;
    EXPECT_TRUE(host->ready()) << host->status().line;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().phase, Status::Waiting);
    EXPECT_TRUE(has(seen.front().line, "waiting for the other player on port " + std::to_string(port)))
        << seen.front().line;
    EXPECT_EQ(seen.back().phase, Status::Playing);
}

// A guest that breaks the rules is sent away with the reason, and the host
// says what it did: before the game it waits on for another.
TEST(Link, RuleBreakersAreSentAwayWithTheReason) {
    const uint32_t d = 2;  // on loopback
    auto at = [](uint32_t tick) { return frame_time_us(tick); };
    struct Case {
        const char* what;
        bool handshake;  // first shake hands by the rules
        std::function<void(RawPeer&)> act;
        const char* says;
    };
    const Case cases[] = {
        {"a message too long", false, [](RawPeer& p) { p.send_bytes(1, std::vector<uint8_t>(2000, 1)); },
         "a message of 2000 bytes (at most 1024)"},
        {"garbage", false,
         [](RawPeer& p) {
             p.send_bytes(1, {0xEE, 1, 2});
         },
         "unknown type 238"},
        {"nothing at all", false, [](RawPeer& p) { p.send_bytes(1, {}); }, "an empty message"},
        {"a hello without magic", false,
         [](RawPeer& p) { p.send_bytes(1, Bytes{}.u8(1).u32(0).u16(1).text("").text("").u64(0).u64(0).b); },
         "not a PELIXORN hello"},
        {"inputs before a hello", false,
         [&](RawPeer& p) {
             p.send(0, tick_of(d));
         },
         "Inputs was not expected now"},
        {"a hello on the inputs' channel", false,
         [](RawPeer& p) {
             p.send(0, Hello{kProtocol, "1.0", "sticks=AB", 0, 5});
         },
         "Hello on channel 0"},
        {"an unreliable packet", false, [](RawPeer& p) { p.send_bytes(1, encoded(Bye{"x"}), false); }, "unreliable"},
        {"an unreliable goodbye in the game", true, [](RawPeer& p) { p.send_bytes(0, encoded(Bye{"x"}), false); },
         "unreliable"},
        {"unreliable inputs on the talk channel", true, [&](RawPeer& p) { p.send_bytes(1, encoded(tick_of(d)), false); },
         "Inputs on channel 1"},
        {"a pong for no ping", false,
         [](RawPeer& p) {
             p.send(1, Hello{kProtocol, "1.0", "sticks=AB", 0, 5});
             p.send(1, Pong{77, 1});
         },
         "answered a ping that was never sent"},
        {"a start of its own", false,
         [](RawPeer& p) {
             p.send(1, Hello{kProtocol, "1.0", "sticks=AB", 0, 5});
             p.send(1, Start{3, 0});
         },
         "Start was not expected now"},
        {"a tick skipped, reliably", true,
         [&](RawPeer& p) {
             p.send(0, tick_of(d + 1));
         },
         "inputs from tick 3, expected 2 at the latest"},
        {"a tick said again otherwise", true,
         [&](RawPeer& p) {
             p.send_bytes(0, encoded(tick_of(d)), false);
             p.send_bytes(0, encoded(Inputs{d, {{}, {}}, d - 1}), false);
             p.send_bytes(0, encoded(tick_of(d, {Event::key(at(d), {'k'})})), false);
         },
         "inputs for tick 2 other than it sent before"},
        {"the first tick before the delay", true,
         [&](RawPeer& p) {
             p.send_bytes(0, encoded(Inputs{d - 1, {{}, {}}, d - 1}), false);
         },
         "inputs for tick 1, before the first, 2"},
        {"a tick of the host's acknowledged before it was sent", true,
         [&](RawPeer& p) {
             p.send_bytes(0, encoded(tick_of(d, {}, d)), false);
         },
         "an acknowledgement of tick 2, which this side never sent"},
        {"an acknowledgement before the first tick", true,
         [&](RawPeer& p) {
             p.send_bytes(0, encoded(tick_of(d, {}, 0)), false);
         },
         "an acknowledgement of tick 0"},
        {"the host's stick moved", true,
         [&](RawPeer& p) {
             p.send(0, tick_of(d, {Event::stick(at(d), 0, 0, 10)}));
         },
         "an input for stick A, theirs is B"},
        {"the host's stick unplugged, in an old tick said again", true,
         [&](RawPeer& p) {
             p.send_bytes(0, encoded(tick_of(d)), false);
             p.send_bytes(0, encoded(Inputs{d, {{Event::unplug(at(d), 0)}, {}}, d - 1}), false);
         },
         "an input for stick A"},
        {"a flood of keys", true,
         [&](RawPeer& p) {
             Inputs flood = tick_of(d);
             for (size_t i = 0; i <= kMaxInputsPerTick; ++i) flood.ticks[0].push_back(Event::key(at(d) + i, {'k'}));
             p.send_bytes(0, encoded(flood), false);
         },
         "17 inputs for tick 2, more than a keyboard and two sticks make in a tick (16 at most)"},
        {"running far ahead", true,
         [&](RawPeer& p) {
             for (uint32_t t = d; t < d + kMaxTicksAhead + 1; t += kMaxTicksPerInputs)
                 p.send(0, Inputs{t, std::vector<std::vector<Event>>(kMaxTicksPerInputs), d - 1});
         },
         "ticks ahead of the game"},
        {"a second hello", true,
         [](RawPeer& p) {
             p.send(1, Hello{kProtocol, "1.0", "sticks=AB", 0, 5});
         },
         "Hello was not expected now"},
        {"fingerprints going back", true,
         [](RawPeer& p) {
             p.send(1, Hash{70, 1});
             p.send(1, Hash{35, 1});
         },
         "a fingerprint for frame 35 after one for frame 70"},
        {"the guest telling how many watch", true, [](RawPeer& p) { p.send(1, Watchers{1}); },
         "Watchers was not expected now"},
        {"fingerprints far ahead", true,
         [](RawPeer& p) {
             for (uint32_t f = 1; f <= 100; ++f) p.send(1, Hash{f * 35, f});
         },
         "too many fingerprints"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        auto host = Link::listen("127.0.0.1", 0, player(), quick(), error);
        ASSERT_TRUE(host) << error;
        RawPeer peer(host->port());
        ASSERT_TRUE(peer.pump_with(*host, [&] { return peer.connected; }));
        if (c.handshake) {
            ASSERT_TRUE(peer.shake_hands(*host));
            ASSERT_TRUE(host->ready()) << host->status().line;
        }
        c.act(peer);
        // In the game the link ends; before it the host waits on for
        // another guest.
        ASSERT_TRUE(peer.pump_with(*host, [&] { return (host->ended() || !c.handshake) && peer.disconnected; }))
            << host->status().line;
        EXPECT_EQ(host->ended(), c.handshake) << host->status().line;
        EXPECT_TRUE(has(host->status().line, c.says)) << "host said \"" << host->status().line << "\"";
        // The peer was told why.
        std::string told = c.handshake ? (peer.last<Bye>() ? peer.last<Bye>()->reason : "")
                                       : (peer.last<Refuse>() ? peer.last<Refuse>()->reason : "");
        EXPECT_FALSE(told.empty());
        EXPECT_TRUE(has(host->status().line, told)) << "told \"" << told << "\"";
    }
}

// Datagrams from strangers, of any size and shape, are ignored and noted
// (naming the stranger, over IPv6 too, not the bridge's stand-in for it);
// a real guest still gets in, and the game is not disturbed by more.
void strangers_datagrams_are_ignored(const Family& f) {
    std::string error;
    auto host = Link::listen(f.listen, 0, player(), quick(), error);
    ASSERT_TRUE(host) << error;
    const uint16_t port = host->port();
    RawUdp stranger(f.v6);
    std::mt19937 rng(7);
    auto garbage = [&](size_t n) {
        std::vector<uint8_t> b(n);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        return b;
    };
    auto spray = [&] {
        for (size_t n : {0, 1, 2, 3, 9, 10, 11, 48, 100, 576, 1400, 4096}) stranger.send(port, garbage(n));
        for (int i = 0; i < 200; ++i) stranger.send(port, garbage(rng() % 1500));
        // ENet-shaped: a connect from no one that is none, a peer that is none.
        stranger.send(port, Bytes{}.u8(0x8F).u8(0xFF).u16(0).u32(0).u8(5).u8(0xFF).u16(1).b);
        stranger.send(port, Bytes{}.u8(0x00).u8(0x00).u32(0).u8(6).u8(0).u16(1).u64(0).b);
        stranger.send(port, Bytes{}.u8(0x00).u8(0x03).u32(0).u8(6).u8(0).u16(1).u64(0).b);
        // Larger than ENet reads, and as large as a datagram gets.
        stranger.send(port, garbage(9000));
        stranger.send(port, garbage(65000));
    };
    spray();
    pump(
        {host.get()}, [] { return false; }, 200);
    EXPECT_FALSE(host->ended()) << host->status().line;
    EXPECT_GT(host->stray_datagrams(), 0u);
    EXPECT_TRUE(has(host->stray_note(), "ignored a datagram of") || has(host->stray_note(), "ENet could not take"))
        << host->stray_note();
    EXPECT_TRUE(has(host->stray_note(), f.named) || has(host->stray_note(), "too large")) << host->stray_note();

    // Another ENet program connecting is turned away; the host waits on.
    RawPeer other(port, 0x12345678, f.v6);
    other.pump_with(
        *host, [&] { return other.disconnected; }, 2000);
    EXPECT_TRUE(other.disconnected);
    EXPECT_TRUE(has(host->stray_note(), "that is no PELIXORN")) << host->stray_note();
    EXPECT_TRUE(has(host->stray_note(), f.named)) << host->stray_note();
    EXPECT_FALSE(host->ended()) << host->status().line;

    auto guest = Link::connect(f.join, port, player(), quick(), error);
    ASSERT_TRUE(guest) << error;
    ASSERT_TRUE(pump({host.get(), guest.get()}, [&] { return host->ready() && guest->ready(); }))
        << host->status().line << " / " << guest->status().line;
    // Once the game is on, a stranger's datagrams shaped as the guest's
    // are dropped as well, and said of the stranger.
    uint64_t before = host->stray_datagrams();
    spray();
    Game g{std::move(host), std::move(guest)};
    play(g, 100, false);
    EXPECT_GT(g.host->stray_datagrams(), before);
    EXPECT_TRUE(has(g.host->stray_note(), f.named + std::to_string(stranger.port())) ||
                has(g.host->stray_note(), "too large"))
        << g.host->stray_note();
}

TEST(Link, StrangersDatagramsAreIgnored) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        if (!f.v6 || have_ipv6_loopback()) strangers_datagrams_are_ignored(f);
    }
}

// Strangers at the host's port before the other player comes: connections
// that never complete, that say nothing, that leave, that speak another
// protocol or version, or say hello and then no more, more of them than
// the host has room for.  The host sends each away, says so, and waits on;
// the other player gets in and the game plays.  Over IPv6 alike.
TEST(Link, StrangersKnockingKeepNoGuestOut) {
    Timeouts t = quick();
    t.hello_ms = 500;
    t.handshake_ms = 1000;
    struct Strangers {
        Strangers(uint16_t p, bool v6_) : port(p), v6(v6_), udp(v6_) {}
        uint16_t port;
        bool v6;
        RawUdp udp;
        uint32_t next_id = 1;
        std::vector<std::unique_ptr<RawPeer>> peers;
        std::vector<std::unique_ptr<RawUdp>> many;
        void forge(int n) {
            for (int i = 0; i < n; ++i) udp.send(port, forged_connect(next_id++));
        }
        // One forged connect from each of n sockets: n machines.
        void forge_from_many(int n) {
            for (int i = 0; i < n; ++i) {
                many.push_back(std::make_unique<RawUdp>(v6));
                many.back()->send(port, forged_connect(next_id++));
            }
        }
        // ENet clients, connected once the host has served them.
        void connect(Link& host, int n) {
            for (int i = 0; i < n; ++i) peers.push_back(std::make_unique<RawPeer>(port, kConnectCode, v6));
            for (auto& p : peers) ASSERT_TRUE(p->pump_with(host, [&] { return p->connected; }));
        }
        void poll() {
            for (auto& p : peers) p->poll(0);
        }
    };
    const Hello other_version{kProtocol, "0.9", "sticks=AB", 0, 5};
    const std::string another_protocol =
        "protocol " + std::to_string(kProtocol + 1) + ", this program speaks " + std::to_string(kProtocol);
    struct Case {
        const char* what;
        std::function<void(Strangers&, Link&)> knock;
        int knocks_while_joining;  // forged connects as the guest comes
        const char* says;          // a line of the host's; the guest comes once it is said
    };
    const Case cases[] = {
        {"four forged connects", [](Strangers& s, Link&) { s.forge(4); }, 0, ""},
        {"forged connects before and while the guest comes", [](Strangers& s, Link&) { s.forge(100); }, 300, ""},
        {"forged connects from more machines than there are slots",
         [](Strangers& s, Link& h) {
             s.forge_from_many(50);
             h.poll(0);
             s.forge_from_many(50);
         },
         0, "go to make room for another caller"},
        {"four connections that vanish",
         [](Strangers& s, Link& h) {
             s.connect(h, 4);
             s.peers.clear();
         },
         0, ""},
        {"a connection that vanishes",
         [](Strangers& s, Link& h) {
             s.connect(h, 1);
             s.peers.clear();
         },
         0, "said nothing"},
        {"a connection that leaves without a word",
         [](Strangers& s, Link& h) {
             s.connect(h, 1);
             s.peers[0]->leave();
         },
         0, "went away without a word"},
        {"a hello of another protocol",
         [](Strangers& s, Link& h) {
             s.connect(h, 1);
             s.peers[0]->send_bytes(1, Bytes{}.u8(1).magic().u16(kProtocol + 1).text("1.0").text("").u64(0).u64(7).b);
         },
         0, another_protocol.c_str()},
        {"a hello of another version",
         [&](Strangers& s, Link& h) {
             s.connect(h, 2);
             for (auto& p : s.peers) p->send(1, other_version);
         },
         0, "the versions differ: the host runs 1.0, the guest 0.9"},
        {"a hello, then silence",
         [](Strangers& s, Link& h) {
             s.connect(h, 1);
             s.peers[0]->send(1, Hello{kProtocol, "1.0", "sticks=AB", 0, 5});
         },
         0, "the handshake took longer than 1 s"},
    };
    struct Run {
        const Family& f;
        const Case& c;
    };
    std::vector<Run> runs;
    for (const Family& f : kFamilies)
        for (const Case& c : cases) runs.push_back({f, c});
    for (const auto& [f, c] : runs) {
        SCOPED_TRACE(std::string(f.name) + ", " + c.what);
        if (f.v6 && !have_ipv6_loopback()) continue;
        std::string error;
        auto host = Link::listen(f.listen, 0, player(), t, error);
        ASSERT_TRUE(host) << error;
        Strangers strangers(host->port(), f.v6);
        std::vector<std::string> said;  // the host's lines, as the terminal shows them
        auto serve = [&](Link* guest, const std::function<bool()>& done, int knocks, int max_ms) {
            return pump(
                {host.get()},
                [&] {
                    if (said.empty() || said.back() != host->status().line) said.push_back(host->status().line);
                    if (knocks-- > 0) strangers.forge(1);
                    strangers.poll();
                    if (guest) guest->poll(1);
                    return done();
                },
                max_ms);
        };
        auto said_it = [&] {
            return std::any_of(said.begin(), said.end(), [&](const std::string& l) { return has(l, c.says); });
        };
        c.knock(strangers, *host);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        // Time for the host to take in what came, or to say what it says.
        if (*c.says)
            serve(
                nullptr, [&] { return host->ended() || said_it(); }, 0, 5000);
        else
            serve(
                nullptr, [&] { return host->ended(); }, 0, 200);
        ASSERT_FALSE(host->ended()) << host->status().line;
        EXPECT_EQ(host->status().phase, Status::Waiting);
        EXPECT_TRUE(said_it()) << "the host said: " << testing::PrintToString(said);
        // Over IPv6 the callers are named as they are, not as the bridge's
        // stand-ins on the loopback.
        for (const std::string& l : said) {
            if (f.v6) {
                EXPECT_FALSE(has(l, "127.0.0.1")) << l;
            }
        }
        auto guest = Link::connect(f.join, host->port(), player(), t, error);
        ASSERT_TRUE(guest) << error;
        // A couple of seconds at most.
        EXPECT_TRUE(serve(
            guest.get(), [&] { return (host->ready() && guest->ready()) || host->ended() || guest->ended(); },
            c.knocks_while_joining, 5000));
        ASSERT_TRUE(host->ready()) << host->status().line;
        ASSERT_TRUE(guest->ready()) << guest->status().line;
        Game g{std::move(host), std::move(guest)};
        play(g, 50, false);
    }
}

// The other player leaves with its inputs for the ticks it played still on
// the way: this side plays them (sending its own into a link that has
// ended, which is no fault of anyone's) and then learns why the game ends,
// said once, in the words the other player left with.
TEST(NetGame, AddressesAndPortsAreReadInEveryForm) {
    using pc::AddressUse;
    constexpr AddressUse L = AddressUse::Listen, R = AddressUse::Reach;
    struct Case {
        const char* text;
        AddressUse use;
        bool ok;
        const char* addr;
        uint16_t port;
        const char* says;
    };
    const Case cases[] = {
        {"", L, true, "", kDefaultPort, ""},
        {":7000", L, true, "", 7000, ""},
        {"127.0.0.1", L, true, "127.0.0.1", kDefaultPort, ""},
        {"127.0.0.1:0", L, true, "127.0.0.1", 0, ""},
        {"example.org:7799", R, true, "example.org", 7799, ""},
        {"[::1]:7799", R, true, "::1", 7799, ""},
        {"[::]:7000", L, true, "::", 7000, ""},
        {"[::1]", R, true, "::1", kDefaultPort, ""},
        {"::1", R, true, "::1", kDefaultPort, ""},
        {"2001:db8::20", R, true, "2001:db8::20", kDefaultPort, ""},
        {"::ffff:127.0.0.1", R, true, "::ffff:127.0.0.1", kDefaultPort, ""},
        {"[fe80::1:2]", R, true, "fe80::1:2", kDefaultPort, ""},
        {"127.0.0.1:65535", R, true, "127.0.0.1", 65535, ""},
        {"127.0.0.1:65536", L, false, "", 0, "'65536' is not a port number from 0 to 65535 (0: any free one)"},
        {"127.0.0.1:65536", R, false, "", 0, "'65536' is not a port number from 1 to 65535"},
        {"127.0.0.1:", L, false, "", 0, "'' is not a port number"},
        {"[::1]:x", R, false, "", 0, "'x' is not a port number"},
        {"[::1", R, false, "", 0, "'[::1' is no [address] or [address]:port"},
        {"[::1]7799", R, false, "", 0, "is no [address] or [address]:port"},
        {"[]:7799", R, false, "", 0, "is no [address] or [address]:port"},
        {"a b:7799", R, false, "", 0, "'a b' is no host name or address"},
        // Nobody is reached at port 0 (a host's "any free one"), nor at no host.
        {"127.0.0.1:0", R, false, "", 0, "'0' is not a port number from 1 to 65535"},
        {"[::1]:0", R, false, "", 0, "'0' is not a port number from 1 to 65535"},
        {":7000", R, false, "", 0, "':7000' names no host"},
        {"", R, false, "", 0, "'' names no host"},
        // A bare IPv6 address ending in what reads as a port: the brackets
        // say which is meant.
        {"::1:7667", R, false, "", 0,
         "'::1:7667' reads as an IPv6 address and a port: write [::1]:7667 (or [::1:7667] for the address alone)"},
        {"::1:7667", L, false, "", 0, "write [::1]:7667"},
        {"fe80::1:2", R, false, "", 0, "write [fe80::1]:2"},
        {"fe80::1%eth0:7667", R, false, "", 0, "write [fe80::1%eth0]:7667"},
        {"1:2:3:4:5:6:7:8:7667", R, false, "", 0, "write [1:2:3:4:5:6:7:8]:7667"},
        {"::ffff:127.0.0.1:7667", R, false, "", 0, "write [::ffff:127.0.0.1]:7667"},
    };
    for (const Case& c : cases) {
        std::string addr, error;
        uint16_t port = 1;
        const bool ok = pc::parse_address(c.text, c.use, addr, port, error);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(addr, c.addr) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_TRUE(has(error, c.says)) << c.text << ": " << error;
        }
    }
}

// IPv6 goes through the bridge: a host on ::1, on every IPv6 interface, or
// on every interface of both families, takes a guest over IPv6 (or over
// IPv4 on the same port), and a watcher the same way; the lines name the
// real addresses, and the game plays as over IPv4.
TEST(Link, IPv6PlaysAsIPv4Does) {
    if (!have_ipv6_loopback()) GTEST_SKIP() << "this machine has no ::1";
    struct Case {
        const char* listen;
        const char* join;
        bool ipv4, ipv6;     // the host listens on
        const char* joined;  // how the host names the guest
    };
    const Case cases[] = {
        {"::1", "::1", false, true, "[::1]:"},
        {"::", "::1", false, true, "[::1]:"},
        {"", "::1", true, true, "[::1]:"},
        {"*", "127.0.0.1", true, true, "127.0.0.1:"},
        {"localhost", "127.0.0.1", true, false, "127.0.0.1:"},
        {"127.0.0.1", "::ffff:127.0.0.1", true, false, "127.0.0.1:"},  // IPv4 in IPv6's clothes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("host on '") + c.listen + "', guest to " + c.join);
        Game g = start_game(quick(), player(8LL * 3600 * 1'000'000), player(), c.listen, c.join);
        ASSERT_TRUE(g.host && g.guest);
        ASSERT_TRUE(g.host->ready()) << g.host->status().line;
        ASSERT_TRUE(g.guest->ready()) << g.guest->status().line;
        EXPECT_EQ(g.host->ipv4(), c.ipv4);
        EXPECT_EQ(g.host->ipv6(), c.ipv6);
        EXPECT_EQ(g.host->notice(), "");
        const std::string port = std::to_string(g.host->port());
        // The guest names the host as it was given, an IPv6 address in brackets.
        const std::string host_at =
            (has(c.join, ":") ? "[" + std::string(c.join) + "]:" : c.join + std::string(":")) + port;
        EXPECT_TRUE(has(g.host->status().line, std::string("playing with ") + c.joined)) << g.host->status().line;
        EXPECT_EQ(g.guest->status().line, "playing with " + host_at);
        EXPECT_EQ(g.guest->start_time_of_day_us(), 8LL * 3600 * 1'000'000);
        play(g, 200, false);
        EXPECT_EQ(g.host->stray_datagrams(), 0u);

        std::string error;
        auto w = Link::watch(c.join, g.host->port(), player(), quick(), error);
        ASSERT_TRUE(w) << error;
        ASSERT_TRUE(pump({g.host.get(), g.guest.get(), w.get()}, [&] { return w->ready() || w->ended(); }));
        ASSERT_TRUE(w->ready()) << w->status().line;
        EXPECT_EQ(w->status().line, "watching the game at " + host_at);
        const std::vector<Watched::Entry> tick0 = {{Event::key(frame_time_us(0), {13}), 1}};
        g.host->feed_watchers(0, tick0);
        ASSERT_TRUE(pump({g.host.get(), g.guest.get(), w.get()}, [&] { return w->watched_for(0).has_value(); }));
        EXPECT_EQ(*w->watched_for(0), std::vector<Event>{tick0[0].event});
        w->close("done watching");
        ASSERT_TRUE(pump({g.host.get(), g.guest.get()}, [&] { return g.host->watchers() == 0; }));
        EXPECT_TRUE(g.host->ready() && g.guest->ready()) << g.host->status().line;
    }
}

// Each family is only where it was asked for: a host on an IPv4 address is
// not reached over IPv6, nor one on an IPv6 address over IPv4 (nothing
// listens at that port of the other family); a host on
// every interface whose IPv6 port is taken goes on with IPv4 alone and says
// so; an IPv6 address that is none is refused at once.
TEST(Link, AHostListensOnTheFamiliesAskedFor) {
    if (!have_ipv6_loopback()) GTEST_SKIP() << "this machine has no ::1";
    Timeouts t = quick();
    t.connect_ms = 300;
    struct Case {
        const char* listen;
        const char* join;
    };
    for (const Case& c : {Case{"127.0.0.1", "::1"}, Case{"0.0.0.0", "::1"}, Case{"::1", "127.0.0.1"}}) {
        SCOPED_TRACE(std::string(c.listen) + " reached at " + c.join);
        std::string error;
        auto host = Link::listen(c.listen, 0, player(), t, error);
        ASSERT_TRUE(host) << error;
        auto guest = Link::connect(c.join, host->port(), player(), t, error);
        ASSERT_TRUE(guest) << error;
        ASSERT_TRUE(pump({host.get(), guest.get()}, [&] { return guest->ended(); }));
        EXPECT_TRUE(has(guest->status().line, "nothing listens at ")) << guest->status().line;
        EXPECT_EQ(host->status().phase, Status::Waiting);
        EXPECT_EQ(host->callers_gone(), 0u);
    }

    // The IPv6 port held by another program.
    const int taken = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    const int on = 1;
    setsockopt(taken, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    socklen_t len = sizeof any;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    getsockname(taken, reinterpret_cast<sockaddr*>(&any), &len);
    const uint16_t port = ntohs(any.sin6_port);
    std::string error;
    auto host = Link::listen("", port, player(), t, error);
    close(taken);
    if (!host) GTEST_SKIP() << "the IPv4 port " << port << " is taken too: " << error;
    EXPECT_TRUE(host->ipv4());
    EXPECT_FALSE(host->ipv6());
    EXPECT_TRUE(has(host->notice(), "IPv4 alone: cannot listen on IPv6 UDP port " + std::to_string(port)))
        << host->notice();
    EXPECT_TRUE(has(host->status().line, "waiting for the other player on port " + std::to_string(port)));
    auto guest = Link::connect("127.0.0.1", port, player(), t, error);
    ASSERT_TRUE(guest) << error;
    ASSERT_TRUE(pump({host.get(), guest.get()}, [&] { return host->ready() && guest->ready(); }));

    for (const char* bad : {"fe80::zz", "1:2:3:4:5:6:7:8:9", ":::"}) {
        EXPECT_FALSE(Link::connect(bad, 7667, player(), t, error)) << bad;
        EXPECT_EQ(error, "'" + std::string(bad) + "' is no IPv6 address");
        EXPECT_FALSE(Link::listen(bad, 0, player(), t, error)) << bad;
        EXPECT_EQ(error, "'" + std::string(bad) + "' is no IPv6 address");
    }
}

// The window's card while the game is set up: the waiting host gives the
// port and the addresses the other player joins with, and what else its
// link says; the rest is the link's line.
TEST(NetGame, TheSettingUpCardTellsWhereToJoin) {
    struct Case {
        Status status;
        bool host;
        std::vector<std::string> addresses;
        std::vector<std::string> has;
    };
    const Case cases[] = {
        {{Status::Waiting, "waiting for the other player on port 7667"},
         true,
         {"192.168.1.20", "10.0.0.5"},
         {"Waiting for the other player on UDP port 7667.", "  pelixorn --join 192.168.1.20:7667",
          "  pelixorn --join 10.0.0.5:7667"}},
        {{Status::Waiting, "waiting for the other player on port 7667"},
         true,
         {},
         {"  (this machine has no address up)"}},
        {{Status::Waiting, "127.0.0.1:4000 went away without a word; waiting for the other player on port 7667"},
         true,
         {"127.0.0.1"},
         {"  pelixorn --join 127.0.0.1:7667", "127.0.0.1:4000 went away without a word"}},
        {{Status::Waiting, "measuring the link to 127.0.0.1:4000"},
         true,
         {"127.0.0.1"},
         {"Measuring the link to 127.0.0.1:4000"}},
        {{Status::Waiting, "meeting the other player at 127.0.0.1:7667"},
         false,
         {},
         {"PELIXORN: joining a network game", "Meeting the other player at 127.0.0.1:7667"}},
        // An IPv6 address's port follows brackets; the longest fits.
        {{Status::Waiting, "waiting for the other player on port 7667"},
         true,
         {"192.168.1.20", "2001:db8::20", "2001:db8:1234:5678:9abc:def0:1234:5678"},
         {"  pelixorn --join 192.168.1.20:7667", "  pelixorn --join [2001:db8::20]:7667",
          "  --join [2001:db8:1234:5678:9abc:def0:1234:5678]:7667"}},
        {{Status::Waiting, "[::1]:4000 went away without a word; waiting for the other player on port 7667"},
         true,
         {"::1"},
         {"  pelixorn --join [::1]:7667", "[::1]:4000 went away without a word"}},
    };
    for (const Case& c : cases) {
        const auto card = pc::setting_up_card(c.status, c.host, 7667, c.addresses);
        for (const std::string& line : c.has)
            EXPECT_NE(std::find(card.begin(), card.end(), line), card.end()) << c.status.line << ": no " << line;
        for (const std::string& line : card) EXPECT_LE(line.size(), 60u) << line;
    }
}

// The addresses the waiting window lists are of the families the host
// listens on, IPv4 first, none that needs an interface named (link-local).
TEST(NetGame, TheAddressesToJoinAreOfTheFamiliesListenedOn) {
    auto v6 = [](const std::string& a) { return a.find(':') != std::string::npos; };
    for (bool ipv4 : {false, true})
        for (bool ipv6 : {false, true}) {
            const auto list = local_addresses(ipv4, ipv6);
            SCOPED_TRACE(testing::PrintToString(list));
            EXPECT_LE(list.size(), 8u);
            if (!ipv4 && !ipv6) {
                EXPECT_TRUE(list.empty());
            }
            for (size_t i = 0; i < list.size(); ++i) {
                const std::string& a = list[i];
                uint8_t bytes[16];
                EXPECT_EQ(inet_pton(v6(a) ? AF_INET6 : AF_INET, a.c_str(), bytes), 1) << a;
                EXPECT_TRUE(v6(a) ? ipv6 : ipv4) << a;
                EXPECT_FALSE(a.starts_with("fe80:")) << a;
                EXPECT_FALSE(i > 0 && v6(list[i - 1]) && !v6(a)) << "IPv4 after IPv6: " << a;
            }
        }
}

TEST(NetGame, TheOtherPlayerGoneIsToldOnceWithTheReason) {
    Game g = start_game();
    ASSERT_TRUE(g.host->ready() && g.guest->ready());
    const uint32_t d = static_cast<uint32_t>(g.guest->input_delay());
    const uint32_t last = 9;  // the guest's last tick
    for (uint32_t t = d; t <= last; ++t) ASSERT_TRUE(g.guest->send_inputs(t, {})) << g.guest->error();
    g.guest->close("the window was closed");  // its goodbye, behind the inputs
    auto host = pc::peer_link(std::move(g.host));
    testing::internal::CaptureStderr();
    uint32_t played = 0;
    std::string why;
    for (uint32_t tick = 0; tick < 100; ++tick) {
        host->send_inputs(tick + d, {});
        // Waited for as a headless host waits: the goodbye ends it.
        auto theirs = host->peer_inputs(tick);
        while (!theirs && !host->gone()) {
            host->wait(10);
            theirs = host->peer_inputs(tick);
        }
        if (!theirs) {
            why = *host->gone();
            break;
        }
        ++played;
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(played, last + 1);
    EXPECT_EQ(why, "the other player left the game: the window was closed");
    EXPECT_EQ(printed, "");
}

// The bridge carries datagrams both ways byte for byte, each IPv6 machine
// from a loopback port of its own; drops what is longer than ENet takes;
// holds no more machines than ENet has slots, the oldest caller let go to
// make room (the other player and watchers kept); and lets a machine go
// once ENet holds no peer for it.
TEST(Bridge6, CarriesDatagramsWholeAndKeepsItsBounds) {
    if (!have_ipv6_loopback()) GTEST_SKIP() << "this machine has no ::1";
    RawUdp enet;  // ENet's socket, as the bridge sees it
    std::map<uint16_t, Bridge6::Hold> held;
    std::vector<uint16_t> let_go;
    Bridge6::Owner owner;
    owner.hold = [&](uint16_t p) {
        auto i = held.find(p);
        return i == held.end() ? Bridge6::Hold::None : i->second;
    };
    owner.let_go = [&](uint16_t p) {
        let_go.push_back(p);
        held.erase(p);
    };
    std::string error;
    int err = 0;
    auto bridge = Bridge6::listen(ipv6_loopback(0), enet.port(), owner, error, err);
    ASSERT_TRUE(bridge) << error;
    const uint16_t port = bridge->port();
    std::vector<uint8_t> got;
    uint16_t from = 0;
    auto carried = [&](RawUdp& to) {
        for (int i = 0; i < 2000; ++i) {
            bridge->pump();
            if (to.receive(got, from, 1)) return true;
        }
        return false;
    };
    auto bytes = [](size_t n, uint8_t seed) {
        std::vector<uint8_t> b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
        return b;
    };

    RawUdp player(true);
    player.send(port, bytes(1400, 1));
    ASSERT_TRUE(carried(enet));
    EXPECT_EQ(got, bytes(1400, 1));
    const uint16_t player_at = from;
    EXPECT_EQ(bridge->remote_at(player_at), "[::1]:" + std::to_string(player.port()));
    enet.send(player_at, bytes(900, 2));
    ASSERT_TRUE(carried(player));
    EXPECT_EQ(got, bytes(900, 2));
    EXPECT_EQ(from, port);
    player.send(port, bytes(kBridgeDatagramBytes + 1, 3));
    player.send(port, bytes(kBridgeDatagramBytes, 4));
    ASSERT_TRUE(carried(enet));
    EXPECT_EQ(got, bytes(kBridgeDatagramBytes, 4));
    EXPECT_EQ(from, player_at);
    std::string note;
    EXPECT_EQ(bridge->take_strays(note), 1u);
    EXPECT_EQ(note, "ignored a datagram of 4097 bytes from [::1]:" + std::to_string(player.port()) +
                        ": too large to be ENet's");
    held[player_at] = Bridge6::Hold::Kept;

    // As many callers as there is room for, then one more.
    std::vector<std::unique_ptr<RawUdp>> callers;
    std::vector<uint16_t> callers_at;
    for (size_t i = 1; i < kMaxRemotes; ++i) {
        callers.push_back(std::make_unique<RawUdp>(true));
        callers.back()->send(port, {static_cast<uint8_t>(i)});
        ASSERT_TRUE(carried(enet));
        held[from] = Bridge6::Hold::Caller;
        callers_at.push_back(from);
    }
    EXPECT_EQ(bridge->remotes(), kMaxRemotes);
    RawUdp late(true);
    late.send(port, {0xAA});
    ASSERT_TRUE(carried(enet));
    EXPECT_EQ(got, std::vector<uint8_t>{0xAA});
    EXPECT_EQ(let_go, std::vector<uint16_t>{callers_at[0]});
    EXPECT_EQ(bridge->remotes(), kMaxRemotes);
    // What the caller let go had sent may still wait in ENet's socket: its
    // port still names it.
    EXPECT_EQ(bridge->remote_at(callers_at[0]), "[::1]:" + std::to_string(callers[0]->port()));
    EXPECT_EQ(bridge->remote_at(from), "[::1]:" + std::to_string(late.port()));

    // ENet lets every caller go: so does the bridge, soon; the player stays.
    for (uint16_t at : callers_at) held.erase(at);
    for (int i = 0; i < 5000 && bridge->remotes() > 1; ++i) {
        bridge->pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(bridge->remotes(), 1u);
    EXPECT_EQ(bridge->remote_at(player_at), "[::1]:" + std::to_string(player.port()));
    // A datagram a caller sent just before the bridge let it go, read by
    // ENet only afterwards, is still said to be that caller's.
    for (size_t i = 0; i < callers_at.size(); ++i)
        EXPECT_EQ(bridge->remote_at(callers_at[i]), "[::1]:" + std::to_string(callers[i]->port())) << i;
}

// A watcher takes the ticks it holds at once; one that ran dry takes the
// next only once it holds a few after it too, and plays on that far
// behind the game: the unevenness of the ticks' coming is taken up.
TEST(NetGame, AWatcherThatRanDryWaitsForAFewTicksMore) {
    Game g = start_game();
    ASSERT_TRUE(g.host->ready() && g.guest->ready());
    std::string error;
    auto w = Link::watch("127.0.0.1", g.host->port(), player(), quick(), error);
    ASSERT_TRUE(w) << error;
    ASSERT_TRUE(pump({g.host.get(), g.guest.get(), w.get()}, [&] { return w->ready() || w->ended(); }));
    ASSERT_TRUE(w->ready()) << w->status().line;
    uint32_t fed = 0;
    for (; fed < 3; ++fed) g.host->feed_watchers(fed, {});
    ASSERT_TRUE(pump({g.host.get(), g.guest.get(), w.get()}, [&] { return w->watched_ticks() == 3; }));
    auto feed = pc::watch_feed(std::move(w));
    // Each time it waits the game goes on a tick.
    int waits = 0;
    auto take = [&](int64_t tick) {
        for (;;) {
            if (feed->tick_inputs(tick)) return true;
            if (feed->gone()) return false;
            feed->wait(10);
            ++waits;
            if (fed < 100) g.host->feed_watchers(fed++, {});
            g.host->poll(0);
            g.guest->poll(0);
        }
    };
    for (int64_t k = 0; k < 3; ++k) ASSERT_TRUE(take(k)) << k;
    EXPECT_EQ(waits, 0);
    ASSERT_TRUE(take(3));
    EXPECT_GE(feed->ticks_here(), 4 + pc::kWatchingSlackTicks);
    waits = 0;
    for (int64_t k = 4; k < 4 + pc::kWatchingSlackTicks; ++k) ASSERT_TRUE(take(k)) << k;
    EXPECT_EQ(waits, 0);
    feed->close("done watching");
}

// The relay is bounded: it stops by itself once its datagrams are spent,
// and holds none after.
TEST(Relay, StopsByItself) {
    RawUdp server, client;
    pctest::RelaySettings rs;
    rs.loss = 0;
    rs.max_packets = 10;
    pctest::UdpRelay relay(server.port(), rs);
    ASSERT_TRUE(relay.ok()) << relay.error();
    for (int i = 0; i < 30; ++i) client.send(relay.port(), {1, 2, 3});
    auto until = Clock::now() + std::chrono::seconds(5);
    while (relay.pump(5) && Clock::now() < until) {}
    EXPECT_TRUE(relay.stopped());
    EXPECT_EQ(relay.received(), 10u);
    EXPECT_FALSE(relay.pump(0));
}

// A watcher that comes once the game has gone some ticks gets every one
// from the first, in order, a tick of more inputs than one message holds
// whole, and the live ones after; the players' link goes on untouched.
TEST(Link, AWatcherGetsEveryAgreedTickFromTheStart) {
    Game g = start_game();
    ASSERT_TRUE(g.host->ready() && g.guest->ready());
    std::vector<std::vector<Watched::Entry>> ticks(8);
    ticks[3] = {{Event::key(frame_time_us(3), {13}), 0}, {Event::stick(frame_time_us(3), 1, 0, 5), 1}};
    for (int i = 0; i < 70; ++i)
        ticks[6].push_back(
            {Event::key(frame_time_us(6) + i, {static_cast<uint8_t>('a' + i % 26)}), static_cast<uint8_t>(i % 2)});
    for (uint32_t k = 0; k < 5; ++k) g.host->feed_watchers(k, ticks[k]);
    std::string error;
    auto w = Link::watch("127.0.0.1", g.host->port(), player(), quick(), error);
    ASSERT_TRUE(w) << error;
    ASSERT_TRUE(pump({g.host.get(), g.guest.get(), w.get()}, [&] { return w->ready() || w->ended(); }));
    ASSERT_TRUE(w->ready()) << w->status().line;
    EXPECT_EQ(w->start_time_of_day_us(), 8LL * 3600 * 1'000'000);  // the host's
    EXPECT_EQ(g.host->watchers(), 1);
    for (uint32_t k = 5; k < ticks.size(); ++k) g.host->feed_watchers(k, ticks[k]);
    ASSERT_TRUE(pump({g.host.get(), g.guest.get(), w.get()}, [&] { return w->watched_for(0).has_value(); }));
    for (uint32_t k = 0; k < ticks.size(); ++k) {
        std::vector<Event> want;
        for (const auto& x : ticks[k]) want.push_back(x.event);
        ASSERT_TRUE(pump({g.host.get(), w.get()}, [&] { return w->watched_for(k).has_value(); })) << k;
        EXPECT_EQ(*w->watched_for(k), want) << "tick " << k;
    }
    // The watcher leaves; the players play on.
    w->close("done watching");
    ASSERT_TRUE(pump({g.host.get(), g.guest.get()}, [&] { return g.host->watchers() == 0; }));
    EXPECT_TRUE(g.host->ready()) << g.host->status().line;
    EXPECT_TRUE(g.guest->ready()) << g.guest->status().line;
    EXPECT_TRUE(g.guest->send_inputs(2, {}));
    ASSERT_TRUE(pump({g.host.get(), g.guest.get()}, [&] { return g.host->inputs_for(2).has_value(); }));
}

// The guest and the watchers are told how many watch, as they come and go;
// a guest that comes after a watcher is told at the start.
TEST(Link, TheGuestAndTheWatchersAreToldHowManyWatch) {
    std::string error;
    auto host = Link::listen("127.0.0.1", 0, player(), quick(), error);
    ASSERT_TRUE(host) << error;
    auto first = Link::watch("127.0.0.1", host->port(), player(), quick(), error);
    ASSERT_TRUE(first) << error;
    ASSERT_TRUE(pump({host.get(), first.get()}, [&] { return first->ready() || first->ended(); }));
    ASSERT_TRUE(first->ready()) << first->status().line;
    auto guest = Link::connect("127.0.0.1", host->port(), player(), quick(), error);
    ASSERT_TRUE(guest) << error;
    EXPECT_EQ(guest->watchers(), 0);
    ASSERT_TRUE(pump({host.get(), guest.get(), first.get()}, [&] { return guest->watchers() == 1; }))
        << guest->status().line;
    EXPECT_EQ(first->watchers(), 1);
    auto second = Link::watch("127.0.0.1", host->port(), player(), quick(), error);
    ASSERT_TRUE(second) << error;
    auto all = [&] {
        return std::vector<int>{host->watchers(), guest->watchers(), first->watchers(), second->watchers()};
    };
    ASSERT_TRUE(pump({host.get(), guest.get(), first.get(), second.get()}, [&] {
        return all() == std::vector<int>{2, 2, 2, 2};
    }));
    second->close("done watching");
    ASSERT_TRUE(pump({host.get(), guest.get(), first.get()}, [&] { return guest->watchers() == 1; }));
    ASSERT_TRUE(pump({host.get(), guest.get(), first.get()}, [&] { return first->watchers() == 1; }));
    first->close("done watching");
    ASSERT_TRUE(pump({host.get(), guest.get()}, [&] { return guest->watchers() == 0; }));
    EXPECT_EQ(host->watchers(), 0);
    EXPECT_TRUE(host->ready()) << host->status().line;
    EXPECT_TRUE(guest->ready()) << guest->status().line;
}

// A watcher that comes late is sent the game so far at once: however many
// of its messages wait at one poll, every one is taken, in order.
TEST(Link, AWatcherTakesACatchUpLongerThanOnePollWhole) {
    Game g = start_game();
    ASSERT_TRUE(g.host->ready() && g.guest->ready());
    std::string error;
    auto w = Link::watch("127.0.0.1", g.host->port(), player(), quick(), error);
    ASSERT_TRUE(w) << error;
    ASSERT_TRUE(pump({g.host.get(), g.guest.get(), w.get()}, [&] { return w->ready() || w->ended(); }));
    ASSERT_TRUE(w->ready()) << w->status().line;
    // Ticks of a key each (none goes with the one before it), more than
    // the link takes in at one poll, all in ENet's window at once.
    const uint32_t ticks = 6000;
    auto entry = [](uint32_t k) {
        return Watched::Entry{Event::key(frame_time_us(k), {static_cast<uint8_t>('a' + k % 26)}),
                              static_cast<uint8_t>(k % 2)};
    };
    for (uint32_t k = 0; k < ticks; ++k) {
        const Watched::Entry x = entry(k);
        g.host->feed_watchers(k, {&x, 1});
    }
    // The host sends all it may before the watcher looks.
    for (int i = 0; i < 50; ++i) g.host->poll(1);
    ASSERT_TRUE(pump(
        {g.host.get(), g.guest.get(), w.get()}, [&] { return w->watched_ticks() == ticks || w->ended(); }, 20000));
    ASSERT_FALSE(w->ended()) << w->status().line;
    for (uint32_t k = 0; k < ticks; ++k) ASSERT_EQ(*w->watched_for(k), std::vector<Event>{entry(k).event}) << k;
}

// A watcher that comes to a long game is sent it a batch at a time as ENet
// sends them on, not all at once, and the ticks agreed on meanwhile come
// behind it: every one, in order.
TEST(Link, AWatcherOfALongGameCatchesUpABatchAtATime) {
    Timeouts t = quick();
    t.gone_ms = 120000;  // the guest says nothing here
    Game g = start_game(t);
    ASSERT_TRUE(g.host->ready() && g.guest->ready());
    auto entry = [](uint32_t k) {
        const uint8_t player = k % 2;
        return Watched::Entry{Event::stick(frame_time_us(k), player, 1, k % 100000), player};
    };
    uint32_t fed = 0;
    auto feed = [&] {
        const Watched::Entry x = entry(fed);
        g.host->feed_watchers(fed++, {&x, 1});
    };
    while (fed < 100000) feed();
    std::string error;
    auto w = Link::watch("127.0.0.1", g.host->port(), player(), t, error);
    ASSERT_TRUE(w) << error;
    size_t most_waiting = 0;
    ASSERT_TRUE(pump(
        {g.host.get(), g.guest.get(), w.get()},
        [&] {
            most_waiting = std::max(most_waiting, g.host->waiting_for_watchers());
            if (w->ready() && fed < 100500) feed();
            return (fed == 100500 && w->watched_ticks() == fed) || w->ended();
        },
        60000));
    ASSERT_FALSE(w->ended()) << w->status().line;
    EXPECT_LE(most_waiting, 4096u);
    for (uint32_t k = 0; k < fed; ++k) ASSERT_EQ(*w->watched_for(k), std::vector<Event>{entry(k).event}) << k;
}

// What the host keeps for watchers to come is the messages as sent, up to
// its bound whatever the players do: past it none is kept and a watcher
// that comes is refused with the reason; the game goes on.
TEST(Link, WhatIsKeptForWatchersIsBounded) {
    // Filling it takes a while: the guest's silence meanwhile is none of
    // the test's.
    Timeouts t = quick();
    t.gone_ms = 120000;
    Game g = start_game(t);
    ASSERT_TRUE(g.host->ready() && g.guest->ready());
    // Both players as busy as the game takes: every tick full.
    std::vector<Watched::Entry> full;
    uint32_t k = 0;
    for (; g.host->watchable_from_start(); ++k) {
        ASSERT_LT(k, kMaxTick);
        full.clear();
        for (size_t i = 0; i < 2 * kMaxInputsPerTick; ++i)
            full.push_back(
                {Event::key(frame_time_us(k) + static_cast<int64_t>(i / 2), {'q'}), static_cast<uint8_t>(i % 2)});
        g.host->feed_watchers(k, full);
        ASSERT_LE(g.host->kept_for_watchers(), kMaxKeptForWatchers + 2 * kMaxInputsPerTick * sizeof(Watched::Entry));
    }
    // About 200 bytes a tick: some minutes of it.
    EXPECT_GT(k, kMaxKeptForWatchers / 256);
    EXPECT_EQ(g.host->kept_for_watchers(), 0u);
    g.host->feed_watchers(k, full);
    EXPECT_EQ(g.host->kept_for_watchers(), 0u);
    std::string error;
    auto w = Link::watch("127.0.0.1", g.host->port(), player(), quick(), error);
    ASSERT_TRUE(w) << error;
    ASSERT_TRUE(pump({g.host.get(), g.guest.get(), w.get()}, [&] { return w->ready() || w->ended(); }));
    EXPECT_TRUE(w->ended());
    EXPECT_TRUE(has(w->status().line, "gone on too long to be watched from its start")) << w->status().line;
    EXPECT_EQ(g.host->watchers(), 0);
    EXPECT_TRUE(g.host->ready()) << g.host->status().line;
    EXPECT_TRUE(g.guest->send_inputs(2, {}));
    ASSERT_TRUE(pump({g.host.get(), g.guest.get()}, [&] { return g.host->inputs_for(2).has_value(); }));
}

// A watcher killed with no word is let go once it acknowledges nothing for
// watcher_gone_ms (long before the players' own limit); one on a lossy,
// slow link watches on.
TEST(Link, AWatcherGoneSilentIsLetGoAndALossyOneIsNot) {
    Timeouts t = quick();
    t.gone_ms = 30000;
    t.handshake_ms = 8000;
    t.watcher_gone_ms = 2000;
    std::string error;
    auto host = Link::listen("127.0.0.1", 0, player(), t, error);
    ASSERT_TRUE(host) << error;
    pctest::RelaySettings rs;
    rs.max_ms = 30000;
    pctest::UdpRelay relay(host->port(), rs);
    ASSERT_TRUE(relay.ok()) << relay.error();
    auto lossy = Link::watch("127.0.0.1", relay.port(), player(), t, error);
    ASSERT_TRUE(lossy) << error;
    auto killed = Link::watch("127.0.0.1", host->port(), player(), t, error);
    ASSERT_TRUE(killed) << error;
    ASSERT_TRUE(pump(
        {host.get(), lossy.get(), killed.get()}, [&] { return lossy->ready() && killed->ready(); }, 10000, &relay))
        << lossy->status().line << " / " << killed->status().line;
    ASSERT_EQ(host->watchers(), 2);
    // The game goes on at its pace; one watcher is heard of no more.
    const auto began = Clock::now();
    uint32_t fed = 0;
    auto play_on = [&] {
        for (const uint32_t by = ticks_by_clock(began, Clock::now()); fed < by; ++fed) {
            const Watched::Entry x{Event::stick(frame_time_us(fed), 0, 1, fed % 1000), 0};
            host->feed_watchers(fed, {&x, 1});
        }
    };
    ASSERT_TRUE(pump(
        {host.get(), lossy.get()},
        [&] {
            play_on();
            return host->watchers() < 2;
        },
        t.gone_ms / 2, &relay));
    EXPECT_EQ(host->watchers(), 1);
    // Three times as long again, the lossy one still watching.
    const uint32_t until = fed + static_cast<uint32_t>(3 * t.watcher_gone_ms * pc::kFramesPerSecond / 1000);
    ASSERT_TRUE(pump(
        {host.get(), lossy.get()},
        [&] {
            play_on();
            return fed >= until || host->watchers() == 0 || lossy->ended();
        },
        t.gone_ms / 2, &relay));
    EXPECT_EQ(host->watchers(), 1);
    EXPECT_FALSE(lossy->ended()) << lossy->status().line;
    EXPECT_GT(relay.dropped(), 0u);
    ASSERT_TRUE(pump(
        {host.get(), lossy.get()}, [&] { return lossy->watched_ticks() == fed; }, 10000, &relay));
}

// A watcher's link tells how it ended: the host's goodbye is the game
// over (all it played has come), anything else the link broken.
TEST(NetGame, AWatchersFeedTellsTheGameOverFromTheLinkBroken) {
    struct Case {
        const char* what;
        std::function<void(Link& host)> act;
        bool over;
        const char* says;
    };
    const Case cases[] = {
        {"the host says goodbye", [](Link& host) { host.close("the game was closed"); }, true,
         "the game has ended: the game was closed"},
        {"the host skips a tick", [](Link& host) { host.feed_watchers(2, {}); }, false,
         "the host sent inputs for tick 2, expected 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Game g = start_game();
        ASSERT_TRUE(g.host->ready() && g.guest->ready());
        std::string error;
        auto w = Link::watch("127.0.0.1", g.host->port(), player(), quick(), error);
        ASSERT_TRUE(w) << error;
        ASSERT_TRUE(pump({g.host.get(), g.guest.get(), w.get()}, [&] { return w->ready() || w->ended(); }));
        ASSERT_TRUE(w->ready()) << w->status().line;
        g.host->feed_watchers(0, {});
        c.act(*g.host);
        auto feed = pc::watch_feed(std::move(w));
        // Bounded by the link's own timeouts.
        auto take = [&](int64_t tick, std::string& why) {
            for (;;) {
                if (feed->tick_inputs(tick)) return true;
                if (auto words = feed->gone()) {
                    why = *words;
                    return false;
                }
                feed->wait(10);
                g.host->poll(1);
                g.guest->poll(1);
            }
        };
        std::string why;
        ASSERT_TRUE(take(0, why)) << why;
        EXPECT_FALSE(take(1, why));
        EXPECT_EQ(feed->over(), c.over);
        EXPECT_TRUE(has(why, c.says)) << why;
    }
}

// ---------------------------------------------------------------- the protocol over the in-memory path

// A game whose two machines meet over the in-memory net.
Game memory_game(MemoryNet& net, const Timeouts& t = quick()) {
    Game g;
    g.host = Link::over(net.listen(), Link::Role::Host, "", player(8LL * 3600 * 1'000'000), t);
    g.guest = Link::over(net.reach(), Link::Role::Guest, "memory:7667", player(), t);
    pump({g.host.get(), g.guest.get()}, [&] {
        return (g.host->ready() || g.host->ended() || g.guest->ended()) && (g.guest->ready() || g.guest->ended());
    });
    return g;
}

// Every tick's inputs come whole, once and in order, whatever the path does
// to its messages on the way: held back, lost and resent, the two channels
// overtaking one another (the host's first inputs may come before its
// Start).
TEST(LinkInMemory, InputsArriveWholeAndInOrderThroughDelayLossAndReordering) {
    struct Case {
        const char* what;
        MemoryConditions on_the_way;
        uint32_t seed;
    };
    const Case cases[] = {
        {"nothing in the way", {}, 1},
        {"a delay", {5, 0, 0, 30}, 2},
        {"a delay and its jitter", {2, 10, 0, 30}, 3},
        {"a fifth lost and resent", {2, 3, 0.2, 15}, 4},
        {"a third lost, the channels overtaking", {1, 12, 0.3, 10}, 5},
        {"a third lost, a third come twice", {1, 12, 0.3, 10, 0.3}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryNet net(c.seed, c.on_the_way);
        Game g = memory_game(net);
        ASSERT_TRUE(g.host->ready()) << g.host->status().line;
        ASSERT_TRUE(g.guest->ready()) << g.guest->status().line;
        EXPECT_EQ(g.guest->input_delay(), g.host->input_delay());
        EXPECT_EQ(g.guest->start_time_of_day_us(), 8LL * 3600 * 1'000'000);
        play(g, 150, false);
        EXPECT_GT(net.sent(), 300u);
    }
}

// The players' inputs go as datagrams, lost, come twice, overtaken by later
// ones: two sides running ahead as networked machines do (16 ticks past
// what they have heard at most) have every tick whole, and none waits for
// a resend: one lost is in the next tick's datagram, one come twice
// brings nothing new.
TEST(LinkInMemory, InputsSurviveLossDuplicationAndReorderingWithoutAResend) {
    struct Case {
        const char* what;
        MemoryConditions on_the_way;
        uint32_t seed;
    };
    const Case cases[] = {
        {"a tenth lost", {20, 0, 0.1, 30, 0}, 11},
        {"a tenth lost, a tenth come twice", {20, 5, 0.1, 30, 0.1}, 12},
        {"a fifth lost, overtaking one another", {10, 40, 0.2, 30, 0.1}, 13},
        {"half come twice", {5, 10, 0, 30, 0.5}, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryNet net(c.seed, c.on_the_way);
        Game g = memory_game(net);
        ASSERT_TRUE(g.host->ready()) << g.host->status().line;
        ASSERT_TRUE(g.guest->ready()) << g.guest->status().line;
        play(g, 210, true, nullptr, 20000, 16);
        const Carriage& h = g.host->carriage();
        const Carriage& u = g.guest->carriage();
        EXPECT_EQ(h.ticks_resent, 0u);
        EXPECT_EQ(u.ticks_resent, 0u);
        if (c.on_the_way.loss > 0) {
            EXPECT_GT(net.datagrams_lost(), 0u);
            EXPECT_GT(h.ticks_later + u.ticks_later, 0u);
        }
        if (c.on_the_way.duplicate > 0) {
            EXPECT_GT(net.datagrams_doubled(), 0u);
            EXPECT_GT(h.nothing_new + u.nothing_new, 0u);
        }
    }
}

// A side that goes sends the inputs the other has not acknowledged
// reliably ahead of its goodbye: the other has every tick it played, though
// every datagram is lost at the end.
TEST(LinkInMemory, TheLastInputsComeWithTheGoodbye) {
    MemoryNet net(15);
    Game g = memory_game(net);
    ASSERT_TRUE(g.host->ready()) << g.host->status().line;
    const auto d = static_cast<uint32_t>(g.host->input_delay());
    for (uint32_t tick = d; tick < d + 10; ++tick) ASSERT_TRUE(g.guest->send_inputs(tick, inputs_of(1, tick)));
    ASSERT_TRUE(pump({g.host.get(), g.guest.get()}, [&] { return g.host->inputs_for(d + 9).has_value(); }));
    net.set({0, 0, 1.0, 1, 0});  // every datagram lost; a message only late
    for (uint32_t tick = d + 10; tick < d + 20; ++tick) ASSERT_TRUE(g.guest->send_inputs(tick, inputs_of(1, tick)));
    g.guest->close("the game is over");
    ASSERT_TRUE(pump({g.host.get()}, [&] { return g.host->ended(); }));
    for (uint32_t tick = d + 10; tick < d + 20; ++tick) {
        auto got = g.host->inputs_for(tick);
        ASSERT_TRUE(got) << "tick " << tick;
        EXPECT_EQ(*got, inputs_of(1, tick)) << "tick " << tick;
    }
    EXPECT_EQ(g.host->carriage().ticks_at_end, 10u);
    EXPECT_TRUE(has(g.host->status().line, "the game is over")) << g.host->status().line;
}

// A guest of the test's own on the in-memory net, saying what it is told
// to, by hand.
struct MemoryPeer {
    explicit MemoryPeer(MemoryNet& net) : path(net.reach()) {}
    std::unique_ptr<Path> path;
    std::vector<Message> got;
    bool gone = false;

    void say(int channel, const Message& m) { ASSERT_TRUE(path->send(path->reached(), channel, encoded(m))); }
    void datagram(const Message& m) { ASSERT_TRUE(path->send_datagram(path->reached(), encoded(m))); }
    void serve() {
        std::vector<PathEvent> events;
        path->receive(events, 64, 0);
        for (PathEvent& e : events) {
            Message m;
            std::string error;
            if (e.kind == PathEvent::Kind::Received && decode(e.bytes, m, error)) got.push_back(std::move(m));
            gone = gone || e.kind == PathEvent::Kind::Gone;
        }
    }
    template <class T>
    const T* last() const {
        for (auto m = got.rbegin(); m != got.rend(); ++m)
            if (const T* x = std::get_if<T>(&*m)) return x;
        return nullptr;
    }
    // Hello, the host's pings answered, until its Start.
    void shake_hands(Link& host) {
        say(kTalkChannel, Hello{kProtocol, "1.0", "sticks=AB", 0, 77});
        size_t answered = 0;
        pump({&host}, [&] {
            serve();
            std::vector<const Ping*> pings;
            for (const Message& m : got)
                if (const auto* p = std::get_if<Ping>(&m)) pings.push_back(p);
            for (; answered < pings.size(); ++answered)
                say(kTalkChannel, Pong{pings[answered]->seq, pings[answered]->time_us});
            return last<Start>() != nullptr || host.ended();
        });
    }
};

// In the game, a guest that breaks a rule ends it: the host says what it
// did, and tells it why as it goes.
TEST(LinkInMemory, ARuleBrokenInTheGameEndsItWithTheReason) {
    struct Case {
        const char* what;
        std::function<void(MemoryPeer&, uint32_t d)> act;
        const char* says;
    };
    const Case cases[] = {
        {"a tick skipped", [](MemoryPeer& p, uint32_t d) { p.say(kInputChannel, tick_of(d + 1, {}, d - 1)); },
         "expected"},
        {"the host's stick",
         [](MemoryPeer& p, uint32_t d) {
             p.datagram(tick_of(d, {Event::stick(frame_time_us(d), 0, 0, 5000)}, d - 1));
         },
         "an input for stick A, theirs is B"},
        {"inputs on the talk channel", [](MemoryPeer& p, uint32_t d) { p.say(kTalkChannel, tick_of(d, {}, d - 1)); },
         "Inputs on channel 1"},
        {"a second hello",
         [](MemoryPeer& p, uint32_t) { p.say(kTalkChannel, Hello{kProtocol, "1.0", "sticks=AB", 0, 78}); },
         "Hello was not expected now"},
        {"a fingerprint twice",
         [](MemoryPeer& p, uint32_t) {
             p.say(kTalkChannel, Hash{8, 1});
             p.say(kTalkChannel, Hash{8, 1});
         },
         "a fingerprint for frame 8 after one for frame 8"},
        {"an answer to no ping", [](MemoryPeer& p, uint32_t) { p.say(kTalkChannel, Pong{4321, 1}); },
         "answered a ping that was never sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryNet net(7);
        auto host = Link::over(net.listen(), Link::Role::Host, "", player(), quick());
        MemoryPeer guest(net);
        guest.shake_hands(*host);
        ASSERT_TRUE(host->ready()) << host->status().line;
        c.act(guest, static_cast<uint32_t>(host->input_delay()));
        ASSERT_TRUE(pump({host.get()}, [&] {
            guest.serve();
            return host->ended() && guest.last<Bye>();
        }));
        EXPECT_TRUE(has(host->status().line, c.says)) << host->status().line;
        EXPECT_TRUE(has(guest.last<Bye>()->reason, c.says)) << guest.last<Bye>()->reason;
    }
}

// A guest that falls silent in the game (its machine gone, no goodbye):
// the host's status line says the link stalled, then that it is gone.
TEST(LinkInMemory, AGuestFallenSilentStallsThenIsGone) {
    Timeouts t = quick();
    t.gone_ms = 600;
    MemoryNet net(8);
    auto host = Link::over(net.listen(), Link::Role::Host, "", player(), t);
    MemoryPeer guest(net);
    guest.shake_hands(*host);
    ASSERT_TRUE(host->ready()) << host->status().line;
    const auto d = static_cast<uint32_t>(host->input_delay());
    guest.path.reset();
    bool stalled = false;
    ASSERT_TRUE(pump({host.get()}, [&] {
        EXPECT_FALSE(host->inputs_for(d));
        stalled = stalled || host->status().phase == Status::Stalled;
        return host->ended();
    }));
    EXPECT_TRUE(stalled);
    EXPECT_TRUE(has(host->status().line, "no word from the other player for 0.6 s")) << host->status().line;
}

// In the game both players measure the round trip again and again: each
// answers the other's pings, and the measure follows the path as its delay
// grows and comes back (no shorter than the path holds a message there and
// back).
TEST(LinkInMemory, TheRoundTripIsMeasuredAgainInTheGame) {
    MemoryNet net(11, {5, 0, 0, 30});
    Game g = memory_game(net);
    ASSERT_TRUE(g.host->ready()) << g.host->status().line;
    EXPECT_EQ(g.guest->round_trip_now_us(), 0);  // the guest measured none in the handshake
    EXPECT_EQ(g.host->round_trip_now_us(), g.host->rtt_us());
    // Until each side's latest measures are all of the path as it is now.
    auto measured_above = [&](int64_t us) {
        return pump({g.host.get(), g.guest.get()}, [&] {
            return g.host->round_trip_now_us() >= us && g.guest->round_trip_now_us() >= us;
        }, 10000);
    };
    auto measured_below = [&](int64_t us) {
        return pump({g.host.get(), g.guest.get()}, [&] {
            return g.host->round_trip_now_us() < us && g.guest->round_trip_now_us() > 0 &&
                   g.guest->round_trip_now_us() < us;
        }, 10000);
    };
    net.set({60, 0, 0, 30});
    EXPECT_TRUE(measured_above(120'000)) << g.host->round_trip_now_us() << " and " << g.guest->round_trip_now_us();
    net.set({5, 0, 0, 30});
    EXPECT_TRUE(measured_below(120'000)) << g.host->round_trip_now_us() << " and " << g.guest->round_trip_now_us();
    EXPECT_TRUE(g.host->ready() && g.guest->ready()) << g.host->status().line << "; " << g.guest->status().line;
}

// A networked game drains its path once a tick crossed: the inputs that
// came meanwhile are all taken from one read, and asking on reads nothing.
TEST(LinkInMemory, ATickCrossedReadsThePathOnce) {
    MemoryNet net(9);
    Game g = memory_game(net);
    ASSERT_TRUE(g.host->ready()) << g.host->status().line;
    const auto d = static_cast<uint32_t>(g.host->input_delay());
    for (uint32_t tick = d; tick < d + 5; ++tick) ASSERT_TRUE(g.guest->send_inputs(tick, inputs_of(1, tick)));
    auto host = pc::peer_link(std::move(g.host));
    host->send_inputs(d, {});
    const uint64_t reads = net.reads();
    int64_t heard = 0;
    while (host->peer_inputs(heard)) ++heard;
    EXPECT_EQ(heard, d + 5);
    EXPECT_EQ(net.reads() - reads, 1u);
}

// Watchers on a lossy, jittery path, one there from the start and one come
// late, each get every agreed tick of both players whole and in order.
TEST(LinkInMemory, WatchersOnALossyPathGetEveryAgreedTick) {
    MemoryNet net(10, {2, 6, 0.2, 10});
    Game g = memory_game(net);
    ASSERT_TRUE(g.host->ready()) << g.host->status().line;
    auto agreed = [](uint32_t tick) {
        std::vector<Watched::Entry> entries;
        for (uint8_t side = 0; side < 2; ++side)
            for (const Event& e : inputs_of(side, tick)) entries.push_back({e, side});
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.event.t_us < b.event.t_us; });
        return entries;
    };
    auto early = Link::over(net.reach(), Link::Role::Watcher, "memory:7667", player(), quick());
    ASSERT_TRUE(pump({g.host.get(), early.get()}, [&] { return early->ready() || early->ended(); }));
    ASSERT_TRUE(early->ready()) << early->status().line;
    const uint32_t ticks = 300;
    std::unique_ptr<Link> late;
    for (uint32_t k = 0; k < ticks; ++k) {
        g.host->feed_watchers(k, agreed(k));
        if (k == 200) late = Link::over(net.reach(), Link::Role::Watcher, "memory:7667", player(), quick());
        g.host->poll(0);
        early->poll(0);
        if (late) late->poll(0);
    }
    ASSERT_TRUE(pump({g.host.get(), g.guest.get(), early.get(), late.get()},
                     [&] { return early->watched_ticks() == ticks && late->watched_ticks() == ticks; }))
        << early->watched_ticks() << " and " << late->watched_ticks() << " of " << ticks << "; " << late->status().line
        << "; " << g.host->watchers() << " watching";
    for (Link* w : {early.get(), late.get()}) {
        for (uint32_t k = 0; k < ticks; ++k) {
            std::vector<Event> want;
            for (const auto& x : agreed(k)) want.push_back(x.event);
            auto got = w->watched_for(k);
            ASSERT_TRUE(got) << "tick " << k;
            ASSERT_EQ(*got, want) << "tick " << k;
        }
    }
    EXPECT_EQ(g.host->watchers(), 2);
}
