// What the link between two machines (link.h) carries its messages on: a
// path to the machines at the other end.  The link is the game's protocol
// (who may say what when); a path only carries bytes.  ENet, with the IPv6
// bridge, is one (enet_path.h); an in-memory pair is another, for the
// protocol's tests (memory_path.h).  A new way of carrying the game is a
// new Path, and nothing else changes.
//
// What a path gives, as ENet's channels do: every message sent reaches the
// peer whole, once, and in the order sent on its channel (the two channels
// are independent of each other); a peer arrives (it reached us, or we
// reached it), its messages come, it goes (it left, or went silent for
// longer than the path was told to bear).  Besides, a datagram: sent once,
// whole if it comes at all, but it may be lost, come twice, or overtake
// what was sent before it or after it (the players' inputs go so, each
// carrying what the ones before it did).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pc::net {

// A peer of a path, as the path numbers it; kNoPeer is none.  A number may
// be given again to another peer once its own has gone.
using PeerId = uint32_t;
constexpr PeerId kNoPeer = 0;

// Channel 0 holds what a watcher is sent (in order), and a player's last
// inputs and goodbye as the game ends; channel 1 the talk: the handshake,
// the checks, the goodbyes before the game.  The players' inputs in the
// game go as datagrams, and come as channel 0's, not reliable.
constexpr int kInputChannel = 0;
constexpr int kTalkChannel = 1;
constexpr int kChannels = 2;
// A datagram is no longer than this: it fits any link's packet whole.
constexpr size_t kMaxDatagramBytes = 1024;

struct PathEvent {
    enum class Kind {
        Arrived,   // a peer reached us (the host's), or we reached it
        Gone,      // it left (left) or went silent (not left)
        Received,  // a message of it came
        Dropped,   // the path let a peer go of its own accord (why)
    };
    enum class Why {
        MadeRoom,        // every slot was taken: the oldest that is no peer kept went for another
        NeverCompleted,  // it began to connect and never finished in time
        NotOurs,         // it connected as another program does (and was sent away at once)
    };
    Kind kind = Kind::Received;
    PeerId peer = kNoPeer;
    int channel = 0;
    bool reliable = true;  // Received: as sent; a path may carry unreliable datagrams
    bool left = false;     // Gone
    Why why = Why::MadeRoom;
    std::string name;             // Dropped: the peer's name, gone with it
    std::vector<uint8_t> bytes;  // Received
};

// Datagrams that came to the path and were none of the game's (a stranger's,
// too large), and reads it gave up on, since the path was last asked; the
// last one's description.
struct Strays {
    uint64_t datagrams = 0;
    uint64_t errors = 0;
    std::string note;
};

class Path {
public:
    virtual ~Path() = default;

    // Waits at most timeout_ms for traffic, then takes what has come, up to
    // most events, reading the path once (what else waits is taken by the
    // next call).  Nothing is waited for with timeout 0.
    virtual void receive(std::vector<PathEvent>& out, size_t most, int timeout_ms) = 0;
    // A message to a peer on a channel; false when the path cannot take it.
    virtual bool send(PeerId peer, int channel, std::span<const uint8_t> bytes) = 0;
    // A datagram to a peer (at most kMaxDatagramBytes): it comes at most
    // twice, perhaps not at all, in any order, as channel 0's, not
    // reliable; false when the path cannot take it.
    virtual bool send_datagram(PeerId peer, std::span<const uint8_t> bytes) = 0;
    // What was sent goes out now.
    virtual void flush() = 0;
    // The peer goes once what was sent to it is through (it is told), or
    // at once, without a word (drop).  It comes as Gone once it has left,
    // dropped never.
    virtual void leave(PeerId peer) = 0;
    virtual void drop(PeerId peer) = 0;
    // A peer silent for so long is Gone.
    virtual void give_up_after(PeerId peer, int ms) = 0;
    // A peer of the game (the other player, a watcher), or no longer: one
    // kept is never let go to make room for another.
    virtual void keep(PeerId peer, bool kept) = 0;
    // The messages sent to a peer that have not gone on yet.
    virtual size_t unsent(PeerId peer) const = 0;
    // A peer's printable name, its address where it has one: "127.0.0.1:40000".
    virtual std::string name(PeerId peer) const = 0;
    // The peer a guest's path reaches (kNoPeer on a host's).
    virtual PeerId reached() const = 0;
    // Reaching: the other end has said nobody listens there.
    virtual bool refused() = 0;
    virtual Strays take_strays() = 0;
    // The local port, and the families the path speaks.
    virtual uint16_t port() const = 0;
    virtual bool ipv4() const = 0;
    virtual bool ipv6() const = 0;
    // A word on how the path was opened, once ("" when none).
    virtual const std::string& notice() const = 0;
};

}  // namespace pc::net
