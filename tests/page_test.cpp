// The browser page's host, driven here as the page drives it: animation
// frames with the page's clock, DOM keys, the Gamepad API's pads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "harness.h"
#include "platform/host/web/page_keys.h"
#include "platform/host/web/page_play.h"
#include "platform/host/web/page_sticks.h"
#include "platform/pc/chips/gameport_adapter.h"
#include "platform/pc/clock.h"

namespace {

using pc::PageKey;

TEST(PageOptions, WhatTheAddressMaySay) {
    struct Case {
        const char* settings;
        bool ok;
        pc::SocketUse a, b;
        int level, volume;
    };
    using U = pc::SocketUse;
    const Case cases[] = {
        {"", true, U::Auto, U::Auto, 3, 100},
        {"solo", true, U::Auto, U::Robot, 3, 100},
        {"solo=1&robot-level=5", true, U::Auto, U::Robot, 5, 100},
        {"sticks=keys,none&volume=0", true, U::Keys, U::None, 3, 0},
        {"sticks=robot&trace", true, U::Robot, U::Robot, 3, 100},
        // As the address has them, escaped.
        {"sticks=keys%2Cnone&volume=%35%30", true, U::Keys, U::None, 3, 50},
        {"&&solo&", true, U::Auto, U::Robot, 3, 100},
        {"robot-level=0", false, U::Auto, U::Auto, 0, 0},
        {"robot-level=6", false, U::Auto, U::Auto, 0, 0},
        {"robot-level=3x", false, U::Auto, U::Auto, 0, 0},
        {"robot-level=", false, U::Auto, U::Auto, 0, 0},
        {"volume=101", false, U::Auto, U::Auto, 0, 0},
        {"volume=-1", false, U::Auto, U::Auto, 0, 0},
        {"sticks=sideways", false, U::Auto, U::Auto, 0, 0},
        {"solo&sticks=auto,robot", false, U::Auto, U::Auto, 0, 0},
        {"solo\nsticks=auto,robot", false, U::Auto, U::Auto, 0, 0},
        {"solo=yes", false, U::Auto, U::Auto, 0, 0},
        {"utm_source=mail", false, U::Auto, U::Auto, 0, 0},
    };
    for (const Case& c : cases) {
        std::string why;
        auto o = pc::parse_page_options(c.settings, why);
        ASSERT_EQ(o.has_value(), c.ok) << c.settings << ": " << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.settings;
            continue;
        }
        EXPECT_EQ(o->sticks.use[0], c.a) << c.settings;
        EXPECT_EQ(o->sticks.use[1], c.b) << c.settings;
        EXPECT_EQ(o->robot_levels[0], c.level) << c.settings;
        EXPECT_EQ(o->volume, c.volume) << c.settings;
    }
    // A value is one line: a newline in it is no second setting.
    std::string why;
    for (const char* bent : {"volume=50%0Asolo", "volume=50%0D", "solo%09", "sticks=keys%00,none", "volume=5%7F"}) {
        EXPECT_FALSE(pc::parse_page_options(bent, why)) << bent;
        EXPECT_NE(why.find("one line of text, without control characters"), std::string::npos) << bent << ": " << why;
    }
    // What is quoted back is made safe to show, and a setting has a bound.
    EXPECT_FALSE(pc::parse_page_options("x\x1b]0;owned\x07", why));
    EXPECT_EQ(why.find('\x1b'), std::string::npos) << why;
    EXPECT_FALSE(pc::parse_page_options("sticks=" + std::string(300, 'a'), why));
}

