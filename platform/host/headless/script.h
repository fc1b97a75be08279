// The headless machine's script: a line a command, "at <time> <what>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

struct ScriptEvent {
    enum Kind { Key, Shot, End, Stick, Plug, Unplug };
    int64_t t_us = 0;
    Kind kind = Key;
    std::vector<uint8_t> codes;  // Key: one or two key codes
    std::string path;            // Shot
    int socket = 0;              // Stick, Plug, Unplug: 0 = A, 1 = B
    int axis = 0;                // Stick: 0 = x, 1 = y
    double ohms = 0;             // Stick: the axis' resistance
    int line = 0;                // where it was written
    bool shared = false;         // network play: an input both machines enter now
};

struct Script {
    std::vector<ScriptEvent> events;                         // in time order, ties in file order
    int64_t start_time_of_day_us = 12LL * 3600 * 1'000'000;  // noon
    bool text_display = false;                               // the machine has no graphics screen (text mode)
    uint64_t robot_seed = 1;                                 // what a robot player's misjudgements come from
};

// The largest seed a script may give a robot ("robot seed N").
constexpr long kMaxRobotSeed = 4'294'967'295;

// The most a script may hold, and the longest line.
constexpr size_t kMaxScriptBytes = 1024 * 1024;
constexpr size_t kMaxScriptLine = 1000;

// Parses a script; false with a message "FILE:LINE: problem" on a bad line
// (what it quotes made safe to show, see printable()).
bool parse_script(const std::string& text, const std::string& name, Script& out, std::string& error);
// Reads a script from a regular file of at most kMaxScriptBytes.
bool load_script(const std::string& path, Script& out, std::string& error);

// Key codes of a key name ("Enter", "F1", "Up"), a single character or
// "code N [N]"; empty when unknown.
std::vector<uint8_t> key_codes(const std::string& key);

}  // namespace pc
