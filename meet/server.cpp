/*
 * Runs the meeting server: it takes datagrams from a UDP socket and messages from pages' WebSocket
 * connections, and both go through handle_at, which decodes them and picks the handler. Answers to
 * UDP peers are queued and sent in batches by flush, while those to pages go straight to their
 * connection. A room is reached by its id (rooms_), by its code (codes_) and by each present
 * member's endpoint (members_), and these maps must change together. Tallies per address bound
 * what one address may ask for. serve is one turn of the loop, to be called again and again; it
 * also runs the sweep that ends unused rooms. With a directory set, codes are shared with other
 * servers.
 */
#include "meet/server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/random.h>

#include "meet/stun.h"

namespace meet {

namespace {

constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kSweepMs = 1000;
// 4 MiB asked for each way; the kernel may grant less, and the server runs on with what it gets.
constexpr int kSocketBuffer = 4 << 20;
constexpr int kBatch = 64;          // datagrams read, and sent, at once
// 64 full batches. Without a bound, a steady flood of datagrams would keep serve from its pages
// and its sweep.
constexpr int kMaxPerServe = 4096;  // datagrams one serve() handles before it sweeps

// Little-endian, as the protocol writes it. Bytes past the end of d count as zeros.
uint64_t get_u64(std::span<const uint8_t> d, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8 && at + i < d.size(); ++i) v |= uint64_t{d[at + i]} << (8 * i);
    return v;
}

// SplitMix64's finaliser: every bit of an address and port moves the hash.
uint64_t mix(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

}  // namespace

// What recvmmsg fills for one batch. iov and hdr point into bytes and from, so the object must
// stay in place while a read is under way.
struct Server::Inbox {
    // One byte more than the largest datagram allowed, so that one too long is seen as such and
    // not taken for one that just fits.
    std::array<std::array<uint8_t, kMaxDatagram + 1>, kBatch> bytes;
    std::array<sockaddr_storage, kBatch> from;
    std::array<iovec, kBatch> iov;
    std::array<mmsghdr, kBatch> hdr;
};

uint64_t Stats::refused_total() const {
    uint64_t n = 0;
    for (const uint64_t r : refused) n += r;
    return n;
}

// Milliseconds that never run backwards when the machine's date is set. Their start is arbitrary,
// so only differences mean anything.
Clock steady_clock_ms() {
    return [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

// Says which peer a datagram is from, as the key of members_. sa may hold a sockaddr_in under its
// sockaddr_in6 type; family and port lie at the same place in both. The page id counts too, so two
// pages behind one address and port are never taken for one member.
bool Server::Endpoint::operator==(const Endpoint& o) const {
    if (page != o.page) return false;
    if (sa.sin6_family != o.sa.sin6_family || sa.sin6_port != o.sa.sin6_port) return false;
    if (sa.sin6_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&sa);
        const auto* b = reinterpret_cast<const sockaddr_in*>(&o.sa);
        return a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    return std::memcmp(&sa.sin6_addr, &o.sa.sin6_addr, 16) == 0 && sa.sin6_scope_id == o.sa.sin6_scope_id;
}

// Uses only fields that operator== compares, so equal endpoints hash equal. The scope id is left
// out, which can cost a collision but no wrong match.
size_t Server::EndpointHash::operator()(const Endpoint& e) const {
    uint64_t a = 0, b = 0;
    if (e.sa.sin6_family == AF_INET) {
        a = reinterpret_cast<const sockaddr_in*>(&e.sa)->sin_addr.s_addr;
    } else {
        std::memcpy(&a, e.sa.sin6_addr.s6_addr, 8);
        std::memcpy(&b, e.sa.sin6_addr.s6_addr + 8, 8);
    }
    // The page id is shifted past the 16 bits of the port, so the two do not cancel each other
    // out.
    return mix(a ^ mix(b ^ e.sa.sin6_port ^ (uint64_t{e.page} << 16)));
}

size_t Server::AddressKeyHash::operator()(const AddressKey& k) const {
    uint64_t a, b;
    std::memcpy(&a, k.bytes.data(), 8);
    std::memcpy(&b, k.bytes.data() + 8, 8);
    // One half is mixed before the other is added; a plain xor would send every key with equal
    // halves to 0.
    return mix(a ^ mix(b));
}

// out_ has exactly kBatch places, and flush's arrays rely on there being no more.
Server::Server(Limits limits, Clock clock)
    : limits_(limits), clock_(std::move(clock)), out_(kBatch), in_(std::make_unique<Inbox>()) {}

Server::~Server() {
    if (fd_ >= 0) close(fd_);
}

// Takes ADDR, ADDR:PORT, :PORT, [ADDR6] and [ADDR6]:PORT. An empty host means "::", and no port
// means kDefaultPort. Host names are not looked up. sa and len are good only when the result is
// true.
bool Server::parse_where(std::string_view where, sockaddr_storage& sa, socklen_t& len, std::string& error) {
    std::string host;
    std::string_view port_text;
    if (!where.empty() && where[0] == '[') {
        const size_t close = where.find(']');
        if (close == std::string_view::npos) {
            error = "'" + std::string(where) + "' has no ']'";
            return false;
        }
        host = where.substr(1, close - 1);
        const std::string_view rest = where.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') {
            error = "'" + std::string(where) + "': after ']' comes ':PORT'";
            return false;
        }
        if (!rest.empty()) port_text = rest.substr(1);
        if (host.find(':') == std::string::npos) {
            error = "'" + host + "' in brackets is no IPv6 address";
            return false;
        }
    } else {
        // Two colons without brackets could be an IPv6 address with or without a port, so this is
        // refused and not guessed at.
        const size_t colon = where.find(':');
        if (colon != std::string_view::npos && where.find(':', colon + 1) != std::string_view::npos) {
            error = "write an IPv6 address in brackets: [" + std::string(where) + "] or [ADDR]:PORT";
            return false;
        }
        host = where.substr(0, colon);
        if (colon != std::string_view::npos) port_text = where.substr(colon + 1);
        if (host.empty()) host = "::";
    }
    unsigned long port = kDefaultPort;
    if (!port_text.empty() || where.ends_with(":")) {
        const std::string p(port_text);
        char* end = nullptr;
        errno = 0;
        // 70000 stands for text that is no number and fails the range check below. At most five
        // digits reach strtoul, so it cannot overflow.
        port = p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos
                   ? 70000
                   : std::strtoul(p.c_str(), &end, 10);
        if (port > 65535) {
            error = "'" + p + "' is no port (0 to 65535)";
            return false;
        }
    }

    sa = {};
    len = 0;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v6;
    } else if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v4;
    } else {
        error = "'" + host + "' is no IPv4 or IPv6 address (the server listens on a numeric address)";
        return false;
    }
    return true;
}