// The page's address and the command line read one table: a setting says
// the same in both, and every setting the page lists as its own it takes.
TEST(PageOptions, TheAddressSaysWhatTheCommandLineSays) {
    struct Case {
        const char* settings;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"solo", {"--solo"}},
        {"solo&robot-level=4", {"--solo", "--robot-level", "4"}},
        {"sticks=robot&robot-level=2,5", {"--sticks", "robot", "--robot-level", "2,5"}},
        {"sticks=keys,pad&volume=0", {"--sticks", "keys,pad", "--volume", "0"}},
        {"volume=60&sticks=none", {"--volume", "60", "--sticks", "none"}},
    };
    for (const Case& c : cases) {
        std::string why;
        auto page = pc::parse_page_options(c.settings, why);
        ASSERT_TRUE(page) << c.settings << ": " << why;
        std::vector<std::string> args = c.args;
        std::vector<char*> argv{const_cast<char*>("pelixorn")};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pc::ParseNote note;
        auto line = pc::read_command_line(static_cast<int>(argv.size()) - 1, argv.data(), "", {}, note);
        ASSERT_TRUE(line) << c.settings << ": " << note.error;
        EXPECT_EQ(page->sticks, line->sticks) << c.settings;
        EXPECT_EQ(page->robot_levels, line->robot_levels) << c.settings;
        EXPECT_EQ(page->volume, line->volume) << c.settings;
    }
    // What the page says it takes, each taken (placeholders filled in).
    std::string why;
    ASSERT_FALSE(pc::parse_page_options("fullscreen", why));
    const std::string takes = "the page takes ";
    const size_t from = why.find(takes);
    ASSERT_NE(from, std::string::npos) << why;
    std::string list = why.substr(from + takes.size());
    list = list.substr(0, list.rfind(')'));
    for (std::string& sep : std::vector<std::string>{", ", " and "})
        for (size_t at; (at = list.find(sep)) != std::string::npos;) list.replace(at, sep.size(), "&");
    for (const auto& [placeholder, value] : {std::pair{"=N", "=3"}, std::pair{"=A,B", "=keys,none"}})
        for (size_t at; (at = list.find(placeholder)) != std::string::npos;)
            list.replace(at, std::string(placeholder).size(), value);
    std::istringstream each(list);
    int taken = 0;
    for (std::string one; std::getline(each, one, '&'); ++taken)
        EXPECT_TRUE(pc::parse_page_options(one, why)) << one << ": " << why;
    EXPECT_GE(taken, 5) << list;
}

TEST(PageKeys, KeysAsTheBufferTakesThem) {
    struct Case {
        const char* key;
        bool ctrl, alt, shift;
        PageKey want;
    };
    auto codes = [](std::initializer_list<uint8_t> c) { return PageKey{PageKey::Codes, c}; };
    const PageKey none{};
    const Case cases[] = {
        {"Enter", false, false, false, codes({13})},
        {"Enter", false, true, false, {PageKey::Fullscreen, {}}},
        {"Escape", false, false, false, codes({27})},
        {"ArrowUp", false, false, false, codes({0, 72})},
        {"PageDown", false, false, false, codes({0, 81})},
        {"Delete", false, false, false, codes({0, 83})},
        {"Tab", false, false, false, codes({9})},
        {"Tab", false, false, true, codes({0, 15})},
        {"F1", false, false, false, codes({0, 59})},
        {"F10", false, false, false, codes({0, 68})},
        {"F11", false, false, false, none},
        {"F12", false, false, false, none},
        {"Pause", false, false, false, {PageKey::Pause, {}}},
        {"a", false, false, false, codes({'a'})},
        {"N", false, false, true, codes({'N'})},
        {" ", false, false, false, codes({' '})},
        {"\xc3\xa9", false, false, false, codes({130})},  // é, as code page 437 has it
        {"\xe2\x82\xac", false, false, false, none},       // the euro sign: the PC has none
        {"c", true, false, false, codes({3})},
        {"C", true, false, true, codes({3})},
        {"@", true, true, false, codes({'@'})},  // AltGr types it
        {"Shift", false, false, true, none},
        {"Dead", false, false, false, none},
        {"Unidentified", false, false, false, none},
        {"", false, false, false, none},
    };
    for (const Case& c : cases) EXPECT_EQ(pc::page_key(c.key, c.ctrl, c.alt, c.shift), c.want) << c.key;

    const std::pair<const char*, int> places[] = {
        {"KeyW", 26}, {"KeyA", 4},     {"KeyZ", 29},   {"Digit1", 30},  {"Digit0", 39}, {"Numpad8", 96},
        {"F12", 69},  {"ArrowUp", 82}, {"Space", 44},  {"ShiftRight", 229}, {"", 0},   {"KeyAA", 0},
        {"F13", 0},   {"F0", 0},       {"Keyw", 0},
    };
    for (const auto& [code, usage] : places) EXPECT_EQ(pc::hid_usage(code), usage) << code;
    // The keyboard sticks' keys are such places.
    EXPECT_EQ(pc::hid_usage("KeyW"), pc::kStickKeysA[0]);
    EXPECT_EQ(pc::hid_usage("ArrowRight"), pc::kStickKeysB[3]);
}

