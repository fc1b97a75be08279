// The machine's options, read from the command line by the start-up code,
// and from the player's settings file under it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/sockets.h"
#include "platform/robot/robot.h"

namespace pc {

// The most frames a player's own inputs may wait in a network game.
constexpr int kMostInputDelay = 8;

struct Options {
    bool headless = false;
    std::string script_path;    // headless: what happens when
    std::string trace_path;     // one line per observable event
    std::string shot_at_end;    // PNG of video memory when the program ends
    std::string wav_path;       // what the speaker played, on the machine clock
    std::string record_path;    // every input, as a script to replay
    std::string replay_path;    // a recording to play back in the window
    bool version = false;       // --version: print the name and version, run nothing
    bool net_host = false;      // network play: wait for the other player ...
    std::string host_address;   // ... on [ADDR][:PORT]
    bool net_join = false;      // network play: join the one at ...
    std::string join_address;   // ... HOST[:PORT] ("": asked for in the window)
    bool net_watch = false;     // network play: watch the game hosted at ...
    std::string watch_address;  // ... HOST[:PORT]
    int input_delay = 0;        // network play: the ticks one's own inputs wait
    int check_rollback = 0;     // headless: the ticks gone back and played again at every tick (0: none)
    Sockets sticks;             // what is plugged into the game port
    bool fullscreen = false;
    bool pause_unfocused = false;  // the window's machine pauses while another window has the keyboard
    bool report_pace = false;      // at the end, how the window's machine kept to the wall clock
    int scale = 0;                 // window size as a multiple of 320 x 240; 0: fit the desktop
    int volume = 100;              // the sound's loudness, 0 (none) to 100 (full)
    std::string config_path;       // --config: the settings file to read
    // The robot players: their levels in sockets A and B, and what their
    // misjudgements come from (the script's seed headless; none: the clock).
    std::array<int, 2> robot_levels{kRobotDefaultLevel, kRobotDefaultLevel};
    std::optional<uint64_t> robot_seed;
};

// What parse_options says besides the options.
struct ParseNote {
    std::string error;   // nothing parsed: what is wrong
    bool usage = false;  // the error is the command line's alone: the usage goes with it
    bool help = false;   // --help: the usage and the keys, nothing run
};

// Parses argv into options, over those of a settings file: --config's, or
// else default_settings (none when empty, or missing, or with --headless,
// which takes a settings file only from --config so that a headless run is
// the same on every machine).  An option given on both is the command
// line's.  On a bad option or a bad settings line gives nullopt, with the
// error: "FILE:LINE: what is wrong" for the file.
std::optional<Options> parse_options(int argc, char** argv, const std::string& default_settings, ParseNote& note);

// Where the settings file is when --config names none, from XDG_CONFIG_HOME
// and HOME: $XDG_CONFIG_HOME/pelixorn/pelixorn.conf, or with that unset,
// empty or not absolute ~/.config/pelixorn/pelixorn.conf; empty (none) when
// HOME is not absolute either.
std::string default_settings_path(const char* xdg_config_home, const char* home);

// The most a settings file may hold, and its longest line.
constexpr size_t kMaxSettingsBytes = 64 * 1024;
constexpr size_t kMaxSettingsLine = 1000;

extern const char* const kUsage;
// --help's further lines: the keys, and the settings file.
extern const char* const kHelpMore;

}  // namespace pc
