// The player's settings file: its lines, good and bad, under the command
// line; where it is looked for; files that cannot be read.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/host/sockets.h"
#include "platform/start/options.h"

namespace {

namespace fs = std::filesystem;
using pc::Options;
using pc::SocketUse;

// A folder of its own for each test, and the options of "pelixorn ARGS..."
// over a settings file there.
class Settings : public ::testing::Test {
protected:
    // A fatal failure here keeps the test's body from running, so no test writes its file with
    // dir_ still empty.
    void SetUp() override {
        // An array, not a pointer to a literal: mkdtemp writes the folder's real name over the six
        // X in place.
        char name[] = "/tmp/pelixorn-settings-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        // Only a name so far; the file exists once a test calls write().
        conf_ = dir_ + "/pelixorn.conf";
    }
    // This also takes a file whose permissions a test has removed, since deleting needs rights on
    // the folder, not on the file.
    void TearDown() override { fs::remove_all(dir_); }

    // The stream is a temporary, flushed and closed at the end of the statement, so a parse that
    // follows finds the whole text. Earlier text is replaced, and the bytes go out as given,
    // carriage returns included.
    void write(const std::string& text) { std::ofstream(conf_, std::ios::binary) << text; }
    // The options, with the file as --config (or as the default one).
    std::optional<Options> parse(std::vector<std::string> args, bool as_default = false) {
        // This has to come before the pointers are taken below, as an insertion can move the
        // strings.
        if (!as_default) args.insert(args.begin(), {"--config", conf_});
        std::vector<char*> argv{const_cast<char*>("pelixorn")};
        // The pointers last as long as args does, which is to the end of this call. Options that
        // kept one of them would dangle in the caller's hands.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The same file can go in by two ways, and the rules differ: missing, it is an error as
        // --config and none as the default. Message, warnings and flags land in note_.
        auto o = pc::parse_options(static_cast<int>(argv.size()) - 1, argv.data(), as_default ? conf_ : "", note_);
        return o;
    }
    std::optional<Options> parse_text(const std::string& text, std::vector<std::string> args = {}) {
        write(text);
        return parse(std::move(args));
    }