struct PageSticksTest : ::testing::Test {
    int64_t clock = 0;
    pc::GamePort port{clock};
    double at(int s, int axis) const { return port.ohms(s, axis); }
};

TEST_F(PageSticksTest, PadsFirstThenTheKeyboardSticks) {
    pc::PageSticks sticks(port, pc::Sockets{});
    const int w = pc::hid_usage("KeyW"), down = pc::hid_usage("ArrowDown");
    // The keyboard sticks while no pad is in.
    EXPECT_TRUE(sticks.key(w, true));
    EXPECT_EQ(at(0, 1), 0);
    EXPECT_TRUE(sticks.key(down, true));
    EXPECT_EQ(at(1, 1), pc::GamePort::kMaxOhms);
    EXPECT_FALSE(sticks.key(pc::hid_usage("KeyQ"), true));
    // A pad goes into socket A, in its stick's place: the keys no longer
    // drive it (and reach the keyboard buffer instead).
    std::array<pc::PadState, 4> pads{};
    pads[2] = {true, 0.2, 0.1, 0, 0};
    sticks.pads(pads);
    EXPECT_EQ(at(0, 0), pc::GamePort::kCentreOhms) << "inside the dead zone";
    EXPECT_EQ(at(0, 1), pc::GamePort::kCentreOhms) << "inside the dead zone";
    pads[2] = {true, 1.0, 0, 0, 0};
    sticks.pads(pads);
    EXPECT_EQ(at(0, 0), pc::GamePort::kMaxOhms);
    EXPECT_FALSE(sticks.key(w, false));
    // A second pad goes into B; the D-pad pushes to the end.
    pads[0] = {true, 0, 0, -1, 0};
    sticks.pads(pads);
    EXPECT_EQ(at(1, 0), 0);
    EXPECT_EQ(at(1, 1), pc::GamePort::kCentreOhms);
    // Rubbish from the browser reads as a stick at rest.
    pads[2] = {true, std::nan(""), INFINITY, 0, 0};
    sticks.pads(pads);
    EXPECT_EQ(at(0, 0), pc::GamePort::kCentreOhms);
    EXPECT_EQ(at(0, 1), pc::GamePort::kCentreOhms);
    // The pad in A goes: A is its keyboard stick's again, centred, and
    // plugged in still.
    pads[2].connected = false;
    pads[2].x = 1;
    sticks.pads(pads);
    EXPECT_TRUE(port.plugged(0));
    EXPECT_EQ(at(0, 0), pc::GamePort::kCentreOhms);
    EXPECT_TRUE(sticks.key(w, true));
    EXPECT_EQ(at(0, 1), 0);
}

TEST_F(PageSticksTest, WhatTheSocketsAreSetToHold) {
    struct Case {
        const char* setting;
        bool key_drives_a;
        bool pad_goes_to_a, pad_goes_to_b;
        bool a_plugged;
    };
    const Case cases[] = {
        {"auto", true, true, false, true},
        {"pads", false, true, false, false},  // an empty socket until a pad comes
        {"keys", true, false, false, true},
        {"none,auto", false, false, true, false},
        {"auto,robot", true, true, false, true},  // the robot's socket takes no pad
    };
    for (const Case& c : cases) {
        pc::GamePort p(clock);
        auto setting = pc::parse_sockets(c.setting);
        ASSERT_TRUE(setting) << c.setting;
        pc::PageSticks sticks(p, *setting);
        EXPECT_EQ(p.plugged(0), c.a_plugged) << c.setting;
        EXPECT_EQ(sticks.key(pc::hid_usage("KeyS"), true), c.key_drives_a) << c.setting;
        sticks.key(pc::hid_usage("KeyS"), false);
        std::array<pc::PadState, 1> pad{{{true, 1.0, 0, 0, 0}}};
        sticks.pads(pad);
        EXPECT_EQ(p.ohms(0, 0) == pc::GamePort::kMaxOhms, c.pad_goes_to_a) << c.setting;
        if (!setting->robot(1)) {
            EXPECT_EQ(p.ohms(1, 0) == pc::GamePort::kMaxOhms, c.pad_goes_to_b) << c.setting;
        }
    }
}

