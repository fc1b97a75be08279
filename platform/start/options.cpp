#include "platform/start/options.h"

#include <getopt.h>

#include <charconv>
#include <cstring>

#include "platform/pc/utf8.h"
#include <cstdlib>
#include <string_view>

namespace pc {

const char* const kUsage =
    "usage: pelixorn [options]\n"
    "  --fullscreen        start in fullscreen (Alt+Enter or F11 toggles)\n"
    "  --scale N           window of N times 320 x 240 (default: 960 x 720 or what fits)\n"
    "  --sticks WHAT       what is in game port sockets A and B: auto (default),\n"
    "                      pads, keys, none, robot, or one of auto/pad/keys/none/robot\n"
    "                      for each as A,B (pad,keys; keys,robot)\n"
    "  --solo              play alone: you in A (pad or keyboard), the robot in B\n"
    "  --robot-level N     how well the robot plays, 1 (a child beats it) to 5\n"
    "                      (it concedes almost nothing), default 3; N,M for the\n"
    "                      robots in A and B\n"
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
    "  --version           the name and version\n"
    "  --help              this text\n";

namespace {
// The long options an abbreviation could stand for ("--he": --headless,
// --help), as "--headless or --help".
std::string candidates(const option* longs, std::string_view arg) {
    if (arg.rfind("--", 0) != 0) return "";
    std::string_view name = arg.substr(2, arg.find('=') == std::string_view::npos ? arg.npos : arg.find('=') - 2);
    std::string list;
    int n = 0;
    for (const option* o = longs; o->name; ++o) {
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
}  // namespace

std::optional<Options> parse_options(int argc, char** argv, std::string& error, bool& help) {
    enum {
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
        kJoin
    };
    static const option longs[] = {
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
        {"record", required_argument, nullptr, kRecord},
        {"replay", required_argument, nullptr, kReplay},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {"host", optional_argument, nullptr, kHost},
        {"join", optional_argument, nullptr, kJoin},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    bool sticks_given = false, solo = false, levels_given = false;
    help = false;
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
        int c = getopt_long(argc, argv, ":h", longs, &longindex);
        if (c == -1) break;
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
        case kSticks:
            if (auto s = parse_sockets(optarg)) {
                o.sticks = *s;
                sticks_given = true;
            } else {
                error = "--sticks: '" + printable(optarg) + "' is not auto, pads, keys, none, robot or A,B";
                return std::nullopt;
            }
            break;
        case kSolo: solo = true; break;
        case kRobotLevel:
            if (!parse_levels(optarg, o.robot_levels)) {
                error = "--robot-level: '" + printable(optarg) + "' is not a level from 1 to 5, nor two as A,B (2,4)";
                return std::nullopt;
            }
            levels_given = true;
            break;
        case kFullscreen: o.fullscreen = true; break;
        case kScale: {
            const char* last = optarg + std::strlen(optarg);
            int v = 0;
            auto [end, ec] = std::from_chars(optarg, last, v);
            if (ec != std::errc() || end != last || v < 1 || v > 16) {
                error = "--scale: '" + printable(optarg) + "' is not a whole number from 1 to 16";
                return std::nullopt;
            }
            o.scale = v;
            break;
        }
        case 'h':
        case kHelp: help = true; return o;
        case kVersion: o.version = true; return o;
        case ':': error = "option " + printable(argv[optind - 1]) + " needs a value"; return std::nullopt;
        default: {
            const char* arg = argv[optind - 1];
            if (std::string names = candidates(longs, arg); !names.empty())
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
    if (solo) {
        if (sticks_given) {
            error = "--solo and --sticks say the same thing twice: --solo is --sticks auto,robot";
            return std::nullopt;
        }
        o.sticks = Sockets{{SocketUse::Auto, SocketUse::Robot}};
    }
    if (levels_given && !o.sticks.any_robot()) {
        error = "--robot-level: no robot plays (use --solo, or robot in --sticks)";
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
    if ((o.net_host || o.net_join) && !o.replay_path.empty()) {
        error = "--replay plays a recording alone, not over the network";
        return std::nullopt;
    }
    if ((o.net_host || o.net_join) && o.sticks.any_robot()) {
        error = "--host and --join play two people; the robot plays on one machine only (use --solo there)";
        return std::nullopt;
    }
    if (!o.replay_path.empty() && o.sticks.any_robot()) {
        error = "--replay: the recording holds the robot's stick moves; replay it without a robot";
        return std::nullopt;
    }
    if (o.headless && !o.replay_path.empty()) {
        error = "--replay plays in the window: a headless run takes the recording as its --script";
        return std::nullopt;
    }
    return o;
}

}  // namespace pc
