#include "platform/net/bridge6.h"

#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sys/socket.h>

namespace pc::net {

namespace {

// At most this many datagrams from one socket in one pump: a flood on one
// leaves the others their turn.
constexpr int kDatagramsPerPump = 256;
// A remote machine ENet holds no peer for is let go after this long; one
// just come has as long for ENet to take its first datagram (ENet is
// served within a frame of the bridge carrying it).
constexpr auto kUnheldFor = std::chrono::milliseconds(250);
constexpr auto kSweepEvery = std::chrono::milliseconds(100);
// What a machine sent before it was let go may still wait in ENet's socket:
// its loopback port goes on naming it for this long.
constexpr auto kNamedAfterFor = std::chrono::seconds(5);

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

bool same(const sockaddr_in6& a, const sockaddr_in6& b) {
    return a.sin6_port == b.sin6_port && a.sin6_scope_id == b.sin6_scope_id &&
           std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
}

// A loopback socket on 127.0.0.1 (any port) that hears ENet's socket alone
// and sends to it; -1 with errno when none can be had.
int loopback_socket(uint16_t enet_port, uint16_t& port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = loopback(0);
    sockaddr_in to = loopback(enet_port);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

int ipv6_socket() {
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // IPv6 alone: the IPv4 port of the same number is ENet's.
    const int on = 1;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

uint16_t bound_port(int fd) {
    sockaddr_in6 a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin6_port);
}

}  // namespace

std::string ipv6_text(const sockaddr_in6& a) {
    char ip[INET6_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET6, &a.sin6_addr, ip, sizeof ip);
    std::string s = std::string("[") + ip;
    if (a.sin6_scope_id != 0) {
        char name[IF_NAMESIZE] = "";
        s += "%" + std::string(if_indextoname(a.sin6_scope_id, name) ? name : std::to_string(a.sin6_scope_id));
    }
    return s + "]:" + std::to_string(ntohs(a.sin6_port));
}

std::unique_ptr<Bridge6> Bridge6::to(const sockaddr_in6& remote, uint16_t enet_port, std::string& error, int& err) {
    std::unique_ptr<Bridge6> b(new Bridge6);
    b->enet_port_ = enet_port;
    b->buffer_.resize(kBridgeDatagramBytes + 1);
    const std::string where = ipv6_text(remote);
    b->fd6_ = ipv6_socket();
    // Connected: the kernel finds the route now, and hears the host alone.
    if (b->fd6_ < 0 || connect(b->fd6_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        err = errno;
        error = "cannot reach " + where + " over IPv6: " + std::strerror(err);
        return nullptr;
    }
    b->port_ = bound_port(b->fd6_);
    Remote r;
    r.fd = loopback_socket(enet_port, r.loopback_port);
    if (r.fd < 0) {
        err = errno;
        error = std::string("cannot open a loopback UDP socket: ") + std::strerror(err);
        return nullptr;
    }
    r.addr = remote;
    r.text = where;
    r.made = r.held = Clock::now();
    b->stand_in_ = r.loopback_port;
    b->remotes_.push_back(r);
    return b;
}

std::unique_ptr<Bridge6> Bridge6::listen(const sockaddr_in6& local, uint16_t enet_port, Owner owner, std::string& error,
                                         int& err) {
    std::unique_ptr<Bridge6> b(new Bridge6);
    b->hosting_ = true;
    b->enet_port_ = enet_port;
    b->owner_ = std::move(owner);
    b->buffer_.resize(kBridgeDatagramBytes + 1);
    b->fd6_ = ipv6_socket();
    if (b->fd6_ < 0 || bind(b->fd6_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        err = errno;
        error = "cannot listen on " + ipv6_text(local) + ": " + std::strerror(err);
        return nullptr;
    }
    b->port_ = bound_port(b->fd6_);
    b->next_sweep_ = Clock::now() + kSweepEvery;
    b->remotes_.reserve(kMaxRemotes);
    return b;
}

Bridge6::~Bridge6() {
    for (Remote& r : remotes_) ::close(r.fd);
    if (fd6_ >= 0) ::close(fd6_);
}

void Bridge6::add_fds(std::vector<pollfd>& fds) const {
    fds.push_back({fd6_, POLLIN, 0});
    for (const Remote& r : remotes_) fds.push_back({r.fd, POLLIN, 0});
}

std::string Bridge6::remote_at(uint16_t loopback_port) const {
    for (const Remote& r : remotes_)
        if (r.loopback_port == loopback_port) return r.text;
    for (auto g = gone_.rbegin(); g != gone_.rend(); ++g)
        if (g->loopback_port == loopback_port) return g->text;
    return "";
}

uint64_t Bridge6::take_strays(std::string& note) {
    const uint64_t n = strays_;
    if (n) note = stray_note_;
    strays_ = 0;
    return n;
}

void Bridge6::stray(size_t bytes, const std::string& from, const char* why) {
    ++strays_;
    stray_note_ = "ignored a datagram of " + std::to_string(bytes) + " bytes from " + from + ": " + why;
}

Bridge6::Remote* Bridge6::find(const sockaddr_in6& a) {
    for (Remote& r : remotes_)
        if (same(r.addr, a)) return &r;
    return nullptr;
}

void Bridge6::close_remote(size_t i) {
    Remote& r = remotes_[i];
    ::close(r.fd);
    if (gone_.size() >= 2 * kMaxRemotes) gone_.erase(gone_.begin());
    gone_.push_back({r.loopback_port, std::move(r.text), Clock::now()});
    remotes_.erase(remotes_.begin() + static_cast<std::ptrdiff_t>(i));
}

// The oldest machine ENet has held no peer for a while goes, or else the
// oldest caller; false when every one stays, or came only now (what it
// sent is still on its way to ENet).
bool Bridge6::make_room() {
    const auto now = Clock::now();
    const size_t none = remotes_.size();
    size_t unheld = none, caller = none;
    for (size_t i = 0; i < remotes_.size(); ++i) {
        Remote& r = remotes_[i];
        const Hold h = owner_.hold ? owner_.hold(r.loopback_port) : Hold::None;
        if (h != Hold::None) r.held = now;
        if (h == Hold::None && now - r.held > kUnheldFor && (unheld == none || r.made < remotes_[unheld].made))
            unheld = i;
        if (h == Hold::Caller && (caller == none || r.made < remotes_[caller].made)) caller = i;
    }
    if (unheld == none && caller == none) return false;
    if (unheld == none && owner_.let_go) owner_.let_go(remotes_[caller].loopback_port);
    close_remote(unheld != none ? unheld : caller);
    return true;
}

Bridge6::Remote* Bridge6::add(const sockaddr_in6& a) {
    if (remotes_.size() >= kMaxRemotes && !make_room()) return nullptr;
    Remote r;
    r.fd = loopback_socket(enet_port_, r.loopback_port);
    if (r.fd < 0) return nullptr;
    r.addr = a;
    r.text = ipv6_text(a);
    r.made = r.held = Clock::now();
    remotes_.push_back(r);
    return &remotes_.back();
}

void Bridge6::from_remotes() {
    for (int n = 0; n < kDatagramsPerPump; ++n) {
        sockaddr_in6 from{};
        socklen_t len = sizeof from;
        const ssize_t got =
            recvfrom(fd6_, buffer_.data(), buffer_.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0) {
            // Nothing more, or an ICMP error for what went out: a port
            // nobody listens on is told at once, and the link's own
            // timeouts tell of a machine that does not answer.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == ECONNREFUSED && !hosting_) refused_ = true;
            continue;
        }
        if (len < sizeof from || from.sin6_family != AF_INET6) continue;
        const auto bytes = static_cast<size_t>(got);
        if (bytes > kBridgeDatagramBytes) {
            stray(bytes, ipv6_text(from), "too large to be ENet's");
            continue;
        }
        Remote* r = find(from);
        if (!r && hosting_) r = add(from);
        if (!r) {
            stray(bytes, ipv6_text(from), hosting_ ? "no room for another machine" : "from no peer of ours");
            continue;
        }
        send(r->fd, buffer_.data(), bytes, 0);
    }
}

void Bridge6::from_enet(Remote& r) {
    for (int n = 0; n < kDatagramsPerPump; ++n) {
        const ssize_t got = recv(r.fd, buffer_.data(), buffer_.size(), MSG_TRUNC);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            continue;  // ENet's port refused one: it is closing
        }
        if (static_cast<size_t>(got) > kBridgeDatagramBytes) continue;
        // The refusal may come back on the next send instead.
        if (sendto(fd6_, buffer_.data(), static_cast<size_t>(got), 0, reinterpret_cast<const sockaddr*>(&r.addr),
                   sizeof r.addr) < 0 &&
            errno == ECONNREFUSED && !hosting_)
            refused_ = true;
    }
}

void Bridge6::sweep() {
    const auto now = Clock::now();
    if (!hosting_ || now < next_sweep_) return;
    next_sweep_ = now + kSweepEvery;
    while (!gone_.empty() && now - gone_.front().at > kNamedAfterFor) gone_.erase(gone_.begin());
    for (size_t i = 0; i < remotes_.size();) {
        Remote& r = remotes_[i];
        if (owner_.hold && owner_.hold(r.loopback_port) != Hold::None) {
            r.held = now;
        } else if (now - r.held > kUnheldFor) {
            close_remote(i);
            continue;
        }
        ++i;
    }
}

void Bridge6::pump() {
    // ENet's first: what it sent to a machine that is let go below still
    // goes out.
    for (Remote& r : remotes_) from_enet(r);
    from_remotes();
    sweep();
}

}  // namespace pc::net
