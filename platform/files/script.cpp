/*
 * Turns the text of a script into a list of events in time order, stopping at the first bad line
 * with a message that names file and line. load_script reads the file and hands its text to
 * parse_script, which splits each line into words, puts the settings (clock, display, robot)
 * straight into the Script and makes an event of each "at" line with the help of the small parsers
 * above it. Once the lines are read the events are sorted by time, and only then are saves and
 * loads matched, because what counts is when they happen and not where they are written.
 * check_network_script is a further pass over a script already parsed.
 */
#include "platform/files/script.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/files/text_file.h"
#include "platform/pc/clock.h"
#include "platform/pc/scancodes.h"
#include "platform/pc/utf8.h"

namespace pc {

namespace {

struct NamedKey {
    const char* name;
    std::vector<uint8_t> codes;
};

// Keys without a character give 0 and then their scan code.
const std::vector<NamedKey>& named_keys() {
    using namespace scan;
    // F1 to F10 have scan codes in a row, so f(3) is kF1 + 2; F11 and F12 stand outside that row
    // and are named by their own constants.
    auto f = [](int n) { return static_cast<uint8_t>(kF1 + n - 1); };
    static const std::vector<NamedKey> keys = {
        {"Enter", {13}},      {"Return", {13}},     {"Esc", {27}},          {"Escape", {27}},      {"Space", {32}},
        {"Tab", {9}},         {"Backspace", {8}},   {"F1", {0, f(1)}},      {"F2", {0, f(2)}},     {"F3", {0, f(3)}},
        {"F4", {0, f(4)}},    {"F5", {0, f(5)}},    {"F6", {0, f(6)}},      {"F7", {0, f(7)}},     {"F8", {0, f(8)}},
        {"F9", {0, f(9)}},    {"F10", {0, f(10)}},  {"F11", {0, kF11}},     {"F12", {0, kF12}},    {"Up", {0, kUp}},
        {"Down", {0, kDown}}, {"Left", {0, kLeft}}, {"Right", {0, kRight}}, {"Home", {0, kHome}},  {"End", {0, kEnd}},
        {"PgUp", {0, kPgUp}}, {"PgDn", {0, kPgDn}}, {"Insert", {0, kIns}},  {"Delete", {0, kDel}},
    };
    return keys;
}

// A decimal number ("1.5", "-1", "2e3"), all of s, finite.
bool parse_number(const std::string& s, double& v) {
    const char* first = s.data();
    const char* last = first + s.size();
    // from_chars takes no leading plus, but strtod does; refusing it here keeps both branches
    // reading the same numbers.
    if (first != last && *first == '+') return false;
#if defined(__EMSCRIPTEN__)
    // A browser's C++ library reads no floating point with from_chars;
    // strtod reads the same numbers there (its locale is always C's).
    if (first == last || std::isspace(static_cast<unsigned char>(*first)) || s.find_first_of("xXpP") != s.npos)
        return false;
    // strtod stops at the first character it cannot use, so an end short of last means something
    // trails the number, as in "1.5x". An overflow such as "1e999" comes back infinite and fails
    // isfinite.
    char* end = nullptr;
    v = std::strtod(first, &end);
    return end == last && std::isfinite(v);
#else
    // from_chars also reads "inf" and "nan" as numbers, which is why the result is tested for
    // being finite.
    auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
    return ec == std::errc() && end == last && std::isfinite(v);
#endif
}

// Decimal, or hexadecimal after 0x; a leading 0 is no octal.  No sign, and
// nothing past what 64 bits hold.
bool parse_int(const std::string& s, int64_t& v) {
    // A bare "0x" is too short to count as hexadecimal; it is then read as decimal, stops at the x
    // and is refused.
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const char* first = s.data() + (hex ? 2 : 0);
    const char* last = s.data() + s.size();
    // from_chars would take a minus for a signed type, so it is refused here, behind the 0x as
    // well. Callers may rely on v never being negative after success: "0x10" gives 16, "010" gives
    // 10.
    if (first == last || *first == '-' || *first == '+') return false;
    auto [end, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
    return ec == std::errc() && end == last;
}

// "1.5s", "250ms", "1500us"
bool parse_time(const std::string& s, int64_t& t_us) {
    double scale = 0;
    std::string num;
    auto ends = [&](const char* suf) {
        size_t n = std::char_traits<char>::length(suf);
        // The text must be longer than the suffix, so "ms" alone is no time.
        return s.size() > n && s.compare(s.size() - n, n, suf) == 0;
    };
    // "us" and "ms" are tried before "s", since they end in s too: "250ms" taken as seconds would
    // leave "250m" for a number.
    if (ends("us")) {
        scale = 1, num = s.substr(0, s.size() - 2);
    } else if (ends("ms")) {
        scale = 1e3, num = s.substr(0, s.size() - 2);
    } else if (ends("s")) {
        scale = 1e6, num = s.substr(0, s.size() - 1);
    } else {
        return false;
    }
    double v;
    // The limit of 1e15 microseconds is 1e9 seconds, well inside what llround can give in 64 bits.
    // "1.5s" becomes 1.5 * 1e6 = 1500000.
    if (!parse_number(num, v) || v < 0 || v * scale > 1e15) return false;
    t_us = std::llround(v * scale);
    return true;
}

// Gives 0 for A, 1 for B and -1 for anything else, which parse_script takes as a bad line.
int socket_of(const std::string& s) {
    if (s == "A" || s == "a") return 0;
    if (s == "B" || s == "b") return 1;
    return -1;
}

// A stick position from -1 (full left or up) to 1, or a resistance ("50k",
// "47000ohm"); gives the axis' resistance in ohms, 0 to 100 k.
bool parse_position(const std::string& s, double& ohms) {
    double v;
    auto strip = [&](size_t n) { return s.substr(0, s.size() - n); };
    if (s.size() > 3 && s.compare(s.size() - 3, 3, "ohm") == 0) {
        if (!parse_number(strip(3), v)) return false;
        ohms = v;
    } else if (s.size() > 1 && (s.back() == 'k' || s.back() == 'K')) {
        if (!parse_number(strip(1), v)) return false;
        ohms = v * 1000;
    } else {
        if (!parse_number(s, v) || v < -1 || v > 1) return false;
        // Maps -1 to 0 ohms, 0 to 50000 and 1 to 100000.
        ohms = (v + 1) / 2 * 100000;
    }
    // This range test is for the two resistance forms, which have not been checked yet: "101k" and
    // "-1k" both fail here.
    return ohms >= 0 && ohms <= 100000;
}

// "HH:MM:SS" (one or two digits each), or with up to six digits of the
// second after a point.
bool parse_clock(const std::string& s, int64_t& us) {
    size_t at = 0;
    // Reads one or two digits from at and leaves at behind them, so the fields and colons must be
    // asked for in the order they are written. A field without a digit or above max fails.
    auto field = [&](int max, int64_t& v) {
        size_t start = at;
        v = 0;
        while (at < s.size() && at - start < 2 && std::isdigit(static_cast<unsigned char>(s[at])))
            v = v * 10 + (s[at++] - '0');
        return at > start && v <= max;
    };
    auto colon = [&] { return at < s.size() && s[at++] == ':'; };
    int64_t h, m, sec;
    if (!field(23, h) || !colon() || !field(59, m) || !colon() || !field(59, sec)) return false;
    int64_t micros = 0;
    if (at < s.size()) {
        // After the point there must be one to six digits; more would bring scale down to 0 below.
        if (s[at++] != '.' || at == s.size() || s.size() - at > 6) return false;
        // The first digit is worth 100000 microseconds and each next one a tenth of that, so ".25"
        // gives 200000 + 50000 = 250000.
        for (int64_t scale = 100'000; at < s.size(); ++at, scale /= 10) {
            if (!std::isdigit(static_cast<unsigned char>(s[at]))) return false;
            micros += (s[at] - '0') * scale;
        }
    }
    // "12:30:15.25" is 45015 seconds and 250000 microseconds, which makes 45015250000.
    us = ((h * 60 + m) * 60 + sec) * 1'000'000 + micros;
    return true;
}

// A saved state's name: letters, digits, '-' and '_'.
bool state_name(const std::string& s) {
    // parse_script puts these names into some messages without printable(), which relies on the
    // few characters let through here.
    if (s.empty() || s.size() > kMaxStateName) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

}  // namespace

// Tries the named keys first, with upper and lower case told apart, then a single printable
// character, then the "code" form. An empty result is the only sign of failure.
std::vector<uint8_t> key_codes(const std::string& key) {
    for (const auto& k : named_keys())
        if (key == k.name) return k.codes;
    if (key.size() == 1 && static_cast<unsigned char>(key[0]) > 32 && static_cast<unsigned char>(key[0]) < 127)
        return {static_cast<uint8_t>(key[0])};
    std::istringstream in(key);
    std::string word, a, b, extra;
    // Takes one or two numbers from 0 to 255, in decimal or hexadecimal: "code 0x1B" gives {27},
    // "code 0 72" gives {0, 72}. A third word makes the key unknown.
    if (in >> word && word == "code" && in >> a) {
        int64_t x, y;
        if (!parse_int(a, x) || x < 0 || x > 255) return {};
        if (!(in >> b)) return {static_cast<uint8_t>(x)};
        if (in >> extra || !parse_int(b, y) || y < 0 || y > 255) return {};
        return {static_cast<uint8_t>(x), static_cast<uint8_t>(y)};
    }
    return {};
}

bool parse_script(const std::string& text, const std::string& name, Script& out, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    // fail() reads n when it is called, so n must be the line being judged: the loop below counts
    // it up, and the check after the sort sets it from each event.
    int n = 0;
    // Earlier contents are dropped even if parsing fails later. After a failure out holds whatever
    // was read before the bad line, so it is of use only when true is returned.
    out = Script{};
    // What the script said, quoted in a message as it may be shown.
    auto q = [](const std::string& s) { return "'" + printable(s) + "'"; };
    auto fail = [&](const std::string& what) {
        error = printable(name) + ":" + std::to_string(n) + ": " + what;
        return false;
    };
    while (std::getline(lines, line)) {
        ++n;
        // The length is taken before the comment is cut off, so an overlong comment is refused
        // too.
        if (line.size() > kMaxScriptLine)
            return fail("a line longer than " + std::to_string(kMaxScriptLine) + " characters");
        // A # begins a comment only at the start of a line or after white space, so "shot a#1.png"
        // keeps its whole name. The key # itself has to be written as "code 35".
        if (auto hash = line.find('#');
            hash != std::string::npos && (hash == 0 || std::isspace(static_cast<unsigned char>(line[hash - 1]))))
            line.erase(hash);
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string s; in >> s;) w.push_back(s);
        if (w.empty()) continue;
        // The settings carry no time and may stand on any line; when one is given twice, the later
        // line wins.
        if (w[0] == "clock") {
            if (w.size() != 2 || !parse_clock(w[1], out.start_time_of_day_us))
                return fail("expected 'clock HH:MM:SS', 00:00:00 to 23:59:59, or HH:MM:SS.ffffff");
            continue;
        }
        if (w[0] == "display") {
            if (w.size() != 2 || w[1] != "text") return fail("expected 'display text'");
            out.text_display = true;
            continue;
        }
        if (w[0] == "robot") {
            int64_t seed;
            // Only the upper bound is tested, as parse_int gives nothing below 0.
            if (w.size() != 3 || w[1] != "seed" || !parse_int(w[2], seed) || seed > kMaxRobotSeed)
                return fail("expected 'robot seed N' (a whole number from 0 to " + std::to_string(kMaxRobotSeed) + ")");
            out.robot_seed = static_cast<uint64_t>(seed);
            continue;
        }
        if (w[0] != "at" || w.size() < 3) return fail("expected 'at <time> <command>'");
        ScriptEvent ev;
        ev.line = n;
        // i is where the command stands: word 2 in "at 1s end", word 3 in "at frame 60 end".
        size_t i = 2;
        if (w[1] == "frame") {
            int64_t f;
            if (w.size() < 4 || !parse_int(w[2], f) || f < 0 || f > 1'000'000'000)
                return fail("bad frame number " + q(w.size() < 4 ? "" : w[2]) + " (0 to 1000000000)");
            ev.t_us = frame_time_us(f);
            i = 3;
        } else if (!parse_time(w[1], ev.t_us)) {
            return fail("bad time " + q(w[1]) + " (say 1.5s, 250ms, 1500us or frame N, up to 1e9s)");
        }
        if (i >= w.size()) return fail("missing command");
        const std::string& cmd = w[i];
        std::vector<std::string> args(w.begin() + static_cast<long>(i) + 1, w.end());
        if (cmd == "key") {
            std::string key;
            // The words are joined again with single spaces, because "code 0 72" arrives here as
            // three arguments and key_codes wants one string.
            for (size_t k = 0; k < args.size(); ++k) key += (k ? " " : "") + args[k];
            const std::vector<uint8_t> codes = key_codes(key);
            if (codes.empty()) return fail("unknown key " + q(key));
            // kind keeps its default, Input, here and for the stick and plug commands.
            ev.input = pc::Input::key(ev.t_us, codes);
        } else if (cmd == "shot") {
            if (args.size() != 1) return fail("expected 'shot FILE'");
            ev.kind = ScriptEvent::Shot;
            ev.path = args[0];
        } else if (cmd == "end") {
            if (!args.empty()) return fail("'end' takes nothing");
            ev.kind = ScriptEvent::End;
        } else if (cmd == "stick") {
            int socket = -1;
            double ohms = 0;
            // The count is tested first, so the arguments exist by the time they are looked at.
            if (args.size() != 3 || (socket = socket_of(args[0])) < 0 || (args[1] != "x" && args[1] != "y") ||
                !parse_position(args[2], ohms))
                return fail("expected 'stick A|B x|y POSITION' (-1 to 1, or 0k to 100k)");
            ev.input = pc::Input::stick(ev.t_us, socket, args[1] == "x" ? 0 : 1, ohms);
        } else if (cmd == "plug" || cmd == "unplug") {
            int socket = -1;
            if (args.size() != 1 || (socket = socket_of(args[0])) < 0) return fail("expected " + q(cmd + " A|B"));
            ev.input = cmd == "plug" ? pc::Input::plug(ev.t_us, socket) : pc::Input::unplug(ev.t_us, socket);
        } else if (cmd == "save" || cmd == "load") {
            if (args.size() != 1 || !state_name(args[0]))
                return fail("expected " + q(cmd + " NAME") + " (a name of letters, digits, - and _, up to " +
                            std::to_string(kMaxStateName) + ")");
            ev.kind = cmd == "save" ? ScriptEvent::Save : ScriptEvent::Load;
            ev.path = args[0];
        } else {
            return fail("unknown command " + q(cmd));
        }
        out.events.push_back(std::move(ev));
    }
    // The sort must be stable: with a save and a load of one name at the same time, the one
    // written first happens first, and the check below depends on that.
    std::stable_sort(out.events.begin(), out.events.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.t_us < b.t_us; });
    // A state is put back only after it was saved; so many are kept, each
    // loaded so many times, at most.
    std::map<std::string, int> loads;  // of the states saved
    for (const ScriptEvent& ev : out.events) {
        n = ev.line;
        // Saving again under a known name takes no new place and does not set its count of loads
        // back to 0.
        if (ev.kind == ScriptEvent::Save && !loads.count(ev.path)) {
            if (loads.size() == kMaxStates)
                return fail("'save " + ev.path + "': a script keeps at most " + std::to_string(kMaxStates) +
                            " states (names saved under), and this would be one more");
            loads[ev.path] = 0;
        }
        if (ev.kind != ScriptEvent::Load) continue;
        auto it = loads.find(ev.path);
        if (it == loads.end()) return fail("'load " + ev.path + "' comes before any 'save " + ev.path + "'");
        // The count goes up before the test, so 64 loads of a name pass and the 65th fails.
        if (++it->second > kMaxLoadsOfAState)
            return fail("'load " + ev.path + "': a state is loaded at most " + std::to_string(kMaxLoadsOfAState) +
                        " times, and this would be once more");
    }
    return true;
}

bool check_network_script(const Script& script, const std::string& name, std::string& error) {
    // The events are in time order, so the one reported is the earliest to happen, not always the
    // first in the file.
    for (const ScriptEvent& ev : script.events)
        if (ev.kind == ScriptEvent::Save || ev.kind == ScriptEvent::Load) {
            error = printable(name) + ":" + std::to_string(ev.line) + ": '" +
                    (ev.kind == ScriptEvent::Save ? "save " : "load ") + ev.path +
                    "' has no place in a network game (the other machine would not go back with this one)";
            return false;
        }
    return true;
}

bool load_script(const std::string& path, Script& out, std::string& error) {
    std::string text, why;
    // When the file cannot be read, out is left as it was; parse_script has not reset it yet.
    if (!read_text_file(path, kMaxScriptBytes, text, why)) {
        error = unreadable_script(path, why);
        return false;
    }
    return parse_script(text, path, out, error);
}

std::string unreadable_script(const std::string& path, const std::string& why) {
    return printable(path) + ": cannot read the script: " + why;
}

}  // namespace pc
