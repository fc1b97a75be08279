// What is plugged into the game port's sockets in a browser page: gamepads
// through the browser's Gamepad API, or keyboard sticks (W/A/S/D for A, the
// arrow keys for B), as the page's sticks setting says; as in the window,
// pads come first and a socket without one falls back to its keyboard
// stick, and a socket a pad leaves goes back to its keyboard stick, centred.
// On a touch screen each socket that takes a pad has a stick on the screen
// too, which drives it like a pad's stick while a finger holds it.
#pragma once

#include <array>
#include <span>

#include "platform/host/sockets.h"
#include "platform/host/stick_feel.h"

namespace pc {

class GamePort;

// A pad as the page reads it at a frame: its left stick (-1 to 1 each way,
// as the browser gives it) and its D-pad (-1, 0 or 1 each way).
struct PadState {
    bool connected = false;
    double x = 0, y = 0;
    int dpad_x = 0, dpad_y = 0;
};

class PageSticks {
public:
    PageSticks(GamePort& port, const Sockets& setting);

    // A key at a place on the keyboard (a USB HID usage) going down or up;
    // true when it drives a stick (it then never reaches the keyboard
    // buffer).
    bool key(int usage, bool down);
    // The pads as the page sees them now, by the browser's index.
    void pads(std::span<const PadState> pads);
    // The stick on the screen of socket s held at x, y (-1 to 1 each way, as
    // a pad's), or let go; false when the socket takes no pad (the robot's,
    // one for the keyboard alone or for nothing).
    bool touch(int s, bool held, double x, double y);
    bool takes_touch(int s) const;
    // Every key and pad let go: the sticks at rest until the next key or
    // look at the pads.
    void let_go();

private:
    struct Socket {
        bool takes_pad = false, takes_keys = false, robot = false;
        int pad = -1;          // the browser's index of its pad, -1 for none
        bool had_pad = false;  // once a pad has been in, a stick at rest stays when it goes
        StickKeys keys{};
        KeyAxis x, y;
        bool touched = false;  // a finger on its stick on the screen, which then counts
        PadState touch{};
    };
    void update(int s, const PadState* pad);

    GamePort& port_;
    std::array<Socket, 2> sockets_;
};

}  // namespace pc
