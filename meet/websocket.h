// The meeting server's side for browser pages: WebSocket connections over
// TCP (the HTTP upgrade, then binary frames), one binary message one
// datagram of the meeting protocol.  A page cannot send UDP; over this it
// is a client like any other, at the address the connection came from.
//
// Everything is bounded: connections in all and an address's, the
// handshake's bytes and time, a message's size (the protocol's datagram),
// what waits for a slow reader (past it the page is dropped, not
// buffered).  Frames from a page must be masked, whole (no fragments) and
// binary; pings are answered, a close echoed.  One thread: the server's
// wait watches these descriptors beside its UDP socket.
//
//   WebSockets ws(settings, clock, on_message, on_gone);
//   ws.listen(sa, len, error);
//   ws.watch(fds);  ppoll(fds...);  ws.serve(fds from ws's first);
#pragma once

#include <poll.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <sys/socket.h>
#include <unordered_map>
#include <vector>

#include "meet/protocol.h"

namespace meet {

struct WebSocketSettings {
    size_t max_connections = 1024;     // pages connected at once, in all
    size_t per_address = 16;           // from one address (an IPv4 address, an IPv6 /64)
    size_t handshake_bytes = 4096;     // the upgrade request's
    int64_t handshake_ms = 5000;       // its time, from the connection
    size_t unsent_bytes = 16384;       // frames waiting for a page that reads slowly
    int64_t idle_ms = 11 * 60 * 1000;  // a page with no message either way this long is let go
    // A reverse proxy in front (TLS, wss): connections from this address
    // are counted by the address its X-Forwarded-For header names.
    std::optional<Address> proxy;
};

struct WebSocketStats {
    uint64_t accepted = 0;        // handshakes done
    uint64_t messages = 0;        // binary messages taken
    uint64_t full = 0;            // refused: all connections taken
    uint64_t per_address = 0;     // refused: the address has its connections
    uint64_t bad_handshake = 0;   // not an upgrade, broken, too long
    uint64_t slow_handshake = 0;  // not done in its time
    uint64_t unmasked = 0;        // a page's frame without its mask
    uint64_t oversize = 0;        // a message longer than a datagram
    uint64_t fragmented = 0;      // a message in several frames
    uint64_t text = 0;            // a text message
    uint64_t bad_frame = 0;       // reserved bits, unknown opcodes, broken control frames
    uint64_t slow_readers = 0;    // dropped: too much waiting for them
    uint64_t idle = 0;            // let go, silent too long
};

class WebSockets {
public:
    using Clock = std::function<int64_t()>;
    // A binary message from page `id`, whose address is `peer`.
    using OnMessage = std::function<void(uint32_t id, const sockaddr* peer, std::span<const uint8_t>)>;
    // Page `id` is gone (closed, dropped, let go).
    using OnGone = std::function<void(uint32_t id, const sockaddr* peer)>;

    WebSockets(WebSocketSettings settings, Clock clock, OnMessage on_message, OnGone on_gone);
    ~WebSockets();
    WebSockets(const WebSockets&) = delete;
    WebSockets& operator=(const WebSockets&) = delete;

    // Listens on TCP at `sa` (an IPv6 any-address takes IPv4 too); false
    // with the reason ("in use by another program").
    bool listen(const sockaddr_storage& sa, socklen_t len, std::string& error);
    uint16_t port() const { return port_; }

    // Appends the descriptors to wait on (the listener first).
    void watch(std::vector<pollfd>& fds);
    // Handles what the wait found on the descriptors watch() appended.
    void serve(std::span<const pollfd> fds);
    // One binary message to page `id`; false when it is gone, or has
    // just been dropped as a slow reader.
    bool send(uint32_t id, std::span<const uint8_t> bytes);
    // Handshakes and silent pages past their time let go.
    void sweep();
    // Pages dropped meanwhile (a slow reader sent to) closed, and told gone.
    void reap();

    size_t pages() const;  // connections past their handshake
    size_t connections() const { return conns_.size(); }
    const WebSocketStats& stats() const { return stats_; }
    // "3 WebSocket clients (2 refused: 1 too many from one address, ...)"
    // with what was refused and dropped since `since`.
    std::string status_words(const WebSocketStats& since) const;

    // The handshake's answer key for a Sec-WebSocket-Key.
    static std::string accept_key(std::string_view key);

private:
    struct Conn {
        int fd = -1;
        uint32_t id = 0;
        sockaddr_in6 peer{};            // an IPv4 socket's sockaddr_in inside
        std::array<uint8_t, 16> key{};  // its address as counted
        bool counted = false;           // against its address's connections
        bool open = false;              // past the handshake
        bool doomed = false;            // to be closed at the next reap
        int64_t since_ms = 0;           // connected, or last heard or sent to
        std::vector<uint8_t> in;        // bytes read, not yet taken
        size_t have = 0;
        std::vector<uint8_t> out;  // bytes the socket did not take yet
    };

    void accept_all();
    void on_readable(Conn& c);
    void on_writable(Conn& c);
    void handshake(Conn& c);
    void frames(Conn& c);
    // Closes with a close frame of `code` (and the count); the page gone.
    void fail(Conn& c, uint16_t code, uint64_t& count);
    void reject(Conn& c, const char* status, const char* extra, const char* text);
    bool push(Conn& c, uint8_t opcode, std::span<const uint8_t> payload);
    bool put(Conn& c, std::span<const uint8_t> bytes);
    std::array<uint8_t, 16> key_of(const sockaddr* sa) const;

    WebSocketSettings settings_;
    Clock clock_;
    OnMessage on_message_;
    OnGone on_gone_;
    int fd_ = -1;
    uint16_t port_ = 0;
    uint32_t next_id_ = 1;
    std::unordered_map<uint32_t, Conn> conns_;
    struct KeyHash {
        size_t operator()(const std::array<uint8_t, 16>& k) const;
    };
    std::unordered_map<std::array<uint8_t, 16>, uint32_t, KeyHash> per_address_;
    std::vector<uint32_t> watched_;  // the ids behind watch()'s descriptors, after the listener
    bool any_doomed_ = false;
    WebSocketStats stats_;
};

}  // namespace meet