// The sticks on a touch screen: a pad's stick in their sockets while held,
// in front of a pad or keys there; let go, those count again.
TEST_F(PageSticksTest, SticksOnTheScreenDriveTheirSockets) {
    pc::PageSticks sticks(port, pc::Sockets{});
    EXPECT_TRUE(sticks.touch(0, true, 0.1, -0.2));
    EXPECT_EQ(at(0, 1), pc::GamePort::kCentreOhms) << "inside the dead zone";
    EXPECT_TRUE(sticks.touch(0, true, 0, -1));
    EXPECT_EQ(at(0, 1), 0);
    // Both at once, and a key of A's held under the finger.
    EXPECT_TRUE(sticks.touch(1, true, 1, 1));
    EXPECT_EQ(at(1, 0), pc::GamePort::kMaxOhms);
    EXPECT_EQ(at(0, 1), 0);
    sticks.key(pc::hid_usage("KeyS"), true);
    EXPECT_EQ(at(0, 1), 0) << "the finger counts while it holds the stick";
    EXPECT_TRUE(sticks.touch(0, false, 0, 0));
    EXPECT_EQ(at(0, 1), pc::GamePort::kMaxOhms) << "let go, the key held counts";
    // A pad comes into A: a finger on A's stick counts before it until lifted.
    std::array<pc::PadState, 1> pad{{{true, -1.0, 0, 0, 0}}};
    sticks.pads(pad);
    EXPECT_EQ(at(0, 0), 0);
    sticks.touch(0, true, 1, 0);
    sticks.pads(pad);
    EXPECT_EQ(at(0, 0), pc::GamePort::kMaxOhms);
    sticks.touch(0, false, 0, 0);
    sticks.pads(pad);
    EXPECT_EQ(at(0, 0), 0);
    // The page losing the keyboard lets go of the fingers too.
    sticks.touch(0, true, 1, 0);
    sticks.let_go();
    EXPECT_EQ(at(0, 0), pc::GamePort::kCentreOhms);

    // Where the sockets take no pad there is no stick on the screen; a
    // socket of pads alone keeps its stick at rest once a finger has been on it.
    const struct {
        const char* setting;
        bool a, b;
    } cases[] = {{"auto", true, true}, {"auto,robot", true, false}, {"keys,pad", false, true}, {"none", false, false}};
    for (const auto& c : cases) {
        pc::GamePort p(clock);
        auto setting = pc::parse_sockets(c.setting);
        ASSERT_TRUE(setting) << c.setting;
        pc::PageSticks s(p, *setting);
        EXPECT_EQ(s.takes_touch(0), c.a) << c.setting;
        EXPECT_EQ(s.takes_touch(1), c.b) << c.setting;
        EXPECT_EQ(s.touch(0, true, 1, 1), c.a) << c.setting;
        EXPECT_EQ(s.touch(1, true, 1, 1), c.b) << c.setting;
        if (c.b) {
            EXPECT_EQ(p.ohms(1, 1), pc::GamePort::kMaxOhms) << c.setting;
            s.touch(1, false, 0, 0);
            EXPECT_TRUE(p.plugged(1)) << c.setting;
            EXPECT_EQ(p.ohms(1, 1), pc::GamePort::kCentreOhms) << c.setting;
        }
    }
    EXPECT_FALSE(sticks.touch(2, true, 1, 1));
    EXPECT_FALSE(sticks.touch(-1, true, 1, 1));
}

// A game on the page, its files in a folder of the test's own.
struct PagePlayTest : ::testing::Test {
    std::string folder;
    void SetUp() override {
        folder = ::testing::TempDir() + "page_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::unique_ptr<pc::PagePlay> play(const std::string& settings = "trace", const pc::Script* replay = nullptr) {
        std::string why;
        auto o = pc::parse_page_options(settings, why);
        EXPECT_TRUE(o) << why;
        return std::make_unique<pc::PagePlay>(*o, 10LL * 3600 * 1'000'000, replay, folder);
    }
    // Animation frames every 1000/hz ms from from_ms to to_ms.
    static double frames(pc::PagePlay& p, double hz, double from_ms, double to_ms) {
        double t = from_ms;
        for (; t <= to_ms; t += 1000.0 / hz) p.frame(t);
        return t;
    }
};