// Makes and binds the new socket before it closes the old one, so a failure leaves the server
// listening where it was. It may be called again, as listen_websocket does to draw another port.
bool Server::listen(std::string_view where, std::string& error) {
    sockaddr_storage sa{};
    socklen_t len = 0;
    if (!parse_where(where, sa, len, error)) return false;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
    const uint16_t port = ntohs(sa.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
    const bool any6 = sa.ss_family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr);
    int fd = socket(sa.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 && any6 && errno == EAFNOSUPPORT) {
        // No IPv6 on this machine: every IPv4 address instead.
        sa = {};
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof *v4;
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) {
        error = std::string("cannot make a UDP socket: ") + std::strerror(errno);
        return false;
    }
    int on = 1, off = 0;
    // Has to come before bind. Only "::" takes IPv4 as well; a socket on one IPv6 address is kept
    // to IPv6.
    if (sa.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, any6 ? &off : &on, sizeof(int));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        // Saved first, as close may change errno.
        const int e = errno;
        close(fd);
        error = "cannot listen on UDP " + std::string(where) + ": " +
                (e == EADDRINUSE ? "in use by another program" : std::strerror(e));
        return false;
    }
    // Kept for listen_websocket: only a port left to the system may be swapped for another, by
    // asking for the same address again.
    any_port_ = port == 0;
    asked_ = where;
    // With port 0 the system has chosen one; this reads back which.
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    family_ = sa.ss_family;
    dual_stack_ = any6 && sa.ss_family == AF_INET6;
    Address bound;
    if (sa.ss_family == AF_INET6) {
        // Copied as it stands: from_sockaddr would turn a mapped address into plain IPv4, though
        // the socket is an IPv6 one.
        bound.family = 6;
        std::memcpy(bound.bytes.data(), &v6->sin6_addr, 16);
        bound.port = ntohs(v6->sin6_port);
    } else {
        bound = from_sockaddr(reinterpret_cast<sockaddr*>(&sa));
    }
    port_ = bound.port;
    where_ = address_text(bound);
    return true;
}

std::string Server::where() const {
    return where_ + (dual_stack_ ? " (IPv4 and IPv6)" : family_ == AF_INET ? " (IPv4)" : " (IPv6)");
}

uint16_t Server::port() const { return port_; }

// With where empty, listen must have succeeded first, as the UDP socket's address and port are
// used. On failure ws_ is left as it was, though the UDP socket may have moved to another port.
bool Server::listen_websocket(std::string_view where, const WebSocketSettings& settings, std::string& error) {
    sockaddr_storage sa{};
    socklen_t len = 0;
    if (where.empty()) {
        // Where the UDP socket is, its port number on TCP.
        len = sizeof sa;
        if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            error = "the UDP socket listens nowhere yet";
            return false;
        }
    } else if (!parse_where(where, sa, len, error)) {
        return false;
    }
    // Both callbacks hold this, so the Server must stay in place as long as its connections do.
    auto ws = std::make_unique<WebSockets>(
        settings, clock_,
        [this](uint32_t id, const sockaddr* peer, std::span<const uint8_t> bytes) {
            Endpoint e = endpoint(peer);
            e.page = id;
            handle_at(bytes, e);
        },
        [this](uint32_t id, const sockaddr* peer) {
            // A page gone leaves its room, as with a Leave.
            Endpoint e = endpoint(peer);
            // The endpoint must be built just as for the page's messages, address and id, or leave
            // would not find the member.
            e.page = id;
            leave(e);
        });
    // Any free port asked: the number the UDP socket got may be taken on
    // TCP, and another is drawn for both.
    for (int draw = 1; !ws->listen(sa, len, error); ++draw) {
        // Draws again only when the port was free to choose and the failure was a port in use.
        // That is told by the exact words of the error, so they must match those
        // WebSockets::listen gives. After 32 tries it gives up.
        if (!where.empty() || !any_port_ || draw == 32 || error != "in use by another program") {
            error = "cannot listen for pages' WebSocket connections on TCP " +
                    (where.empty() ? where_ : std::string(where)) + ": " + error;
            return false;
        }
        std::string again;
        // Binds the UDP socket anew, which draws another port; the lines below pass that one to
        // the TCP side.
        if (!listen(asked_, again)) {
            error = again;
            return false;
        }
        len = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    }
    ws_ = std::move(ws);
    ws_minute_start_ = {};
    return true;
}

