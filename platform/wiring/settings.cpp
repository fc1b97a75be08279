#include "platform/wiring/settings.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/files/text_file.h"
#include "platform/pc/utf8.h"
#include "platform/session/rollback.h"

namespace pc {

namespace {

// Where a setting may be given.
enum Place : unsigned {
    kCommandLine = 1,
    kSettingsFile = 2,  // how the game is played and shown; the rest is one run's doing
    kPage = 4,
};

enum class Takes { Nothing, Value, MaybeValue };

struct Setting {
    const char* name;
    Takes takes;
    unsigned places;
    // Sets what the value says; what is wrong with it otherwise (the
    // reader says which setting, in its own words).
    std::string (*set)(std::string_view value, Options& o, const KeyNames& keys);
    // The page's list of what it takes shows it so ("robot-level=N"), and
    // says this of a bad value.
    const char* page_shows = nullptr;
    const char* page_wrong = nullptr;
};

std::string quoted(std::string_view s) { return "'" + printable(s) + "'"; }

// A whole number from lo to hi, all of s.
bool parse_whole(std::string_view s, int lo, int hi, int& v) {
    const char* last = s.data() + s.size();
    auto [end, ec] = std::from_chars(s.data(), last, v);
    return ec == std::errc() && end == last && v >= lo && v <= hi;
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

// A file's name: a name, not nothing.
std::string file_name(std::string_view value, std::string& to) {
    if (value.empty()) return "an empty file name";
    to = value;
    return "";
}

std::string stick_keys(std::string_view value, StickKeys& to, const KeyNames& keys) {
    std::string why;
    keys.parse(value, to, why);
    return why;
}

// The page keeps its trace in this file of its folder.
constexpr const char* kPageTraceName = "pelixorn-trace.txt";

// Every setting (an ambiguous abbreviation names the ones it could be in
// this order).  A new option is a line here, and its words in the usage.
constexpr Setting kSettings[] = {
    {"headless", Takes::Nothing, kCommandLine,
     [](auto, Options& o, auto&) {
         o.headless = true;
         return std::string();
     }},
    {"script", Takes::Value, kCommandLine, [](auto v, Options& o, auto&) { return file_name(v, o.script_path); }},
    {"trace", Takes::Value, kCommandLine, [](auto v, Options& o, auto&) { return file_name(v, o.trace_path); }},
    {"shot-at-end", Takes::Value, kCommandLine, [](auto v, Options& o, auto&) { return file_name(v, o.shot_at_end); }},
    {"wav", Takes::Value, kCommandLine, [](auto v, Options& o, auto&) { return file_name(v, o.wav_path); }},
    {"sticks", Takes::Value, kCommandLine | kSettingsFile | kPage,
     [](std::string_view v, Options& o, auto&) {
         if (auto s = parse_sockets(v)) {
             o.sticks.use = s->use;
             return std::string();
         }
         return quoted(v) + " is not auto, pads, keys, none, robot or A,B";
     },
     "sticks=A,B", "sticks are auto, pads, keys, none, robot, or one of those for each socket as A,B"},
    {"solo", Takes::Nothing, kCommandLine | kSettingsFile | kPage,
     [](auto, Options& o, auto&) {
         o.sticks.use = {SocketUse::Auto, SocketUse::Robot};
         return std::string();
     },
     "solo"},
    {"robot-level", Takes::Value, kCommandLine | kSettingsFile | kPage,
     [](std::string_view v, Options& o, auto&) {
         if (parse_levels(v, o.robot_levels)) return std::string();
         return quoted(v) + " is not a level from 1 to 5, nor two as A,B (2,4)";
     },
     "robot-level=N", "the robot's level is 1 (a child beats it) to 5"},
    {"fullscreen", Takes::Nothing, kCommandLine | kSettingsFile,
     [](auto, Options& o, auto&) {
         o.fullscreen = true;
         return std::string();
     }},
    {"scale", Takes::Value, kCommandLine | kSettingsFile,
     [](std::string_view v, Options& o, auto&) {
         if (parse_whole(v, 1, 16, o.scale)) return std::string();
         return quoted(v) + " is not a whole number from 1 to 16";
     }},
    {"volume", Takes::Value, kCommandLine | kSettingsFile | kPage,
     [](std::string_view v, Options& o, auto&) {
         if (parse_whole(v, 0, 100, o.volume)) return std::string();
         return quoted(v) + " is not a whole number from 0 to 100";
     },
     "volume=N", "the volume is 0 (none) to 100 (full)"},
    {"keys-a", Takes::Value, kCommandLine | kSettingsFile,
     [](std::string_view v, Options& o, const KeyNames& k) { return stick_keys(v, o.sticks.keys[0], k); }},
    {"keys-b", Takes::Value, kCommandLine | kSettingsFile,
     [](std::string_view v, Options& o, const KeyNames& k) { return stick_keys(v, o.sticks.keys[1], k); }},
    {"pause-unfocused", Takes::Nothing, kCommandLine | kSettingsFile,
     [](auto, Options& o, auto&) {
         o.pause_unfocused = true;
         return std::string();
     }},
    {"input-delay", Takes::Value, kCommandLine,
     [](std::string_view v, Options& o, auto&) {
         if (int d = 0; parse_whole(v, 0, kMostInputDelay, d)) {
             o.input_delay = d;
             return std::string();
         }
         return quoted(v) + " is not a number of frames from 0 to 8";
     }},
    {"check-rollback", Takes::Value, kCommandLine,
     [](std::string_view v, Options& o, auto&) {
         if (parse_whole(v, 1, kMostTicksAhead, o.check_rollback)) return std::string();
         return quoted(v) + " is not a number of frames from 1 to " + std::to_string(kMostTicksAhead);
     }},
    {"report-pace", Takes::Nothing, kCommandLine,
     [](auto, Options& o, auto&) {
         o.report_pace = true;
         return std::string();
     }},
    {"report-corrections", Takes::Nothing, kCommandLine,
     [](auto, Options& o, auto&) {
         o.report_corrections = true;
         return std::string();
     }},
    {"config", Takes::Value, kCommandLine, [](auto v, Options& o, auto&) { return file_name(v, o.config_path); }},
    {"record", Takes::Value, kCommandLine, [](auto v, Options& o, auto&) { return file_name(v, o.record_path); }},
    {"replay", Takes::Value, kCommandLine, [](auto v, Options& o, auto&) { return file_name(v, o.replay_path); }},
    {"help", Takes::Nothing, kCommandLine, [](auto, Options&, auto&) { return std::string(); }},
    {"version", Takes::Nothing, kCommandLine,
     [](auto, Options& o, auto&) {
         o.version = true;
         return std::string();
     }},
    {"host", Takes::MaybeValue, kCommandLine,
     [](std::string_view v, Options& o, auto&) {
         o.net_host = true;
         o.host_address = v;
         return std::string();
     }},
    {"join", Takes::MaybeValue, kCommandLine,
     [](std::string_view v, Options& o, auto&) {
         o.net_join = true;
         o.join_address = v;
         return std::string();
     }},
    {"watch", Takes::Value, kCommandLine,
     [](std::string_view v, Options& o, auto&) {
         o.net_watch = true;
         o.watch_address = v;
         return std::string();
     }},
    {"meet", Takes::Value, kCommandLine | kSettingsFile,
     [](std::string_view v, Options& o, auto&) {
         if (v.empty() || v.size() > 260) return std::string("give the meeting server as HOST[:PORT]");
         o.meet_server = v;
         return std::string();
     }},
    {"trace", Takes::Nothing, kPage,
     [](auto, Options& o, auto&) {
         o.trace_path = kPageTraceName;
         return std::string();
     },
     "trace"},
};
constexpr int kCount = static_cast<int>(std::size(kSettings));

// The table's line of a setting given where it may be, -1 for none.
constexpr int find(std::string_view name, unsigned places) {
    for (int i = 0; i < kCount; ++i)
        if (kSettings[i].name == name && (kSettings[i].places & places)) return i;
    return -1;
}
constexpr int kSticks = find("sticks", kCommandLine);
constexpr int kSolo = find("solo", kCommandLine);
constexpr int kRobotLevel = find("robot-level", kCommandLine);
constexpr int kKeysA = find("keys-a", kCommandLine);
constexpr int kKeysB = find("keys-b", kCommandLine);
constexpr int kInputDelay = find("input-delay", kCommandLine);
constexpr int kMeet = find("meet", kCommandLine);
constexpr int kHelp = find("help", kCommandLine);
constexpr int kVersion = find("version", kCommandLine);

// getopt's values of the table's lines: past any character.
constexpr int kFirstId = 256;

// The command line's long options, from the table.
const std::vector<option>& long_options() {
    static const std::vector<option> longs = [] {
        std::vector<option> v;
        for (int i = 0; i < kCount; ++i) {
            const Setting& s = kSettings[i];
            if (!(s.places & kCommandLine)) continue;
            const int has = s.takes == Takes::Nothing ? no_argument
                            : s.takes == Takes::Value ? required_argument
                                                      : optional_argument;
            v.push_back({s.name, has, nullptr, kFirstId + i});
        }
        v.push_back({nullptr, 0, nullptr, 0});
        return v;
    }();
    return longs;
}

// The long options an abbreviation could stand for ("--he": --headless,
// --help), as "--headless or --help".
std::string candidates(std::string_view arg) {
    if (arg.rfind("--", 0) != 0) return "";
    std::string_view name = arg.substr(2, arg.find('=') == std::string_view::npos ? arg.npos : arg.find('=') - 2);
    std::string list;
    int n = 0;
    for (const option* o = long_options().data(); o->name; ++o) {
        if (name.empty() || std::strncmp(o->name, name.data(), name.size()) != 0) continue;
        list += (n++ ? " or --" : "--") + std::string(o->name);
    }
    return n > 1 ? list : "";
}

// What stands between a setting's name and its value, and around them.
constexpr std::string_view kBlanks = " \t\r\v\f";

// Where each setting came from: the command line, a line of the settings
// file, or nowhere.
struct Given {
    std::array<bool, kCount> command_line{};
    std::array<int, kCount> file_line{};

    bool on_command_line(int id) const { return command_line[id]; }
    int in_file(int id) const { return file_line[id]; }
    bool any(int id) const { return on_command_line(id) || in_file(id); }
};

// The settings file's text over the options of the command line: each line
// checked, and what the command line does not say taken.  False with the
// error "FILE:LINE: what is wrong".
bool apply_settings(const std::string& text, const std::string& name, const KeyNames& keys, Options& o, Given& given,
                    std::string& error, std::vector<std::string>& warnings) {
    std::istringstream lines(text);
    std::string line;
    int n = 0;
    auto fail = [&](const std::string& what) {
        error = printable(name) + ":" + std::to_string(n) + ": " + what;
        return false;
    };
    // The file's values, checked whether or not the command line says them too.
    Options file;
    size_t passed_over = 0;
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
        const int id = find(key, kCommandLine | kSettingsFile);
        if (id < 0) {
            if (key.rfind("--", 0) == 0)
                return fail("unknown setting " + quoted(key) + " (options without their dashes)");
            if (key.find('=') != std::string_view::npos)
                return fail("unknown setting " + quoted(key) + " (the value after a blank: 'scale 2')");
            // A name this version does not know may be a newer version's:
            // the line is passed over, and the player told.
            if (++passed_over <= kMostWarnings)
                warnings.push_back(printable(name) + ":" + std::to_string(n) + ": unknown setting " + quoted(key) +
                                   ", passed over (a newer version's, perhaps)");
            continue;
        }
        const Setting& s = kSettings[id];
        const std::string what = "'" + std::string(s.name) + "'";
        if (!(s.places & kSettingsFile)) return fail(what + " is for the command line, not a settings file");
        if (s.takes == Takes::Nothing && !value.empty()) return fail(what + " takes no value");
        if (s.takes != Takes::Nothing && value.empty()) return fail(what + " needs a value");
        if (int before = given.in_file(id)) return fail(what + " is set already on line " + std::to_string(before));
        if ((id == kSolo && given.in_file(kSticks)) || (id == kSticks && given.in_file(kSolo)))
            return fail("solo and sticks say the same thing twice: solo is sticks auto,robot");
        if (std::string wrong = s.set(value, file, keys); !wrong.empty()) return fail(s.name + (": " + wrong));
        given.file_line[id] = n;
        // The command line wins; its --sticks and --solo over both of the
        // file's.
        bool overridden =
            given.on_command_line(id) ||
            ((id == kSolo || id == kSticks) && (given.on_command_line(kSolo) || given.on_command_line(kSticks)));
        if (!overridden) s.set(value, o, keys);
    }
    if (passed_over > kMostWarnings)
        warnings.push_back(printable(name) + ": " + std::to_string(passed_over - kMostWarnings) +
                           " more unknown settings passed over");
    return true;
}

// Reads the settings file (--config's, else the default one where there is
// one) and lays it under the command line's options.
bool read_settings(const std::string& default_settings, const KeyNames& keys, Options& o, Given& given,
                   std::string& error, std::vector<std::string>& warnings) {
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
    return apply_settings(text, path, keys, o, given, error, warnings);
}

// What a setting says and where, for a message: "--keys-a: " from the
// command line, "FILE:LINE: keys-a: " from the settings file.
std::string where(int id, const Given& given, const std::string& file) {
    if (given.on_command_line(id)) return std::string("--") + kSettings[id].name + ": ";
    return printable(file) + ":" + std::to_string(given.in_file(id)) + ": " + kSettings[id].name + ": ";
}

// What no two settings given together may say: nothing, or what is wrong.
std::string clash(const Options& o, const Given& given) {
    if (given.on_command_line(kSolo) && given.on_command_line(kSticks))
        return "--solo and --sticks say the same thing twice: --solo is --sticks auto,robot";
    if (!o.headless && !o.script_path.empty()) return "--script needs --headless";
    if (o.net_host && o.net_join) return "--host and --join: one machine hosts, the other joins";
    // A meeting server in the settings file leaves --host ADDR as it is.
    if (given.on_command_line(kMeet) && o.net_host && !o.host_address.empty())
        return "--host with --meet takes no address: the meeting server gives the game a code";
    if (o.net_watch &&
        (o.networked() || !o.replay_path.empty() || o.sticks.any_robot() || given.on_command_line(kInputDelay)))
        return "--watch only watches: not with --host, --join, --replay, --input-delay or a robot";
    if (given.on_command_line(kInputDelay) && !o.networked())
        return "--input-delay is for network play (--host or --join)";
    if (o.networked() && !o.replay_path.empty()) return "--replay plays a recording alone, not over the network";
    if (o.networked() && o.sticks.any_robot())
        return "--host and --join play two people; the robot plays on one machine only (use --solo there)";
    if (!o.replay_path.empty() && o.sticks.any_robot())
        return "--replay: the recording holds the robot's stick moves; replay it without a robot";
    if (o.report_corrections && !o.networked())
        return "--report-corrections is for network play (--host or --join)";
    if (o.report_pace && o.headless) return "--report-pace: a headless machine keeps no pace (its clock is let loose)";
    if (o.check_rollback > 0 && (!o.headless || o.networked() || o.net_watch))
        return "--check-rollback plays one headless machine: it needs --headless, and not --host, --join or --watch";
    if (o.headless && !o.replay_path.empty())
        return "--replay plays in the window: a headless run takes the recording as its --script";
    return "";
}

// A part of the address as the browser reads it: '+' a space, %XX a byte.
std::string url_decoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        auto hex = [&](size_t k) { return k < s.size() && std::isxdigit(static_cast<unsigned char>(s[k])); };
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && hex(i + 1) && hex(i + 2)) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// What the page takes, as its refusals list it: "solo, volume=N and trace".
std::string page_takes() {
    std::vector<const char*> shown;
    for (const Setting& s : kSettings)
        if (s.places & kPage) shown.push_back(s.page_shows);
    std::string list;
    for (size_t i = 0; i < shown.size(); ++i)
        list += (i == 0 ? "" : i + 1 == shown.size() ? " and " : ", ") + std::string(shown[i]);
    return list;
}

// The longest setting the page's address may give.
constexpr size_t kMostPageSetting = 200;

// The page sets no keyboard sticks' keys.
const KeyNames kNoKeyNames{};

}  // namespace

