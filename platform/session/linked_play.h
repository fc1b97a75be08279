// Two machines playing one game: what a session asks of the way it plays
// with the other (running ahead and going back: rollback.h), or of a
// watcher's (watching.h).
// Called at the tick boundaries of the machine it plays on (gate_time()).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/pc/input.h"

namespace pc {

class Recorder;

// Network play: the other machine has gone (closed, or the link lost).
constexpr int kStatusPeerGone = 6;
// Network play: the two machines no longer show the same game.
constexpr int kStatusWentApart = 7;

class LinkedPlay {
public:
    virtual ~LinkedPlay() = default;
    // The machine time of the next tick boundary.
    virtual int64_t gate_time() const = 0;
    // An input of this side's player, at machine time now (a move of the
    // other player's socket stays out).
    virtual void add_local(Input in) = 0;
    // The machine stands at gate_time().  False when the game cannot go
    // on; status() and why() say so.  waiting: told what to say to the
    // player while the other machine is awaited ("" once it flows again);
    // false from it stops the waiting.
    virtual bool cross(const std::function<bool(const std::string&)>& waiting) = 0;
    // The program has ended on this side: true when that end stands, false
    // when the machine was put back before it and goes on (or the game
    // cannot go on: status() says).
    virtual bool settle_end(const std::function<bool(const std::string&)>& /*waiting*/) { return true; }
    // The run ends on this side before the program's end (the player's
    // will, the script's end, the link lost): what is written ends at the
    // last tick both machines agree on, the machine put back there if it
    // ran ahead.  waiting: as for cross(); the other side's inputs for the
    // ticks played are awaited while it says so.
    virtual void end_here(const std::function<bool(const std::string&)>& /*waiting*/) {}
    // What is recorded goes by the timeline both machines agree on.
    virtual void attach(Recorder* /*recorder*/) {}
    virtual int status() const = 0;
    // The waiting was stopped from this side (the player left).
    virtual bool stopped_waiting() const = 0;
    virtual const std::string& why() const = 0;
    // The run ends on this side (status 0: the player chose so).
    virtual void close(int status) = 0;
    // The ticks whose inputs are here and the machine has not played yet:
    // a watcher that came late holds the game so far.
    virtual int64_t ticks_in_hand() const { return 0; }
};

}  // namespace pc
