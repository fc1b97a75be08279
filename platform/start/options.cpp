/*
 * Holds the texts for usage and --help, works out where the player's settings file lies, and
 * passes the command line on to be read. Run::read_options first turns XDG_CONFIG_HOME and HOME
 * into a path with default_settings_path, then gives that path to parse_options. What comes back
 * in the note decides which text is printed: both on stdout for help, kUsage alone on stderr for a
 * usage error. Nothing here changes at run time, so the calls leave no state behind.
 */
#include "platform/start/options.h"

#include <string_view>

#include "platform/host/window/sticks.h"

namespace pc {

// One string, joined from adjacent literals, so each line needs its own \n. It goes out through
// fputs, not as a printf format, so a percent sign would need no doubling. The ranges are typed by
// hand: the "0 to 8" of --input-delay repeats kMostInputDelay and doesn't follow when that
// changes.
const char* const kUsage =
    "usage: pelixorn [options]\n"
    "  --fullscreen        start in fullscreen (Alt+Enter or F11 toggles)\n"
    "  --scale N           window of N times 320 x 240 (default: 960 x 720 or what fits)\n"
    "  --volume N          how loud the sound is, 0 (none) to 100 (full, the default)\n"
    "  --pause-unfocused   the window pauses while another window has the keyboard\n"
    "  --report-pace       at the end, how machine time kept to the wall clock: its\n"
    "                      slips, and how far behind it ever was\n"
    "  --sticks WHAT       what is in game port sockets A and B: auto (default),\n"
    "                      pads, keys, none, robot, or one of auto/pad/keys/none/robot\n"
    "                      for each as A,B (pad,keys; keys,robot)\n"
    "  --keys-a KEYS       the keys of the keyboard stick in A: up, left, down and\n"
    "                      right by SDL's names (default \"W A S D\"; \"I J K L\";\n"
    "                      a blank in a name is _: \"Keypad_8 Keypad_4 Keypad_5 Keypad_6\")\n"
    "  --keys-b KEYS       the same for B (default \"Up Left Down Right\")\n"
    "  --solo              play alone: you in A (pad or keyboard), the robot in B\n"
    "  --robot-level N     how well the robot plays, 1 (a child beats it) to 5\n"
    "                      (it concedes almost nothing), default 3; N,M for the\n"
    "                      robots in A and B\n"
    "  --config FILE       the settings file to read instead of one's own\n"
    "  --headless          no window, no audio: a virtual machine clock\n"
    "  --script FILE       headless: the keys, stick moves and screenshots to make\n"
    "  --trace FILE        one line per observable event, with machine time\n"
    "  --shot-at-end FILE  PNG of the screen when the program ends\n"
    "  --wav FILE          what the speaker played (48 kHz, 16-bit mono)\n"
    "  --record FILE       every key and stick move, as a script to replay\n"
    "  --replay FILE       plays a recording back at real speed: Esc ends it,\n"
    "                      Space pauses, F doubles the speed (and back),\n"
    "                      Left and Right go 5 s back and on\n"
    "  --host [ADDR][:PORT]  network play: wait for the other player (port 7667,\n"
    "                      all interfaces unless said) and play the left paddle\n"
    "  --join [HOST[:PORT]]  network play: join the player at HOST (asked for in\n"
    "                      the window when not given), the right paddle\n"
    "  --watch HOST[:PORT] watch the network game hosted at HOST from its start\n"
    "                      (up to 8 watch at once; Esc or closing the window ends it)\n"
    "  --meet SERVER       play by a game code through the meeting server at\n"
    "                      SERVER[:PORT] (port 7668; or `meet SERVER` in the\n"
    "                      settings file): --host is given a code, --join CODE and\n"
    "                      --watch CODE take it (a direct path, else its relay)\n"
    "  --input-delay N     network play: your own inputs wait N frames (0 to 8),\n"
    "                      fixed: fewer corrections of the other's moves (unless\n"
    "                      given, as many as the round trip needs, as it goes)\n"
    "  --report-corrections  network play: at the end, how often the machine went\n"
    "                      back for the other's moves, the waits for them, and how\n"
    "                      they came\n"
    "  --check-rollback N  headless: at every frame go N frames back (1 to 16) and\n"
    "                      play them again; stop (status 7) at the first that\n"
    "                      comes out otherwise\n"
    "  --version           the name and version\n"
    "  --help              this text\n";

// Printed straight after kUsage, which must therefore end in a newline for "keys:" to start its
// own line.
const char* const kHelpMore =
    "keys:\n"
    "  W A S D             stick A, the left paddle: up, left, down, right (held:\n"
    "                      to the end of the stick's travel; never keys to the game)\n"
    "  the arrow keys      stick B, the right paddle\n"
    "  any key             leaves the title, starts a game, leaves the farewell;\n"
    "                      during play (Esc or any other) ends the game\n"
    "  y, n                answer \"Another game perhaps (y/n)?\"\n"
    "  Alt+Enter, F11      fullscreen on and off\n"
    "  F12                 a screenshot, pelixorn-YYYYMMDD-HHMMSS.png, in the current\n"
    "                      folder (no terminal: the desktop's folder of pictures)\n"
    "  Ctrl+F1             a card of these keys in the window\n"
    "  Pause               pauses the game\n"
    "  Ctrl+minus, Ctrl+=  the sound softer, louder\n"
    "  Ctrl+0              mute\n"
    "settings file:\n"
    "  $XDG_CONFIG_HOME/pelixorn/pelixorn.conf (~/.config/pelixorn/pelixorn.conf),\n"
    "  or the one --config names; headless, only --config's.  One option a line\n"
    "  without its dashes, its value after a blank; # starts a comment; an option\n"
    "  given on the command line too is the command line's.  For instance:\n"
    "    scale 2\n"
    "    volume 60\n"
    "    sticks keys\n"
    "    keys-a I J K L                                # up left down right\n"
    "    keys-b Keypad_8 Keypad_4 Keypad_5 Keypad_6    # a blank in a name: _\n";

// Works on its arguments alone; the caller reads the environment, and either pointer may be null,
// as getenv gives for an unset variable.
std::string default_settings_path(const char* xdg_config_home, const char* home) {
    // Cuts trailing slashes but keeps the last character, so "/home/x//" becomes "/home/x" while
    // "/" and "//" both end as "/" and still name the root.
    auto under = [](std::string_view folder, const char* path) {
        while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
        // After the loop only the root still ends in a slash; it gets no second one, giving
        // "/.config/..." and not "//.config/...". The parentheses are needed because + binds
        // tighter than ?:.
        return std::string(folder) + (folder.ends_with('/') ? "" : "/") + path;
    };
    // The pointer is tested before its first character is read. An empty string fails too, its
    // first character being the terminator, and so does a relative path, which would make the file
    // depend on the current folder.
    if (xdg_config_home && xdg_config_home[0] == '/') return under(xdg_config_home, "pelixorn/pelixorn.conf");
    // Reached only when the first choice fails: with XDG_CONFIG_HOME "conf" and HOME "/home/x" the
    // result is /home/x/.config/pelixorn/pelixorn.conf.
    if (home && home[0] == '/') return under(home, ".config/pelixorn/pelixorn.conf");
    return "";
}

std::optional<Options> parse_options(int argc, char** argv, const std::string& default_settings, ParseNote& note) {
    // The two stick key functions go in as arguments, so this call is where the command line's
    // reader gets its handling of key names.
    return read_command_line(argc, argv, default_settings, {parse_stick_keys, stick_key_name}, note);
}

}  // namespace pc