    std::string dir_, conf_;
    // What the last parse had to say. All the parses of a test share it, so it has to be checked
    // before the next one.
    pc::ParseNote note_;
};

// A stick's four keys go up, left, down, right: I J K L here, and 8 4 5 6 on the keypad.
const pc::StickKeys kIJKL{SDL_SCANCODE_I, SDL_SCANCODE_J, SDL_SCANCODE_K, SDL_SCANCODE_L};
const pc::StickKeys kKeypad{SDL_SCANCODE_KP_8, SDL_SCANCODE_KP_4, SDL_SCANCODE_KP_5, SDL_SCANCODE_KP_6};

// Lines as a player writes them, and what they set.
TEST_F(Settings, GoodLines) {
    struct Case {
        const char* text;
        // A question to the options rather than a value, since the cases look at different fields.
        std::function<bool(const Options&)> holds;
    };
    // Blanks, tabs and a carriage return around a word are no part of it, and the last line may
    // lack its newline. A # starts a comment at the start of a line or after a blank, but inside a
    // word it stays: Keypad_# is a key. Key names ignore case, with _ for the blank in SDL's name.
    // An empty file leaves scale at 0, a value no line can set.
    const Case cases[] = {
        {"", [](const Options& o) { return o.scale == 0 && o.volume == 100 && !o.fullscreen; }},
        {"scale 2\n", [](const Options& o) { return o.scale == 2; }},
        {"  scale\t3  \r\n", [](const Options& o) { return o.scale == 3; }},
        {"# a comment\n\n   \nscale 4 # four times\n", [](const Options& o) { return o.scale == 4; }},
        {"fullscreen", [](const Options& o) { return o.fullscreen; }},
        {"pause-unfocused\n", [](const Options& o) { return o.pause_unfocused; }},
        {"volume 0\n", [](const Options& o) { return o.volume == 0; }},
        {"volume 60\n", [](const Options& o) { return o.volume == 60; }},
        {"sticks keys\n",
         [](const Options& o) {
             return o.sticks.use == std::array{SocketUse::Keys, SocketUse::Keys};
         }},
        {"solo\nrobot-level 4\n",
         [](const Options& o) {
             // solo leaves the first socket to Auto and puts a robot in the second; the single 4
             // is the level for both.
             return o.sticks.use == std::array{SocketUse::Auto, SocketUse::Robot} && o.robot_levels == std::array{4, 4};
         }},
        // A level waits for a robot: none plays, and that is no error.
        {"robot-level 2,5\n",
         [](const Options& o) {
             return o.robot_levels == std::array{2, 5};
         }},
        {"keys-a I J K L\n", [](const Options& o) { return o.sticks.keys[0] == kIJKL; }},
        {"keys-a i  j\tk l\n", [](const Options& o) { return o.sticks.keys[0] == kIJKL; }},
        {"keys-b Keypad_8 keypad_4 KEYPAD_5 Keypad_6\n", [](const Options& o) { return o.sticks.keys[1] == kKeypad; }},
        // The keys trade places.
        {"keys-a Up Left Down Right\nkeys-b W A S D\n",
         [](const Options& o) { return o.sticks.keys[0] == pc::kStickKeysB && o.sticks.keys[1] == pc::kStickKeysA; }},
        {"keys-b Left_Shift Left_Ctrl Left_Alt Space\n",
         [](const Options& o) {
             return o.sticks.keys[1] ==
                    pc::StickKeys{SDL_SCANCODE_LSHIFT, SDL_SCANCODE_LCTRL, SDL_SCANCODE_LALT, SDL_SCANCODE_SPACE};
         }},
        {"keys-a Keypad_# Keypad_( Keypad_) Keypad_&&\n",
         [](const Options& o) {
             // The double ampersand is one key, so these four words make a whole stick.
             return o.sticks.keys[0] == pc::StickKeys{SDL_SCANCODE_KP_HASH, SDL_SCANCODE_KP_LEFTPAREN,
                                                      SDL_SCANCODE_KP_RIGHTPAREN, SDL_SCANCODE_KP_DBLAMPERSAND};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto o = parse_text(c.text);
        // An ASSERT leaves the whole test, so the cases after a refused one do not run.
        ASSERT_TRUE(o) << note_.error;
        EXPECT_TRUE(c.holds(*o));
    }
}

// Bad lines stop the start with the file, the line and what is wrong, what
// they quote made safe to show.
TEST_F(Settings, BadLinesSayWhereAndWhat) {
    struct Case {
        const char* text;
        const char* error;  // after "FILE:"
    };
    // Leading dashes, or = for the blank, make an unknown name an error and not just a warning.
    // The value is the rest of the line, so 'scale 2 3' has the value '2 3'. The sticks' keys are
    // compared once the whole file is read, with the defaults for a stick that has no line. With
    // lines for both, keys-b is blamed even if it comes first; with one line, that line is.
    const Case cases[] = {
        {"--scale 3\n", "1: unknown setting '--scale' (options without their dashes)"},
        {"scale=3\n", "1: unknown setting 'scale=3' (the value after a blank: 'scale 2')"},
        {"scale\n", "1: 'scale' needs a value"},
        {"scale # none\n", "1: 'scale' needs a value"},
        {"fullscreen yes\n", "1: 'fullscreen' takes no value"},
        {"scale 0\n", "1: scale: '0' is not a whole number from 1 to 16"},
        {"scale 2x\n", "1: scale: '2x' is not a whole number from 1 to 16"},
        {"scale 2 3\n", "1: scale: '2 3' is not a whole number from 1 to 16"},
        {"volume 101\n", "1: volume: '101' is not a whole number from 0 to 100"},
        {"volume -1\n", "1: volume: '-1' is not a whole number from 0 to 100"},
        {"volume 99999999999999999999\n", "1: volume: '99999999999999999999' is not a whole number from 0 to 100"},
        {"sticks joy\n", "1: sticks: 'joy' is not auto, pads, keys, none, robot or A,B"},
        {"robot-level 6\n", "1: robot-level: '6' is not a level from 1 to 5, nor two as A,B (2,4)"},
        {"scale 2\n\nscale 3\n", "3: 'scale' is set already on line 1"},
        {"solo\nsticks keys\n", "2: solo and sticks say the same thing twice: solo is sticks auto,robot"},
        {"sticks keys\nsolo\n", "2: solo and sticks say the same thing twice: solo is sticks auto,robot"},
        {"keys-a I J K\n", "1: keys-a: 'I J K' is not four keys: up, left, down and right, as 'W A S D'"},
        {"keys-a I J K L M\n", "1: keys-a: 'I J K L M' is not four keys: up, left, down and right, as 'W A S D'"},
        {"keys-a I J K Keypad 8\n",
         "1: keys-a: 'I J K Keypad 8' is not four keys: up, left, down and right, as 'W A S D'"},
        {"keys-a I J K Ell\n",
         "1: keys-a: 'Ell' is no key's name (names as SDL gives them: I, Up, Keypad_8, Left_Shift)"},
        {"keys-a I J K \x1b[2J\n",
         "1: keys-a: '\\x1B[2J' is no key's name (names as SDL gives them: I, Up, Keypad_8, Left_Shift)"},
        {"keys-b I J i L\n", "1: keys-b: I is there twice: a stick's four keys are four different keys"},
        {"keys-a I J K F11\n", "1: keys-a: F11 is the window's own key (fullscreen), not a stick's"},
        {"keys-a F12 J K L\n", "1: keys-a: F12 is the window's own key (a screenshot), not a stick's"},
        {"keys-b Pause J K L\n", "1: keys-b: Pause is the window's own key (a pause), not a stick's"},
        // One key, one stick: against the other's keys as given, or as they
        // are by default.
        {"keys-a I J K L\nkeys-b Up Left Down K\n", "2: keys-b: K is a key of stick A too (I J K L)"},
        {"keys-b Up Left Down K\nkeys-a I J K L\n", "1: keys-b: K is a key of stick A too (I J K L)"},
        {"keys-b I J K S\n", "1: keys-b: S is a key of stick A too (W A S D)"},
        {"keys-a Up J K L\n", "1: keys-a: Up is a key of stick B too (Up Left Down Right)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(parse_text(c.text));
        // The whole message is compared, not just its start, so a change of wording shows up here.
        EXPECT_EQ(note_.error, conf_ + ":" + c.error);
        // The mistake is in the file, so the command line's usage is not called for.
        EXPECT_FALSE(note_.usage);
    }
}

// A setting this version does not know may be a newer version's: its line
// is passed over with a warning, what it quotes made safe to show, and the
// rest of the file holds; a bad value of a known one is still an error.
TEST_F(Settings, UnknownSettingsArePassedOverWithAWarning) {
    const std::string over = ", passed over (a newer version's, perhaps)";
    struct Case {
        std::string text;
        std::vector<std::string> warnings;  // each after "FILE"
        std::function<bool(const Options&)> holds;
    };
    std::string many;
    for (int i = 0; i < 10; ++i) many += "new-" + std::to_string(i) + " 1\n";
    std::vector<std::string> first_eight;
    for (int i = 0; i < 8; ++i)
        first_eight.push_back(":" + std::to_string(i + 1) + ": unknown setting 'new-" + std::to_string(i) + "'" + over);
    first_eight.push_back(": 2 more unknown settings passed over");
    const Case cases[] = {
        {"scale 2\nscal 3\n", {":2: unknown setting 'scal'" + over}, [](const Options& o) { return o.scale == 2; }},
        {"colours dark\nvolume 60\nnew-flag\n",
         {":1: unknown setting 'colours'" + over, ":3: unknown setting 'new-flag'" + over},
         [](const Options& o) { return o.volume == 60; }},
        {"\x1b]0;HACKED\x07 1\n",
         {":1: unknown setting '\\x1B]0;HACKED\\x07'" + over},
         [](const Options& o) { return o.scale == 0; }},
        {many + "fullscreen\n", first_eight, [](const Options& o) { return o.fullscreen; }},
        {"scale 2\n", {}, [](const Options& o) { return o.scale == 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto o = parse_text(c.text);
        ASSERT_TRUE(o) << note_.error;
        EXPECT_TRUE(c.holds(*o));
        std::vector<std::string> want;
        for (const std::string& w : c.warnings) want.push_back(conf_ + w);
        // An exact list, in the file's order. The last case expects none right after a case with
        // nine, so each parse has to start with the warnings emptied.
        EXPECT_EQ(note_.warnings, want);
    }
    EXPECT_FALSE(parse_text("bogus 1\nscale 0\n"));
    EXPECT_EQ(note_.error, conf_ + ":2: scale: '0' is not a whole number from 1 to 16");
}

// What belongs to one run only is refused in the file, saying so.
TEST_F(Settings, OneRunsOptionsAreTheCommandLines) {
    // With a value or without, the answer is the same: 'host' and 'host :7667' are both refused by
    // name.
    for (const char* line :
         {"help", "version", "config other.conf", "headless", "script a.script", "trace t.txt", "replay r.script",
          "record r.script", "host", "host :7667", "join example.org", "wav s.wav", "shot-at-end end.png"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parse_text(std::string("scale 2\n") + line + "\n"));
        // The name is what stands before the first blank. Where there is none, find gives npos and
        // substr takes the whole line: 'help' stays 'help', 'trace t.txt' becomes 'trace'.
        const std::string name = std::string(line).substr(0, std::string(line).find(' '));
        EXPECT_EQ(note_.error, conf_ + ":2: '" + name + "' is for the command line, not a settings file");
    }
}

// An option given on the command line too is the command line's; what it
// does not say comes from the file.
TEST_F(Settings, TheCommandLineWins) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
        std::function<bool(const Options&)> holds;
    };
    using enum SocketUse;
    // Options replace settings one by one: --scale 3 over scale 2 and volume 60 leaves the volume
    // at 60. solo and sticks count as one setting, so either on the command line replaces the
    // other in the file, though both in one file are an error. Keys are compared after file and
    // command line are put together: stick B may have W A S D because --keys-a moved stick A off
    // them.
    const Case cases[] = {
        {"scale 2\nvolume 60\n", {"--scale", "3"}, [](const Options& o) { return o.scale == 3 && o.volume == 60; }},
        {"scale 2\nvolume 60\n", {"--volume", "0"}, [](const Options& o) { return o.scale == 2 && o.volume == 0; }},
        {"fullscreen\n", {}, [](const Options& o) { return o.fullscreen; }},
        {"solo\n",
         {"--sticks", "keys"},
         [](const Options& o) {
             return o.sticks.use == std::array{Keys, Keys};
         }},
        {"sticks pads\n",
         {"--solo"},
         [](const Options& o) {
             return o.sticks.use == std::array{Auto, Robot};
         }},
        {"sticks pads\n",
         {"--sticks", "keys,none"},
         [](const Options& o) {
             return o.sticks.use == std::array{Keys, None};
         }},
        {"robot-level 1\n",
         {"--solo", "--robot-level", "5"},
         [](const Options& o) {
             return o.robot_levels == std::array{5, 5};
         }},
        // The file's robot with the command line's level.
        {"solo\n",
         {"--robot-level", "5"},
         [](const Options& o) {
             // The level finds its robot in the file; with a robot in neither place, --robot-level
             // would be an error.
             return o.robot_levels == std::array{5, 5};
         }},
        {"keys-a I J K L\n",
         {"--keys-a", "T F G H"},
         [](const Options& o) {
             return o.sticks.keys[0] == pc::StickKeys{SDL_SCANCODE_T, SDL_SCANCODE_F, SDL_SCANCODE_G, SDL_SCANCODE_H};
         }},
        // The command line's keys and the file's together.
        {"keys-b W A S D\n",
         {"--keys-a", "I J K L"},
         [](const Options& o) { return o.sticks.keys[0] == kIJKL && o.sticks.keys[1] == pc::kStickKeysA; }},
        // A robot the file puts in plays neither over the network nor in a
        // replay: its socket is auto's.
        {"solo\n",
         {"--host"},
         [](const Options& o) {
             // A robot asked for on the command line next to --host is an error. One from the file
             // just gives up its socket, so a player's usual settings do not stand in the way of a
             // network game.
             return o.sticks.use == std::array{Auto, Auto};
         }},
        {"sticks keys,robot\n",
         {"--join", "example.org"},
         [](const Options& o) {
             // Only the robot's socket changes; Keys in the other one is kept.
             return o.sticks.use == std::array{Keys, Auto};
         }},
        {"sticks robot,pad\n",
         {"--replay", "r.script"},
         [](const Options& o) {
             return o.sticks.use == std::array{Auto, Pad};
         }},
        // A meeting server of the file's: --host alone asks it for a code,
        // --host ADDR listens there as ever; the command line's server wins.
        {"meet meet.example.org\n",
         {"--host"},
         [](const Options& o) { return o.meet_server == "meet.example.org" && o.host_address.empty(); }},
        {"meet meet.example.org\n",
         {"--host", "0.0.0.0:7667"},
         [](const Options& o) { return o.meet_server == "meet.example.org" && o.host_address == "0.0.0.0:7667"; }},
        {"meet meet.example.org\n",
         {"--join", "K7QF-M2XA", "--meet", "192.0.2.7:7000"},
         [](const Options& o) { return o.meet_server == "192.0.2.7:7000" && o.join_address == "K7QF-M2XA"; }},
    };
    for (const Case& c : cases) {
        // The fullscreen case has no arguments, hence the question before args[0].
        SCOPED_TRACE(testing::Message() << c.text << " under " << (c.args.empty() ? "" : c.args[0]));
        auto o = parse_text(c.text, c.args);
        ASSERT_TRUE(o) << note_.error;
        EXPECT_TRUE(c.holds(*o));
    }
    // A value the command line replaces is still checked.
    EXPECT_FALSE(parse_text("scale 99\n", {"--scale", "2"}));
    EXPECT_EQ(note_.error, conf_ + ":1: scale: '99' is not a whole number from 1 to 16");
}

// The command line's own mistakes, and the two together.
TEST_F(Settings, TheCommandLinesKeysAndLevels) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
        std::string error;  // "@" stands for the file's name
        // Whether the note asks for the usage. It is false for a mistake in the file, and also for
        // a key clash where the file gave one of the two sticks, even if the message names
        // --keys-b.
        bool usage;
    };
    // A clash is put down to keys-b when both sticks are given, wherever each came from. Blanks
    // part the keys on the command line too, so 'Keypad 8 Keypad 4' is four words and the first is
    // no key. --robot-level without a robot is an error even where the file holds the same level,
    // which alone would be none.
    const Case cases[] = {
        {"", {"--keys-a", "I J K"}, "--keys-a: 'I J K' is not four keys: up, left, down and right, as 'W A S D'", true},
        {"",
         {"--keys-b", "Keypad 8 Keypad 4"},
         "--keys-b: 'Keypad' is no key's name (names as SDL gives them: I, Up, Keypad_8, Left_Shift)",
         true},
        {"", {"--keys-b", "W Left Down Right"}, "--keys-b: W is a key of stick A too (W A S D)", true},
        {"",
         {"--keys-a", "I J K L", "--keys-b", "Up Left Down I"},
         "--keys-b: I is a key of stick A too (I J K L)",
         true},
        {"keys-a I J K L\n", {"--keys-b", "Up Left Down I"}, "--keys-b: I is a key of stick A too (I J K L)", false},
        {"keys-b Up Left Down I\n", {"--keys-a", "I J K L"}, "@:1: keys-b: I is a key of stick A too (I J K L)", false},
        {"", {"--volume", "101"}, "--volume: '101' is not a whole number from 0 to 100", true},
        {"", {"--volume", ""}, "--volume: '' is not a whole number from 0 to 100", true},
        {"", {"--robot-level", "3"}, "--robot-level: no robot plays (use --solo, or robot in --sticks)", true},
        {"robot-level 3\nsticks keys\n",
         {"--robot-level", "3"},
         "--robot-level: no robot plays (use --solo, or robot in --sticks)",
         true},
        {"", {"--config", ""}, "--config: an empty file name", true},
        {"",
         {"--host", ":7667", "--meet", "meet.example.org"},
         "--host with --meet takes no address: the meeting server gives the game a code",
         true},
        {"meet meet.example.org\nmeet other.example.org\n", {"--scale", "2"}, "@:2: 'meet' is set already on line 1", false},
    };
    for (const Case& c : cases) {
        // Every case has at least two arguments, so args[1] can be read.
        SCOPED_TRACE(testing::Message() << c.text << " under " << c.args[0] << " " << c.args[1]);
        EXPECT_FALSE(parse_text(c.text, c.args));
        std::string want = c.error;
        // Turns '@:2: ...' into this test's own path followed by ':2: ...'.
        if (want[0] == '@') want = conf_ + want.substr(1);
        EXPECT_EQ(note_.error, want);
        EXPECT_EQ(note_.usage, c.usage);
    }
}

// Files that cannot be read, files not there, and the headless machine's
// settings.
TEST_F(Settings, FilesThatAreNoSettings) {
    // A --config file not there is an error; one's own file not there is none.
    fs::remove(conf_);
    // Named with --config, the file was asked for, so its absence is an error. As the default it
    // may be missing, as for a player who never wrote one.
    EXPECT_FALSE(parse({}));
    EXPECT_EQ(note_.error, conf_ + ": cannot read the settings: No such file or directory");
    EXPECT_TRUE(parse({}, true)) << note_.error;
    const std::string nowhere = dir_ + "/no-folder/pelixorn.conf";
    {
        std::vector<char*> argv{const_cast<char*>("pelixorn"), nullptr};
        // Called directly, since parse() knows only conf_. Here the folder is missing as well as
        // the file, and that is no error either.
        EXPECT_TRUE(pc::parse_options(1, argv.data(), nowhere, note_)) << note_.error;
    }
    // A folder, a device, too big, a line too long.
    fs::create_directory(conf_);
    // Something is there under the name, so it is refused even as the default.
    EXPECT_FALSE(parse({}, true));
    EXPECT_EQ(note_.error, conf_ + ": cannot read the settings: it is a folder");
    // The folder has to go before write() can make a file of the same name.
    fs::remove(conf_);
    {
        // /dev/zero has no end, so reading up to the limit would report its size. The message
        // shows that the kind of file is looked at first.
        std::vector<std::string> args{"--config", "/dev/zero"};
        std::vector<char*> argv{const_cast<char*>("pelixorn"), args[0].data(), args[1].data(), nullptr};
        EXPECT_FALSE(pc::parse_options(3, argv.data(), "", note_));
        EXPECT_EQ(note_.error, "/dev/zero: cannot read the settings: not a regular file");
        EXPECT_FALSE(note_.usage);
    }
    // One byte over the limit. It is also a single line far beyond 1000 characters, yet the
    // message is about the size, so that is checked first.
    EXPECT_FALSE(parse_text(std::string(64 * 1024 + 1, '#')));
    EXPECT_EQ(note_.error, conf_ + ": cannot read the settings: larger than 64 KiB");
    // 65536 bytes is still allowed, and that many empty lines are no error.
    EXPECT_TRUE(parse_text(std::string(64 * 1024, '\n'))) << note_.error;
    EXPECT_FALSE(parse_text("scale 2\nscale 2 # " + std::string(1000, 'x') + "\n"));
    EXPECT_EQ(note_.error, conf_ + ":2: a line longer than 1000 characters");
    // Unreadable (root reads it all the same).
    if (geteuid() != 0) {
        // Good text, so only the permissions can be at fault.
        write("scale 2\n");
        ASSERT_EQ(chmod(conf_.c_str(), 0), 0);
        // Only a missing default file is passed over; one that is there and cannot be opened stops
        // the start.
        EXPECT_FALSE(parse({}, true));
        EXPECT_EQ(note_.error, conf_ + ": cannot read the settings: Permission denied");
    }
}

TEST_F(Settings, HeadlessReadsOnlyTheFileItIsGiven) {
    // A bad value stops any start that reads it, so one that goes through has left the file alone.
    write("scale sixteen\n");
    // One's own file is not read headless, even a bad one.
    EXPECT_TRUE(parse({"--headless"}, true)) << note_.error;
    // The same file, still headless, but given with --config: now it is read and its bad line
    // counts.
    EXPECT_FALSE(parse({"--headless"}));
    EXPECT_EQ(note_.error, conf_ + ":1: scale: 'sixteen' is not a whole number from 1 to 16");
    // None is not what the sockets are by default, which is Auto, so finding it in the options
    // proves that the file was read.
    write("sticks none\n");
    auto o = parse({"--headless"});
    ASSERT_TRUE(o) << note_.error;
    EXPECT_EQ(o->sticks.use, (std::array{SocketUse::None, SocketUse::None}));
    // In the window one's own file is read.
    o = parse({}, true);
    ASSERT_TRUE(o) << note_.error;
    EXPECT_EQ(o->sticks.use, (std::array{SocketUse::None, SocketUse::None}));
    // --help and --version read nothing.
    write("bogus\n");
    EXPECT_TRUE(parse({"--help"}, true));
    // Asking for help is no failure: options come back, and this flag is how the caller knows.
    EXPECT_TRUE(note_.help);
    EXPECT_TRUE(parse({"--version"}));
}

// The function gets both values as arguments, so the test has no need to change the environment
// and does without the fixture.
TEST(SettingsPath, FollowsXdgConfigHome) {
    struct Case {
        // Null stands for a variable that is not set, which is not the same as an empty one.
        const char* xdg;
        const char* home;
        const char* path;
    };
    // XDG_CONFIG_HOME counts only as an absolute path. Unset, empty or relative, it gives way to
    // .config under the home, which must be absolute too; with neither, the path is empty. Slashes
    // at the end are dropped before the rest is added, so '/x/conf//' gives one slash before
    // pelixorn, and '/' alone gives '/pelixorn/pelixorn.conf'.
    const Case cases[] = {
        {"/x/conf", "/home/p", "/x/conf/pelixorn/pelixorn.conf"},
        {nullptr, "/home/p", "/home/p/.config/pelixorn/pelixorn.conf"},
        {"", "/home/p", "/home/p/.config/pelixorn/pelixorn.conf"},
        {"relative/conf", "/home/p", "/home/p/.config/pelixorn/pelixorn.conf"},
        {nullptr, "/home/p/", "/home/p/.config/pelixorn/pelixorn.conf"},
        {nullptr, nullptr, ""},
        {"", "", ""},
        {nullptr, "home", ""},
        {"/x/conf", nullptr, "/x/conf/pelixorn/pelixorn.conf"},
        {"/x/conf//", nullptr, "/x/conf/pelixorn/pelixorn.conf"},
        {"/", nullptr, "/pelixorn/pelixorn.conf"},
        {nullptr, "/", "/.config/pelixorn/pelixorn.conf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.xdg ? c.xdg : "(unset)") << ", " << (c.home ? c.home : "(unset)"));
        EXPECT_EQ(pc::default_settings_path(c.xdg, c.home), c.path);
    }
}

}  // namespace