// Waits up to timeout_ms, handles what came and does the housekeeping that is due. False means
// only that a signal cut the wait short. The mask holds during the wait alone, so a signal blocked
// elsewhere can arrive there without a gap before it.
bool Server::serve(int timeout_ms, const sigset_t* mask) {
    fds_.clear();
    fds_.push_back({fd_, POLLIN, 0});
    if (ws_) ws_->watch(fds_);
    // 1500 ms becomes 1 s and 500,000,000 ns; the nanoseconds must stay below a whole second.
    timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
    const int n = ppoll(fds_.data(), fds_.size(), &ts, mask);
    // Read at once, before another call changes errno.
    bool signalled = n < 0 && errno == EINTR;
    if (n > 0 && ws_) {
        // The UDP socket is fds_[0] and the pages' descriptors follow it. What a page sends may
        // queue datagrams for UDP members, so they are flushed here and do not wait for UDP
        // traffic.
        ws_->serve(std::span(fds_).subspan(1));
        flush();
    }
    if (n > 0 && fds_[0].revents) {
        Inbox& in = *in_;
        int handled = 0;
        while (handled < kMaxPerServe) {
            for (int i = 0; i < kBatch; ++i) {
                in.iov[i] = {in.bytes[i].data(), in.bytes[i].size()};
                // Set afresh for each batch, since recvmmsg writes the address length and the
                // flags back into the headers.
                in.hdr[i].msg_hdr = {};
                in.hdr[i].msg_hdr.msg_name = &in.from[i];
                in.hdr[i].msg_hdr.msg_namelen = sizeof in.from[i];
                in.hdr[i].msg_hdr.msg_iov = &in.iov[i];
                in.hdr[i].msg_hdr.msg_iovlen = 1;
            }
            const int got = recvmmsg(fd_, in.hdr.data(), kBatch, MSG_DONTWAIT, nullptr);
            if (got <= 0) break;
            for (int i = 0; i < got; ++i) {
                const size_t size = in.hdr[i].msg_len;
                // A datagram of 1416 bytes just fills the buffer and is caught by its size, a
                // longer one by the flag.
                if ((in.hdr[i].msg_hdr.msg_flags & MSG_TRUNC) || size > kMaxDatagram) {
                    ++stats_.oversize;
                    continue;
                }
                handle(std::span(in.bytes[i].data(), size), reinterpret_cast<sockaddr*>(&in.from[i]));
            }
            flush();
            handled += got;
            // A batch that is not full means the socket had no more waiting, which spares a call
            // that would find nothing.
            if (got < kBatch) break;
        }
    }
    if (ws_) ws_->reap();
    // Checked after a timeout too, so rooms expire even when nobody sends anything, as long as
    // serve keeps being called.
    if (clock_() >= next_sweep_ms_) sweep();
    return !signalled;
}

