// Two machines playing one game: what a session asks of the way it plays
// with the other (running ahead and going back: rollback.h), or of a
// watcher's (watching.h).
// Called at the tick boundaries of the machine it plays on (gate_time()).
#pragma once

#include <cstdint>
#include <string>

#include "platform/pc/input.h"

namespace pc {

class Recorder;

// Network play: the other machine has gone (closed, or the link lost).
constexpr int kStatusPeerGone = 6;
// Network play: the two machines no longer show the same game.
constexpr int kStatusWentApart = 7;

// What a linked game can do at a tick boundary, or at an end.
enum class Go {
    On,    // it goes on
    Held,  // not now: the other machine is awaited (held_for() says what
           // to tell the player); the host waits as it likes and asks again
    Over,  // the game cannot go on: status() and why() say why
};

// Nothing here waits: what cannot be done now is Held, and the host that
// runs the session waits its own way (wait() on the link, serving a
// window, or the next animation frame of a page).
class LinkedPlay {
public:
    virtual ~LinkedPlay() = default;
    // The machine time of the next tick boundary: the one the machine
    // stands at while it is held there.
    virtual int64_t gate_time() const = 0;
    // An input of this side's player, at machine time now (a move of the
    // other player's socket stays out).
    virtual void add_local(Input in) = 0;
    // The machine stands at gate_time(): On once the boundary is crossed,
    // Held while it may not be yet (asked again, it goes on from there).
    virtual Go cross() = 0;
    // The program has ended on this side: On once the other side's inputs
    // up to the end are known: the end stands when the machine is still
    // ended, else it was put back before it and plays on.  Held while they
    // are awaited; Over when the game cannot go on (the machine put back
    // to the last tick both agree on).
    virtual Go settle_end() { return Go::On; }
    // The run ends on this side before the program's end (the player's
    // will, the script's end, the link lost): what is written ends at the
    // last tick both machines agree on, the machine put back there if it
    // ran ahead.  patient: the other side's inputs for the ticks played are
    // awaited first (Held until they are here or the link has ended), so
    // that both sides end at the same tick; else it ends with what is here.
    virtual Go end_here(bool /*patient*/) { return Go::On; }
    // Held: what to tell the player meanwhile ("" until it is worth saying).
    virtual const std::string& held_for() const = 0;
    // Held: waits up to ms for what the other machine sends.
    virtual void wait(int ms) = 0;
    // What is recorded goes by the timeline both machines agree on.
    virtual void attach(Recorder* /*recorder*/) {}
    virtual int status() const = 0;
    virtual const std::string& why() const = 0;
    // The run ends on this side (status 0: the player chose so).
    virtual void close(int status) = 0;
    // The ticks whose inputs are here and the machine has not played yet:
    // a watcher that came late holds the game so far.
    virtual int64_t ticks_in_hand() const { return 0; }
    // Time sync: the whole frames the host should hold machine time back
    // by now (the wall clock going on without it), so that the two sides
    // run equally far ahead of each other; taken once.  A host with a loose
    // clock may ignore them: they change nothing the machine holds.
    virtual int take_frames_to_wait() { return 0; }
};

}  // namespace pc
