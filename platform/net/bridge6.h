// IPv6 for the link, whose ENet holds an address in 32 bits: a relay in
// this process that carries ENet's datagrams, unchanged, between ENet's
// socket on the IPv4 loopback and the other machine over IPv6.
//
// Joining, ENet connects to a loopback socket of the bridge's (stand_in()),
// and the bridge sends what ENet sends there out of its IPv6 socket to the
// host, and what the host sends (it alone is heard) to ENet's socket.
// Hosting, the bridge listens on an IPv6 port (only IPv6: the IPv4 port of
// the same number is ENet's own), and every IPv6 machine that sends to it
// gets a loopback socket of its own that speaks to ENet's port on
// 127.0.0.1: ENet sees that machine as 127.0.0.1 at that socket's port,
// and what ENet sends there goes back to it.  remote_at() names the real
// machine behind such a port.
//
// Nothing runs on its own: pump() carries what has come, without waiting;
// poll the sockets of add_fds() to wait.  A remote machine is let go once
// ENet has held no peer for it (asked through hold()) for a quarter of a
// second; when kMaxRemotes hold sockets, the oldest such, or else the
// oldest caller (let_go()), makes room for the next, and when there is
// none (all came only now) the newcomer's datagram is dropped, as ENet
// sends its connect again.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace pc::net {

// ENet's largest MTU: no datagram of ENet's is longer, and a longer one is
// dropped (ENet would take none either).
constexpr size_t kBridgeDatagramBytes = 4096;
// As many remote machines as ENet has peer slots on a host.
constexpr size_t kMaxRemotes = 64;

// A numeric IPv6 address as text, "[2001:db8::1]:7667" (with its zone,
// "[fe80::1%eth0]:7667").
std::string ipv6_text(const sockaddr_in6& a);

class Bridge6 {
public:
    // What ENet holds at a loopback port: no peer, a caller (who may be let
    // go to make room), or one that stays (the other player, a watcher).
    enum class Hold { None, Caller, Kept };
    struct Owner {
        std::function<Hold(uint16_t loopback_port)> hold;
        std::function<void(uint16_t loopback_port)> let_go;  // the caller ENet holds there
    };

    // Joining: to the host at `remote`; enet_port is ENet's socket's port
    // on 127.0.0.1, the only one the bridge hears on the loopback.  Nullptr
    // with the problem (errno in `err`) when IPv6 cannot be had, or the
    // host cannot be routed to.
    static std::unique_ptr<Bridge6> to(const sockaddr_in6& remote, uint16_t enet_port, std::string& error, int& err);
    // Hosting: listens on `local` (IPv6 only), each remote machine through
    // a loopback socket of its own to 127.0.0.1:enet_port.
    static std::unique_ptr<Bridge6> listen(const sockaddr_in6& local, uint16_t enet_port, Owner owner,
                                           std::string& error, int& err);
    ~Bridge6();
    Bridge6(const Bridge6&) = delete;
    Bridge6& operator=(const Bridge6&) = delete;

    uint16_t port() const { return port_; }          // the IPv6 socket's
    uint16_t stand_in() const { return stand_in_; }  // joining: where ENet sends
    void add_fds(std::vector<pollfd>& fds) const;    // to wait on, for reading
    // Carries what has come both ways, without waiting.
    void pump();
    // The real machine behind a loopback port of the bridge's, or behind one
    // let go within the last few seconds (what it sent may still be on its
    // way to ENet); "" if none.
    std::string remote_at(uint16_t loopback_port) const;
    size_t remotes() const { return remotes_.size(); }
    // Joining: the host's machine said nothing listens at its port (ICMP's
    // "port unreachable", which the connected socket hears).
    bool refused() const { return refused_; }
    // Datagrams dropped (too large, no room), and the last one's words; taken
    // (and counted anew) by take_strays.
    uint64_t take_strays(std::string& note);

private:
    using Clock = std::chrono::steady_clock;
    struct Remote {
        int fd = -1;  // the loopback socket that speaks for it to ENet
        uint16_t loopback_port = 0;
        sockaddr_in6 addr{};
        std::string text;
        Clock::time_point made, held;
    };
    struct Gone {
        uint16_t loopback_port = 0;
        std::string text;
        Clock::time_point at;
    };
    Bridge6() = default;
    Remote* find(const sockaddr_in6& a);
    Remote* add(const sockaddr_in6& a);
    bool make_room();
    void close_remote(size_t i);
    void from_remotes();
    void from_enet(Remote& r);
    void sweep();
    void stray(size_t bytes, const std::string& from, const char* why);

    bool hosting_ = false;
    bool refused_ = false;
    int fd6_ = -1;
    uint16_t port_ = 0;
    uint16_t enet_port_ = 0;
    uint16_t stand_in_ = 0;
    Owner owner_;
    std::vector<Remote> remotes_;
    std::vector<Gone> gone_;  // the last machines let go, oldest first
    Clock::time_point next_sweep_;
    uint64_t strays_ = 0;
    std::string stray_note_;
    std::vector<uint8_t> buffer_;
};

}  // namespace pc::net