Server::Endpoint Server::endpoint(const sockaddr* sa) const {
    Endpoint e;
    // Copies only as many bytes as the family's sockaddr has; reading a sockaddr_in6's length from
    // a sockaddr_in would run past its end.
    std::memcpy(&e.sa, sa, sa->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    if (sa->sa_family == AF_INET6) e.sa.sin6_flowinfo = 0;
    return e;
}

Address Server::address_of(const Endpoint& e) const { return from_sockaddr(reinterpret_cast<const sockaddr*>(&e.sa)); }

// Says whom a tally is for. IPv4 counts by the whole address, written in mapped form, and IPv6 by
// its first 8 bytes, so 2001:db8::7 and 2001:db8::8 share one tally: one household or host
// commonly has all the addresses under such a prefix.
Server::AddressKey Server::key_of(const Endpoint& e) const {
    const Address a = address_of(e);
    AddressKey k;
    if (a.family == 4) {
        k.bytes[10] = k.bytes[11] = 0xff;
        std::memcpy(k.bytes.data() + 12, a.bytes.data(), 4);
    } else {
        std::memcpy(k.bytes.data(), a.bytes.data(), 8);
    }
    return k;
}

// Finds or starts an address's tally. Null means that the table is full and the address is new,
// and the caller must then turn the request down. Do not keep the pointer past a sweep, which
// erases idle tallies.
Server::Tally* Server::tally(const AddressKey& key) {
    auto it = tallies_.find(key);
    if (it != tallies_.end()) return &it->second;
    if (tallies_.size() >= limits_.max_addresses) return nullptr;
    return &tallies_.emplace(key, Tally{0, 0, 0, clock_()}).first->second;
}

// The minute is a fixed window, not a sliding one: at 59,999 ms the counts stand, at 60,000 they
// start from zero. rooms is left alone, as it counts rooms that exist now.
void Server::new_minute(Tally& t) {
    const int64_t now = clock_();
    if (now - t.minute_ms >= kMinuteMs) {
        t.minute_ms = now;
        t.tries = 0;
        t.stun = 0;
    }
}

// Only asks; the caller counts. on_open counts each room it goes on to make, on_join only codes
// that turn out unknown, expired or used, so joining rightly costs nothing.
bool Server::tries_left(Tally& t) {
    new_minute(t);
    return t.tries < limits_.tries_per_minute;
}

// Copies the bytes, so the caller may reuse its buffer. The place returned can still be changed
// until the next flush; it is null for a page, whose bytes have already been handed over.
Server::Outgoing* Server::queue(const Endpoint& to, std::span<const uint8_t> bytes) {
    if (to.page) {
        if (ws_) ws_->send(to.page, bytes);
        return nullptr;
    }
    if (fd_ < 0) return nullptr;
    // flush always empties the queue, sent or not, so there is a place afterwards.
    if (n_out_ == out_.size()) flush();
    Outgoing& o = out_[n_out_++];
    o.to = to.sa;
    o.to_len = to.sa.sin6_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    o.size = static_cast<uint16_t>(std::min(bytes.size(), o.bytes.size()));
    std::memcpy(o.bytes.data(), bytes.data(), o.size);
    return &o;
}

// scratch_ is shared by every answer and is overwritten here, so a message must not hold a span
// into it.
void Server::send(const Endpoint& to, const Message& m) {
    encode(m, scratch_);
    queue(to, scratch_);
}

// Sends the queue in order and always leaves it empty; what cannot go out is counted and dropped,
// as UDP promises no delivery.
void Server::flush() {
    std::array<mmsghdr, kBatch> hdr{};
    std::array<iovec, kBatch> iov{};
    for (size_t i = 0; i < n_out_; ++i) {
        iov[i] = {out_[i].bytes.data(), out_[i].size};
        hdr[i].msg_hdr.msg_name = &out_[i].to;
        hdr[i].msg_hdr.msg_namelen = out_[i].to_len;
        hdr[i].msg_hdr.msg_iov = &iov[i];
        hdr[i].msg_hdr.msg_iovlen = 1;
    }
    size_t i = 0;
    while (i < n_out_) {
        // sendmmsg fails only when the first datagram handed to it does. If the third of ten is
        // unreachable, one call sends two, the next fails for the third, and the loop goes on with
        // the fourth.
        const int k = sendmmsg(fd_, hdr.data() + i, static_cast<unsigned>(n_out_ - i), 0);
        if (k > 0) {
            i += static_cast<size_t>(k);
        } else if (k < 0 && errno == EINTR) {
            continue;
        } else if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket's buffer is full. Waiting would hold up every room, so the rest is given
            // up.
            stats_.unsent += n_out_ - i;
            break;
        } else {
            ++stats_.unsent;  // that one address cannot be reached
            ++i;
        }
    }
    n_out_ = 0;
}

// Counts the refusal under its reason and answers with the request's nonce, by which the client
// knows which request was refused.
void Server::refuse(const Endpoint& to, uint64_t nonce, Reason why) {
    ++stats_.refused[static_cast<size_t>(why)];
    send(to, Refused{nonce, why, reason_word(why)});
}

void Server::handle(std::span<const uint8_t> d, const sockaddr* from) { handle_at(d, endpoint(from)); }

// The one way in for UDP and pages alike. The size is checked again because messages from pages
// and calls of handle do not pass through serve's check.
void Server::handle_at(std::span<const uint8_t> d, const Endpoint& e) {
    if (d.size() > kMaxDatagram) {
        ++stats_.oversize;
        return;
    }
    // Before decode, which would count a STUN request as not ours. Pages get no STUN answers here.
    if (!e.page && stun::is_stun(d)) return on_stun(e, d);
    Message m;
    std::string error;
    switch (decode(d, m, error)) {
    case Decoded::NotOurs: ++stats_.not_ours; return;
    case Decoded::Bad: ++stats_.malformed; return;
    case Decoded::OtherVersion:
        // Answered when it may be a request (as long as ours are): the
        // nonce follows the header in every version.
        if (d.size() >= kRequestBytes) {
            refuse(e, get_u64(d, kHeaderBytes), Reason::OtherVersion);
        } else {
            // Counted but not answered: the refusal could be longer than the datagram that caused
            // it.
            ++stats_.refused[static_cast<size_t>(Reason::OtherVersion)];
        }
        return;
    case Decoded::Ok: break;
    }
    if (const auto* r = std::get_if<Relay>(&m)) {
        on_relay(e, d, *r);
    } else if (const auto* o = std::get_if<Open>(&m)) {
        on_open(e, *o);
    } else if (const auto* j = std::get_if<Join>(&m)) {
        on_join(e, *j);
    } else if (const auto* s = std::get_if<Start>(&m)) {
        uint8_t slot = 0;
        Room* room = member_room(e, s->room, slot);
        // Starting a game is the host's right alone, so a guest's or watcher's Start counts as a
        // stranger's.
        if (!room || slot != kHostSlot) {
            ++stats_.strangers;
            return;
        }
        // From here on on_join refuses the code to guests and watchers alike.
        room->started = true;
        room->used_ms = clock_();
        tell_directory(*room, Directory::State::Started);
    } else if (const auto* l = std::get_if<Leave>(&m)) {
        uint8_t slot = 0;
        // The room id must match, so that a late Leave for an earlier room does not take the
        // sender out of its present one; leave itself goes by the endpoint alone.
        if (!member_room(e, l->room, slot)) {
            ++stats_.strangers;
            return;
        }
        leave(e);
    } else {
        ++stats_.malformed;  // a server's message
    }
}

