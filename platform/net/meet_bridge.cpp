#include "platform/net/meet_bridge.h"

#include <ifaddrs.h>
#include <linux/errqueue.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "meet/protocol.h"

namespace pc::net {

namespace {

using Clock = std::chrono::steady_clock;
// A server that has not answered in this long is taken for none.
constexpr auto kAnswerWithin = std::chrono::seconds(5);
constexpr auto kAskEvery = std::chrono::milliseconds(500);
// The direct path is tried this long, with a round of probes to every
// address of the other side now and then.
constexpr auto kPunchFor = std::chrono::seconds(2);

// The wait before the next round, by how long the path has been tried.
// Through two home routers the first probe each way is dropped by the
// other side's router, which has not yet seen its own side send there: the
// path opens at the second round, so the first rounds come fast; a path
// that has not opened in them is slow or lossy, and is asked less and less
// often.  41 rounds at most.
std::chrono::milliseconds probe_gap(Clock::duration tried) {
    using std::chrono::milliseconds;
    if (tried < milliseconds(200)) return milliseconds(10);
    if (tried < milliseconds(1000)) return milliseconds(50);
    return milliseconds(200);
}

// The host's Start is said again after these waits (and with each Open
// said again), as the server does not answer it.
constexpr std::array kStartAgain = {std::chrono::milliseconds(100), std::chrono::milliseconds(300),
                                    std::chrono::milliseconds(1000)};

// A probe between the two machines: magic, kind, the sender's slot, the
// room.  No ENet datagram starts so: its first two bytes are a peer's
// number of at most 12 bits and flags, and "PX" would be peer 0x058 of a
// host of 64 peers at most.
constexpr std::array<uint8_t, 4> kProbeMagic = {'P', 'X', 'D', 'P'};
constexpr size_t kProbeBytes = 14;
constexpr uint8_t kAsk = 1, kAnswer = 2;
// Addresses of one member kept as heard from (its probes came from them).
constexpr size_t kMaxProven = 8;

int udp_socket(int family) { return socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A socket on 127.0.0.1 at any port; its port in `port`.
int loopback_socket(uint16_t& port) {
    int fd = udp_socket(AF_INET);
    if (fd < 0) return -1;
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

struct SocketAddress {
    sockaddr_storage sa{};
    socklen_t len = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&sa); }
    bool operator==(const SocketAddress& o) const {
        if (sa.ss_family != o.sa.ss_family) return false;
        if (sa.ss_family == AF_INET) {
            const auto& a = reinterpret_cast<const sockaddr_in&>(sa);
            const auto& b = reinterpret_cast<const sockaddr_in&>(o.sa);
            return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
        }
        const auto& a = reinterpret_cast<const sockaddr_in6&>(sa);
        const auto& b = reinterpret_cast<const sockaddr_in6&>(o.sa);
        return a.sin6_port == b.sin6_port && std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
    }
};

std::optional<SocketAddress> socket_address(const meet::Address& a, int family) {
    SocketAddress s;
    if (!meet::to_sockaddr(a, family, s.sa, s.len)) return std::nullopt;
    return s;
}

// "HOST[:PORT]", "[V6]:PORT", a bare IPv6 address: the host and the port.
bool split_server(const std::string& s, std::string& host, std::string& port, std::string& error) {
    port = std::to_string(meet::kDefaultPort);
    if (!s.empty() && s[0] == '[') {
        const size_t close = s.find(']');
        if (close == std::string::npos) {
            error = "the meeting server's address has a bracket left open";
            return false;
        }
        host = s.substr(1, close - 1);
        if (close + 1 < s.size()) {
            if (s[close + 1] != ':') {
                error = "the meeting server's address goes on after its bracket";
                return false;
            }
            port = s.substr(close + 2);
        }
    } else if (const size_t colon = s.find(':'); colon != std::string::npos && s.find(':', colon + 1) == std::string::npos) {
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
    } else {
        host = s;
    }
    const bool numeric = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (host.empty() || host.size() > 253 || !numeric || std::stoi(port) < 1 || std::stoi(port) > 65535) {
        error = "the meeting server is HOST[:PORT], a port from 1 to 65535";
        return false;
    }
    for (const char c : host)
        if (c <= ' ' || c >= 127) {
            error = "the meeting server's name holds what no host name does";
            return false;
        }
    return true;
}

uint64_t random64() {
    uint64_t n = 0;
    while (getrandom(&n, sizeof n, 0) != sizeof n) {
    }
    return n;
}

// This machine's addresses of a family, at `port`, for a direct path on a
// shared network: up and not the loopback (the server sees a machine on
// its own loopback there already), no IPv6 link-local ones (they need the
// interface's number, which the other machine's is not).
std::vector<meet::Address> local_addresses(int family, uint16_t port) {
    std::vector<meet::Address> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i && out.size() < meet::kMaxLocals; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != family || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK))
            continue;
        if (family == AF_INET6) {
            const auto* a6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&a6->sin6_addr) || IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) continue;
        }
        meet::Address a = meet::from_sockaddr(i->ifa_addr);
        a.port = port;
        if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
    freeifaddrs(list);
    return out;
}

}  // namespace