TEST_F(PagePlayTest, SeventyHertzByMachineTimeOnAnyDisplay) {
    // Machine time keeps to the page's clock, and the game shows as many
    // frames in play as at 70 Hz, whatever rate the page's frames come at
    // (a display's rate in frames would make 30 Hz show half as many).
    int64_t shown_at_60 = -1;
    for (double hz : {60.0, 59.94, 75.0, 120.0, 144.0, 30.0}) {
        auto p = play("");
        double t = frames(*p, hz, 0, 1000);
        p->key_down("Enter", "Enter", false, false, false);
        t = frames(*p, hz, t, 2000);
        p->key_down(" ", "Space", false, false, false);
        t = frames(*p, hz, t, 3000);
        const int64_t machine_before = p->machine_us();
        const int64_t shown_before = p->frames();
        frames(*p, hz, t, t + 5000);
        const double machine_s = static_cast<double>(p->machine_us() - machine_before) / 1e6;
        EXPECT_NEAR(machine_s, 5.0, 1.5 / hz) << hz << " Hz";
        const int64_t shown = p->frames() - shown_before;
        if (shown_at_60 < 0) shown_at_60 = shown;
        EXPECT_GT(shown, 5 * pc::kFramesPerSecond * 9 / 10) << hz << " Hz";
        // Give or take the frames in a page frame's worth at either end.
        EXPECT_NEAR(static_cast<double>(shown), static_cast<double>(shown_at_60), 1 + 2 * pc::kFramesPerSecond / hz)
            << hz << " Hz";
        EXPECT_FALSE(p->ended());
    }
}

