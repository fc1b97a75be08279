// The meeting server: rooms named by game codes, the addresses of their
// members told to each other, and the game's datagrams relayed between
// them; one UDP socket, one thread.  Everything it keeps is bounded by
// Limits, and what it refuses or drops is counted in Stats.
//
//   meet::Server server;
//   if (!server.listen("[::]:7668", error)) ...
//   while (!asked_to_end) server.serve(1000, &mask);
#pragma once

#include <signal.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unordered_map>
#include <vector>

#include "meet/directory.h"
#include "meet/protocol.h"
#include "meet/turn.h"
#include "meet/websocket.h"

namespace meet {

struct Limits {
    size_t max_rooms = 10000;            // rooms the server holds at once
    size_t rooms_per_address = 16;       // rooms one address's hosts hold at once
    unsigned tries_per_minute = 20;      // rooms made and codes not joined, an address a minute
    size_t max_addresses = 65536;        // addresses whose rooms and tries are counted
    unsigned relay_per_second = 2000;    // datagrams a room relays a second (a second's worth at once)
    int64_t unused_ms = 10 * 60 * 1000;  // a room unused this long is gone
    unsigned stun_per_minute = 60;       // STUN binding requests answered, an address a minute
};

struct Stats {
    uint64_t rooms_made = 0;
    uint64_t joins = 0;                            // guests and watchers let in
    uint64_t relayed = 0;                          // datagrams relayed
    uint64_t relayed_bytes = 0;                    // their payloads
    uint64_t expired = 0;                          // rooms gone unused
    std::array<uint64_t, kReasons + 1> refused{};  // by Reason
    uint64_t not_ours = 0;                         // datagrams of another protocol, or none
    uint64_t malformed = 0;                        // ours, but broken (or a server's kind)
    uint64_t oversize = 0;                         // longer than kMaxDatagram
    uint64_t strangers = 0;                        // relays from outside the room, or to no member
    uint64_t over_rate = 0;                        // relays past the room's rate
    uint64_t unsent = 0;                           // datagrams the socket did not take
    uint64_t moved = 0;                            // guests sent on to another server
    uint64_t stun_answered = 0;                    // STUN binding requests answered
    uint64_t stun_ignored = 0;                     // STUN's, but no binding request answered, or past the rate
    uint64_t refused_total() const;
};

// Milliseconds on a clock that never goes back.
using Clock = std::function<int64_t()>;
Clock steady_clock_ms();

class Server {
public:
    explicit Server(Limits limits = {}, Clock clock = steady_clock_ms());
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds "[::]:7668" (IPv4 and IPv6), "0.0.0.0:7668", "[::1]:0" (any
    // free port), ...; false with the reason.
    bool listen(std::string_view where, std::string& error);
    // The address listen() would bind; false with what is wrong with it.
    static bool parse_where(std::string_view where, sockaddr_storage& sa, socklen_t& len, std::string& error);
    // Pages' WebSocket connections on TCP too: at `where` ("" the UDP
    // socket's address and port: when that was any free port, both are
    // drawn again until TCP has it free too); false with the reason.
    bool listen_websocket(std::string_view where, const WebSocketSettings& settings, std::string& error);
    const WebSockets* websockets() const { return ws_.get(); }
    // Pages are told of this TURN server after their Opened or Joined,
    // with a password good from `unix_seconds()` on for offer.good_s.
    void offer_turn(TurnOffer offer, Clock unix_seconds);
    // Where it listens, with the port it got.
    std::string where() const;
    uint16_t port() const;

    // Waits up to timeout_ms for datagrams (signals as mask has them, as
    // ppoll takes it; nullptr: as they are), handles every one waiting,
    // and lets rooms unused go.  False when the wait was cut by a signal.
    bool serve(int timeout_ms, const sigset_t* mask = nullptr);
    // One datagram from `from`, as if it came on the socket (answers go
    // out on it).
    void handle(std::span<const uint8_t> datagram, const sockaddr* from);
    // Sends what handle() queued.
    void flush();
    // Lets rooms unused go, and what is kept of their codes and addresses
    // once its time is over (serve() does, every second).
    void sweep();

    // Shares the rooms with the other servers of `directory`; `public_at`
    // is this server's address as players reach it, where the others send
    // its rooms' guests.
    void share(std::unique_ptr<Directory> directory, const Address& public_at);

    size_t rooms() const { return rooms_.size(); }
    size_t waiting_rooms() const;  // no guest yet
    size_t addresses() const { return tallies_.size(); }
    size_t expired_codes() const { return expired_.size(); }
    const Stats& stats() const { return stats_; }
    // The minute's line: "12 rooms (3 waiting), 9 games relayed, ..."; the
    // minute's counts start again.
    std::string status_line();

private:
    // A member's address as the socket has it.
    struct Endpoint {
        sockaddr_in6 sa{};  // an IPv4 socket's sockaddr_in inside
        uint32_t page = 0;  // a WebSocket connection's id; 0 for UDP
        bool operator==(const Endpoint& o) const;
    };
    struct EndpointHash {
        size_t operator()(const Endpoint& e) const;
    };
    // The part of an address its owner may hold many of: an IPv4 address,
    // an IPv6 address's /64.
    struct AddressKey {
        std::array<uint8_t, 16> bytes{};
        bool operator==(const AddressKey&) const = default;
    };
    struct AddressKeyHash {
        size_t operator()(const AddressKey& k) const;
    };
    struct Tally {
        uint32_t rooms = 0;     // held now
        uint32_t tries = 0;     // this minute
        uint32_t stun = 0;      // STUN answers this minute
        int64_t minute_ms = 0;  // when this minute began
    };
    struct Member {
        Endpoint at;
        Role role = Role::Guest;
        bool present = false;
        uint8_t n_locals = 0;
        std::array<Address, kMaxLocals> locals;
    };
    struct Room {
        uint64_t id = 0;
        uint64_t code = 0;
        AddressKey owner;
        int64_t used_ms = 0;
        int64_t kept_ms = 0;  // the used_ms the directory last heard of
        int64_t refill_ms = 0;
        uint32_t tokens = 0;
        bool joined = false;   // its guest came
        bool started = false;  // its host said the game started
        bool relayed_this_minute = false;
        std::vector<Member> members;  // [0] the host, [1] the guest, watchers after
    };
    struct Where {
        uint64_t room = 0;
        uint8_t slot = 0;
    };

    Endpoint endpoint(const sockaddr* sa) const;
    Address address_of(const Endpoint& e) const;
    AddressKey key_of(const Endpoint& e) const;
    // The tally of an address, made when there is room for one; nullptr when not.
    Tally* tally(const AddressKey& key);
    bool tries_left(Tally& t);
    void new_minute(Tally& t);
    // A datagram from an endpoint, UDP's or a page's.
    void handle_at(std::span<const uint8_t> datagram, const Endpoint& from);
    void on_stun(const Endpoint& from, std::span<const uint8_t> datagram);
    void refuse(const Endpoint& to, uint64_t nonce, Reason why);
    void send(const Endpoint& to, const Message& m);
    struct Outgoing;
    Outgoing* queue(const Endpoint& to, std::span<const uint8_t> bytes);
    void on_open(const Endpoint& from, const Open& o);
    void on_join(const Endpoint& from, const Join& j);
    void on_relay(const Endpoint& from, std::span<const uint8_t> datagram, const Relay& r);
    Room* member_room(const Endpoint& from, uint64_t room, uint8_t& slot);
    void tell_host(const Room& room, uint8_t slot);
    void answer_open(const Endpoint& to, const Room& room, uint64_t nonce);
    void answer_join(const Endpoint& to, const Room& room, uint8_t slot, uint64_t nonce);
    void tell_turn(const Endpoint& to);
    void leave(const Endpoint& e);
    void remove_room(uint64_t id, bool expired);
    uint64_t random_u64();
    // The directory told of a room's state; nothing without a directory.
    void tell_directory(const Room& room, Directory::State state);
    // A code held by another server of the directory: the guest sent
    // there, or refused as the directory has it.  False when it has none.
    bool look_elsewhere(const Endpoint& from, const Join& j, Tally& t);

    Limits limits_;
    Clock clock_;
    int fd_ = -1;
    int family_ = AF_INET6;
    bool dual_stack_ = false;
    std::string where_;
    uint16_t port_ = 0;
    std::string asked_;      // what listen() was given
    bool any_port_ = false;  // and it asked for any free port
    int64_t next_sweep_ms_ = 0;

    std::unordered_map<uint64_t, Room> rooms_;      // by id
    std::unordered_map<uint64_t, uint64_t> codes_;  // code to room id
    std::unordered_map<Endpoint, Where, EndpointHash> members_;
    std::unordered_map<AddressKey, Tally, AddressKeyHash> tallies_;
    // Codes of rooms gone unused, for "expired" rather than "unknown code",
    // as long again as a room lives; at most max_rooms of them.
    std::unordered_map<uint64_t, int64_t> expired_;
    std::deque<std::pair<uint64_t, int64_t>> expired_order_;

    std::unique_ptr<Directory> directory_;
    Address public_at_;

    Stats stats_;
    Stats minute_start_;          // stats_ when the minute began
    uint64_t games_relayed_ = 0;  // rooms that relayed this minute

    // What handle() answers, sent together by flush().
    struct Outgoing {
        sockaddr_in6 to{};
        socklen_t to_len = 0;
        uint16_t size = 0;
        std::array<uint8_t, kMaxDatagram> bytes;
    };
    std::vector<Outgoing> out_;
    size_t n_out_ = 0;
    struct Inbox;  // what serve() reads datagrams into
    std::unique_ptr<Inbox> in_;
    std::vector<uint8_t> scratch_;

    std::unique_ptr<WebSockets> ws_;  // pages, when they are listened for
    std::optional<TurnOffer> turn_;
    Clock unix_seconds_;
    WebSocketStats ws_minute_start_;
    std::vector<pollfd> fds_;           // what serve() waits on
    std::vector<uint8_t> relay_bytes_;  // a Relayed for a page
};

}  // namespace meet
