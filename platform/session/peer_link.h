// What a network game asks of its link to the other machine playing the same
// game: each side's inputs of a tick go to the other, the fingerprints of
// the machines' states both ways.  (The ENet link in platform/net/ is one.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc/input.h"

namespace pc {

// How often the two machines compare their state.
constexpr int64_t kHashEveryTicks = 35;
// The most inputs of one side a tick carries: more than a keyboard and two
// sticks make in one (the link takes no more: net::kMaxInputsPerTick).
constexpr size_t kMaxInputsPerTick = 16;

// The socket a side's player holds: the host's A, the guest's B.
constexpr int own_socket(bool is_host) { return is_host ? 0 : 1; }
// Whether an input of this side is its player's to give: a key, or a move
// of its own socket (the other's stay out, said once, warned noting it).
bool own_input(const Input& in, bool is_host, bool& warned);

class PeerLink {
public:
    virtual ~PeerLink() = default;

    // This machine's inputs for a tick: once a tick, in order, even none.
    virtual void send_inputs(int64_t tick, const std::vector<Input>& inputs) = 0;
    // The other machine's inputs for a tick once they are here, without
    // waiting (ask in order; nothing while they have not come, nor once
    // the link has ended and all that came before is taken).
    virtual std::optional<std::vector<Input>> peer_inputs(int64_t tick) = 0;
    // Once the link has ended (the other machine gone, or the link lost):
    // what it said.
    virtual std::optional<std::string> gone() = 0;
    // While the other machine's inputs are awaited: what to tell the
    // player ("" until the link has stalled).
    virtual std::string stalled() = 0;
    // Waits up to ms for what the other machine sends (on the link's
    // socket), for a host with nothing else to do meanwhile.
    virtual void wait(int ms) = 0;
    // The state hashes the two machines exchange to see they are the same:
    // this machine's at a tick, and the first tick at which the two
    // differed, once either machine has seen it.
    virtual void send_hash(int64_t tick, uint64_t hash) = 0;
    virtual std::optional<int64_t> went_apart() = 0;
    // On the host: both players' inputs of a tick the two machines agree
    // on, in the order they went into the machine (ticks in order, each
    // once), for whoever watches the game.
    struct Agreed {
        Input input;
        bool hosts = false;  // the host's player's (else the guest's)
    };
    virtual void agreed(int64_t /*tick*/, const std::vector<Agreed>& /*inputs*/) {}
    // Time sync: how far this side runs ahead of what it hears of the
    // other, in sixteenths of a tick, for the other; the other's latest
    // word of it, once; the round trip measured before the game (0 where
    // this side did not measure it).
    virtual void send_ahead(int /*sixteenths*/) {}
    virtual std::optional<int> peer_ahead() { return std::nullopt; }
    virtual int64_t round_trip_us() const { return 0; }
    // The round trip as the game goes (the latest measures'; 0 where there
    // are none), for this side's own input delay to follow.
    virtual int64_t round_trip_now_us() { return round_trip_us(); }
    // How the other machine's inputs came, in words, for the report at
    // the end ("" where the link keeps no count).
    virtual std::string carriage() const { return ""; }
    // Says goodbye (the run ends on this side).
    virtual void close(const std::string& why) = 0;
};

// The status a game ends with when the link gave no inputs (why: what it
// said): the machines gone apart, or the other player gone.
int ended_status(PeerLink& link, const std::string& why);
// What a machine that saw the two go apart tells the other, and the frame
// such words name (nothing when they are other words).
std::string went_apart_words(int64_t frame);
std::optional<int64_t> went_apart_frame(const std::string& words);
// Once the two machines have gone apart: the link closed with the words that
// say where, which are given in why; false while they go alike.
bool close_if_apart(PeerLink& link, std::string& why);

}  // namespace pc
