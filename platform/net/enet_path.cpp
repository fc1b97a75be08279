#include "platform/net/enet_path.h"

#include <enet/enet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>
#include <netinet/in.h>

#include "platform/net/bridge6.h"

namespace pc::net {

namespace {

using Clock = std::chrono::steady_clock;

// One guest, and room for the callers the host has not heard out yet:
// connections a stranger began and never completed, ones that say nothing.
constexpr size_t kHostPeers = 64;
// ENet takes no packet longer than this from a peer, nor keeps more waiting
// for a peer: a message longer than ours yet shorter than this is the
// protocol's to refuse, with a message.
constexpr size_t kMaxPacketBytes = 16 * 1024;
constexpr size_t kMaxWaitingBytes = 256 * 1024;

bool enet_ready(std::string& error) {
    static const int result = [] {
        int r = enet_initialize();
        if (r == 0) std::atexit(enet_deinitialize);
        return r;
    }();
    if (result != 0) error = "ENet would not start";
    return result == 0;
}

std::string address_text(const ENetAddress& a) {
    char ip[64] = "?";
    enet_address_get_host_ip(&a, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(a.port);
}

uint16_t enet_port(const ENetHost* host) {
    ENetAddress a{};
    return enet_socket_get_address(host->socket, &a) == 0 ? a.port : 0;
}

// ENet doubles the wait before each resend of a reliable message, without
// end: after an outage of 7 s the next try may be 6 s away, and the game
// stands although the link is back.  The wait is held at this, or at the
// first wait for the round trip when that is longer, so that play goes on
// within this and a round trip of the link coming back.  A silent peer is
// still given up on by its timeout, which counts from the first send.
constexpr enet_uint32 kResendAtMostMs = 250;

void hold_resend_waits(ENetPeer* peer) {
    const enet_uint32 most = std::max(kResendAtMostMs, peer->roundTripTime + 4 * peer->roundTripTimeVariance);
    ENetList& sent = peer->sentReliableCommands;
    for (ENetListIterator i = enet_list_begin(&sent); i != enet_list_end(&sent); i = enet_list_next(i)) {
        auto* c = reinterpret_cast<ENetOutgoingCommand*>(i);
        c->roundTripTimeout = std::min(c->roundTripTimeout, most);
    }
}

// ENet throttles what it sends unreliably by the losses it sees, dropping
// datagrams before they leave: the game's inputs are few and small, and each
// carries the ones before it, so that a datagram dropped on the way costs
// the next one's wait; none are dropped here.
void keep_datagrams(ENetPeer* peer) {
    peer->packetThrottle = ENET_PEER_PACKET_THROTTLE_SCALE;
    peer->packetThrottleLimit = ENET_PEER_PACKET_THROTTLE_SCALE;
    peer->packetThrottleDeceleration = 0;
}

// An address or a name as IPv4 (ENet's) or IPv6: a numeric IPv6 address
// is one, a name is looked up for IPv4 first, then IPv6.
enum class Family { None, V4, V6 };

Family find_address(const std::string& addr, uint16_t port, ENetAddress& v4, sockaddr_in6& v6, std::string& error) {
    const bool numeric6 = addr.find(':') != std::string::npos;
    if (!numeric6 && enet_address_set_host(&v4, addr.c_str()) == 0) {
        v4.port = port;
        return Family::V4;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = numeric6 ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    if (getaddrinfo(addr.c_str(), nullptr, &hints, &found) == 0 && found && found->ai_addrlen == sizeof(sockaddr_in6)) {
        std::memcpy(&v6, found->ai_addr, sizeof v6);
        v6.sin6_port = htons(port);
        freeaddrinfo(found);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            // An IPv4 address in IPv6's clothes ("::ffff:192.0.2.1") is IPv4's.
            std::memcpy(&v4.host, &v6.sin6_addr.s6_addr[12], sizeof v4.host);
            v4.port = port;
            return Family::V4;
        }
        return Family::V6;
    }
    if (found) freeaddrinfo(found);
    error = numeric6 ? "'" + addr + "' is no IPv6 address" : "cannot find an address for " + addr;
    return Family::None;
}

// Why IPv6 could not be had, for the messages.
std::string no_ipv6(int err, bool hosting) {
    const std::string why = std::string(" (") + std::strerror(err) + ")";
    if (err == EAFNOSUPPORT || err == EPROTONOSUPPORT) return "this machine has no IPv6" + why;
    if (err == ENETUNREACH) return "this machine has no IPv6 route there" + why;
    if (err == EADDRNOTAVAIL)
        return (hosting ? "no interface of this machine has that address" : "this machine has no IPv6 address") + why;
    if (err == EADDRINUSE) return "in use by another program" + why;
    return std::strerror(err);
}

// Whether any interface has an IPv6 address, ::1 too: none where IPv6 is
// turned off, though its sockets may still be opened.
bool have_ipv6_address() {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return true;  // let the sockets tell
    bool found = false;
    for (const ifaddrs* i = all; i && !found; i = i->ifa_next)
        found = i->ifa_addr && i->ifa_addr->sa_family == AF_INET6 && (i->ifa_flags & IFF_UP);
    freeifaddrs(all);
    return found;
}

class EnetPath final : public Path {
public:
    EnetPath(bool hosting, uint32_t connect_code, int unfinished_ms)
        : hosting_(hosting), code_(connect_code), unfinished_ms_(unfinished_ms) {}
    ~EnetPath() override {
        stop_probing();
        if (!enet_) return;
        Serving s(this);
        for (size_t i = 0; i < enet_->peerCount; ++i) enet_peer_reset(&enet_->peers[i]);
        pump_bridge();  // the last goodbye
        enet_host_destroy(enet_);
    }

    bool open_host(const std::string& addr, uint16_t port, std::string& error);
    bool open_guest(const std::string& addr, uint16_t port, std::string& error);

    void receive(std::vector<PathEvent>& out, size_t most, int timeout_ms) override;
    bool send(PeerId id, int channel, std::span<const uint8_t> bytes) override {
        ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (!p || enet_peer_send(peer(id), static_cast<enet_uint8>(channel), p) != 0) {
            if (p) enet_packet_destroy(p);
            return false;
        }
        return true;
    }
    // Unsequenced: ENet neither resends it nor holds it back for one sent
    // before it that has not come.
    bool send_datagram(PeerId id, std::span<const uint8_t> bytes) override {
        if (bytes.size() > kMaxDatagramBytes) return false;
        ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_UNSEQUENCED);
        if (!p || enet_peer_send(peer(id), static_cast<enet_uint8>(kInputChannel), p) != 0) {
            if (p) enet_packet_destroy(p);
            return false;
        }
        return true;
    }
    void flush() override {
        enet_host_flush(enet_);
        pump_bridge();
    }
    void leave(PeerId id) override { enet_peer_disconnect_later(peer(id), code_); }
    void drop(PeerId id) override {
        slots_[id - 1].kept = false;
        enet_peer_reset(peer(id));
    }
    void give_up_after(PeerId id, int ms) override {
        const auto t = static_cast<enet_uint32>(ms);
        enet_peer_timeout(peer(id), 0, t, t);
    }
    void keep(PeerId id, bool kept) override { slots_[id - 1].kept = kept; }
    size_t unsent(PeerId id) const override { return enet_list_size(&peer(id)->outgoingCommands); }
    std::string name(PeerId id) const override { return where_of(peer(id)->address); }
    PeerId reached() const override { return reached_; }
    bool refused() override {
        if (bridge_) return bridge_->refused();
        int err = 0;
        socklen_t len = sizeof err;
        return probe_fd_ >= 0 && getsockopt(probe_fd_, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == ECONNREFUSED;
    }
    Strays take_strays() override {
        pump_bridge();
        return std::exchange(strays_, {});
    }
    uint16_t port() const override {
        if (bridge_) return bridge_->port();
        ENetAddress a{};
        if (!enet_ || enet_socket_get_address(enet_->socket, &a) != 0) return 0;
        return a.port;
    }
    bool ipv4() const override { return ipv4_; }
    bool ipv6() const override { return ipv6_; }
    const std::string& notice() const override { return notice_; }

private:
    // The path whose ENet host is being served, for the datagram check ENet
    // calls back without a context.
    static thread_local EnetPath* t_serving;
    struct Serving {
        explicit Serving(EnetPath* p) : was(t_serving) { t_serving = p; }
        ~Serving() { t_serving = was; }
        EnetPath* was;
    };

    ENetPeer* peer(PeerId id) const { return &enet_->peers[id - 1]; }
    PeerId id_of(const ENetPeer* p) const { return static_cast<PeerId>(p - enet_->peers) + 1; }
    bool create_enet(const ENetAddress* at, size_t peers);
    bool bridge_host(uint16_t port, const sockaddr_in6& at, std::string& error, int& err);
    void start_probing(const ENetAddress& at);
    void stop_probing() {
        if (probe_fd_ >= 0) ::close(probe_fd_);
        probe_fd_ = -1;
    }
    std::string where_of(const ENetAddress& a) const;  // the real address: the bridge's stand-ins named
    ENetPeer* peer_at_loopback(uint16_t port) const;
    void pump_bridge();
    void wait_for_traffic(int timeout_ms);
    void hold_resends();
    void take(const ENetEvent& ev, std::vector<PathEvent>& out);
    bool stamp_slot(size_t i, Clock::time_point now);
    void watch_unfinished();
    void make_room();
    void make_room_at(size_t slot);
    static int intercept(ENetHost* host, ENetEvent* ev);

    bool hosting_;
    uint32_t code_;
    int unfinished_ms_;
    ENetHost* enet_ = nullptr;
    std::unique_ptr<Bridge6> bridge_;  // when the path speaks IPv6
    int probe_fd_ = -1;                // joining over IPv4, while connecting
    bool ipv4_ = true, ipv6_ = false;
    std::string notice_;
    PeerId reached_ = kNoPeer;
    std::string where_;  // for the notes: "port 7667", "127.0.0.1:7667"
    // Each of the host's ENet peer slots: since when it holds its
    // connection (complete or not), and whether it is the game's.
    struct Slot {
        bool taken = false;
        bool arrived = false;  // its connection completed
        bool kept = false;
        uint32_t connect_id = 0;
        Clock::time_point since;
    };
    std::vector<Slot> slots_;
    std::vector<PathEvent> dropped_;  // let go meanwhile, for the next receive
    Strays strays_;
};

thread_local EnetPath* EnetPath::t_serving = nullptr;

bool EnetPath::create_enet(const ENetAddress* at, size_t peers) {
    enet_ = enet_host_create(at, peers, kChannels, 0, 0);
    if (!enet_) return false;
    enet_->checksum = enet_crc32;
    enet_->intercept = &EnetPath::intercept;
    enet_->maximumPacketSize = kMaxPacketBytes;
    enet_->maximumWaitingData = kMaxWaitingBytes;
    slots_.assign(enet_->peerCount, {});
    return true;
}

bool EnetPath::bridge_host(uint16_t port, const sockaddr_in6& at, std::string& error, int& err) {
    Bridge6::Owner owner;
    owner.hold = [this](uint16_t p) {
        const ENetPeer* x = peer_at_loopback(p);
        if (!x) return Bridge6::Hold::None;
        return slots_[id_of(x) - 1].kept ? Bridge6::Hold::Kept : Bridge6::Hold::Caller;
    };
    owner.let_go = [this](uint16_t p) {
        if (ENetPeer* x = peer_at_loopback(p)) make_room_at(static_cast<size_t>(x - enet_->peers));
    };
    sockaddr_in6 a = at;
    a.sin6_port = htons(port);
    bridge_ = Bridge6::listen(a, enet_port(enet_), std::move(owner), error, err);
    return bridge_ != nullptr;
}

bool EnetPath::open_host(const std::string& addr, uint16_t port, std::string& error) {
    if (!enet_ready(error)) return false;
    const bool any = addr.empty() || addr == "*";
    ENetAddress a{};
    sockaddr_in6 v6{};
    Family f = Family::V4;
    if (any)
        a.port = port;
    else if ((f = find_address(addr, port, a, v6, error)) == Family::None)
        return false;
    const std::string on = any ? "" : " on " + addr;
    if (f == Family::V6) {
        // ENet on the loopback at any port, the bridge on the address asked.
        ipv4_ = false;
        ipv6_ = true;
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = 0;
        int err = 0;
        if (!create_enet(&a, kHostPeers)) {
            error = "cannot open a loopback UDP port for ENet";
            return false;
        }
        if (!bridge_host(port, v6, error, err)) {
            error = "cannot open UDP port " + std::to_string(port) + on + ": " + no_ipv6(err, true);
            return false;
        }
        where_ = "port " + std::to_string(this->port());
        return true;
    }
    // IPv4 as ENet has it, and on all interfaces IPv6 on the same port too
    // (a port of any number: one that is free for both).
    if (any) a.host = ENET_HOST_ANY;
    for (int tries = 0;; ++tries) {
        if (!create_enet(&a, kHostPeers)) {
            error = "cannot open UDP port " + std::to_string(port) + on + " (in use?)";
            return false;
        }
        where_ = "port " + std::to_string(this->port());
        if (!any) return true;
        if (!have_ipv6_address()) {
            notice_ = "IPv4 alone: this machine has no IPv6 address";
            return true;
        }
        int err = 0;
        std::string why;
        sockaddr_in6 all{};
        all.sin6_family = AF_INET6;
        all.sin6_addr = in6addr_any;
        if (bridge_host(enet_port(enet_), all, why, err)) {
            ipv6_ = true;
            return true;
        }
        if (err == EADDRINUSE && port == 0 && tries < 8) {
            enet_host_destroy(enet_);
            enet_ = nullptr;
            continue;
        }
        notice_ = "IPv4 alone: cannot listen on IPv6 UDP port " + std::to_string(enet_port(enet_)) + ": " +
                  no_ipv6(err, true);
        return true;
    }
}

bool EnetPath::open_guest(const std::string& addr, uint16_t port, std::string& error) {
    if (!enet_ready(error)) return false;
    ENetAddress a{};
    sockaddr_in6 v6{};
    const Family f = find_address(addr, port, a, v6, error);
    if (f == Family::None) return false;
    where_ = (addr.find(':') != std::string::npos ? "[" + addr + "]" : addr) + ":" + std::to_string(port);
    if (f == Family::V6) {
        // ENet on the loopback alone, speaking to the bridge's stand-in.
        ipv4_ = false;
        ipv6_ = true;
        ENetAddress local{};
        enet_address_set_host_ip(&local, "127.0.0.1");
        if (!create_enet(&local, 1)) {
            error = "cannot open a loopback UDP socket";
            return false;
        }
        int err = 0;
        std::string why;
        bridge_ = Bridge6::to(v6, enet_port(enet_), why, err);
        if (!bridge_) {
            error = "cannot reach " + where_ + ": " + no_ipv6(err, false);
            return false;
        }
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = bridge_->stand_in();
    } else if (!create_enet(nullptr, 1)) {
        error = "cannot open a UDP socket";
        return false;
    } else {
        start_probing(a);
    }
    ENetPeer* p = enet_host_connect(enet_, &a, kChannels, code_);
    if (!p) {
        error = "cannot connect to " + where_;
        return false;
    }
    reached_ = id_of(p);
    slots_[reached_ - 1].kept = true;
    return true;
}

// ENet's socket is not connected, and so hears nothing of a port that
// nobody listens on: a socket connected to the host's port beside it does
// (the host's machine answers a datagram there with ICMP's "port
// unreachable", which the kernel gives a connected socket as
// ECONNREFUSED).  It sends one empty datagram, which ENet on the other
// side reads as nothing, before ENet's first: whatever is between (a
// relay that follows its caller's last port) then answers ENet.  Over
// IPv6 the bridge's socket, connected already, hears the refusal.
void EnetPath::start_probing(const ENetAddress& at) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = at.host;
    to.sin_port = htons(at.port);
    probe_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Without it the connection's own timeout tells.
    if (probe_fd_ >= 0 && (::connect(probe_fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
                           ::send(probe_fd_, "", 0, 0) != 0))
        stop_probing();
}

std::string EnetPath::where_of(const ENetAddress& a) const {
    if (bridge_ && a.host == htonl(INADDR_LOOPBACK))
        if (std::string real = bridge_->remote_at(a.port); !real.empty()) return real;
    return address_text(a);
}

ENetPeer* EnetPath::peer_at_loopback(uint16_t port) const {
    for (size_t i = 0; enet_ && i < enet_->peerCount; ++i) {
        ENetPeer* p = &enet_->peers[i];
        if (p->state != ENET_PEER_STATE_DISCONNECTED && p->address.host == htonl(INADDR_LOOPBACK) &&
            p->address.port == port)
            return p;
    }
    return nullptr;
}

void EnetPath::pump_bridge() {
    if (!bridge_) return;
    bridge_->pump();
    std::string note;
    if (const uint64_t n = bridge_->take_strays(note)) {
        strays_.datagrams += n;
        strays_.note = note;
    }
}

// ENet's socket and the bridge's, until one has something or the time is up.
void EnetPath::wait_for_traffic(int timeout_ms) {
    std::vector<pollfd> fds{{enet_->socket, POLLIN, 0}};
    bridge_->add_fds(fds);
    ::poll(fds.data(), fds.size(), timeout_ms);
}

void EnetPath::hold_resends() {
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].kept) hold_resend_waits(&enet_->peers[i]);
}

void EnetPath::receive(std::vector<PathEvent>& out, size_t most, int timeout_ms) {
    Serving s(this);
    ENetEvent ev;
    pump_bridge();
    hold_resends();
    // Through the bridge the wait is on its sockets and ENet's together.
    int r = enet_host_service(enet_, &ev, bridge_ ? 0 : static_cast<enet_uint32>(std::max(0, timeout_ms)));
    if (r == 0 && bridge_ && timeout_ms > 0) {
        pump_bridge();  // what ENet has just sent
        wait_for_traffic(timeout_ms);
        pump_bridge();
        hold_resends();
        r = enet_host_service(enet_, &ev, 0);
    }
    // The socket has been read to its end by then, but for an event ENet
    // gives as it reads (a connection made or ended), which stops its
    // reading: the events read are taken without reading it again.
    for (size_t n = 0; r != 0;) {
        bool read_whole = true;
        out.insert(out.end(), std::make_move_iterator(dropped_.begin()), std::make_move_iterator(dropped_.end()));
        dropped_.clear();
        if (r > 0) {
            read_whole = ev.type == ENET_EVENT_TYPE_RECEIVE;
            take(ev, out);
        } else {
            read_whole = false;
            // A datagram too large for ENet to read, or more than it reads
            // at once: it goes on with the next call.
            ++strays_.errors;
            strays_.note =
                "ENet could not take what came to " + where_ + " (a datagram too large to be ENet's, or a flood)";
        }
        if (++n == most) break;
        r = enet_host_check_events(enet_, &ev);
        if (r == 0 && !read_whole) {
            hold_resends();
            r = enet_host_service(enet_, &ev, 0);
        }
    }
    pump_bridge();
    if (hosting_) watch_unfinished();
    out.insert(out.end(), std::make_move_iterator(dropped_.begin()), std::make_move_iterator(dropped_.end()));
    dropped_.clear();
}

void EnetPath::take(const ENetEvent& ev, std::vector<PathEvent>& out) {
    PathEvent e;
    e.peer = id_of(ev.peer);
    switch (ev.type) {
    case ENET_EVENT_TYPE_CONNECT:
        if (hosting_ && (ev.data != code_ || ev.peer->channelCount < kChannels)) {
            // Another program speaking ENet: no peer of ours.
            e.kind = PathEvent::Kind::Dropped;
            e.why = PathEvent::Why::NotOurs;
            e.name = where_of(ev.peer->address);
            enet_peer_disconnect_now(ev.peer, code_);
            break;
        }
        if (!hosting_) stop_probing();
        slots_[e.peer - 1].arrived = true;
        keep_datagrams(ev.peer);
        e.kind = PathEvent::Kind::Arrived;
        break;
    case ENET_EVENT_TYPE_DISCONNECT:
        slots_[e.peer - 1] = {};
        e.kind = PathEvent::Kind::Gone;
        e.left = ev.data != 0;
        break;
    case ENET_EVENT_TYPE_RECEIVE:
        e.kind = PathEvent::Kind::Received;
        e.channel = ev.channelID;
        e.reliable = (ev.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0;
        e.bytes.assign(ev.packet->data, ev.packet->data + ev.packet->dataLength);
        enet_packet_destroy(ev.packet);
        break;
    case ENET_EVENT_TYPE_NONE: return;
    }
    out.push_back(std::move(e));
}

// Marks since when a slot of the host's holds its connection; false when it
// holds none.
bool EnetPath::stamp_slot(size_t i, Clock::time_point now) {
    const ENetPeer& p = enet_->peers[i];
    Slot& s = slots_[i];
    if (p.state == ENET_PEER_STATE_DISCONNECTED) {
        s = {};
        return false;
    }
    // (Its connection may have been told complete, or kept, before.)
    if (!s.taken)
        s = {true, s.arrived, s.kept, p.connectID, now};
    else if (s.connect_id != p.connectID)
        s = {true, false, false, p.connectID, now};
    return true;
}

// A connection on the host's port that has not completed in unfinished_ms
// from its first datagram is let go: a stranger's that never completes.
void EnetPath::watch_unfinished() {
    const auto now = Clock::now();
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (!stamp_slot(i, now) || slots_[i].arrived || slots_[i].kept ||
            now - slots_[i].since <= std::chrono::milliseconds(unfinished_ms_))
            continue;
        ENetPeer* p = &enet_->peers[i];
        dropped_.push_back({PathEvent::Kind::Dropped, id_of(p), 0, true, false, PathEvent::Why::NeverCompleted,
                            where_of(p->address), {}});
        enet_peer_reset(p);
        slots_[i] = {};
    }
}

// A stranger asks to connect and every slot is taken: the connection that
// came first (not one kept) is let go to make room.
void EnetPath::make_room() {
    const auto now = Clock::now();
    size_t oldest = slots_.size();
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (!stamp_slot(i, now)) return;
        if (slots_[i].kept) continue;
        if (oldest == slots_.size() || slots_[i].since < slots_[oldest].since) oldest = i;
    }
    if (oldest != slots_.size()) make_room_at(oldest);
}