bool read_code(const std::string& text, std::string& error) { return meet::parse_code(text, error).has_value(); }

bool read_meet_server(const std::string& text, std::string& error) {
    std::string host, port;
    return split_server(text, host, port, error);
}

std::string refusal_words(uint8_t reason, const std::string& word, const std::string& code, int server_version) {
    const std::string game = code.empty() ? "the game" : "the game " + code;
    const std::string said = " (the meeting server says: " + word + ")";
    switch (static_cast<meet::Reason>(reason)) {
    case meet::Reason::UnknownCode: return "no game has the code " + code + said;
    case meet::Reason::UsedCode: return game + " has its two players already" + said;
    case meet::Reason::Expired: return game + " is over: nobody joined it for 10 minutes" + said;
    case meet::Reason::ServerFull: return "the meeting server is full: try again later" + said;
    case meet::Reason::TooManyTries: return "too many tries from this address: wait a minute" + said;
    case meet::Reason::OtherVersion:
        return "the meeting server speaks version " + std::to_string(server_version) +
               " of its protocol, this game version " + std::to_string(meet::kVersion) + said;
    case meet::Reason::TooManyRooms: return "this address holds as many games as the server allows" + said;
    case meet::Reason::RoomFull: return game + " has as many watchers as it takes" + said;
    }
    return "the meeting server refuses: " + word;
}

struct MeetBridge::Impl {
    Role role = Role::Host;
    Options options;
    std::atomic<Way>* way = nullptr;  // the bridge's, a member a slot
    int fd = -1;                      // to the server and to the other machines
    int family = AF_INET;
    SocketAddress server;
    uint64_t room = 0;
    std::string code_text;
    std::vector<uint8_t> open_request;  // the host's Open, said again while it waits
    Clock::time_point next_open;
    bool keep_opening = true;  // the room lives on at the server
    // Hosting: the game began (started()); the thread tells the server.
    std::atomic<bool> start_asked{false};
    bool start_told = false;
    size_t start_again = 0;  // of kStartAgain, the next wait
    Clock::time_point next_start;
    std::atomic<bool> ending{false};  // the bridge is going
    // Joining: the stand-in, and ENet's socket once it has sent.
    int stand_in_fd = -1;
    sockaddr_in enet{};
    bool enet_known = false;
    // Hosting: ENet's port, and the loopback socket of each slot.
    uint16_t enet_port = 0;
    std::array<int, meet::kMaxMembers> slot_fd{};
    // Where each other member is: joining, the host alone (slot 0).
    struct Far {
        bool present = false;
        SocketAddress told;                   // its public address, as the server told it
        std::vector<SocketAddress> to_probe;  // that and its local addresses
        std::vector<SocketAddress> proven;    // whence its probes came
        std::optional<SocketAddress> direct;  // where its datagrams go, when a direct path opened
        Clock::time_point punch_from, punch_until, next_probe;
    };
    std::array<Far, meet::kMaxMembers> far;
    std::atomic<uint64_t> direct_sent{0}, direct_received{0}, relayed_sent{0}, relayed_received{0}, strangers{0};
    mutable std::mutex trouble_mutex;
    std::string trouble;
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(meet::kMaxDatagram + 1);

