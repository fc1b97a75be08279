// The real machine's host: the machine clock paced to the wall clock, an
// SDL2 window for the screen (or the terminal in text mode when no display
// can be had), gamepads and keyboard sticks in the game port, the speaker
// through the audio device.  Or, replaying a recording, the same machine
// fed from the recording while the player watches.
#pragma once

#include <memory>
#include <string>

#include "platform/host/headless/script.h"
#include "platform/host/sockets.h"
#include "platform/host/window/window_screen.h"
#include "platform/pc/host.h"

namespace pc {

struct RealHostSettings {
    WindowSettings window;
    Sockets sticks;
    // A recording to play back: the keyboard and the sticks do not reach
    // the game then; Esc ends, Space pauses, F doubles the speed.
    bool replay = false;
    Script script;
    // Network play: the socket this side's player holds (0 = A, the host;
    // 1 = B, the guest), or -1 for a game on this machine alone.  The
    // sticks of a networked game enter through the link, as inputs.
    int own_socket = -1;
};

// A replay of a recording made in the window, where no window can be had:
// thrown when the game first asks for its screen, before anything is shown
// (why: what kept the window from opening).
struct ReplayNeedsWindow {
    std::string why;
};

class ClockedHost;
std::unique_ptr<ClockedHost> make_real_host(const RealHostSettings& settings);

}  // namespace pc
