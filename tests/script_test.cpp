// The headless machine's script and options.
#include "platform/files/script.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/pc/trace.h"
#include "platform/pc/utf8.h"
#include "platform/session/session.h"
#include "platform/start/options.h"

namespace {

// An empty list means the key is refused. Letters stand for themselves, so y and Y differ;
// function and cursor keys are two codes, 0 first. The 'code' form takes one or two numbers: 0x1B
// is hexadecimal 27, but 010 is ten, not octal eight, and -1, 256 and a third number are out.
TEST(Script, KeysByNameCharacterAndCode) {
    struct Case {
        const char* key;
        std::vector<uint8_t> codes;
    };
    for (const Case& c :
         {Case{"Enter", {13}}, Case{"Esc", {27}}, Case{"Space", {32}}, Case{"y", {'y'}}, Case{"Y", {'Y'}},
          Case{"F1", {0, 59}}, Case{"F12", {0, 134}}, Case{"Up", {0, 72}}, Case{"Home", {0, 71}},
          Case{"code 121", {121}}, Case{"code 0 72", {0, 72}}, Case{"code 0x1B", {27}}, Case{"code 010", {10}},
          Case{"code -1", {}}, Case{"code 256", {}}, Case{"code 1 2 3", {}}, Case{"Fancy", {}}, Case{"", {}}}) {
        EXPECT_EQ(pc::key_codes(c.key), c.codes) << c.key;
    }
}

// The lines are not in order of time, so the parser has to sort them: the shot on the second line
// comes last and the end at 1500us first. An end ahead of other events is taken all the same.
// Clock and robot lines carry no time and make no event, which leaves eight.
TEST(Script, TimesFramesAndOrder) {
    pc::Script s;
    std::string error;
    ASSERT_TRUE(
        pc::parse_script("# a game\n"
                         "at 3s shot title.png   # a comment\n"
                         "at 1.5s key Enter\n"
                         "\n"
                         "at frame 70 key y\n"
                         "at 250ms key code 0 59\n"
                         "at 1500us end\n"
                         "at 2s stick B y 1\n"
                         "at 2s stick A x 25k\n"
                         "at 2s unplug B\n"
                         "clock 23:59:58\n"
                         "robot seed 0x2A\n",
                         "t", s, error))
        << error;
    // Every unit comes down to whole microseconds: 1.5s is 1'500'000, 250ms is 250'000, and a
    // frame counts at 70 to the second.
    std::vector<int64_t> times;
    for (const auto& e : s.events) times.push_back(e.t_us);
    EXPECT_EQ(times,
              (std::vector<int64_t>{1500, 250'000, 1'000'000, 1'500'000, 2'000'000, 2'000'000, 2'000'000, 3'000'000}));
    EXPECT_EQ(s.events[0].kind, pc::ScriptEvent::End);
    EXPECT_EQ(s.events[2].input, pc::Input::key(1'000'000, {'y'}));  // frame 70 is one second in
    EXPECT_EQ(s.events[4].input.kind, pc::Input::Kind::Stick);       // ties keep the file's order
    EXPECT_EQ(s.events[4].input.socket, 1);
    // The bare 1 of 'y 1' comes out as 100000 ohms, while the k of '25k' means thousands of ohms,
    // so 25000 in the next check. A bare 1.5 is refused, as the bad lines show.
    EXPECT_DOUBLE_EQ(s.events[4].input.ohms, 100000);
    EXPECT_DOUBLE_EQ(s.events[5].input.ohms, 25000);
    EXPECT_EQ(s.events[6].input.kind, pc::Input::Kind::Unplug);
    EXPECT_EQ(s.events[7].path, "title.png");
    // 82800 + 3540 + 58 is 86398 seconds, or 86'398'000'000 microseconds. That is more than 32
    // bits hold, so the LL makes the product a 64-bit one.
    EXPECT_EQ(s.start_time_of_day_us, (23 * 3600 + 59 * 60 + 58) * 1'000'000LL);
    EXPECT_EQ(s.robot_seed, 42u);
    // The Script still holds seed 42 from the first text. A text with no robot line has to put it
    // back to 1, not leave the old one.
    ASSERT_TRUE(pc::parse_script("at 1s key y\n", "t", s, error));
    EXPECT_EQ(s.robot_seed, 1u);
}

TEST(Script, BadLinesNameFileAndLine) {
    struct Case {
        // A std::string, since one case carries a NUL in the middle. The length of 14 given there
        // keeps the 'b' and the newline, which a plain C string would lose.
        std::string text;
        const char* error;
    };
    // Some numbers would pass if they wrapped at 32 bits: hour 4294967308 is 2^32 + 12 and would
    // read as 12, second 4294967296 as 0. 1e16us fits 64 bits and is refused all the same. The
    // literal before "dance" is broken in two because a hex escape takes every hex digit that
    // follows it, here the 'd' and the 'a'.
    for (const Case& c : {
             Case{"at 1s key Enter\nat soon key y\n", "s.txt:2: bad time 'soon'"},
             Case{"key y\n", "s.txt:1: expected 'at <time> <command>'"},
             Case{"at 1s key Fancy\n", "s.txt:1: unknown key 'Fancy'"},
             Case{"at 1s dance\n", "s.txt:1: unknown command 'dance'"},
             Case{"at -1s key y\n", "s.txt:1: bad time"},
             Case{"at 1s\n", "s.txt:1: expected"},
             Case{"at frame x key y\n", "s.txt:1: bad frame number"},
             Case{"at 1s stick C x 0\n", "s.txt:1: expected 'stick"},
             Case{"at 1s stick A x 1.5\n", "s.txt:1: expected 'stick"},
             Case{"at 1s stick A z 0\n", "s.txt:1: expected 'stick"},
             Case{"at 1s shot\n", "s.txt:1: expected 'shot FILE'"},
             Case{"at 1s end now\n", "s.txt:1: 'end' takes nothing"},
             Case{"clock 25:00:00\n", "s.txt:1: expected 'clock HH:MM:SS'"},
             Case{"clock 12:00:00.1234567\n", "s.txt:1: expected 'clock HH:MM:SS'"},
             Case{"clock 12:00:00.\n", "s.txt:1: expected 'clock HH:MM:SS'"},
             Case{"clock 12:00\n", "s.txt:1: expected 'clock HH:MM:SS'"},
             Case{"clock 123:00:00\n", "s.txt:1: expected 'clock HH:MM:SS'"},
             Case{"display graphics\n", "s.txt:1: expected 'display text'"},
             // Numbers past what their type holds are refused, not wrapped.
             Case{"clock 4294967308:00:00\n", "s.txt:1: expected 'clock HH:MM:SS'"},
             Case{"clock 12:00:4294967296\n", "s.txt:1: expected 'clock HH:MM:SS'"},
             Case{"clock 012:00:00\n", "s.txt:1: expected 'clock HH:MM:SS'"},
             Case{"clock 12:-1:00\n", "s.txt:1: expected 'clock HH:MM:SS'"},
             Case{"clock 12:00:00x\n", "s.txt:1: expected 'clock HH:MM:SS'"},
             Case{"clock 12:00\n", "s.txt:1: expected 'clock HH:MM:SS'"},
             Case{"at 1s key code 99999999999999999999\n", "s.txt:1: unknown key 'code 99999999999999999999'"},
             Case{"at 1s key code 0x1FFFFFFFFFFFFFFFF\n", "s.txt:1: unknown key"},
             Case{"at frame 99999999999999999999 key y\n", "s.txt:1: bad frame number '99999999999999999999'"},
             Case{"at 1e16us key y\n", "s.txt:1: bad time '1e16us'"},
             Case{"at 1e400s key y\n", "s.txt:1: bad time"},
             Case{"at infs key y\n", "s.txt:1: bad time 'infs'"},
             Case{"at +1s key y\n", "s.txt:1: bad time '+1s'"},
             Case{"at 1s stick A x 1e999k\n", "s.txt:1: expected 'stick"},
             // What a line quotes is shown safely: escapes act on no terminal,
             // a NUL does not cut the message.
             Case{"at 1s key \x1b]0;HACKED\x07\n", "s.txt:1: unknown key '\\x1B]0;HACKED\\x07'"},
             Case{std::string("at 1s key a\0b\n", 14), "s.txt:1: unknown key 'a\\x00b'"},
             Case{"at 1s \xFF\xFE"
                  "dance\n",
                  "s.txt:1: unknown command '\\xFF\\xFEdance'"},
             Case{"at 1s key y\n" + std::string(1001, 'x') + "\n", "s.txt:2: a line longer than 1000 characters"},
             Case{"robot seed -1\n", "s.txt:1: expected 'robot seed N'"},
             Case{"robot seed 4294967296\n", "s.txt:1: expected 'robot seed N' (a whole number from 0 to 4294967295)"},
             Case{"robot seed 1.5\n", "s.txt:1: expected 'robot seed N'"},
             Case{"robot seed\n", "s.txt:1: expected 'robot seed N'"},
             Case{"robot seed 1 2\n", "s.txt:1: expected 'robot seed N'"},
             Case{"robot sead 1\n", "s.txt:1: expected 'robot seed N'"},
             Case{"at 1s robot seed 1\n", "s.txt:1: unknown command 'robot'"},
         }) {
        pc::Script s;
        std::string error;
        // Some cases hold escape bytes, which a failure would otherwise send raw to the terminal.
        EXPECT_FALSE(pc::parse_script(c.text, "s.txt", s, error)) << pc::printable(c.text);
        // rfind from position 0 can match only at the very start, so this asks whether the message
        // begins with the expected text; a case may leave out the rest of a long hint.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
    }
}

TEST(Script, ClockToTheMicrosecondAndATextDisplay) {
    struct Case {
        const char* clock;
        int64_t us;
    };
    for (const Case& c : {Case{"0:00:00", 0}, Case{"9:05:07", (9 * 3600 + 5 * 60 + 7) * 1'000'000LL},
                          Case{"23:59:59.999999", 86'400'000'000LL - 1}, Case{"12:00:00.5", 43'200'500'000LL}}) {
        pc::Script s;
        std::string error;
        ASSERT_TRUE(pc::parse_script(std::string("clock ") + c.clock + "\n", "t", s, error)) << error;
        EXPECT_EQ(s.start_time_of_day_us, c.us) << c.clock;
        EXPECT_FALSE(s.text_display);
    }
    pc::Script s;
    std::string error;
    ASSERT_TRUE(pc::parse_script("display text\n", "t", s, error)) << error;
    EXPECT_TRUE(s.text_display);
}

// The options of a command line "pelixorn ARGS...".
std::optional<pc::Options> parse(const std::vector<const char*>& args, std::string& error) {
    // The parser takes char* as main does, hence the casts. Literals stand behind these pointers
    // and writing to them is undefined, so the parser may only read them.
    std::vector<char*> argv{const_cast<char*>("pelixorn")};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    // A null closes the list as in main's argv but is not counted: two arguments make a vector of
    // four and a count of three.
    argv.push_back(nullptr);
    pc::ParseNote note;
    auto o = pc::parse_options(static_cast<int>(argv.size()) - 1, argv.data(), "", note);
    error = note.error;
    return o;
}

// Options that are good alone can be refused in bad company, as --script without --headless or
// --solo with --sticks. A name may be cut short while only one option fits: --hea is --headless,
// but --he could be --help too.
TEST(Options, GoodAndBad) {
    struct Case {
        std::vector<const char*> args;
        bool ok;
        // The start of the message; not looked at when ok is true.
        const char* error;
    };
    // A number must fill its whole argument: '3x', ' 3' and '03' are refused, not read as 3. The
    // ends of a range belong to it: delay 0 and level 5 pass, delay 9, level 6, scale 0 and scale
    // 17 do not.
    for (const Case& c : {
             Case{{"--headless", "--script", "a.txt", "--trace", "t.txt"}, true, ""},
             Case{{"--sticks", "pad,keys", "--scale", "4", "--fullscreen"}, true, ""},
             Case{{"--bogus"}, false, "unknown option --bogus"},
             Case{{"--script", "a.txt"}, false, "--script needs --headless"},
             Case{{"--scale", "0"}, false, "--scale: '0'"},
             Case{{"--scale", "3x"}, false, "--scale: '3x'"},
             Case{{"--sticks", "joy"}, false, "--sticks: 'joy'"},
             Case{{"--sticks", "keys,robot", "--robot-level", "5"}, true, ""},
             Case{{"--sticks", "robot", "--robot-level", "1,5"}, true, ""},
             Case{{"--solo", "--robot-level", "2"}, true, ""},
             Case{{"--sticks", "robot,joy"}, false, "--sticks: 'robot,joy'"},
             Case{{"--solo", "--sticks", "keys"}, false, "--solo and --sticks"},
             Case{{"--robot-level", "3"}, false, "--robot-level: no robot plays"},
             Case{{"--solo", "--robot-level", "6"}, false, "--robot-level: '6' is not a level from 1 to 5"},
             Case{{"--solo", "--robot-level", "0"}, false, "--robot-level: '0'"},
             Case{{"--solo", "--robot-level", "3,"}, false, "--robot-level: '3,'"},
             Case{{"--solo", "--robot-level", "1,2,3"}, false, "--robot-level: '1,2,3'"},
             Case{{"--solo", "--robot-level", "03"}, false, "--robot-level: '03'"},
             Case{{"--solo", "--robot-level"}, false, "option --robot-level needs a value"},
             Case{{"--trace"}, false, "option --trace needs a value"},
             Case{{"--host", "--input-delay", "3"}, true, ""},
             Case{{"--join", "127.0.0.1", "--input-delay", "0"}, true, ""},
             Case{{"--host", "--input-delay", "9"}, false, "--input-delay: '9' is not a number of frames from 0 to 8"},
             Case{{"--host", "--input-delay", "-1"}, false, "--input-delay: '-1'"},
             Case{{"--host", "--input-delay", "2x"}, false, "--input-delay: '2x'"},
             Case{{"--host", "--input-delay", ""}, false, "--input-delay: ''"},
             Case{{"--input-delay", "2"}, false, "--input-delay is for network play"},
             Case{{"extra"}, false, "unexpected argument 'extra'"},
             Case{{"--record", "r.script", "--replay", "old.script"}, true, ""},
             Case{{"--headless", "--replay", "r.script"}, false, "--replay plays in the window"},
             Case{{"--trace", ""}, false, "--trace: an empty file name"},
             Case{{"--headless", "--script", ""}, false, "--script: an empty file name"},
             Case{{"--wav", ""}, false, "--wav: an empty file name"},
             Case{{"--shot-at-end", ""}, false, "--shot-at-end: an empty file name"},
             Case{{"--he"}, false, "option --he is ambiguous: --headless or --help?"},
             Case{{"--s", "x"},
                  false,
                  "option --s is ambiguous: --script or --shot-at-end or --sticks or --solo or --scale?"},
             Case{{"--hea", "--sca", "2"}, true, ""},  // abbreviations that say which
             Case{{"--scale", "99999999999999999999"}, false, "--scale: '99999999999999999999'"},
             Case{{"--scale", "17"}, false, "--scale: '17' is not a whole number from 1 to 16"},
             Case{{"--scale", " 3"}, false, "--scale: ' 3'"},
             Case{{"--sticks", "\x1b[2J"}, false, "--sticks: '\\x1B[2J'"},
             Case{{"--\x1b[2J"}, false, "unknown option --\\x1B[2J"},
             Case{{"--replay", "r.script", "--solo"}, false, "--replay: the recording holds the robot's"},
             Case{{"--host", "--sticks", "robot,keys"}, false, "--host and --join play two people"},
             Case{{"--headless", "--watch", "127.0.0.1:7667", "--trace", "t.txt"}, true, ""},
             Case{{"--watch"}, false, "option --watch needs a value"},
             Case{{"--watch", "127.0.0.1", "--host"}, false, "--watch only watches"},
             Case{{"--join", "127.0.0.1", "--watch", "127.0.0.1"}, false, "--watch only watches"},
             Case{{"--watch", "127.0.0.1", "--replay", "r.script"}, false, "--watch only watches"},
             Case{{"--watch", "127.0.0.1", "--solo"}, false, "--watch only watches"},
             Case{{"--watch", "127.0.0.1", "--input-delay", "2"}, false, "--watch only watches"},
         }) {
        std::string error;
        auto o = parse(c.args, error);
        EXPECT_EQ(o.has_value(), c.ok) << c.args[0] << ": " << error;
        if (!c.ok) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
        }
    }
}

// Where the robots go and how well they play.
TEST(Options, RobotsAndTheirLevels) {
    using enum pc::SocketUse;
    struct Case {
        std::vector<const char*> args;
        pc::SocketUse a, b;
        std::array<int, 2> levels;
    };
    // One level stands for both sockets, and a pair goes to them in turn: '2,4' is 2 for A and 4
    // for B. Without --robot-level both are 3, robots or not. A lone 'robot' fills both sockets,
    // while --solo puts one in B and leaves A to Auto. The level may come before the --sticks that
    // brings in its robot.
    for (const Case& c : {
             Case{{}, Auto, Auto, {3, 3}},
             Case{{"--solo"}, Auto, Robot, {3, 3}},
             Case{{"--solo", "--robot-level", "1"}, Auto, Robot, {1, 1}},
             Case{{"--robot-level", "5", "--sticks", "robot,keys"}, Robot, Keys, {5, 5}},
             Case{{"--sticks", "pad,robot"}, Pad, Robot, {3, 3}},
             Case{{"--sticks", "robot", "--robot-level", "2,4"}, Robot, Robot, {2, 4}},
             Case{{"--sticks", "auto,robot"}, Auto, Robot, {3, 3}},
         }) {
        std::string error;
        auto o = parse(c.args, error);
        ASSERT_TRUE(o) << error;
        // The first case has no arguments, so there is no args[0] to print.
        EXPECT_EQ(o->sticks, (pc::Sockets{{c.a, c.b}})) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(o->robot_levels, c.levels) << (c.args.empty() ? "" : c.args[0]);
    }
}

// Save states by name: so many names a script keeps, each loaded so many
// times, at most (a state is some 70 KB, and a load plays again what came
// after its save); beyond either the script is refused at the line that
// goes past it.  A network game's script saves and loads nothing: the other
// machine would not go back with this one.
std::string states_script(int names, int loads_of_first, int saves_of_first = 1) {
    std::string text;
    for (int i = 0; i < saves_of_first; ++i) text += "at " + std::to_string(i) + "ms save s0\n";
    for (int i = 1; i < names; ++i) text += "at 1s save s" + std::to_string(i) + "\n";
    // At 2s, after the first save of s0, so there is a state to load.
    for (int i = 0; i < loads_of_first; ++i) text += "at 2s load s0\n";
    return text + "at 3s end\n";
}

// Two checks in a row: parse_script holds the limits on states, and check_network_script then
// turns down a script that saves, though it parsed.
TEST(Script, SaveStatesAreBoundedAndStayOutOfNetworkGames) {
    struct Case {
        std::string text;
        std::string error;  // "" when the script is taken
        std::string network_error;
    };
    const int most = static_cast<int>(pc::kMaxStates), loads = pc::kMaxLoadsOfAState;
    for (const Case& c : {
             Case{states_script(most, loads), "", "s.txt:1: 'save s0' has no place in a network game"},
             Case{states_script(most + 1, 0),
                  "s.txt:65: 'save s64': a script keeps at most 64 states (names saved under), and this would be one "
                  "more",
                  ""},
             Case{states_script(1, loads + 1),
                  "s.txt:66: 'load s0': a state is loaded at most 64 times, and this would be once more", ""},
             // Saving again under a name keeps no more: it takes the place of the last.
             Case{states_script(1, 1, 5000), "", "s.txt:1: 'save s0' has no place"},
             Case{"at 1s key Enter\nat 3s load x\nat 2s save x\n", "",
                  "s.txt:3: 'save x' has no place in a network game (the other machine would not go back with this "
                  "one)"},
             Case{"at 1s key Enter\nat 2s stick A x 1\nat 3s end\n", "", ""},
         }) {
        pc::Script s;
        std::string error;
        const bool taken = pc::parse_script(c.text, "s.txt", s, error);
        EXPECT_EQ(taken, c.error.empty()) << error;
        // An empty expected text matches whatever the error is, so for a script that should be
        // taken the line above does the testing.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
        if (!taken) continue;
        // Emptied so that what is found here afterwards is the network check's own message.
        error.clear();
        EXPECT_EQ(pc::check_network_script(s, "s.txt", error), c.network_error.empty()) << error;
        EXPECT_EQ(error.rfind(c.network_error, 0), 0u) << "got: " << error;
    }
}

// At the limits the script plays: every state kept, the first loaded every
// time it says, to its end.
TEST(Script, AScriptAtTheLimitsOfItsStatesPlays) {
    pctest::Pc pc(states_script(static_cast<int>(pc::kMaxStates), pc::kMaxLoadsOfAState));
    // A temporary file, gone once it is closed. The test keeps f to read back what the trace
    // wrote.
    std::FILE* f = std::tmpfile();
    pc.machine->set_trace(std::make_unique<pc::Trace>(f));
    const int status = pc.run();
    pc.session->finish(status);
    // The trace was made over f, so it is taken off before the test reads that file and closes it.
    pc.machine->set_trace(nullptr);
    EXPECT_EQ(status, 0);
    // The end at 3s: going back to s0 64 times does not add to the machine's clock.
    EXPECT_EQ(pc.machine->now_us(), 3'000'000);
    // Back to the start of the file; C also asks for a move like this between writing to a stream
    // and reading from it.
    std::rewind(f);
    int loads = 0;
    // Each piece read adds 1 if it holds the words and 0 if not. A line over 255 characters comes
    // in several pieces, and counts once unless the words themselves are cut in two.
    for (char line[256]; std::fgets(line, sizeof line, f);)
        loads += std::strstr(line, " load s0 (script line") != nullptr;
    std::fclose(f);
    // Fewer would mean that a load was skipped, more that going back ran one again.
    EXPECT_EQ(loads, pc::kMaxLoadsOfAState);
}

}  // namespace
