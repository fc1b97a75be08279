// A machine checked against itself played again (--check-rollback N): at
// every tick boundary the machine is kept, put back to the boundary N ticks
// before (or the first one kept, nearer the start) and played again to the
// present with the same inputs, each at its moment; the fingerprint the two
// machines of a network game compare must come out as it was.  What a
// network game's correction does at the most, done at every tick: a part
// of the machine left out of its save states, or anything else that does
// not play the same twice, shows at the first tick it changes what the
// program sees.
//
// The inputs are those scheduled on the machine before it starts (a
// headless script's).  The trace and the recording are held and rewound
// with the machine, and the sound follows its loads, so that a run checked
// writes what the same run unchecked writes.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/files/recording.h"
#include "platform/pc/machine.h"

namespace pc {

class RollbackCheck {
public:
    // ticks: how far back, 1 to kMostTicksAhead (as far as a network game
    // goes back).  Before the program starts,
    // with the script's inputs scheduled.
    RollbackCheck(Machine& m, int ticks);

    // The machine time of the next tick boundary; none once the program
    // waits for a key and no input is to come (nothing can change then).
    int64_t gate_time() const;
    // The machine stands at gate_time(): false when the ticks played again
    // did not come out the same; why() says where.
    bool cross();
    const std::string& why() const { return why_; }
    // The machine was put back by other means (a script's load line): the
    // check starts again from here.
    void restart();
    void attach(Recorder* recorder) { recorder_ = recorder; }
    // What is held goes out.
    void close();

private:
    struct Boundary {
        int64_t tick = 0;
        SaveState state;
        size_t entered = 0;  // the inputs that had entered the machine
        Trace::Mark trace;
        Recorder::Mark recording;
    };
    void mark(Boundary& b);

    Machine& machine_;
    int ticks_;
    Recorder* recorder_ = nullptr;
    std::vector<Input> inputs_;  // as scheduled, in the order they enter
    int64_t tick_ = 0;           // machine time is in [frame_time(tick_), frame_time(tick_ + 1))
    std::deque<Boundary> kept_;  // the last ticks_ + 1 boundaries at most
    std::vector<SaveState> spare_;
    bool held_ = false;
    std::string why_;
};

}  // namespace pc
