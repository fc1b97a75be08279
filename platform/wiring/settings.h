// A run's settings in one table: each setting's name, what it takes, where
// it may be given (the command line, the player's settings file, the page's
// address) and what it sets.  The three readers here each take from the
// table what is theirs and refuse the rest, in their own words.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/sockets.h"
#include "platform/robot/robot.h"

namespace pc {

// The most frames a player's own inputs may wait in a network game.
constexpr int kMostInputDelay = 8;

struct Options {
    bool headless = false;
    std::string script_path;    // headless: what happens when
    std::string trace_path;     // one line per observable event (the page: its file in the page's folder)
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
    std::string meet_server;    // network play by a game code, through this HOST[:PORT]
    // Network play: the ticks one's own inputs wait, as the player fixed
    // them (none: as many as the round trip needs, as it goes).
    std::optional<int> input_delay;
    int check_rollback = 0;     // headless: the ticks gone back and played again at every tick (0: none)
    Sockets sticks;             // what is plugged into the game port
    bool fullscreen = false;
    bool pause_unfocused = false;  // the window's machine pauses while another window has the keyboard
    bool report_pace = false;      // at the end, how the window's machine kept to the wall clock
    bool report_corrections = false;  // network play: at the end, how often the machine went back
    int scale = 0;                 // window size as a multiple of 320 x 240; 0: fit the desktop
    int volume = 100;              // the sound's loudness, 0 (none) to 100 (full)
    std::string config_path;       // --config: the settings file to read
    // The robot players: their levels in sockets A and B, and what their
    // misjudgements come from (the script's seed headless; none: the clock).
    std::array<int, 2> robot_levels{kRobotDefaultLevel, kRobotDefaultLevel};
    std::optional<uint64_t> robot_seed;

    bool networked() const { return net_host || net_join; }
};

// What the command line's reader says besides the options.
struct ParseNote {
    std::string error;   // nothing parsed: what is wrong
    bool usage = false;  // the error is the command line's alone: the usage goes with it
    bool help = false;   // --help: the usage and the keys, nothing run
    // The settings file's lines passed over, the run going on: unknown
    // settings (a newer version's, perhaps), each "FILE:LINE: what"; after
    // kMostWarnings of them one line says how many more.
    std::vector<std::string> warnings;
};

// The names of the keyboard sticks' keys (the window's): a stick's four from
// "W A S D", false with why for a name that is none or a key that cannot be
// a stick's; a key's name.
struct KeyNames {
    bool (*parse)(std::string_view names, StickKeys& keys, std::string& why);
    std::string (*name)(int key);
};

// Reads argv into options, over those of a settings file: --config's, or
// else default_settings (none when empty, or missing, or with --headless,
// which takes a settings file only from --config so that a headless run is
// the same on every machine).  An option given on both is the command
// line's.  On a bad option or a bad settings line gives nullopt, with the
// error: "FILE:LINE: what is wrong" for the file.  An unknown setting in
// the file is no error: it is passed over, with a warning in the note.
std::optional<Options> read_command_line(int argc, char** argv, const std::string& default_settings,
                                         const KeyNames& keys, ParseNote& note);

// What the page's address may say after its '?', as it stands there
// (settings between '&', each "name=value" or a bare "name", escaped as
// addresses are: %0A a newline, '+' a space): solo, robot-level=N,
// sticks=..., volume=N, trace (the machine's trace kept, to compare with the
// native program's).  Nothing, with why, for a setting it does not take or
// a bad value.
std::optional<Options> parse_page_options(std::string_view query, std::string& why);

// The most a settings file may hold, and its longest line.
constexpr size_t kMaxSettingsBytes = 64 * 1024;
constexpr size_t kMaxSettingsLine = 1000;
constexpr size_t kMostWarnings = 8;

}  // namespace pc
