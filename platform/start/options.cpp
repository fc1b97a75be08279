#include "platform/start/options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

#include "platform/files/text_file.h"
#include "platform/host/window/sticks.h"
#include "platform/pc/utf8.h"
#include "platform/session/rollback.h"

namespace pc {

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
    "  --input-delay N     network play: your own inputs wait N frames (0 to 8,\n"
    "                      default 0): fewer corrections of the other's moves\n"
    "  --check-rollback N  headless: at every frame go N frames back (1 to 16) and\n"
    "                      play them again; stop (status 7) at the first that\n"
    "                      comes out otherwise\n"
    "  --version           the name and version\n"
    "  --help              this text\n";

const char* const kHelpMore =
    "keys:\n"
    "  W A S D             stick A, the left paddle: up, left, down, right (held:\n"
    "                      to the end of the stick's travel; never keys to the game)\n"
    "  the arrow keys      stick B, the right paddle\n"
    "  any key             leaves the title, starts a game, leaves the farewell;\n"
    "                      during play (Esc or any other) ends the game\n"
    "  y, n                answer \"Another game perhaps (y/n)?\"\n"
    "  Alt+Enter, F11      fullscreen on and off\n"
    "  F12                 a screenshot, pelixorn-YYYYMMDD-HHMMSS.png, in the folder\n"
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

namespace {

enum Id {
    kHeadless = 256,
    kScript,
    kTrace,
    kShot,
    kWav,
    kSticks,
    kSolo,
    kRobotLevel,
    kFullscreen,
    kScale,
    kHelp,
    kRecord,
    kReplay,
    kVersion,
    kHost,
    kJoin,
    kWatch,
    kConfig,
    kVolume,
    kKeysA,
    kKeysB,
    kPauseUnfocused,
    kInputDelay,
    kCheckRollback,
    kReportPace,
    kEnd
};

const option kLongs[] = {
    {"headless", no_argument, nullptr, kHeadless},
    {"script", required_argument, nullptr, kScript},
    {"trace", required_argument, nullptr, kTrace},
    {"shot-at-end", required_argument, nullptr, kShot},
    {"wav", required_argument, nullptr, kWav},
    {"sticks", required_argument, nullptr, kSticks},
    {"solo", no_argument, nullptr, kSolo},
    {"robot-level", required_argument, nullptr, kRobotLevel},
    {"fullscreen", no_argument, nullptr, kFullscreen},
    {"scale", required_argument, nullptr, kScale},
    {"volume", required_argument, nullptr, kVolume},
    {"keys-a", required_argument, nullptr, kKeysA},
    {"keys-b", required_argument, nullptr, kKeysB},
    {"pause-unfocused", no_argument, nullptr, kPauseUnfocused},
    {"input-delay", required_argument, nullptr, kInputDelay},
    {"check-rollback", required_argument, nullptr, kCheckRollback},
    {"report-pace", no_argument, nullptr, kReportPace},
    {"config", required_argument, nullptr, kConfig},
    {"record", required_argument, nullptr, kRecord},
    {"replay", required_argument, nullptr, kReplay},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"host", optional_argument, nullptr, kHost},
    {"join", optional_argument, nullptr, kJoin},
    {"watch", required_argument, nullptr, kWatch},
    {nullptr, 0, nullptr, 0},
};

// What a settings file may set: how the game is played and shown.  The
// rest is one run's doing (its files, headless, the network, help).
bool settable_in_file(int id) {
    switch (id) {
    case kSticks:
    case kSolo:
    case kRobotLevel:
    case kFullscreen:
    case kScale:
    case kVolume:
    case kKeysA:
    case kKeysB:
    case kPauseUnfocused: return true;
    default: return false;
    }
}

// The long options an abbreviation could stand for ("--he": --headless,
// --help), as "--headless or --help".
std::string candidates(std::string_view arg) {
    if (arg.rfind("--", 0) != 0) return "";
    std::string_view name = arg.substr(2, arg.find('=') == std::string_view::npos ? arg.npos : arg.find('=') - 2);
    std::string list;
    int n = 0;
    for (const option* o = kLongs; o->name; ++o) {
        if (name.empty() || std::strncmp(o->name, name.data(), name.size()) != 0) continue;
        list += (n++ ? " or --" : "--") + std::string(o->name);
    }
    return n > 1 ? list : "";
}

// "N" for both sockets or "N,M" for A and B, each a level the robot has.
bool parse_levels(std::string_view s, std::array<int, 2>& levels) {
    auto one = [](std::string_view d, int& level) {
        if (d.size() != 1 || d[0] < '0' + kRobotMinLevel || d[0] > '0' + kRobotMaxLevel) return false;
        level = d[0] - '0';
        return true;
    };
    auto comma = s.find(',');
    if (comma == std::string_view::npos) {
        if (!one(s, levels[0])) return false;
        levels[1] = levels[0];
        return true;
    }
    return one(s.substr(0, comma), levels[0]) && one(s.substr(comma + 1), levels[1]);
}

// A whole number from lo to hi, all of s.
bool parse_whole(std::string_view s, int lo, int hi, int& v) {
    const char* last = s.data() + s.size();
    auto [end, ec] = std::from_chars(s.data(), last, v);
    return ec == std::errc() && end == last && v >= lo && v <= hi;
}

// What stands between a setting's name and its value, and around them.
constexpr std::string_view kBlanks = " \t\r\v\f";

std::string quoted(std::string_view s) { return "'" + printable(s) + "'"; }

// Sets what an option that may come from a settings file too says; what is
// wrong with its value otherwise (the option's name is the caller's to say).
std::string set_value(int id, std::string_view value, Options& o) {
    switch (id) {
    case kSticks:
        if (auto s = parse_sockets(value)) {
            o.sticks.use = s->use;
            return "";
        }
        return quoted(value) + " is not auto, pads, keys, none, robot or A,B";
    case kSolo: o.sticks.use = {SocketUse::Auto, SocketUse::Robot}; return "";
    case kRobotLevel:
        if (parse_levels(value, o.robot_levels)) return "";
        return quoted(value) + " is not a level from 1 to 5, nor two as A,B (2,4)";
    case kFullscreen: o.fullscreen = true; return "";
    case kPauseUnfocused: o.pause_unfocused = true; return "";
    case kScale:
        if (parse_whole(value, 1, 16, o.scale)) return "";
        return quoted(value) + " is not a whole number from 1 to 16";
    case kVolume:
        if (parse_whole(value, 0, 100, o.volume)) return "";
        return quoted(value) + " is not a whole number from 0 to 100";
    case kKeysA:
    case kKeysB: {
        std::string why;
        if (parse_stick_keys(value, o.sticks.keys[id == kKeysA ? 0 : 1], why)) return "";
        return why;
    }
    default: return "not a setting";
    }
}

const char* name_of(int id) {
    for (const option* o = kLongs; o->name; ++o)
        if (o->val == id) return o->name;
    return "";
}

// Where each option came from: the command line, a line of the settings
// file, or nowhere.
struct Given {
    std::array<bool, kEnd - kHeadless> command_line{};
    std::array<int, kEnd - kHeadless> file_line{};