    Impl() { slot_fd.fill(-1); }
    ~Impl() {
        for (const int s : slot_fd)
            if (s >= 0) ::close(s);
        if (stand_in_fd >= 0) ::close(stand_in_fd);
        if (fd >= 0) ::close(fd);
    }

    void to_server(const std::vector<uint8_t>& bytes) {
        (void)::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT, server.get(), server.len);
    }

    void send_start() {
        std::vector<uint8_t> start;
        meet::encode(meet::Start{room}, start);
        to_server(start);
    }

    // The host's Start said again after each wait once started() said it;
    // the earliest time it is due again.
    Clock::time_point say_start(Clock::time_point next) {
        if (!start_asked) return next;
        const auto now = Clock::now();
        if (!start_told) {
            start_told = true;
            next_start = now + kStartAgain[0];
        } else if (start_again < kStartAgain.size() && now >= next_start) {
            send_start();
            if (++start_again < kStartAgain.size()) next_start = now + kStartAgain[start_again];
        }
        return start_again < kStartAgain.size() ? std::min(next, next_start) : next;
    }

    void tell(const std::string& what) {
        std::lock_guard lock(trouble_mutex);
        if (trouble.empty()) trouble = what;
    }

    // A member told of (hosting, by Peer; joining, the host by Joined):
    // the direct path tried to all its addresses from now on.
    void meet_member(uint8_t slot, const meet::Address& at, const std::vector<meet::Address>& locals) {
        const auto told = socket_address(at, family);
        Far& f = far[slot];
        if (f.present && told && f.told == *told) return;  // told again
        if (role == Role::Host && f.present && slot_fd[slot] >= 0) {
            // Another watcher in a slot that was one's before: ENet hears
            // it from a socket of its own.
            ::close(slot_fd[slot]);
            slot_fd[slot] = -1;
        }
        // Probes may have come before the server's word: what they proved
        // holds for the member first told of in the slot.
        Far fresh;
        if (!f.present) {
            fresh.proven = f.proven;
            fresh.direct = f.direct;
        }
        f = std::move(fresh);
        f.present = true;
        if (told) {
            f.told = *told;
            f.to_probe.push_back(*told);
        }
        for (const meet::Address& a : locals)
            if (const auto s = socket_address(a, family);
                s && std::find(f.to_probe.begin(), f.to_probe.end(), *s) == f.to_probe.end())
                f.to_probe.push_back(*s);
        if (f.direct) {
            way[slot] = Way::Direct;
        } else if (options.direct && !f.to_probe.empty()) {
            f.punch_from = f.next_probe = Clock::now();
            f.punch_until = f.punch_from + kPunchFor;
            way[slot] = Way::Unknown;
        } else {
            way[slot] = Way::Relayed;
        }
    }

    void send_probe(uint8_t kind, uint8_t from_slot, const SocketAddress& to) {
        std::array<uint8_t, kProbeBytes> p{};
        std::copy(kProbeMagic.begin(), kProbeMagic.end(), p.begin());
        p[4] = kind;
        p[5] = from_slot;
        for (int i = 0; i < 8; ++i) p[6 + i] = static_cast<uint8_t>(room >> (8 * i));
        (void)::sendto(fd, p.data(), p.size(), MSG_DONTWAIT, to.get(), to.len);
    }

    // The probes due; a member whose time is up without an answer is the
    // relay's.  The earliest time anything is due again.
    Clock::time_point punch() {
        const auto now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        const uint8_t self = role == Role::Host ? meet::kHostSlot : my_slot;
        for (size_t s = 0; s < far.size(); ++s) {
            Far& f = far[s];
            if (!f.present || f.direct || way[s] != Way::Unknown) continue;
            if (now >= f.punch_until) {
                way[s] = Way::Relayed;
                continue;
            }
            if (now >= f.next_probe) {
                for (const SocketAddress& a : f.to_probe) send_probe(kAsk, self, a);
                f.next_probe = now + probe_gap(now - f.punch_from);
            }
            next = std::min({next, f.next_probe, f.punch_until});
        }
        return next;
    }

    uint8_t my_slot = 0;  // joining: the server's slot for this side

    void on_probe(const SocketAddress& from, const uint8_t* p, size_t n) {
        if (n != kProbeBytes) {
            ++strangers;
            return;
        }
        uint64_t r = 0;
        for (int i = 0; i < 8; ++i) r |= uint64_t{p[6 + i]} << (8 * i);
        const uint8_t kind = p[4], slot = p[5];
        // From a member of this room, in a slot this side speaks with.
        const bool good_slot = role == Role::Host ? slot != meet::kHostSlot && slot < meet::kMaxMembers
                                                  : slot == meet::kHostSlot;
        if (!options.direct) return;  // none asked for: the other side goes through the relay
        if (r != room || room == 0 || !good_slot || (kind != kAsk && kind != kAnswer)) {
            ++strangers;
            return;
        }
        Far& f = far[slot];
        const bool first_from_there = std::find(f.proven.begin(), f.proven.end(), from) == f.proven.end();
        if (first_from_there) {
            if (f.proven.size() == kMaxProven) f.proven.erase(f.proven.begin());
            f.proven.push_back(from);
        }
        if (kind == kAsk) {
            const uint8_t self = role == Role::Host ? meet::kHostSlot : my_slot;
            send_probe(kAnswer, self, from);
            // The other side's router lets this side in now (its ask came
            // through): asked back at once, this side's way opens with the
            // answer rather than at its next round.  Once an address.
            if (first_from_there && !f.direct && way[slot] == Way::Unknown) send_probe(kAsk, self, from);
        } else if (!f.direct && options.direct) {
            f.direct = from;
            way[slot] = Way::Direct;
        }
    }

    // The game's datagram for a member, on its way.
    void to_member(uint8_t slot, const uint8_t* bytes, size_t n) {
        if (n > meet::kMaxPayload) return;  // more than ENet ever sends
        if (const Far& f = far[slot]; f.direct) {
            (void)::sendto(fd, bytes, n, MSG_DONTWAIT, f.direct->get(), f.direct->len);
            ++direct_sent;
            return;
        }
        meet::encode(meet::Relay{room, slot, {bytes, n}}, out);
        to_server(out);
        ++relayed_sent;
    }

    // A member's loopback socket, made as its first datagram comes.
    int slot_socket(uint8_t slot) {
        if (slot_fd[slot] >= 0) return slot_fd[slot];
        uint16_t port = 0;
        int s = loopback_socket(port);
        if (s < 0) return -1;
        const sockaddr_in to = loopback(enet_port);
        if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(s);
            return -1;
        }
        return slot_fd[slot] = s;
    }

    // A member's datagram, for this side's ENet.
    void to_enet(uint8_t from, const uint8_t* bytes, size_t n) {
        if (role == Role::Host) {
            if (from == meet::kHostSlot || enet_port == 0) return;
            if (const int s = slot_socket(from); s >= 0) (void)::send(s, bytes, n, MSG_DONTWAIT);
        } else if (from == meet::kHostSlot && enet_known) {
            (void)::sendto(stand_in_fd, bytes, n, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&enet),
                           sizeof enet);
        }
    }

    void on_server(const uint8_t* bytes, size_t n) {
        meet::Message m;
        std::string error;
        if (meet::decode({bytes, n}, m, error) != meet::Decoded::Ok) return;
        if (const auto* r = std::get_if<meet::Relayed>(&m)) {
            if (r->room != room || r->from >= meet::kMaxMembers) return;
            ++relayed_received;
            to_enet(r->from, r->payload.data(), r->payload.size());
        } else if (const auto* p = std::get_if<meet::Peer>(&m); p && role == Role::Host) {
            if (p->room == room && p->slot != meet::kHostSlot && p->slot < meet::kMaxMembers)
                meet_member(p->slot, p->address, p->locals);
        } else if (const auto* o = std::get_if<meet::Opened>(&m); o && role == Role::Host) {
            if (o->room == room) return;
            // Asked again, the server made a new room: ours is gone,
            // unused too long.  The new one is given back.
            meet::encode(meet::Leave{o->room}, out);
            to_server(out);
            keep_opening = false;
            if (!far[meet::kGuestSlot].present)
                tell("the meeting server no longer holds the game code " + code_text +
                     ": nobody joined it for 10 minutes, or the server started again");
        } else if (const auto* f = std::get_if<meet::Refused>(&m); f && role == Role::Host) {
            // A repeated Open refused: the room is gone.
            keep_opening = false;
            if (!far[meet::kGuestSlot].present)
                tell(refusal_words(static_cast<uint8_t>(f->reason), f->word, code_text, bytes[4]));
        }
    }

    // Everything waiting on the socket.
    void from_socket() {
        for (int i = 0; i < 256; ++i) {
            SocketAddress from;
            from.len = sizeof from.sa;
            const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from.sa), &from.len);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                drain_errors();
                continue;
            }
            const auto* b = buffer.data();
            if (from == server) {
                on_server(b, static_cast<size_t>(n));
            } else if (n >= 4 && std::equal(kProbeMagic.begin(), kProbeMagic.end(), b)) {
                on_probe(from, b, static_cast<size_t>(n));
            } else {
                // The game's, from a member whose probes came from there.
                bool known = false;
                for (size_t s = 0; s < far.size() && !known; ++s) {
                    Far& f = far[s];
                    if (std::find(f.proven.begin(), f.proven.end(), from) == f.proven.end()) continue;
                    known = true;
                    if (!f.direct && options.direct) {
                        f.direct = from;
                        way[s] = Way::Direct;
                    }
                    ++direct_received;
                    to_enet(static_cast<uint8_t>(s), b, static_cast<size_t>(n));
                }
                if (!known) ++strangers;
            }
        }
    }

    // What the kernel heard back of datagrams sent (ICMP): true when the
    // server's port is closed.
    bool drain_errors() {
        bool server_refused = false;
        for (int i = 0; i < 64; ++i) {
            SocketAddress to;
            char control[512];
            uint8_t scrap[64];
            iovec iov{scrap, sizeof scrap};
            msghdr h{};
            h.msg_name = &to.sa;
            h.msg_namelen = sizeof to.sa;
            h.msg_iov = &iov;
            h.msg_iovlen = 1;
            h.msg_control = control;
            h.msg_controllen = sizeof control;
            if (::recvmsg(fd, &h, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
            to.len = h.msg_namelen;
            for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
                if (!((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                      (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)))
                    continue;
                sock_extended_err e;
                std::memcpy(&e, CMSG_DATA(c), sizeof e);
                if (e.ee_errno == ECONNREFUSED && to == server) server_refused = true;
            }
        }
        return server_refused;
    }

    void from_enet(int from_fd, uint8_t to) {
        for (int i = 0; i < 256; ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(from_fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) return;
            // A guest's stand-in hears its own machine's loopback alone.
            if (role != Role::Host) {
                if (from.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
                enet = from;
                enet_known = true;
            }
            to_member(to, buffer.data(), static_cast<size_t>(n));
        }
    }

    // A socket for the server at `at`, its errors heard, its port's local
    // addresses known.
    bool open_socket(const SocketAddress& at, std::string& error) {
        if (fd >= 0) ::close(fd);
        family = at.sa.ss_family;
        server = at;
        fd = udp_socket(family);
        if (fd < 0) {
            error = std::string("no socket for the meeting server: ") + std::strerror(errno);
            return false;
        }
        const int on = 1;
        if (family == AF_INET)
            (void)setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
        else
            (void)setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
        sockaddr_storage any{};
        any.ss_family = static_cast<sa_family_t>(family);
        if (bind(fd, reinterpret_cast<sockaddr*>(&any),
                 family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)) != 0) {
            error = std::string("no socket for the meeting server: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

    uint16_t own_port() const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
        return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port
                                            : reinterpret_cast<sockaddr_in6&>(a).sin6_port);
    }
};

MeetBridge::MeetBridge() : impl_(std::make_unique<Impl>()) { impl_->way = way_; }

MeetBridge::~MeetBridge() {
    if (thread_.joinable()) {
        impl_->ending = true;
        const uint64_t one = 1;
        // An eventfd takes 8 bytes at once, or nothing.
        if (::write(wake_, &one, sizeof one) != sizeof one) std::abort();
        thread_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    if (impl_->room != 0) {
        std::vector<uint8_t> leave;
        meet::encode(meet::Leave{impl_->room}, leave);
        impl_->to_server(leave);
    }
}

uint16_t MeetBridge::port() const { return impl_->own_port(); }

size_t MeetBridge::way_slot() const { return impl_->role == Role::Host ? meet::kGuestSlot : meet::kHostSlot; }

std::string MeetBridge::way_words() const { return way() == Way::Direct ? "directly" : "through the meeting server"; }

MeetBridge::Counts MeetBridge::counts() const {
    const Impl& im = *impl_;
    return {im.direct_sent.load(), im.direct_received.load(), im.relayed_sent.load(), im.relayed_received.load(),
            im.strangers.load()};
}

void MeetBridge::started() {
    Impl& im = *impl_;
    if (im.role != Role::Host || im.room == 0 || im.start_asked.exchange(true)) return;
    // Said before anyone else is let in by the code; the thread says it
    // again.
    im.send_start();
    const uint64_t one = 1;
    if (wake_ >= 0 && ::write(wake_, &one, sizeof one) != sizeof one) std::abort();
}

std::string MeetBridge::trouble() const {
    std::lock_guard lock(impl_->trouble_mutex);
    return impl_->trouble;
}

std::unique_ptr<MeetBridge> MeetBridge::open(const std::string& server, Role role, const std::string& code,
                                             const KeepOn& keep_on, std::string& error, bool& gave_up,
                                             Options options) {
    gave_up = false;
    uint64_t code_number = 0;
    if (role != Role::Host) {
        const auto c = meet::parse_code(code, error);
        if (!c) return nullptr;
        code_number = *c;
    }
    std::string host, port;
    if (!split_server(server, host, port, error)) return nullptr;
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (const int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0) {
        error = "the meeting server " + server + " cannot be found: " + gai_strerror(e);
        return nullptr;
    }
    std::unique_ptr<MeetBridge> b(new MeetBridge());
    Impl& im = *b->impl_;
    im.role = role;
    im.options = options;
    SocketAddress at;
    at.len = static_cast<socklen_t>(std::min<size_t>(found->ai_addrlen, sizeof at.sa));
    std::memcpy(&at.sa, found->ai_addr, at.len);
    freeaddrinfo(found);
    if (!im.open_socket(at, error)) return nullptr;
    b->server_text_ = server;
    if (role != Role::Host) {
        im.stand_in_fd = loopback_socket(b->stand_in_);
        if (im.stand_in_fd < 0) {
            error = std::string("no loopback socket for the meeting server's relay: ") + std::strerror(errno);
            return nullptr;
        }
    }

    std::string where = server;  // the server asked now
    bool moved = false;
    uint64_t nonce = 0;
    std::vector<uint8_t> request;
    auto make_request = [&] {
        nonce = random64();
        const auto locals = local_addresses(im.family, im.own_port());
        if (role == Role::Host)
            meet::encode(meet::Open{nonce, locals}, request);
        else
            meet::encode(meet::Join{nonce, code_number,
                                    role == Role::Guest ? meet::Role::Guest : meet::Role::Watcher, locals},
                         request);
    };
    make_request();
    auto given_up_at = Clock::now() + kAnswerWithin;
    auto next_ask = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        if (now >= given_up_at) {
            error = "the meeting server " + where + " does not answer";
            return nullptr;
        }
        if (now >= next_ask) {
            im.to_server(request);
            next_ask = now + kAskEvery;
        }
        pollfd p{im.fd, POLLIN, 0};
        (void)::poll(&p, 1, 100);
        if (!keep_on()) {
            gave_up = true;
            return nullptr;
        }
        SocketAddress from;
        from.len = sizeof from.sa;
        const ssize_t n = ::recvfrom(im.fd, im.buffer.data(), im.buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from.sa), &from.len);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && im.drain_errors()) {
                error = "no meeting server at " + where;
                return nullptr;
            }
            continue;
        }
        if (!(from == im.server)) continue;  // the other side's probes come again
        meet::Message m;
        std::string why;
        const meet::Decoded d = meet::decode({im.buffer.data(), static_cast<size_t>(n)}, m, why);
        if (d == meet::Decoded::OtherVersion) {
            error = "the meeting server " + where + " speaks version " + std::to_string(im.buffer[4]) +
                    " of its protocol, this game version " + std::to_string(meet::kVersion);
            return nullptr;
        }
        if (d != meet::Decoded::Ok) continue;
        if (const auto* r = std::get_if<meet::Refused>(&m); r && r->nonce == nonce) {
            error = refusal_words(static_cast<uint8_t>(r->reason), r->word,
                                  role == Role::Host ? "" : meet::code_text(code_number), im.buffer[4]);
            return nullptr;
        }
        if (const auto* o = std::get_if<meet::Opened>(&m); o && o->nonce == nonce && role == Role::Host) {
            im.room = o->room;
            b->code_text_ = im.code_text = meet::code_text(o->code);
            im.open_request = request;
            im.next_open = Clock::now() + std::chrono::milliseconds(options.open_every_ms);
            return b;
        }
        // The room is on another server of the same directory: asked there
        // with the same Join, once.
        if (const auto* mv = std::get_if<meet::Moved>(&m);
            mv && mv->nonce == nonce && role != Role::Host && mv->code == code_number && !moved) {
            const auto there = socket_address(mv->server, mv->server.family == 4 ? AF_INET : AF_INET6);
            if (!there) continue;
            moved = true;
            if (!im.open_socket(*there, error)) return nullptr;
            where = meet::address_text(mv->server);
            make_request();
            given_up_at = Clock::now() + kAnswerWithin;
            next_ask = Clock::now();
            continue;
        }
        if (const auto* j = std::get_if<meet::Joined>(&m); j && j->nonce == nonce && role != Role::Host) {
            im.room = j->room;
            im.my_slot = j->slot;
            b->code_text_ = im.code_text = meet::code_text(code_number);
            b->server_text_ = where;
            im.meet_member(meet::kHostSlot, j->host, j->host_locals);
            break;
        }
    }
    // Joined: the direct path tried before ENet says anything, so that all
    // it says goes one way from the first.
    while (im.way[meet::kHostSlot] == Way::Unknown) {
        const auto next = im.punch();
        if (im.way[meet::kHostSlot] != Way::Unknown) break;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        pollfd p{im.fd, POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(std::clamp<long long>(wait, 0, 100)));
        if (!keep_on()) {
            gave_up = true;
            return nullptr;
        }
        im.from_socket();
    }
    return b;
}