std::optional<Options> read_command_line(int argc, char** argv, const std::string& default_settings,
                                         const KeyNames& keys, ParseNote& note) {
    Options o;
    Given given;
    note = ParseNote{};
    std::string& error = note.error;
    note.usage = true;
    optind = 0;  // a fresh scan, also when called more than once
    opterr = 0;
    for (;;) {
        int longindex = 0;
        const int c = getopt_long(argc, argv, ":h", long_options().data(), &longindex);
        if (c == -1) break;
        if (c == 'h' || c == kFirstId + kHelp) {
            note.help = true;
            return o;
        }
        if (c == ':') {
            error = "option " + printable(argv[optind - 1]) + " needs a value";
            return std::nullopt;
        }
        const int id = c - kFirstId;
        if (id < 0 || id >= kCount) {
            const char* arg = argv[optind - 1];
            if (std::string names = candidates(arg); !names.empty())
                error = "option " + printable(arg) + " is ambiguous: " + names + "?";
            else
                error = "unknown option " + printable(arg);
            return std::nullopt;
        }
        given.command_line[id] = true;
        const Setting& s = kSettings[id];
        std::string_view value = optarg ? optarg : "";
        // "--host ADDR:PORT" as well as "--host=ADDR:PORT", or alone.
        if (s.takes == Takes::MaybeValue && !optarg && optind < argc && argv[optind][0] != '-') value = argv[optind++];
        if (std::string wrong = s.set(value, o, keys); !wrong.empty()) {
            error = std::string("--") + s.name + ": " + wrong;
            return std::nullopt;
        }
        if (id == kVersion) return o;
    }
    if (optind < argc) {
        error = "unexpected argument '" + printable(argv[optind]) + "'";
        return std::nullopt;
    }
    if (error = clash(o, given); !error.empty()) return std::nullopt;

    // The settings file, under what the command line said.
    note.usage = false;
    if (!read_settings(default_settings, keys, o, given, error, note.warnings)) return std::nullopt;
    const std::string& settings = o.config_path.empty() ? default_settings : o.config_path;
    // The robot plays on one machine, not in another's recording: a robot
    // the settings file puts in (solo, say) stays out of a network game and
    // a replay, its socket what auto would have.
    if ((o.networked() || o.net_watch || !o.replay_path.empty()) && !given.on_command_line(kSticks) &&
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
    const auto& sticks = o.sticks.keys;
    for (int k : sticks[1])
        if (std::find(sticks[0].begin(), sticks[0].end(), k) != sticks[0].end()) {
            const int blamed = given.any(kKeysB) ? kKeysB : kKeysA;
            const int other = blamed == kKeysB ? 0 : 1;
            std::string others;
            for (int key : sticks[other]) others += (others.empty() ? "" : " ") + keys.name(key);
            note.usage = !given.in_file(kKeysA) && !given.in_file(kKeysB);
            error = where(blamed, given, settings) + keys.name(k) + " is a key of stick " + "AB"[other] + " too (" +
                    others + ")";
            return std::nullopt;
        }
    return o;
}

std::optional<Options> parse_page_options(std::string_view query, std::string& why) {
    Options o;
    bool solo = false, sticks = false;
    size_t at = 0;
    while (at < query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view part = query.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        if (part.size() > kMostPageSetting) {
            why = "a setting longer than " + std::to_string(kMostPageSetting) + " characters";
            return std::nullopt;
        }
        const size_t eq = part.find('=');
        const std::string name = url_decoded(part.substr(0, eq));
        const bool has_value = eq != std::string_view::npos;
        const std::string value = has_value ? url_decoded(part.substr(eq + 1)) : std::string();
        const std::string line = has_value ? name + "=" + value : name;
        const std::string quoted = "'" + printable(line) + "'";
        // A setting is a line of text: a newline in it would be a second one.
        if (std::any_of(line.begin(), line.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; })) {
            why = quoted + ": a setting is one line of text, without control characters";
            return std::nullopt;
        }
        const int id = find(name, kPage);
        if (id < 0) {
            why = "unknown setting " + quoted + " (the page takes " + page_takes() + ")";
            return std::nullopt;
        }
        const Setting& s = kSettings[id];
        // A flag may say 1, as a form's checkbox does.
        if (s.takes == Takes::Nothing && has_value && value != "1" && !value.empty()) {
            why = quoted + ": " + name + " takes no value";
            return std::nullopt;
        }
        if (!s.set(s.takes == Takes::Nothing ? std::string_view() : value, o, kNoKeyNames).empty()) {
            why = quoted + ": " + s.page_wrong;
            return std::nullopt;
        }
        solo = solo || id == kSolo;
        sticks = sticks || id == kSticks;
    }
    if (solo && sticks) {
        why = "solo and sticks say the same thing twice: solo is sticks=auto,robot";
        return std::nullopt;
    }
    return o;
}

}  // namespace pc