// Knowing a room's id is not enough: the datagram must come from the endpoint that joined. slot is
// set only on success. at() counts on members_ naming no room that is gone, which remove_room sees
// to.
Server::Room* Server::member_room(const Endpoint& from, uint64_t room, uint8_t& slot) {
    const auto it = members_.find(from);
    if (it == members_.end() || it->second.room != room) return nullptr;
    slot = it->second.slot;
    return &rooms_.at(room);
}

// Passes a game's datagram on within its room, at a bounded rate. Datagrams dropped on the way do
// not refresh used_ms, so they do not keep a room alive.
void Server::on_relay(const Endpoint& from, std::span<const uint8_t> d, const Relay& r) {
    uint8_t slot = 0;
    Room* room = member_room(from, r.room, slot);
    // The slot's range is tested before it is used as an index. The host may send to anyone
    // present, the others only to the host, so guests and watchers never reach each other.
    if (!room || r.to >= room->members.size() || !room->members[r.to].present || r.to == slot ||
        (slot != kHostSlot && r.to != kHostSlot)) {
        ++stats_.strangers;
        return;
    }
    const int64_t now = clock_();
    const uint32_t rate = limits_.relay_per_second;
    // A token bucket that earns rate tokens a second and holds one second's worth. At 500 a
    // second, 7 ms give 7 * 500 / 1000 = 3 tokens, and refill_ms moves on by 3 * 1000 / 500 = 6
    // ms; the last millisecond counts towards the next token. Setting it to now each time would
    // lose such remainders and slow a busy room.
    const int64_t add = (now - room->refill_ms) * rate / 1000;
    if (add > 0) {
        room->tokens = static_cast<uint32_t>(std::min<int64_t>(rate, room->tokens + add));
        room->refill_ms = room->tokens == rate ? now : room->refill_ms + add * 1000 / rate;
    }
    if (room->tokens == 0) {
        ++stats_.over_rate;
        return;
    }
    --room->tokens;
    room->used_ms = now;
    // Counts a room once between two status lines, however much it relays; status_line clears the
    // mark.
    if (!room->relayed_this_minute) {
        room->relayed_this_minute = true;
        ++games_relayed_;
    }
    ++stats_.relayed;
    stats_.relayed_bytes += r.payload.size();
    // The same bytes go on, the kind Relayed and the slot the sender's.
    const Endpoint& to = room->members[r.to].at;
    if (to.page) {
        relay_bytes_.assign(d.begin(), d.end());
        // Relay and Relayed share one layout, so changing two bytes is enough: byte 5 is the kind,
        // and byte 14, after the 6 of the header and the 8 of the room, is the slot.
        relay_bytes_[5] = static_cast<uint8_t>(Kind::Relayed);
        relay_bytes_[kRelayHeaderBytes - 1] = slot;
        if (ws_) ws_->send(to.page, relay_bytes_);
    } else if (Outgoing* o = queue(to, d)) {
        o->bytes[5] = static_cast<uint8_t>(Kind::Relayed);
        o->bytes[kRelayHeaderBytes - 1] = slot;
    }
}

void Server::on_stun(const Endpoint& from, std::span<const uint8_t> d) {
    // Bounded as the meeting's requests are: an address counted, so many
    // answers a minute.
    Tally* t = tally(key_of(from));
    if (!t) {
        ++stats_.stun_ignored;
        return;
    }
    new_minute(*t);
    // The limit is tested first, so no answer is built for an address that is over it. Only
    // requests that are answered count towards it.
    if (t->stun >= limits_.stun_per_minute || !stun::answer_binding(d, address_of(from), scratch_)) {
        ++stats_.stun_ignored;
        return;
    }
    ++t->stun;
    ++stats_.stun_answered;
    queue(from, scratch_);
}

// Gives the whole seconds left, never below 0 and at most what 16 bits hold. With a limit of
// 600,000 ms and the last use 90,500 ms ago, 509,500 ms remain and 509 is sent. Asking again does
// not count as use, so the time goes on running down.
void Server::answer_open(const Endpoint& to, const Room& room, uint64_t nonce) {
    const int64_t left = std::max<int64_t>(0, limits_.unused_ms - (clock_() - room.used_ms)) / 1000;
    send(to, Opened{nonce, room.id, room.code, address_of(to), static_cast<uint16_t>(std::min<int64_t>(left, 65535))});
    tell_turn(to);
}

// The clock given must tell Unix seconds, not the server's own milliseconds, because the login's
// end is written as a date that the TURN server compares with its own.
void Server::offer_turn(TurnOffer offer, Clock unix_seconds) {
    turn_ = std::move(offer);
    unix_seconds_ = std::move(unix_seconds);
}

void Server::tell_turn(const Endpoint& to) {
    // Pages alone: a UDP client is no browser, and a datagram's sender may
    // be forged (a page's connection cannot).
    if (!to.page || !turn_) return;
    // The user name begins with the second at which the login ends: 1,700,000,000 plus 3600 gives
    // 1700003600. The password is made from the whole name, so the name must stay within
    // kMaxTurnUser, or the cut one sent would no longer fit it.
    const std::string user = std::to_string(unix_seconds_() + turn_->good_s) + ":pelixorn";
    send(to, Turn{turn_->url, user, turn_password(turn_->secret, user)});
}