    bool on_command_line(int id) const { return command_line[id - kHeadless]; }
    int in_file(int id) const { return file_line[id - kHeadless]; }
    bool any(int id) const { return on_command_line(id) || in_file(id); }
};

// The settings file's text over the options of the command line: each line
// checked, and what the command line does not say taken.  False with the
// error "FILE:LINE: what is wrong".
bool apply_settings(const std::string& text, const std::string& name, Options& o, Given& given, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    int n = 0;
    auto fail = [&](const std::string& what) {
        error = printable(name) + ":" + std::to_string(n) + ": " + what;
        return false;
    };
    // The file's values, checked whether or not the command line says them too.
    Options file;
    while (std::getline(lines, line)) {
        ++n;
        if (line.size() > kMaxSettingsLine)
            return fail("a line longer than " + std::to_string(kMaxSettingsLine) + " characters");
        if (auto hash = line.find('#');
            hash != std::string::npos && (hash == 0 || kBlanks.find(line[hash - 1]) != std::string_view::npos))
            line.erase(hash);
        const std::string_view all = line;
        const size_t first = all.find_first_not_of(kBlanks);
        if (first == std::string_view::npos) continue;
        const std::string_view rest = all.substr(first, all.find_last_not_of(kBlanks) + 1 - first);
        const size_t key_end = rest.find_first_of(kBlanks);
        const std::string_view key = rest.substr(0, key_end);
        const std::string_view value = key_end == std::string_view::npos
                                           ? std::string_view()
                                           : rest.substr(rest.find_first_not_of(kBlanks, key_end));
        const option* opt = kLongs;
        while (opt->name && key != opt->name) ++opt;
        if (!opt->name) {
            if (key.rfind("--", 0) == 0)
                return fail("unknown setting " + quoted(key) + " (options without their dashes)");
            if (key.find('=') != std::string_view::npos)
                return fail("unknown setting " + quoted(key) + " (the value after a blank: 'scale 2')");
            return fail("unknown setting " + quoted(key));
        }
        const int id = opt->val;
        const std::string what = "'" + std::string(opt->name) + "'";
        if (!settable_in_file(id)) return fail(what + " is for the command line, not a settings file");
        if (opt->has_arg == no_argument && !value.empty()) return fail(what + " takes no value");
        if (opt->has_arg != no_argument && value.empty()) return fail(what + " needs a value");
        if (int before = given.in_file(id)) return fail(what + " is set already on line " + std::to_string(before));
        if ((id == kSolo && given.in_file(kSticks)) || (id == kSticks && given.in_file(kSolo)))
            return fail("solo and sticks say the same thing twice: solo is sticks auto,robot");
        if (std::string wrong = set_value(id, value, file); !wrong.empty()) return fail(opt->name + (": " + wrong));
        given.file_line[id - kHeadless] = n;
        // The command line wins; its --sticks and --solo over both of the
        // file's.
        bool overridden =
            given.on_command_line(id) ||
            ((id == kSolo || id == kSticks) && (given.on_command_line(kSolo) || given.on_command_line(kSticks)));
        if (!overridden) set_value(id, value, o);
    }
    return true;
}

// Reads the settings file (--config's, else the default one where there is
// one) and lays it under the command line's options.
bool read_settings(const std::string& default_settings, Options& o, Given& given, std::string& error) {
    const bool named = !o.config_path.empty();
    // Headless runs are the same everywhere: a file only when named.
    if (!named && (o.headless || default_settings.empty())) return true;
    const std::string& path = named ? o.config_path : default_settings;
    std::string text, why;
    bool missing = false;
    if (!read_text_file(path, kMaxSettingsBytes, text, why, &missing)) {
        // No settings file of one's own is no error; one asked for is.
        if (missing && !named) return true;
        error = printable(path) + ": cannot read the settings: " + why;
        return false;
    }
    return apply_settings(text, path, o, given, error);
}

// What an option says and where, for a message: "--keys-a: " from the
// command line, "FILE:LINE: keys-a: " from the settings file.
std::string where(int id, const Given& given, const std::string& file) {
    if (given.on_command_line(id)) return std::string("--") + name_of(id) + ": ";
    return printable(file) + ":" + std::to_string(given.in_file(id)) + ": " + name_of(id) + ": ";
}

}  // namespace

