// What the emulated PC asks of whatever it runs on: machine time and its
// waits, the screen, keys, and the devices a host drives or listens to.
// The hosts themselves live in platform/host/; the machine knows only this.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

class Machine;
class GamePort;
class Speaker;

// Thrown from any depth (a key wait, a frame, a clock read) to end the
// program; the start-up code catches it, tears the machine down and returns
// the status.
struct ProgramExit {
    int status;
};

// The chips of the machine that a host drives or listens to.
struct Devices {
    GamePort* game_port = nullptr;
    Speaker* speaker = nullptr;
};

class Host {
public:
    virtual ~Host() = default;
    virtual void attach(Machine& m) { machine_ = &m; }
    // Called once the chips are plugged in, before the program starts: the
    // host puts its sticks in the game port's sockets, listens to the
    // speaker.
    virtual void connect(const Devices& d) { devices_ = d; }

    // Machine time in microseconds since the program started.
    virtual int64_t now_us() = 0;
    // One access of the ISA bus (a port read or write, a clock read): 1 us.
    virtual void bus_cycle() {}
    // The program read the clock (after its bus cycle): a busy wait on the
    // clock is a place to serve the host, and to yield when it reads the
    // same millisecond again.
    virtual void clock_polled() {}
    // A BIOS wait of that many microseconds.
    virtual void delay_us(int64_t us) = 0;
    // The frame pace: waits for the next tick of the steady 70 Hz pace and
    // shows video memory as it is then.
    virtual void wait_frame() = 0;
    // Waits until the keyboard buffer holds a code.
    virtual void wait_key() = 0;
    // Serves the host (window events, terminal input) without waiting.
    virtual void poll() {}
    // Opens the 320 x 200 screen; false when no display can be had.
    virtual bool open_screen() = 0;
    virtual void close_screen() = 0;
    // Text mode (no graphics): text at a cell in a colour, and clearing.
    virtual void text_out(int /*row*/, int /*col*/, int /*colour*/, const std::string& /*cp437*/) {}
    virtual void text_clear() {}
    virtual void text_cursor(bool /*shown*/) {}
    // Local time of day at start-up, microseconds since midnight.
    virtual int64_t start_time_of_day_us() = 0;
    // Called once when the program ends, before the host is destroyed.
    virtual void shutdown(int /*status*/) {}

protected:
    Machine* machine_ = nullptr;
    Devices devices_;
};

}  // namespace pc