// Slot 0 always holds the host here: on_open puts it there first, and a host that leaves takes the
// room with it.
void Server::answer_join(const Endpoint& to, const Room& room, uint8_t slot, uint64_t nonce) {
    const Member& host = room.members[kHostSlot];
    send(to, Joined{nonce, room.id, slot, address_of(host.at),
                    std::vector<Address>(host.locals.begin(), host.locals.begin() + host.n_locals), address_of(to)});
    tell_turn(to);
}

void Server::tell_host(const Room& room, uint8_t slot) {
    const Member& m = room.members[slot];
    send(room.members[kHostSlot].at, Peer{room.id, slot, m.role, address_of(m.at),
                                          std::vector<Address>(m.locals.begin(), m.locals.begin() + m.n_locals)});
}

// Makes a room, or repeats the answer to a host that has one. Every refusal comes before the room
// is stored, so nothing has to be undone.
void Server::on_open(const Endpoint& from, const Open& o) {
    if (const auto it = members_.find(from); it != members_.end()) {
        if (it->second.slot == kHostSlot) {
            // The host asking again (its answer lost, or its router's
            // mapping kept open): the same room, and who is in it.
            const Room& room = rooms_.at(it->second.room);
            answer_open(from, room, o.nonce);
            for (uint8_t s = 1; s < room.members.size(); ++s)
                if (room.members[s].present) tell_host(room, s);
            return;
        }
        // A guest or watcher that opens a room leaves the one it was in, even if the request is
        // then refused: an endpoint is in one room at most.
        leave(from);
    }
    const AddressKey key = key_of(from);
    Tally* t = tally(key);
    if (!t || rooms_.size() >= limits_.max_rooms) return refuse(from, o.nonce, Reason::ServerFull);
    if (t->rooms >= limits_.rooms_per_address) return refuse(from, o.nonce, Reason::TooManyRooms);
    if (!tries_left(*t)) return refuse(from, o.nonce, Reason::TooManyTries);
    ++t->tries;

    // 0 marks an id not drawn yet, so no room ever has it.
    uint64_t id = 0;
    while (id == 0 || rooms_.contains(id)) id = random_u64();
    uint64_t code = 0;
    for (int draws = 0;; ++draws) {
        // Another server of the directory may hold the code drawn (hardly
        // ever: a directory that always says so is no directory).
        if (draws == 8) return refuse(from, o.nonce, Reason::ServerFull);
        do {
            // The mask keeps the low 40 bits, all a code has. Codes lately expired are passed over
            // as well, so that someone with an old code is told it expired and does not land in a
            // stranger's room.
            code = random_u64() & (kCodeSpace - 1);
        } while (codes_.contains(code) || expired_.contains(code));
        // Any outcome but Taken accepts the code.
        if (!directory_ || directory_->claim(code, {Directory::State::Open, public_at_},
                                             limits_.unused_ms + kMinuteMs) != Directory::Claim::Taken)
            break;
    }
    Room& room = rooms_[id];
    room.id = id;
    room.code = code;
    room.owner = key;
    room.used_ms = room.refill_ms = room.kept_ms = clock_();
    // The bucket starts full, so a new room can relay a second's worth at once.
    room.tokens = limits_.relay_per_second;
    Member host;
    host.at = from;
    host.role = Role::Host;
    host.present = true;
    host.n_locals = static_cast<uint8_t>(std::min(o.locals.size(), kMaxLocals));
    std::copy_n(o.locals.begin(), host.n_locals, host.locals.begin());
    // Must be the first member added, as kHostSlot is index 0.
    room.members.push_back(host);
    ++t->rooms;
    ++stats_.rooms_made;
    members_[from] = {id, kHostSlot};
    codes_[code] = id;
    answer_open(from, room, o.nonce);
}

// Puts the sender into the room of a code, or says why not. A request sent again because its
// answer was lost gets the same slot and costs no try.
void Server::on_join(const Endpoint& from, const Join& j) {
    if (const auto it = members_.find(from); it != members_.end()) {
        const Room& room = rooms_.at(it->second.room);
        if (room.code == j.code) {
            // A host cannot join its own room by its code.
            if (it->second.slot == kHostSlot) return refuse(from, j.nonce, Reason::UsedCode);
            // Asking again: the same answer, and the host told again.
            answer_join(from, room, it->second.slot, j.nonce);
            tell_host(room, it->second.slot);
            return;
        }
        // Joining another room gives up the present one. If the sender was a host, its old room
        // ends here, whether or not the new join succeeds.
        leave(from);
    }
    Tally* t = tally(key_of(from));
    if (!t) return refuse(from, j.nonce, Reason::ServerFull);
    if (!tries_left(*t)) return refuse(from, j.nonce, Reason::TooManyTries);
    const auto found = codes_.find(j.code);
    if (found == codes_.end()) {
        // A code known here to have expired is not asked of the directory. When look_elsewhere
        // returns true it has already answered and counted.
        if (!expired_.contains(j.code) && look_elsewhere(from, j, *t)) return;
        ++t->tries;
        return refuse(from, j.nonce, expired_.contains(j.code) ? Reason::Expired : Reason::UnknownCode);
    }
    Room& room = rooms_.at(found->second);
    // joined stays set after the guest leaves, so a code takes one guest in its life. Watchers may
    // still come until the game starts.
    if (room.started || (j.role == Role::Guest && room.joined)) {
        ++t->tries;
        return refuse(from, j.nonce, Reason::UsedCode);
    }
    // Makes slot 1 even when a watcher comes first, so the guest's place stays free for it.
    if (room.members.size() < 2) room.members.resize(2);
    uint8_t slot = kGuestSlot;
    if (j.role == Role::Watcher) {
        // Takes the first free slot from 2 on, reusing one a watcher left. With two members the
        // first watcher gets slot 2 and the list grows to three; slot 9 is the last, which makes
        // eight watchers.
        slot = 2;
        while (slot < room.members.size() && room.members[slot].present) ++slot;
        if (slot >= kMaxMembers) return refuse(from, j.nonce, Reason::RoomFull);
        if (slot == room.members.size()) room.members.emplace_back();
    }
    // Taken only now that the list has its final size, as growing it may move the members.
    Member& m = room.members[slot];
    m.at = from;
    m.role = j.role;
    m.present = true;
    m.n_locals = static_cast<uint8_t>(std::min(j.locals.size(), kMaxLocals));
    std::copy_n(j.locals.begin(), m.n_locals, m.locals.begin());
    room.used_ms = clock_();
    if (j.role == Role::Guest) {
        room.joined = true;
        // Told for the guest alone: to other servers a watcher changes nothing about who may still
        // join.
        tell_directory(room, Directory::State::Joined);
    }
    members_[from] = {room.id, slot};
    ++stats_.joins;
    answer_join(from, room, slot, j.nonce);
    tell_host(room, slot);
}