void MeetBridge::carry(uint16_t enet_port) {
    impl_->enet_port = enet_port;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

void MeetBridge::run() {
    Impl& im = *impl_;
    std::vector<pollfd> fds;
    for (;;) {
        auto next = im.say_start(im.punch());
        if (im.role == Role::Host && im.keep_opening) next = std::min(next, im.next_open);
        fds.assign({{wake_, POLLIN, 0}, {im.fd, POLLIN, 0}});
        if (im.stand_in_fd >= 0) fds.push_back({im.stand_in_fd, POLLIN, 0});
        for (const int fd : im.slot_fd)
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        (void)::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
        if (fds[0].revents) {
            uint64_t n = 0;
            if (::read(wake_, &n, sizeof n) < 0 && errno != EAGAIN) return;
            if (im.ending) return;
        }
        if (fds[1].revents & POLLERR) im.drain_errors();
        im.from_socket();
        if (im.stand_in_fd >= 0) im.from_enet(im.stand_in_fd, meet::kHostSlot);
        for (size_t s = 0; s < im.slot_fd.size(); ++s)
            if (im.slot_fd[s] >= 0) im.from_enet(im.slot_fd[s], static_cast<uint8_t>(s));
        if (im.role == Role::Host && im.keep_opening && Clock::now() >= im.next_open) {
            im.to_server(im.open_request);
            // Its router's mapping to the server stays open, and a lost
            // Peer comes again; so does a lost Start.
            if (im.start_told) im.send_start();
            im.next_open = Clock::now() + std::chrono::milliseconds(im.options.open_every_ms);
        }
    }
}

}  // namespace pc::net