// The connection in a slot of the host's is let go for another (one the
// bridge makes room for too).
void EnetPath::make_room_at(size_t slot) {
    ENetPeer* p = &enet_->peers[slot];
    dropped_.push_back(
        {PathEvent::Kind::Dropped, id_of(p), 0, true, false, PathEvent::Why::MadeRoom, where_of(p->address), {}});
    enet_peer_reset(p);
    slots_[slot] = {};
}

int EnetPath::intercept(ENetHost* host, ENetEvent*) {
    EnetPath* self = t_serving;
    if (!self || self->enet_ != host) return 0;
    const uint8_t* d = host->receivedData;
    const size_t n = host->receivedDataLength;
    auto stray = [&](const char* why) {
        ++self->strays_.datagrams;
        self->strays_.note = "ignored a datagram of " + std::to_string(n) + " bytes from " +
                             self->where_of(host->receivedAddress) + ": " + why;
        return 1;  // taken: ENet does not look at it
    };
    // ENet's header (peer and flags, the sent time when flagged), our
    // checksum, and at least one command's header.
    if (!d || n < 2) return stray("too short to be ENet's");
    uint16_t word = static_cast<uint16_t>(d[0] << 8 | d[1]);
    uint16_t flags = word & ENET_PROTOCOL_HEADER_FLAG_MASK;
    uint16_t peer_id = word & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
    size_t header = (flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME ? 4 : 2) + sizeof(enet_uint32);
    if (flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return stray("compressed, which the game never is");
    if (n < header + sizeof(ENetProtocolCommandHeader)) return stray("too short to be ENet's");
    if (peer_id == ENET_PROTOCOL_MAXIMUM_PEER_ID) {
        // A stranger may only ask to connect, and only to a host.
        if (self->hosting_ && (d[header] & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_CONNECT) {
            self->make_room();
            return 0;
        }
        return stray("from no peer of ours");
    }
    if (peer_id >= host->peerCount) return stray("for no peer of ours");
    const ENetPeer& p = host->peers[peer_id];
    if (p.state == ENET_PEER_STATE_DISCONNECTED || p.state == ENET_PEER_STATE_ZOMBIE ||
        p.address.host != host->receivedAddress.host || p.address.port != host->receivedAddress.port)
        return stray("from no peer of ours");
    return 0;
}

}  // namespace

std::unique_ptr<Path> enet_listen(const std::string& addr, uint16_t port, uint32_t connect_code, int unfinished_ms,
                                  std::string& error) {
    auto p = std::make_unique<EnetPath>(true, connect_code, unfinished_ms);
    if (!p->open_host(addr, port, error)) return nullptr;
    return p;
}

std::unique_ptr<Path> enet_reach(const std::string& host, uint16_t port, uint32_t connect_code, std::string& error) {
    auto p = std::make_unique<EnetPath>(false, connect_code, 0);
    if (!p->open_guest(host, port, error)) return nullptr;
    return p;
}

}  // namespace pc::net
