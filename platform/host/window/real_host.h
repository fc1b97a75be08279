// The real machine's host: the machine clock paced to the wall clock, an
// SDL2 window for the screen (or the terminal in text mode when no display
// can be had), gamepads and keyboard sticks in the game port, the speaker
// through the audio device.  Or, replaying a recording, the same machine
// fed from the recording while the player watches.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/running_host.h"
#include "platform/host/sockets.h"
#include "platform/host/window/window_screen.h"
#include <string>

namespace pc {

struct RealHostSettings {
    WindowSettings window;
    Sockets sticks;
    // A recording to play back: the keyboard and the sticks do not reach
    // the game then; Esc ends, Space pauses, F doubles the speed, Left and
    // Right go 5 s back and on.  It has the screen it was recorded on: text
    // mode stays text mode, and a window's game is not the same game
    // without one (refused where no window opens).
    bool replay = false;
    std::string replay_path;
    bool replay_text_display = false;
    // Someone looking on (a watcher of a network game): the keyboard does
    // not reach the game; Esc ends the run.
    bool onlooker = false;
    // What the window's title says ("PELIXORN" unless told).
    std::string title;
    // How loud the sound is, 0 to 100; whether the machine pauses while
    // the window is not the one the keyboard types into.
    int volume = 100;
    bool pause_unfocused = false;
    // Where the help card is noted as seen ("": shown at every start).
    std::string help_seen_path;
    // Said on the layer for a few seconds once the window is open (a
    // network game: who plays where).
    std::string greeting;
    // At the end, standard error says how machine time kept to the wall
    // clock: its slips, and how far behind it ever was.
    bool report_pace = false;
};

// opened: the window to show the machine in, opened before it was built
// (a network game's, which told how the game was set up); typed: the keys'
// events that came to it meanwhile, which reach the game as typed before
// it started.
std::unique_ptr<RunningHost> make_real_host(const RealHostSettings& settings,
                                            std::unique_ptr<WindowScreen> opened = nullptr,
                                            std::vector<SDL_Event> typed = {});
// Where the help card is noted as seen: in $XDG_STATE_HOME/pelixorn/ (or
// ~/.local/state/pelixorn/); "" when neither can be had.
std::string default_help_seen_path();
// This machine's local time of day, microseconds since midnight.
int64_t local_time_of_day_us();

}  // namespace pc
