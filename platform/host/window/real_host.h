// The window's host: a real machine paced to the wall clock (paced_host.h)
// shown in an SDL2 window, with gamepads and keyboard sticks in the game
// port and the speaker through the audio device.  Or, replaying a
// recording, the same machine fed from the recording while the player
// watches.  Where no window opens, the game goes on on the screen it falls
// back to.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/paced_host.h"
#include "platform/host/sockets.h"
#include "platform/host/window/window_screen.h"

namespace pc {

// A replay has the screen it was recorded on: a window's game is not the
// same game without one (refused where no window opens).
struct RealHostSettings : PacedSettings {
    WindowSettings window;
    Sockets sticks;
    // Whether the machine pauses while the window is not the one the
    // keyboard types into.
    bool pause_unfocused = false;
    // Where the help card is noted as seen ("": shown at every start); the
    // saved games' slots are kept beside it.
    std::string help_seen_path;
    // Where F12's pictures go ("": the current directory; see pictures.h).
    std::string pictures;
    // The player's settings file, where the menu writes the keys bound in
    // it ("": none).
    std::string settings_path;
};

// opened: the window to show the machine in, opened before it was built
// (a network game's, which told how the game was set up); typed: the keys'
// events that came to it meanwhile, which reach the game as typed before
// it started; fallback: the screen the game goes on on where no window
// opens.
std::unique_ptr<RunningHost> make_real_host(const RealHostSettings& settings, std::unique_ptr<WindowScreen> opened,
                                            std::vector<SDL_Event> typed, FallbackScreen fallback);
// SDL's gamepads and keyboard sticks in the sockets as sticks says, and the
// speaker through the audio device: for a host whose screen is not a window.
std::unique_ptr<Peripherals> make_sdl_peripherals(const Sockets& sticks);
// Where the help card is noted as seen: in $XDG_STATE_HOME/pelixorn/ (or
// ~/.local/state/pelixorn/); "" when neither can be had.
std::string default_help_seen_path();
// This machine's local time of day, microseconds since midnight.
int64_t local_time_of_day_us();

}  // namespace pc
