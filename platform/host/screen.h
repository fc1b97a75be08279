// Where a real machine shows its screen and takes its keys: a window, or
// the terminal.  The host (paced_host.h) holds the one in use; a window that
// cannot open hands over to the terminal.  Keys typed come back to the host
// as keyboard buffer codes (it decides when and whether they enter the
// machine).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

class Machine;

class Screen {
public:
    virtual ~Screen() = default;

    // Opens the 320 x 200 picture; false, with why, when it cannot be had
    // (text mode is what there is then).
    virtual bool open_picture(std::string& why) = 0;
    // The picture closed (the program back in text mode).
    virtual void close_picture() {}
    // What the screen's title says, where it has one.
    virtual void set_title(const std::string& /*title*/) {}

    // The program looks for keys: the keyboard must be ours from now on.
    virtual void take_keyboard() {}
    // The program waits for a key (also while a watcher catches up, when
    // nothing is presented): a first start's card may show.
    virtual void program_waits() {}
    // A key wait begins: what the program drew must be on the screen.
    virtual void key_wait_begins(Machine& m, int64_t now_us) = 0;
    // A tick of the frame pace.
    virtual void frame(Machine& /*m*/, int64_t /*now_us*/) {}
    // Serves the screen without waiting: keys typed appended to keys, the
    // picture brought up to date (what changed, when refresh allows).
    virtual void serve(Machine& m, int64_t now_us, bool refresh, std::vector<uint8_t>& keys) = 0;
    // Waits about us microseconds, or less when input comes (appended to
    // keys).  False once the keyboard's input has ended for good.
    virtual bool pause(int64_t us, std::vector<uint8_t>& keys) = 0;
    // The host's own layer over the picture (never in video memory): a card
    // of lines (none: no card), and a short message ("": none).
    virtual void show_card(const std::vector<std::string>& /*lines*/) {}
    virtual void show_message(const std::string& /*text*/) {}
    // A card that stays until a key, or for ns (the run is over: nothing
    // reaches the machine); none where there is no layer.
    virtual void hold_card(Machine& /*m*/, const std::vector<std::string>& /*lines*/, int64_t /*ns*/) {}
    // The player closed the screen (the window, or its display went away).
    virtual bool closed() const { return false; }

    // Text mode: text at a cell in a colour, clearing, the cursor.
    virtual void text_out(int /*row*/, int /*col*/, int /*colour*/, const std::string& /*cp437*/) {}
    virtual void text_clear() {}
    virtual void text_cursor(bool /*shown*/) {}
};

// Sleeps us microseconds of the monotonic clock (a signal may cut it short).
void sleep_us(int64_t us);

}  // namespace pc
