// What the meeting server and the game's clients say to each other, over
// UDP (meet/README.md has the whole format, its fields and its bounds).
//
// Every datagram is a header, then its kind's fields, little-endian, fixed
// widths:
//   'P' 'X' 'M' 'T'  version (1 byte)  kind (1 byte)  fields...
// A host asks for a room (Open) and is given its game code (Opened); a
// guest or a watcher asks to join it by the code (Join) and is told the
// host's addresses (Joined), while the host is told theirs (Peer).  The
// game's own datagrams go through the server inside Relay (to it) and
// Relayed (from it), carried as they are.  Servers sharing a directory
// send a guest whose room is on another of them there (Moved).  A refusal (Refused) says why in
// a short word; its layout is the same in every version of the protocol,
// so that a client of another version can show it.
//
//   std::vector<uint8_t> bytes;
//   encode(Join{nonce, code, Role::Guest, locals}, bytes);
//   Message m;  std::string error;
//   if (decode(datagram, m, error) != Decoded::Ok) ... error says what is wrong
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <variant>
#include <vector>

namespace meet {

constexpr std::array<uint8_t, 4> kMagic = {'P', 'X', 'M', 'T'};
constexpr uint8_t kVersion = 2;
constexpr uint16_t kDefaultPort = 7668;

constexpr size_t kHeaderBytes = 6;
// The most of the game's datagram one Relay carries: ENet's own MTU.
constexpr size_t kMaxPayload = 1400;
constexpr size_t kRelayHeaderBytes = kHeaderBytes + 8 + 1;  // room, slot
constexpr size_t kMaxDatagram = kRelayHeaderBytes + kMaxPayload;
// Open and Join are padded to this many bytes: no answer of the server's
// is longer than the request it answers, so that a request with a forged
// sender makes the server send nobody more than was sent to it.
constexpr size_t kRequestBytes = 160;
constexpr size_t kMaxLocals = 4;   // local addresses a side sends
constexpr size_t kMaxWord = 32;    // bytes of a refusal's word
constexpr uint8_t kHostSlot = 0;   // the host's slot in its room
constexpr uint8_t kGuestSlot = 1;  // the guest's; watchers from 2 on
constexpr int kMaxWatchers = 8;
constexpr int kMaxMembers = 2 + kMaxWatchers;

// A game code: 8 symbols of 32 (40 bits), written K7QF-M2XA.
constexpr uint64_t kCodeSpace = uint64_t{1} << 40;
// The symbols: the digits and the letters but I, L, O and U.  Read back,
// case does not matter, the dash is optional, and the letters that look
// like a digit are read as it (O as 0; I and L as 1).
constexpr std::string_view kCodeSymbols = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// "K7QF-M2XA" for a code below kCodeSpace.
std::string code_text(uint64_t code);
// The code a player typed; nullopt with the problem in error (its length,
// a symbol no code has) when it is none.
std::optional<uint64_t> parse_code(std::string_view text, std::string& error);

enum class Kind : uint8_t {
    // a client's
    Open = 1,
    Join = 2,
    Start = 3,
    Leave = 4,
    Relay = 5,
    // the server's
    Opened = 16,
    Joined = 17,
    Peer = 18,
    Relayed = 19,
    Refused = 20,
    Moved = 21,
    Turn = 22,
};

enum class Role : uint8_t { Host = 0, Guest = 1, Watcher = 2 };

// Why the server refuses a request; each has its word (reason_word).
enum class Reason : uint8_t {
    UnknownCode = 1,   // no room has that code
    UsedCode = 2,      // its guest came already, or its game started
    Expired = 3,       // the room was unused for 10 minutes
    ServerFull = 4,    // all the rooms the server holds are taken
    TooManyTries = 5,  // this address asked too often this minute
    OtherVersion = 6,  // the client speaks another version of the protocol
    TooManyRooms = 7,  // this address holds as many rooms as one may
    RoomFull = 8,      // the room has as many watchers as a game takes
};
constexpr int kReasons = 8;
// "unknown code", "used code", ...
const char* reason_word(Reason r);

// An IPv4 (family 4, the first 4 bytes) or IPv6 (family 6) address and port.
struct Address {
    uint8_t family = 0;
    std::array<uint8_t, 16> bytes{};
    uint16_t port = 0;
    bool operator==(const Address&) const = default;
};
// "192.0.2.7:7668", "[2001:db8::7]:7668".
std::string address_text(const Address& a);
// A socket's address as the protocol gives it: IPv4 mapped into IPv6
// (a dual-stack socket's) as plain IPv4.
Address from_sockaddr(const sockaddr* sa);
// For sendto from a socket of the family given (AF_INET or AF_INET6: an
// IPv4 address mapped); false when the socket cannot reach it.
bool to_sockaddr(const Address& a, int socket_family, sockaddr_storage& out, socklen_t& len);

struct Open {
    uint64_t nonce = 0;  // echoed in the answer
    std::vector<Address> locals;
    bool operator==(const Open&) const = default;
};
struct Join {
    uint64_t nonce = 0;
    uint64_t code = 0;
    Role role = Role::Guest;  // Guest or Watcher
    std::vector<Address> locals;
    bool operator==(const Join&) const = default;
};
// The host's word that its game started: the code is used.
struct Start {
    uint64_t room = 0;
    bool operator==(const Start&) const = default;
};
// A member leaving its room (the host's leaving ends it).
struct Leave {
    uint64_t room = 0;
    bool operator==(const Leave&) const = default;
};
// A datagram of the game's for the member in slot `to` of the room.
struct Relay {
    uint64_t room = 0;
    uint8_t to = 0;
    std::span<const uint8_t> payload;
    bool operator==(const Relay& o) const {
        return room == o.room && to == o.to && std::ranges::equal(payload, o.payload);
    }
};
struct Opened {
    uint64_t nonce = 0;
    uint64_t room = 0;
    uint64_t code = 0;
    Address you;             // the host's address as the server saw it
    uint16_t expires_s = 0;  // seconds the code stays good unused
    bool operator==(const Opened&) const = default;
};
struct Joined {
    uint64_t nonce = 0;
    uint64_t room = 0;
    uint8_t slot = 0;
    Address host;  // as the server saw it
    std::vector<Address> host_locals;
    Address you;
    bool operator==(const Joined&) const = default;
};
// To the host: who joined its room, in which slot.
struct Peer {
    uint64_t room = 0;
    uint8_t slot = 0;
    Role role = Role::Guest;
    Address address;
    std::vector<Address> locals;
    bool operator==(const Peer&) const = default;
};
// A datagram of the game's from the member in slot `from`.
struct Relayed {
    uint64_t room = 0;
    uint8_t from = 0;
    std::span<const uint8_t> payload;
    bool operator==(const Relayed& o) const {
        return room == o.room && from == o.from && std::ranges::equal(payload, o.payload);
    }
};
struct Refused {
    uint64_t nonce = 0;  // the request's
    Reason reason = Reason::UnknownCode;
    std::string word;  // what to show: the reason's word as the server has it
    bool operator==(const Refused&) const = default;
};

// To a guest or a watcher: the room of the code is on another server of
// the same directory; the client asks that one with the same Join.
struct Moved {
    uint64_t nonce = 0;  // the Join's
    uint64_t code = 0;
    Address server;  // the room's server, as its players reach it
    bool operator==(const Moved&) const = default;
};

// To a page (a WebSocket client) after its Opened or Joined: a TURN server
// its browser may relay through when no direct path opens, with a user
// and password good for a while (printable ASCII each, bounded so that the
// message stays within a request's 160 bytes).
constexpr size_t kMaxTurnUrl = 80, kMaxTurnUser = 32, kMaxTurnPassword = 32;
struct Turn {
    std::string url;  // turn:HOST:PORT, turns:HOST:PORT, with ?transport=udp|tcp or not
    std::string username;
    std::string password;
    bool operator==(const Turn&) const = default;
};

using Message = std::variant<Open, Join, Start, Leave, Relay, Opened, Joined, Peer, Relayed, Refused, Moved, Turn>;

// The datagram of a message (Open and Join padded to kRequestBytes).
void encode(const Message& m, std::vector<uint8_t>& out);

enum class Decoded {
    Ok,
    NotOurs,       // too short for the header, or another magic
    OtherVersion,  // our magic, another version (a Refused is read all the same)
    Bad,           // a field out of its bounds, a kind unknown, short or long
};
// The message in a datagram; Relay's and Relayed's payload point into it.
Decoded decode(std::span<const uint8_t> datagram, Message& out, std::string& error);

}  // namespace meet
