// Two machines playing one game in lockstep: the inputs of this side's
// player do not enter at once; they are held for the tick `delay` ticks on
// and sent to the other machine, whose player's inputs come back the same
// way; at each tick both sides' inputs enter both machines (the host's
// first), and a tick is only passed once both are known.  Every 35 ticks
// the two machines compare hashes of their state.
//
// Called at the tick boundaries of the machine it plays on (gate_time());
// it knows nothing of the screen or the sticks that give the inputs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc/input.h"
#include "platform/session/linked_play.h"
#include "platform/session/peer_link.h"

namespace pc {

class Machine;

// Network play: the other machine has gone (closed, or the link lost).
constexpr int kStatusPeerGone = 6;
// Network play: the two machines no longer show the same game.
constexpr int kStatusWentApart = 7;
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
// The status a game ends with when the link gave no inputs (why: what it
// said): the machines gone apart, or the other player gone.
int ended_status(PeerLink& link, const std::string& why);

class Lockstep final : public LinkedPlay {
public:
    // is_host: this side holds socket A and its inputs go first in a tick;
    // the guest holds socket B.
    Lockstep(Machine& m, std::unique_ptr<PeerLink> link, int delay_ticks, bool is_host);

    // The machine time of the next tick boundary.
    int64_t gate_time() const override { return gate_time_; }
    // An input of this side's player, at machine time now: held for its
    // tick (a move of the other player's socket stays out).
    void add_local(Input in) override;
    // The machine stands at gate_time(): this side's inputs for the tick
    // `delay` on go out, the other side's for the tick now beginning are
    // awaited and both enter the machine.  False when the game cannot go
    // on; status() and why() say so.  waiting: as PeerLink::peer_inputs.
    bool cross(const std::function<bool(const std::string&)>& waiting) override;
    int status() const override { return status_; }
    // The waiting was stopped from this side (the player left).
    bool stopped_waiting() const override { return stopped_waiting_; }
    const std::string& why() const override { return why_; }
    // The run ends on this side (status 0: the player chose so).
    void close(int status) override;

private:
    Machine& machine_;
    std::unique_ptr<PeerLink> link_;
    int delay_;
    bool is_host_;
    int64_t tick_ = 0;  // machine time is in [frame_time(tick_), frame_time(tick_ + 1))
    int64_t gate_time_ = INT64_MAX;
    std::map<int64_t, std::vector<Input>> pending_;  // this side's inputs by tick, not yet sent
    std::map<int64_t, std::vector<Input>> sent_;     // sent, not yet entered
    bool warned_other_socket_ = false;
    bool closed_ = false;
    bool stopped_waiting_ = false;
    int status_ = 0;
    std::string why_;
};

}  // namespace pc