std::string default_settings_path(const char* xdg_config_home, const char* home) {
    auto under = [](std::string_view folder, const char* path) {
        while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
        return std::string(folder) + (folder.ends_with('/') ? "" : "/") + path;
    };
    if (xdg_config_home && xdg_config_home[0] == '/') return under(xdg_config_home, "pelixorn/pelixorn.conf");
    if (home && home[0] == '/') return under(home, ".config/pelixorn/pelixorn.conf");
    return "";
}

std::optional<Options> parse_options(int argc, char** argv, const std::string& default_settings, ParseNote& note) {
    Options o;
    Given given;
    note = ParseNote{};
    std::string& error = note.error;
    note.usage = true;
    // A file option's value: a name, not nothing.
    auto file = [&](const char* option_name, std::string& to) {
        if (!*optarg) {
            error = std::string("--") + option_name + ": an empty file name";
            return false;
        }
        to = optarg;
        return true;
    };
    optind = 0;  // a fresh scan, also when called more than once
    opterr = 0;
    for (;;) {
        int longindex = 0;
        int c = getopt_long(argc, argv, ":h", kLongs, &longindex);
        if (c == -1) break;
        if (c >= kHeadless && c < kEnd) given.command_line[c - kHeadless] = true;
        switch (c) {
        case kHeadless: o.headless = true; break;
        case kScript:
            if (!file("script", o.script_path)) return std::nullopt;
            break;
        case kTrace:
            if (!file("trace", o.trace_path)) return std::nullopt;
            break;
        case kShot:
            if (!file("shot-at-end", o.shot_at_end)) return std::nullopt;
            break;
        case kWav:
            if (!file("wav", o.wav_path)) return std::nullopt;
            break;
        case kRecord:
            if (!file("record", o.record_path)) return std::nullopt;
            break;
        case kReplay:
            if (!file("replay", o.replay_path)) return std::nullopt;
            break;
        case kConfig:
            if (!file("config", o.config_path)) return std::nullopt;
            break;
        case kHost:
            o.net_host = true;
            // "--host ADDR:PORT" as well as "--host=ADDR:PORT".
            if (optarg)
                o.host_address = optarg;
            else if (optind < argc && argv[optind][0] != '-')
                o.host_address = argv[optind++];
            break;
        case kJoin:
            o.net_join = true;
            // As --host: "--join HOST:PORT", "--join=HOST:PORT", or alone.
            if (optarg)
                o.join_address = optarg;
            else if (optind < argc && argv[optind][0] != '-')
                o.join_address = argv[optind++];
            break;
        case kWatch:
            o.net_watch = true;
            o.watch_address = optarg;
            break;
        case kInputDelay: {
            const std::string_view v(optarg);
            int n = -1;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (v.empty() || ec != std::errc{} || end != v.data() + v.size() || n < 0 || n > kMostInputDelay) {
                error = "--input-delay: '" + printable(optarg) + "' is not a number of frames from 0 to 8";
                return std::nullopt;
            }
            o.input_delay = n;
            break;
        }
        case kReportPace: o.report_pace = true; break;
        case kCheckRollback:
            if (!parse_whole(optarg, 1, kMostTicksAhead, o.check_rollback)) {
                error = "--check-rollback: '" + printable(optarg) + "' is not a number of frames from 1 to " +
                        std::to_string(kMostTicksAhead);
                return std::nullopt;
            }
            break;
        case 'h':
        case kHelp: note.help = true; return o;
        case kVersion: o.version = true; return o;
        case ':': error = "option " + printable(argv[optind - 1]) + " needs a value"; return std::nullopt;
        default: {
            // What a settings file may set is set the same way from here.
            if (settable_in_file(c)) {
                if (std::string wrong = set_value(c, optarg ? optarg : "", o); !wrong.empty()) {
                    error = std::string("--") + name_of(c) + ": " + wrong;
                    return std::nullopt;
                }
                break;
            }
            const char* arg = argv[optind - 1];
            if (std::string names = candidates(arg); !names.empty())
                error = "option " + printable(arg) + " is ambiguous: " + names + "?";
            else
                error = "unknown option " + printable(arg);
            return std::nullopt;
        }
        }
    }
    if (optind < argc) {
        error = "unexpected argument '" + printable(argv[optind]) + "'";
        return std::nullopt;
    }
    if (given.on_command_line(kSolo) && given.on_command_line(kSticks)) {
        error = "--solo and --sticks say the same thing twice: --solo is --sticks auto,robot";
        return std::nullopt;
    }
    if (!o.headless && !o.script_path.empty()) {
        error = "--script needs --headless";
        return std::nullopt;
    }
    if (o.net_host && o.net_join) {
        error = "--host and --join: one machine hosts, the other joins";
        return std::nullopt;
    }
    if (o.net_watch && (o.net_host || o.net_join || !o.replay_path.empty() || o.sticks.any_robot() ||
                        given.on_command_line(kInputDelay))) {
        error = "--watch only watches: not with --host, --join, --replay, --input-delay or a robot";
        return std::nullopt;
    }
    const bool networked = o.net_host || o.net_join;
    if (given.on_command_line(kInputDelay) && !networked) {
        error = "--input-delay is for network play (--host or --join)";
        return std::nullopt;
    }
    if (networked && !o.replay_path.empty()) {
        error = "--replay plays a recording alone, not over the network";
        return std::nullopt;
    }
    if (networked && o.sticks.any_robot()) {
        error = "--host and --join play two people; the robot plays on one machine only (use --solo there)";
        return std::nullopt;
    }
    if (!o.replay_path.empty() && o.sticks.any_robot()) {
        error = "--replay: the recording holds the robot's stick moves; replay it without a robot";
        return std::nullopt;
    }
    if (o.report_pace && o.headless) {
        error = "--report-pace: a headless machine keeps no pace (its clock is let loose)";
        return std::nullopt;
    }
    if (o.check_rollback > 0 && (!o.headless || networked || o.net_watch)) {
        error = "--check-rollback plays one headless machine: it needs --headless, and not --host, --join or --watch";
        return std::nullopt;
    }
    if (o.headless && !o.replay_path.empty()) {
        error = "--replay plays in the window: a headless run takes the recording as its --script";
        return std::nullopt;
    }

    // The settings file, under what the command line said.
    note.usage = false;
    if (!read_settings(default_settings, o, given, error)) return std::nullopt;
    const std::string& settings = o.config_path.empty() ? default_settings : o.config_path;
    // The robot plays on one machine, not in another's recording: a robot
    // the settings file puts in (solo, say) stays out of a network game and
    // a replay, its socket what auto would have.
    if ((networked || o.net_watch || !o.replay_path.empty()) && !given.on_command_line(kSticks) &&
        !given.on_command_line(kSolo))
        for (SocketUse& use : o.sticks.use)
            if (use == SocketUse::Robot) use = SocketUse::Auto;
    // A level from the settings file waits for a robot; one on the command
    // line is for a robot that plays.
    if (given.on_command_line(kRobotLevel) && !o.sticks.any_robot()) {
        note.usage = true;
        error = "--robot-level: no robot plays (use --solo, or robot in --sticks)";
        return std::nullopt;
    }
    // One key, one stick.
    const auto& keys = o.sticks.keys;
    for (int k : keys[1])
        if (std::find(keys[0].begin(), keys[0].end(), k) != keys[0].end()) {
            const int blamed = given.any(kKeysB) ? kKeysB : kKeysA;
            const int other = blamed == kKeysB ? 0 : 1;
            note.usage = !given.in_file(kKeysA) && !given.in_file(kKeysB);
            error = where(blamed, given, settings) + stick_key_name(k) + " is a key of stick " + "AB"[other] +
                    " too (" + stick_keys_names(keys[other]) + ")";
            return std::nullopt;
        }
    return o;
}

}  // namespace pc
