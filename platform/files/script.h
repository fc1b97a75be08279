// The headless machine's script, and every host's recordings: a line a
// command, "at <time> <what>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/input.h"

namespace pc {

// A line of a script: an input entering the machine at a machine time, or
// a command for whoever runs it.
struct ScriptEvent {
    enum Kind {
        Input,  // input: a key, a stick's position, a stick plugged in or out
        Shot,   // path: a screenshot of the screen as it is then
        End,    // the run ends here
        Save,   // name: the whole machine kept under a name
        Load,   // name: the machine put back as it was saved under the name
    };
    int64_t t_us = 0;
    Kind kind = Input;
    pc::Input input;
    std::string path;  // Shot: the file; Save, Load: the name
    int line = 0;      // where it was written
};

struct Script {
    std::vector<ScriptEvent> events;                         // in time order, ties in file order
    int64_t start_time_of_day_us = 12LL * 3600 * 1'000'000;  // noon
    bool text_display = false;                               // the machine has no graphics screen (text mode)
    uint64_t robot_seed = 1;                                 // what a robot player's misjudgements come from
};

// The largest seed a script may give a robot ("robot seed N").
constexpr int64_t kMaxRobotSeed = 4'294'967'295;

// The longest name of a saved state ("at 5s save before-the-goal").
constexpr size_t kMaxStateName = 32;

// The most states a script keeps (names saved under: about 70 KB each),
// and the most times one is loaded (each load plays again what came after
// its save).
constexpr size_t kMaxStates = 64;
constexpr int kMaxLoadsOfAState = 64;

// The most a script may hold, and the longest line.
constexpr size_t kMaxScriptBytes = 1024 * 1024;
constexpr size_t kMaxScriptLine = 1000;

// Parses a script; false with a message "FILE:LINE: problem" on a bad line
// (what it quotes made safe to show, see printable()).
bool parse_script(const std::string& text, const std::string& name, Script& out, std::string& error);
// Reads a script from a regular file of at most kMaxScriptBytes.
bool load_script(const std::string& path, Script& out, std::string& error);
// What load_script says of a file it cannot read, and why.
std::string unreadable_script(const std::string& path, const std::string& why);
// A network game's script (a player's or a watcher's): false with
// "FILE:LINE: problem" at its first save or load, which would put this
// machine back alone.
bool check_network_script(const Script& script, const std::string& name, std::string& error);

// Key codes of a key name ("Enter", "F1", "Up"), a single character or
// "code N [N]"; empty when unknown.
std::vector<uint8_t> key_codes(const std::string& key);

}  // namespace pc
