// The machine's options, read from the command line by the start-up code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/sockets.h"
#include "platform/robot/robot.h"

namespace pc {

struct Options {
    bool headless = false;
    std::string script_path;  // headless: what happens when
    std::string trace_path;   // one line per observable event
    std::string shot_at_end;  // PNG of video memory when the program ends
    std::string wav_path;     // what the speaker played, on the machine clock
    std::string record_path;  // every input, as a script to replay
    std::string replay_path;  // a recording to play back in the window
    bool version = false;     // --version: print the name and version, run nothing
    bool net_host = false;    // network play: wait for the other player ...
    std::string host_address; // ... on [ADDR][:PORT]
    bool net_join = false;    // network play: join the one at ...
    std::string join_address; // ... HOST[:PORT] ("": asked for in the window)
    Sockets sticks;           // what is plugged into the game port
    bool fullscreen = false;
    int scale = 0;  // window size as a multiple of 320 x 240; 0: fit the desktop
    // The robot players: their levels in sockets A and B, and what their
    // misjudgements come from (the script's seed headless; none: the clock).
    std::array<int, 2> robot_levels{kRobotDefaultLevel, kRobotDefaultLevel};
    std::optional<uint64_t> robot_seed;
};

// Parses argv into options.  On a bad option gives nullopt and sets error.
std::optional<Options> parse_options(int argc, char** argv, std::string& error, bool& help);

extern const char* const kUsage;

}  // namespace pc
