/*
 * Passes UDP datagrams between one client and one server through a single non-blocking loopback
 * socket, delaying, dropping, doubling and reordering them on the way. Each pump() checks the
 * limits, starts a planned black-out or burst, waits in poll, lets take() put arrivals into held_
 * with a due time, then has send_due() send what has fallen due. There is no locking, so a caller
 * using several threads must serialise its calls.
 */
#include "tests/udp_relay.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace pctest {

namespace {

// 127.0.0.1:port, or [::1]:port.
sockaddr_storage loopback(bool ipv6, uint16_t port, socklen_t& len) {
    sockaddr_storage s{};
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&s);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(port);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&s);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(port);
        len = sizeof *a;
    }
    return s;
}

// The port of a datagram's sender on the loopback; 0 when it is not there.
uint16_t loopback_port(const sockaddr_storage& s) {
    if (s.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&s);
        return IN6_IS_ADDR_LOOPBACK(&a->sin6_addr) ? ntohs(a->sin6_port) : 0;
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(&s);
    return s.ss_family == AF_INET && a->sin_addr.s_addr == htonl(INADDR_LOOPBACK) ? ntohs(a->sin_port) : 0;
}

}  // namespace

UdpRelay::UdpRelay(uint16_t server_port, const RelaySettings& settings, uint16_t listen_port)
    : settings_(settings), server_port_(server_port), rng_(settings.seed), began_(Clock::now()) {
    fd_ = socket(settings.ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error_ = std::string("socket: ") + std::strerror(errno);
        return;
    }
    socklen_t len = 0;
    sockaddr_storage a = loopback(settings.ipv6, listen_port, len);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // The message is built before close, which may change errno; fd_ back at -1 makes ok()
        // false and keeps the destructor from closing again.
        error_ = std::string("bind: ") + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // With listen_port 0 the system chose the port, and getsockname has written it into a.
    port_ = loopback_port(a);
}

UdpRelay::~UdpRelay() {
    if (fd_ >= 0) ::close(fd_);
}

bool UdpRelay::pump(int timeout_ms) {
    if (stopped_ || fd_ < 0) return false;
    auto now = Clock::now();
    if (now - began_ >= std::chrono::milliseconds(settings_.max_ms) || received_ >= settings_.max_packets) {
        stopped_ = true;
        held_.clear();
        return false;
    }
    if (!planned_blackout_done_ && settings_.blackout_at_ms >= 0 &&
        now - began_ >= std::chrono::milliseconds(settings_.blackout_at_ms)) {
        // Set once, or each later pump would push the end of the black-out further off.
        planned_blackout_done_ = true;
        black_out(settings_.blackout_ms);
    }
    if (!planned_burst_done_ && settings_.burst_at_ms >= 0 &&
        now - began_ >= std::chrono::milliseconds(settings_.burst_at_ms)) {
        planned_burst_done_ = true;
        lose(settings_.burst_loss, settings_.burst_ms);
    }
    // Wake for the next datagram due, or for one coming in.
    int wait = std::max(0, timeout_ms);
    for (const Held& h : held_) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(h.due - now).count();
        // Shrinks to the nearest due time: a timeout of 50 with datagrams due in 30 and 12 ms
        // waits 12, and an overdue one makes it 0.
        wait = static_cast<int>(std::clamp<int64_t>(ms, 0, wait));
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait) > 0 && (p.revents & POLLIN)) take();
    send_due();
    return true;
}

void UdpRelay::black_out(int ms) {
    dark_until_ = Clock::now() + std::chrono::milliseconds(std::max(0, ms));
    dropped_ += held_.size();
    held_.clear();
}

void UdpRelay::lose(double share, int ms) {
    burst_loss_ = share;
    burst_until_ = Clock::now() + std::chrono::milliseconds(std::max(0, ms));
}

void UdpRelay::take() {
    std::vector<uint8_t> buf(65536);
    // A bounded number a call: a flood waits for the next.
    for (int n = 0; n < 256; ++n) {
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        ssize_t got = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        // Usually the socket is empty; a datagram of length 0 is still relayed.
        if (got < 0) return;
        ++received_;
        const uint16_t port = loopback_port(from);
        if (port == 0) continue;  // loopback only
        // The port alone tells the direction; the latest other sender becomes the client, and
        // replies already held go to it too.
        bool from_server = port == server_port_;
        if (!from_server) client_port_ = port;
        std::uniform_real_distribution<double> chance(0, 1);
        const double loss = in_burst() ? burst_loss_ : settings_.loss;
        // The draw lies in [0, 1), so a loss of 0 drops none and 1 drops all.
        if (blacked_out() || chance(rng_) < loss || held_.size() >= settings_.max_queued) {
            ++dropped_;
            continue;
        }
        // In microseconds: a delay of 40 and jitter of 15 make a datagram due 40 to 55 ms from
        // now.
        std::uniform_int_distribution<int> jitter(0, std::max(0, settings_.jitter_ms) * 1000);
        Held h;
        h.due = Clock::now() + std::chrono::milliseconds(settings_.delay_ms) + std::chrono::microseconds(jitter(rng_));
        h.to_server = !from_server;
        // Only datagrams kept get a number, from 1 up in each direction.
        h.order = ++order_[h.to_server];
        h.bytes.assign(buf.begin(), buf.begin() + got);
        // Both copies need room: with a limit of 4096, 4094 held still allows a twin, 4095 does
        // not. The twin shares the order number, so it never counts as reordered against its
        // original.
        if (chance(rng_) < settings_.duplicate && held_.size() + 1 < settings_.max_queued) {
            Held twice = h;
            twice.due = Clock::now() + std::chrono::milliseconds(settings_.delay_ms) +
                        std::chrono::microseconds(jitter(rng_));
            held_.push_back(std::move(twice));
            ++duplicated_;
        }
        held_.push_back(std::move(h));
        if (received_ >= settings_.max_packets) return;
    }
}

void UdpRelay::send_due() {
    auto now = Clock::now();
    // Due ones in the order they fall due, which the jitter may have shuffled.
    std::stable_sort(held_.begin(), held_.end(), [](const Held& a, const Held& b) { return a.due < b.due; });
    size_t sent = 0;
    for (; sent < held_.size() && held_[sent].due <= now; ++sent) {
        Held& h = held_[sent];
        // No client is known yet, so this one is erased below without being sent.
        if (!h.to_server && client_port_ == 0) continue;
        socklen_t len = 0;
        sockaddr_storage to = loopback(settings_.ipv6, h.to_server ? server_port_ : client_port_, len);
        if (sendto(fd_, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), len) >= 0) ++forwarded_;
        // If 2 goes out before 1, then 1 < 2 counts one reordering.
        if (h.order < last_sent_order_[h.to_server]) ++reordered_;
        last_sent_order_[h.to_server] = std::max(last_sent_order_[h.to_server], h.order);
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<ptrdiff_t>(sent));
}

}  // namespace pctest
