// What the emulated PC asks of whatever shows it: the screen (a window, a
// terminal, nothing at all), the keyboard's readiness, and the devices a
// host drives or listens to.  Machine time, its waits and the inputs are
// the machine's own (machine.h); a host runs the machine and paces it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pc {

class Machine;
class GamePort;
class Speaker;

// Thrown from any depth of the program (exit, a program ended from outside)
// to end it; the machine catches it at the bottom of the program's stack.
struct ProgramExit {
    int status;
};

// The chips of the machine that a host drives or listens to.
struct Devices {
    GamePort* game_port = nullptr;
    Speaker* speaker = nullptr;
    // The robot's level (socket B's robot, else A's) moved by `by`, within
    // its levels; gives the level it plays at now.  None without a robot.
    std::function<int(int by)> robot_level;
};

class Host {
public:
    virtual ~Host() = default;
    virtual void attach(Machine& m) { machine_ = &m; }
    // Called once the chips are plugged in, before the program starts: the
    // host puts its sticks in the game port's sockets, listens to the
    // speaker.
    virtual void connect(const Devices& d) { devices_ = d; }

    // The program looks for a key during play (kbhit): the host may take
    // the keyboard's input now, for it to enter at the next stop.
    virtual void poll() {}
    // Opens the 320 x 200 screen; false when no display can be had.
    virtual bool open_screen() = 0;
    virtual void close_screen() {}
    // Text mode (no graphics): text at a cell in a colour, and clearing.
    virtual void text_out(int /*row*/, int /*col*/, int /*colour*/, const std::string& /*cp437*/) {}
    virtual void text_clear() {}
    virtual void text_cursor(bool /*shown*/) {}

protected:
    Machine* machine_ = nullptr;
    Devices devices_;
};

}  // namespace pc