// Takes an endpoint out of its room, if it is in one; a page that closes without ever joining ends
// at the second line. When the host goes, the room goes.
void Server::leave(const Endpoint& e) {
    const auto it = members_.find(e);
    if (it == members_.end()) return;
    // A copy, since both ways on from here erase the entry it refers to.
    const Where w = it->second;
    if (w.slot == kHostSlot) return remove_room(w.room, false);
    members_.erase(it);
    // The slot is emptied but not removed, so the other members keep their numbers.
    rooms_.at(w.room).members[w.slot].present = false;
}

// Undoes what on_open and on_join stored, in every map. The members are not told; what they send
// afterwards counts as from strangers. With expired set, the code is remembered for a while, so
// that latecomers hear "expired" and not "unknown code".
void Server::remove_room(uint64_t id, bool expired) {
    const auto it = rooms_.find(id);
    if (it == rooms_.end()) return;
    const Room& room = it->second;
    if (const auto t = tallies_.find(room.owner); t != tallies_.end() && t->second.rooms > 0) --t->second.rooms;
    for (const Member& m : room.members)
        if (m.present) members_.erase(m.at);
    codes_.erase(room.code);
    if (directory_ && !expired) directory_->drop(room.code);
    if (expired) {
        tell_directory(room, Directory::State::Expired);
        ++stats_.expired;
        // Keeps at most max_rooms expired codes by dropping the oldest first. The time is compared
        // so that a queue entry removes only the map entry made along with it.
        while (!expired_order_.empty() && expired_order_.size() >= limits_.max_rooms) {
            const auto [code, until] = expired_order_.front();
            if (const auto e = expired_.find(code); e != expired_.end() && e->second == until) expired_.erase(e);
            expired_order_.pop_front();
        }
        const int64_t until = clock_() + limits_.unused_ms;
        expired_[room.code] = until;
        expired_order_.emplace_back(room.code, until);
    }
    // Last, because room refers into this entry and is read up to here.
    rooms_.erase(it);
}

// The housekeeping, about once a second: ends unused rooms, forgets old codes, renews the
// directory's entries and drops idle tallies.
void Server::sweep() {
    const int64_t now = clock_();
    next_sweep_ms_ = now + kSweepMs;
    // Ids are gathered first, as remove_room erases from the very map being walked.
    std::vector<uint64_t> gone;
    for (const auto& [id, room] : rooms_)
        if (now - room.used_ms >= limits_.unused_ms) gone.push_back(id);
    for (const uint64_t id : gone) remove_room(id, true);
    // Every entry gets the same lifetime on a clock that does not go back, so the front is always
    // the next due and the loop can stop at the first that is not.
    while (!expired_order_.empty() && expired_order_.front().second <= now) {
        const auto [code, until] = expired_order_.front();
        if (const auto e = expired_.find(code); e != expired_.end() && e->second == until) expired_.erase(e);
        expired_order_.pop_front();
    }
    if (directory_) {
        // Redis back after it was away: it hears again of every room here
        // (made meanwhile, or told of while it did not answer).
        bool back = false;
        if (directory_->up(&back) && back) {
            for (const auto& [id, room] : rooms_) {
                const auto state = room.started  ? Directory::State::Started
                                   : room.joined ? Directory::State::Joined
                                                 : Directory::State::Open;
                // Lives as long as the room has left, and a minute more: with a limit of 10
                // minutes and the last use 2 minutes ago, 9 minutes.
                directory_->put(room.code, {state, public_at_}, limits_.unused_ms - (now - room.used_ms) + kMinuteMs);
            }
        }
        // Rooms in use live on there.
        for (auto& [id, room] : rooms_) {
            // Told only when the last use is a minute or more past the one told before, which
            // bounds the traffic to one call a minute for a busy room. An unused room is not
            // renewed, and its entry runs out by itself.
            if (room.used_ms - room.kept_ms < kMinuteMs) continue;
            room.kept_ms = room.used_ms;
            directory_->keep(room.code, limits_.unused_ms - (now - room.used_ms) + kMinuteMs);
        }
    }
    if (ws_) ws_->sweep();
    // A tally with rooms has to stay, since remove_room counts them down there, and one younger
    // than a minute has to stay, or its tries would be forgotten early.
    std::erase_if(tallies_,
                  [&](const auto& kv) { return kv.second.rooms == 0 && now - kv.second.minute_ms >= kMinuteMs; });
}