TEST_F(PagePlayTest, AHiddenPageSlipsRatherThanRacing) {
    auto p = play("");
    frames(*p, 60, 0, 1000);
    const int64_t before = p->machine_us();
    p->frame(61'000);  // a minute in another tab
    EXPECT_LE(p->machine_us() - before, pc::kPageMostBehindUs + pc::kFrameUs);
    EXPECT_GE(p->machine_us() - before, pc::kFrameUs);
    // And goes on with the clock from there.
    const int64_t after = p->machine_us();
    frames(*p, 60, 61'000 + 1000 / 60.0, 62'000);
    EXPECT_NEAR(static_cast<double>(p->machine_us() - after) / 1e6, 1.0, 0.03);
}

TEST_F(PagePlayTest, PausedTheMachineStandsStill) {
    auto p = play("");
    frames(*p, 60, 0, 1000);
    p->key_down("Pause", "Pause", false, false, false);
    ASSERT_TRUE(p->paused());
    const int64_t held = p->machine_us();
    frames(*p, 60, 1000, 5000);
    EXPECT_EQ(p->machine_us(), held);
    // Keys typed meanwhile do not enter.
    p->key_down("Enter", "Enter", false, false, false);
    p->set_paused(false);
    frames(*p, 60, 5000, 6000);
    EXPECT_NEAR(static_cast<double>(p->machine_us() - held) / 1e6, 1.0, 0.03) << "no jump after the pause";
    EXPECT_EQ(p->recording().find("key code 13"), std::string::npos);
}

std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A page's game, its recording replayed on the headless machine: the same
// trace, line for line.
TEST_F(PagePlayTest, TheRecordingReplaysToTheSameTrace) {
    auto p = play("trace");
    double t = frames(*p, 60, 0, 1000);
    p->key_down("Enter", "Enter", false, false, false);
    t = frames(*p, 60, t, 2000);
    p->key_down(" ", "Space", false, false, false);
    t = frames(*p, 60, t, 2500);
    p->key_down("w", "KeyW", false, false, false);  // a keyboard stick: no key for the game
    t = frames(*p, 60, t, 3300);
    p->key_up("KeyW");
    std::array<pc::PadState, 1> pad{{{true, 0.3, 0.77, 0, 0}}};  // a pad comes, into A
    p->pads(pad);
    t = frames(*p, 60, t, 4100);
    pad[0].y = -0.61;
    p->pads(pad);
    t = frames(*p, 60, t, 6000);
    const std::string recording = p->recording();
    const std::string page_trace = p->trace();
    ASSERT_NE(recording.find("key code 32"), std::string::npos) << recording;
    ASSERT_NE(recording.find("stick A y 0ohm"), std::string::npos) << recording;
    ASSERT_NE(recording.find("end"), std::string::npos);
    EXPECT_EQ(recording.find("key code 119"), std::string::npos) << "the stick's key went to the game";

    pctest::Pc headless(recording);
    const std::string trace_path = folder + "/headless.trace";
    std::FILE* f = std::fopen(trace_path.c_str(), "w");
    ASSERT_TRUE(f);
    headless.machine->set_trace(std::make_unique<pc::Trace>(f));
    headless.run();
    headless.machine->set_trace(nullptr);
    std::fclose(f);
    const std::string native = read(trace_path);
    ASSERT_GT(page_trace.size(), 1000u);
    EXPECT_TRUE(native == page_trace) << "page " << page_trace.size() << " bytes, headless " << native.size();

    // Watched on the page, the recording plays the same game; the page's
    // keys stay out of it.
    pc::Script script;
    std::string why;
    ASSERT_TRUE(pc::parse_script(recording, "rec", script, why)) << why;
    p.reset();
    auto watched = play("trace", &script);
    t = frames(*watched, 60, 0, 500);
    watched->key_down("Escape", "Escape", false, false, false);
    frames(*watched, 60, t, 7000);
    EXPECT_TRUE(watched->ended());
    EXPECT_EQ(watched->status(), 0);
    EXPECT_TRUE(watched->trace() == page_trace);
    EXPECT_EQ(watched->recording(), "") << "a recording watched records nothing";
}

// The page losing the keyboard lets go of the sticks its keys held: the
// recording has the stick pushed, then at rest.
TEST_F(PagePlayTest, LettingGoOfTheKeyboard) {
    auto p = play("");
    double t = frames(*p, 60, 0, 1000);
    p->key_down("Enter", "Enter", false, false, false);
    t = frames(*p, 60, t, 2000);
    p->key_down(" ", "Space", false, false, false);
    t = frames(*p, 60, t, 2500);
    p->key_down("w", "KeyW", false, false, false);
    t = frames(*p, 60, t, 3000);
    p->let_go();
    frames(*p, 60, t, 3500);
    const std::string r = p->recording();
    const size_t pushed = r.find("stick A y 0ohm");
    ASSERT_NE(pushed, std::string::npos) << r;
    const size_t next = r.find("stick A y ", pushed + 1);
    ASSERT_NE(next, std::string::npos) << "still pushed:\n" << r;
    EXPECT_NE(r.substr(next, r.find('\n', next) - next), "stick A y 0ohm") << r;
}

// A recording that runs out while the game waits for a key ends there, as
// the window's replay does, with its words; an empty one is such a
// recording, not a game of one's own.
TEST_F(PagePlayTest, ARecordingThatRunsOut) {
    for (const char* text : {"", "at 1s key Enter\n"}) {
        std::string why;
        auto script = pc::page_recording_script(text, why, "cut.rec");
        ASSERT_TRUE(script) << why;
        auto p = play("", &*script);
        frames(*p, 60, 0, 3000);
        EXPECT_TRUE(p->replaying());
        EXPECT_TRUE(p->ended()) << text;
        EXPECT_EQ(p->status(), pc::kStatusScriptStarved) << text;
        EXPECT_EQ(p->said().rfind("the recording has run out: the program waits for a key at ", 0), 0u) << p->said();
    }
}

TEST_F(PagePlayTest, TheSoundKeepsUpWithTheMachine) {
    auto p = play("");
    std::vector<int16_t> buf(9600);
    double t = frames(*p, 60, 0, 1000);
    // Before the player's first key or click the sound is off: nothing
    // piles up for later.
    EXPECT_EQ(p->audio(buf.data(), buf.size()), 0u);
    p->set_sound(true);
    size_t total = 0;
    for (; t < 3000; t += 1000 / 60.0) {
        p->frame(t);
        const size_t n = p->audio(buf.data(), buf.size());
        EXPECT_LE(n, 48000 / 60 + 48u) << "at most a frame's samples at a time";
        total += n;
    }
    EXPECT_NEAR(static_cast<double>(total), 2.0 * 48000, 48000 / 30.0);
}

}  // namespace
