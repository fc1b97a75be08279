// Where the real machine shows its screen and takes its keys: a window, or
// the terminal in text mode when no display can be had.  The real host
// holds one of each it has and picks the one in use in one place.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

class Machine;

class Screen {
public:
    virtual ~Screen() = default;

    // The program looks for keys: the keyboard must be ours from now on.
    virtual void take_keyboard() {}
    // A key wait begins: what the program drew must be on the screen.
    virtual void key_wait_begins(Machine& m, int64_t now_us) = 0;
    // A tick of the frame pace.
    virtual void frame(Machine& /*m*/, int64_t /*now_us*/) {}
    // Serves the screen without waiting: keys into the keyboard buffer, the
    // picture brought up to date (what changed, when refresh allows).
    virtual void serve(Machine& m, int64_t now_us, bool refresh) = 0;
    // Waits about us microseconds, or less when input comes.  False once
    // the keyboard's input has ended for good.
    virtual bool pause(Machine& m, int64_t us) = 0;

    // Text mode: text at a cell in a colour, clearing, the cursor.
    virtual void text_out(int /*row*/, int /*col*/, int /*colour*/, const std::string& /*cp437*/) {}
    virtual void text_clear() {}
    virtual void text_cursor(bool /*shown*/) {}
};

// Sleeps us microseconds of the monotonic clock (a signal may cut it short).
void sleep_us(int64_t us);

}  // namespace pc