// Counts rooms no guest has joined yet; one with only watchers is still waiting.
size_t Server::waiting_rooms() const {
    size_t n = 0;
    for (const auto& [id, room] : rooms_) n += !room.joined;
    return n;
}

// Tells what happened since the last call, by subtracting the counts saved then, next to the
// number of rooms now. Each call starts a new span, so a second caller would take figures away
// from the first.
std::string Server::status_line() {
    const Stats& s = stats_;
    const Stats& b = minute_start_;
    std::string refusals;
    // Reasons begin at 1. With 7 unknown codes now and 4 at the last call, "3 unknown code" is
    // added; reasons with no change are left out.
    for (int r = 1; r <= kReasons; ++r) {
        const uint64_t n = s.refused[r] - b.refused[r];
        if (n)
            refusals +=
                (refusals.empty() ? " (" : ", ") + std::to_string(n) + " " + reason_word(static_cast<Reason>(r));
    }
    if (!refusals.empty()) refusals += ")";
    std::string dropped;
    const std::pair<uint64_t, const char*> drops[] = {
        {s.oversize - b.oversize, "oversize"},        {s.strangers - b.strangers, "from strangers"},
        {s.over_rate - b.over_rate, "over the rate"}, {s.malformed - b.malformed, "malformed"},
        {s.not_ours - b.not_ours, "not ours"},        {s.unsent - b.unsent, "unsent"},
        {s.stun_ignored - b.stun_ignored, "STUN not answered"},
    };
    uint64_t n_dropped = 0;
    for (const auto& [n, what] : drops) {
        n_dropped += n;
        if (n) dropped += (dropped.empty() ? " (" : ", ") + std::to_string(n) + " " + what;
    }
    if (!dropped.empty()) dropped += ")";
    std::string line = std::to_string(rooms_.size()) + " rooms (" + std::to_string(waiting_rooms()) +
                       " waiting for a guest), " + std::to_string(games_relayed_) + " games relayed, " +
                       std::to_string(s.relayed - b.relayed) + " datagrams relayed, " +
                       (s.stun_answered > b.stun_answered
                            ? std::to_string(s.stun_answered - b.stun_answered) + " STUN answers, "
                            : "") +
                       std::to_string(s.refused_total() - b.refused_total()) + " refused" + refusals + ", " +
                       (directory_ ? std::to_string(s.moved - b.moved) + " sent to other servers, " : "") +
                       std::to_string(n_dropped) + " dropped" + dropped;
    if (ws_) {
        // The words are made before the saved counts are replaced, or every difference would be 0.
        line += ", " + ws_->status_words(ws_minute_start_);
        ws_minute_start_ = ws_->stats();
    }
    minute_start_ = stats_;
    games_relayed_ = 0;
    // Lets on_relay count each room again in the next span.
    for (auto& [id, room] : rooms_) room.relayed_this_minute = false;
    return line;
}

// public_at goes into every entry this server makes, and look_elsewhere knows its own entries by
// it, so it must differ from the other servers' addresses.
void Server::share(std::unique_ptr<Directory> directory, const Address& public_at) {
    directory_ = std::move(directory);
    public_at_ = public_at;
}

void Server::tell_directory(const Room& room, Directory::State state) {
    if (!directory_) return;
    // An expired code is remembered as long as here; a room's key outlives
    // the room by up to a minute (its use is told once a minute).
    const int64_t ttl = state == Directory::State::Expired ? limits_.unused_ms : limits_.unused_ms + kMinuteMs;
    directory_->put(room.code, {state, public_at_}, ttl);
}

// Asks the directory about a code not held here. True means the client has its answer, a Moved or
// a refusal; false leaves the answer to on_join.
bool Server::look_elsewhere(const Endpoint& from, const Join& j, Tally& t) {
    if (!directory_) return false;
    const auto e = directory_->find(j.code);
    // One of this server's own that it no longer holds is as unknown here.
    if (!e || e->server == public_at_) return false;
    Reason why = Reason::UsedCode;
    switch (e->state) {
    case Directory::State::Joined:
        // A room that has its guest is used up for another guest, but a watcher may still be sent
        // there.
        if (j.role == Role::Guest) break;
        [[fallthrough]];
    case Directory::State::Open:
        ++stats_.moved;
        send(from, Moved{j.nonce, j.code, e->server});
        return true;
    case Directory::State::Started: break;
    case Directory::State::Expired: why = Reason::Expired; break;
    }
    // Counted as a try like a bad code here; being sent on with Moved is not.
    ++t.tries;
    refuse(from, j.nonce, why);
    return true;
}

uint64_t Server::random_u64() {
    uint64_t v = 0;
    // Repeats until all 8 bytes come in one call, so a failed or short read never gives a
    // half-filled number.
    while (getrandom(&v, sizeof v, 0) != sizeof v) {}
    return v;
}

}  // namespace meet
