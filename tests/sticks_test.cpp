// The game port's sockets on the real machine: gamepads through SDL's own
// input path (virtual pads, attached and pulled out as a player would) and
// keyboard sticks from key events, read back as the port's resistances.
#include "platform/host/window/sticks.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/joystick.h"
#include "harness.h"
#include "platform/pc/chips/gameport_adapter.h"

namespace {

using pc::GamePort;

constexpr int A = 0, B = 1;
constexpr int X = 0, Y = 1;
constexpr double kCentre = GamePort::kCentreOhms;
constexpr double kMax = GamePort::kMaxOhms;

// A pad as SDL sees one: a virtual game controller with every axis and
// button a pad has.
class VirtualPad {
public:
    VirtualPad() {
        int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                              SDL_CONTROLLER_BUTTON_MAX, 0);
        if (index < 0) {
            ADD_FAILURE() << "no virtual pad: " << SDL_GetError();
            return;
        }
        joystick_ = SDL_JoystickOpen(index);
        if (!joystick_) ADD_FAILURE() << "cannot open the virtual pad: " << SDL_GetError();
    }
    ~VirtualPad() { pull_out(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    void axis(SDL_GameControllerAxis a, Sint16 v) { SDL_JoystickSetVirtualAxis(joystick_, a, v); }
    // The left stick as fractions of full deflection, -1 to 1.
    void stick(double x, double y) {
        axis(SDL_CONTROLLER_AXIS_LEFTX, raw(x));
        axis(SDL_CONTROLLER_AXIS_LEFTY, raw(y));
    }
    void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joystick_, b, down); }

    void pull_out() {
        if (!joystick_) return;
        SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }

private:
    static Sint16 raw(double f) { return static_cast<Sint16>(std::lround(f * (f < 0 ? 32768 : 32767))); }
    SDL_Joystick* joystick_ = nullptr;
};

// A machine with its game port, SDL's game controllers and what open_sticks
// put in the sockets; SDL's events go to the sticks as the window host
// passes them.
class Sticks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // The dummy screen brings SDL's keyboard, and with it a key map for
        // the text of keys.
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) != 0) FAIL() << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void TearDown() override {
        sticks_.reset();
        pads_.clear();
        drain();
    }

    GamePort& port() { return *pc_.devices.game_port; }
    // The port as at power-on: both sockets filled, centred.
    void power_on() {
        for (int s : {A, B}) {
            port().plug(s, true);
            port().set_position(s, X, 0);
            port().set_position(s, Y, 0);
        }
    }
    void open(const std::string& setting) {
        auto sockets = pc::parse_sockets(setting);
        ASSERT_TRUE(sockets) << setting;
        open(*sockets);
    }
    void open(const pc::Sockets& sockets) {
        sticks_ = pc::open_sticks(port(), sockets);
        pump();
    }
    VirtualPad& attach() {
        pads_.push_back(std::make_unique<VirtualPad>());
        return *pads_.back();
    }
    // Gives every waiting SDL event to the sticks.
    void pump() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) sticks_->handle_event(e);
    }
    static void drain() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {}
    }

    bool key(Uint32 type, SDL_Scancode sc, SDL_Keycode sym = SDLK_UNKNOWN, bool repeat = false) {
        SDL_Event e{};
        e.type = type;
        e.key.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = sym ? sym : SDL_GetKeyFromScancode(sc);
        return sticks_->handle_event(e);
    }
    bool down(SDL_Scancode sc) { return key(SDL_KEYDOWN, sc); }
    bool up(SDL_Scancode sc) { return key(SDL_KEYUP, sc); }
    bool text(const char* t) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.type = SDL_TEXTINPUT;
        std::strncpy(e.text.text, t, sizeof e.text.text - 1);
        return sticks_->handle_event(e);
    }

    double ohms(int socket, int axis) { return port().ohms(socket, axis); }
    bool centred(int socket) { return ohms(socket, X) == kCentre && ohms(socket, Y) == kCentre; }

    pctest::Pc pc_;
    std::unique_ptr<pc::StickInput> sticks_;
    std::vector<std::unique_ptr<VirtualPad>> pads_;
};

// ---- pads

TEST_F(Sticks, PadAtRestReadsCentred) {
    VirtualPad& pad = attach();
    open("pads");
    EXPECT_TRUE(port().plugged(A));
    EXPECT_TRUE(centred(A));
    // A worn pad's stick never quite comes home.
    pad.stick(0.1, -0.12);
    pump();
    EXPECT_TRUE(centred(A));
    // The socket without a pad is empty.
    EXPECT_FALSE(port().plugged(B));
}

TEST_F(Sticks, PadsPresentAtStartAreInTheirSocketsBeforeAnyEvent) {
    VirtualPad& pad = attach();
    pad.stick(-1, 0);
    SDL_JoystickUpdate();
    drain();  // only what open_sticks finds by itself
    sticks_ = pc::open_sticks(port(), *pc::parse_sockets("pads"));
    EXPECT_TRUE(port().plugged(A));
    EXPECT_EQ(ohms(A, X), 0);
}

TEST_F(Sticks, FullDeflectionReachesTheEndsOfTravel) {
    struct Case {
        SDL_GameControllerAxis axis;
        Sint16 value;
        int port_axis;
        double ohms;
    } cases[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, -32768, X, 0},        {SDL_CONTROLLER_AXIS_LEFTX, 32767, X, kMax},
        {SDL_CONTROLLER_AXIS_LEFTY, -32768, Y, 0},        {SDL_CONTROLLER_AXIS_LEFTY, 32767, Y, kMax},
        {SDL_CONTROLLER_AXIS_RIGHTX, -32768, X, kCentre},  // only the left stick steers
    };
    VirtualPad& pad = attach();
    open("auto");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis << " at " << c.value);
        pad.axis(c.axis, c.value);
        pump();
        EXPECT_DOUBLE_EQ(ohms(A, c.port_axis), c.ohms);
        EXPECT_DOUBLE_EQ(ohms(A, 1 - c.port_axis), kCentre);
        pad.axis(c.axis, 0);
        pump();
        EXPECT_TRUE(centred(A));
    }
}

TEST_F(Sticks, DPadIsFullDeflection) {
    struct Case {
        std::vector<SDL_GameControllerButton> held;
        double stick_x;
        double x, y;
    } cases[] = {
        {{SDL_CONTROLLER_BUTTON_DPAD_UP}, 0, kCentre, 0},
        {{SDL_CONTROLLER_BUTTON_DPAD_DOWN}, 0, kCentre, kMax},
        {{SDL_CONTROLLER_BUTTON_DPAD_LEFT}, 0, 0, kCentre},
        {{SDL_CONTROLLER_BUTTON_DPAD_RIGHT}, 0, kMax, kCentre},
        {{SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_LEFT}, 0, 0, 0},
        // The D-pad wins over the stick on its axis.
        {{SDL_CONTROLLER_BUTTON_DPAD_LEFT}, 1, 0, kCentre},
        // Other buttons do not steer.
        {{SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_START}, 0, kCentre, kCentre},
    };
    VirtualPad& pad = attach();
    open("auto");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        pad.stick(c.stick_x, 0);
        for (auto b : c.held) pad.button(b, true);
        pump();
        EXPECT_DOUBLE_EQ(ohms(A, X), c.x);
        EXPECT_DOUBLE_EQ(ohms(A, Y), c.y);
        for (auto b : c.held) pad.button(b, false);
        pad.stick(0, 0);
        pump();
        EXPECT_TRUE(centred(A));
    }
}

TEST_F(Sticks, FirstPadInAAndSecondInB) {
    VirtualPad& first = attach();
    VirtualPad& second = attach();
    open("auto");
    second.stick(1, 0);
    pump();
    EXPECT_TRUE(centred(A));
    EXPECT_EQ(ohms(B, X), kMax);
    first.stick(0, -1);
    pump();
    EXPECT_EQ(ohms(A, Y), 0);
    EXPECT_EQ(ohms(B, X), kMax);
    // Neither socket is keyboard-driven now: the keys are keys again.
    EXPECT_FALSE(down(SDL_SCANCODE_S));
    EXPECT_FALSE(down(SDL_SCANCODE_DOWN));
    EXPECT_FALSE(text("s"));
}

// Sockets as each setting fills them, with the pads there at start-up.
TEST_F(Sticks, WhatEachSettingPutsInTheSockets) {
    enum In { Empty, Pad, Keys, Robot };
    struct Case {
        const char* setting;
        int pads;
        In a, b;
    } cases[] = {
        {"auto", 0, Keys, Keys},        {"auto", 1, Pad, Keys},       {"auto", 2, Pad, Pad},
        {"pads", 0, Empty, Empty},      {"pads", 1, Pad, Empty},      {"pads", 2, Pad, Pad},
        {"keys", 2, Keys, Keys},        {"none", 2, Empty, Empty},    {"pad,keys", 2, Pad, Keys},
        {"keys,pad", 1, Keys, Pad},     {"none,pad", 2, Empty, Pad},  {"pad,none", 0, Empty, Empty},
        {"keys,robot", 1, Keys, Robot}, {"pad,robot", 2, Pad, Robot}, {"auto,robot", 2, Pad, Robot},
        {"robot,pad", 1, Robot, Pad},   {"robot", 2, Robot, Robot},
    };
    const SDL_Scancode probe[2] = {SDL_SCANCODE_D, SDL_SCANCODE_RIGHT};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.setting << " with " << c.pads << " pads");
        for (int i = 0; i < c.pads; ++i) attach().stick(-1, -1);
        power_on();
        open(c.setting);
        In want[2] = {c.a, c.b};
        for (int s : {A, B}) {
            SCOPED_TRACE(s == A ? "socket A" : "socket B");
            EXPECT_EQ(port().plugged(s), want[s] != Empty);
            EXPECT_EQ(down(probe[s]), want[s] == Keys);
            EXPECT_EQ(ohms(s, X), want[s] == Pad ? 0 : want[s] == Keys ? kMax : kCentre);
            up(probe[s]);
        }
        sticks_.reset();
        pads_.clear();
        drain();
    }
}

TEST_F(Sticks, NoneLeavesTheSocketsEmptyEvenWhenPadsComeLater) {
    open("none");
    attach().stick(1, 1);
    pump();
    EXPECT_FALSE(port().plugged(A));
    EXPECT_FALSE(port().plugged(B));
}

// The robot's socket: plugged in, its stick where the robot's hand put it,
// whatever pads and keys do; its keys are keys to the game.
TEST_F(Sticks, ARobotsSocketIsLeftToTheRobot) {
    port().set_position(B, X, -1);
    port().set_position(B, Y, 0.5);
    attach().stick(1, 1);
    open("auto,robot");
    attach().stick(1, 1);  // a second pad, later
    pump();
    EXPECT_FALSE(down(SDL_SCANCODE_UP));
    EXPECT_FALSE(up(SDL_SCANCODE_UP));
    EXPECT_TRUE(port().plugged(B));
    EXPECT_EQ(ohms(B, X), 0);
    EXPECT_EQ(ohms(B, Y), 75000);
    pads_.front()->pull_out();
    pump();
    EXPECT_EQ(ohms(B, X), 0);
    EXPECT_EQ(ohms(B, Y), 75000);
}

// ---- pads coming and going

TEST_F(Sticks, APadPluggedInLaterTakesTheFirstSocketWithoutAPad) {
    open("auto");
    EXPECT_TRUE(down(SDL_SCANCODE_S));  // A is on the keyboard
    VirtualPad& first = attach();
    pump();
    first.stick(1, 0);
    pump();
    EXPECT_EQ(ohms(A, X), kMax);
    EXPECT_EQ(ohms(A, Y), kCentre);  // the held S no longer counts
    EXPECT_FALSE(down(SDL_SCANCODE_W));
    EXPECT_TRUE(down(SDL_SCANCODE_UP));  // B still is
    EXPECT_TRUE(up(SDL_SCANCODE_UP));

    VirtualPad& second = attach();
    pump();
    second.stick(0, 1);
    pump();
    EXPECT_EQ(ohms(B, Y), kMax);
    EXPECT_EQ(ohms(A, X), kMax);

    // A is pulled out and a new pad comes: it goes into A, not past it.
    first.pull_out();
    pump();
    VirtualPad& third = attach();
    pump();
    third.stick(-1, 0);
    pump();
    EXPECT_EQ(ohms(A, X), 0);
    EXPECT_EQ(ohms(B, Y), kMax);
}

TEST_F(Sticks, APadPulledOutHandsItsSocketBackToTheKeyboardCentred) {
    VirtualPad& pad = attach();
    open("auto");
    pad.stick(1, 1);
    pump();
    ASSERT_EQ(ohms(A, X), kMax);
    pad.pull_out();
    pump();
    EXPECT_TRUE(port().plugged(A));
    EXPECT_TRUE(centred(A));
    EXPECT_TRUE(down(SDL_SCANCODE_A));
    EXPECT_EQ(ohms(A, X), 0);
}

TEST_F(Sticks, APadPulledOutLeavesAStickAtRestWhenOnlyPadsGoIn) {
    VirtualPad& pad = attach();
    open("pads");
    pad.stick(-1, -1);
    pump();
    pad.pull_out();
    pump();
    EXPECT_TRUE(port().plugged(A));
    EXPECT_TRUE(centred(A));
    EXPECT_FALSE(down(SDL_SCANCODE_A));  // the keyboard still does not drive it
    EXPECT_TRUE(centred(A));
    EXPECT_FALSE(port().plugged(B));  // a socket no pad was ever in stays empty
}

TEST_F(Sticks, ASparePadTakesOverASocketThatIsLeft) {
    VirtualPad& first = attach();
    attach();
    VirtualPad& spare = attach();
    open("auto");
    spare.stick(0, -1);
    pump();
    EXPECT_TRUE(centred(A));
    EXPECT_TRUE(centred(B));
    first.pull_out();
    pump();
    EXPECT_EQ(ohms(A, Y), 0);
    EXPECT_TRUE(centred(B));
}

// ---- the dead zone

TEST_F(Sticks, DeadZoneIsRoundAndTheSameInBothSockets) {
    const double dz = pc::kPadDeadZone;
    const double diagonal = dz * 0.8;  // each axis inside, the stick outside
    struct Case {
        double x, y;
        int moves_x, moves_y;  // -1, 0 or 1: which way each axis reads
    } cases[] = {
        {dz * 0.9, 0, 0, 0},          {0, -dz * 0.9, 0, 0}, {dz * 0.6, dz * 0.6, 0, 0}, {diagonal, diagonal, 1, 1},
        {-diagonal, diagonal, -1, 1}, {dz * 1.2, 0, 1, 0},  {0, -dz * 1.2, 0, -1},
    };
    VirtualPad& a = attach();
    VirtualPad& b = attach();
    open("pads");
    auto reads = [&](int s, int axis) {
        double o = ohms(s, axis);
        return o > kCentre ? 1 : o < kCentre ? -1 : 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stick at " << c.x << ", " << c.y);
        a.stick(c.x, c.y);
        b.stick(c.x, c.y);
        pump();
        EXPECT_EQ(reads(A, X), c.moves_x);
        EXPECT_EQ(reads(A, Y), c.moves_y);
        EXPECT_EQ(ohms(A, X), ohms(B, X));
        EXPECT_EQ(ohms(A, Y), ohms(B, Y));
    }
}

TEST_F(Sticks, JustPastTheDeadZoneIsStillNearTheCentre) {
    // Past its edge the stick's travel starts again from the centre, so the
    // whole of it is there between the dead zone and the end.
    VirtualPad& pad = attach();
    open("pads");
    pad.stick(pc::kPadDeadZone + 0.01, 0);
    pump();
    EXPECT_GT(ohms(A, X), kCentre);
    EXPECT_LT(ohms(A, X), kCentre + 0.05 * kCentre);
    pad.stick(0.99, 0);
    pump();
    EXPECT_GT(ohms(A, X), kCentre + 0.95 * kCentre);
}

// ---- keyboard sticks

TEST_F(Sticks, KeysPushTheirStickToTheEndWhileHeld) {
    struct Case {
        SDL_Scancode key;
        int socket, axis;
        double ohms;
    } cases[] = {
        {SDL_SCANCODE_W, A, Y, 0},    {SDL_SCANCODE_S, A, Y, kMax},     {SDL_SCANCODE_A, A, X, 0},
        {SDL_SCANCODE_D, A, X, kMax}, {SDL_SCANCODE_UP, B, Y, 0},       {SDL_SCANCODE_DOWN, B, Y, kMax},
        {SDL_SCANCODE_LEFT, B, X, 0}, {SDL_SCANCODE_RIGHT, B, X, kMax},
    };
    open("keys");
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.key));
        EXPECT_TRUE(down(c.key));
        EXPECT_EQ(ohms(c.socket, c.axis), c.ohms);
        EXPECT_EQ(ohms(c.socket, 1 - c.axis), kCentre);
        EXPECT_TRUE(centred(1 - c.socket));
        EXPECT_TRUE(key(SDL_KEYDOWN, c.key, SDLK_UNKNOWN, true));  // the key repeating
        EXPECT_EQ(ohms(c.socket, c.axis), c.ohms);
        EXPECT_TRUE(up(c.key));
        EXPECT_TRUE(centred(c.socket));
    }
}

TEST_F(Sticks, BothKeysOfAnAxisGoTheWayPressedLast) {
    open("keys");
    down(SDL_SCANCODE_W);
    down(SDL_SCANCODE_S);
    EXPECT_EQ(ohms(A, Y), kMax);
    up(SDL_SCANCODE_S);
    EXPECT_EQ(ohms(A, Y), 0);  // W is still held
    down(SDL_SCANCODE_S);
    up(SDL_SCANCODE_W);
    EXPECT_EQ(ohms(A, Y), kMax);
    down(SDL_SCANCODE_W);
    up(SDL_SCANCODE_W);
    EXPECT_EQ(ohms(A, Y), kMax);
    // An axis of one stick and the other stick are apart from it.
    down(SDL_SCANCODE_A);
    down(SDL_SCANCODE_LEFT);
    EXPECT_EQ(ohms(A, X), 0);
    EXPECT_EQ(ohms(A, Y), kMax);
    EXPECT_EQ(ohms(B, X), 0);
    EXPECT_EQ(ohms(B, Y), kCentre);
}

TEST_F(Sticks, StickKeysAndTheirTextNeverReachTheKeyboard) {
    open("keys");
    EXPECT_TRUE(down(SDL_SCANCODE_D));
    EXPECT_TRUE(text("d"));
    EXPECT_TRUE(up(SDL_SCANCODE_D));
    // Shifted, and on a layout where the key types something else.
    EXPECT_TRUE(down(SDL_SCANCODE_W));
    EXPECT_TRUE(text("W"));
    EXPECT_TRUE(up(SDL_SCANCODE_W));
    EXPECT_TRUE(key(SDL_KEYDOWN, SDL_SCANCODE_W, SDLK_z));
    EXPECT_TRUE(text("z"));
    EXPECT_EQ(ohms(A, Y), 0);
    EXPECT_TRUE(up(SDL_SCANCODE_W));
    // Text coming after its key was let go, as from an input method.
    EXPECT_TRUE(down(SDL_SCANCODE_A));
    EXPECT_TRUE(up(SDL_SCANCODE_A));
    EXPECT_TRUE(text("a"));
}

TEST_F(Sticks, OtherKeysPassThrough) {
    open("keys");
    struct Case {
        SDL_Scancode key;
        const char* text;  // what the key types, if anything
    } cases[] = {
        {SDL_SCANCODE_RETURN, nullptr}, {SDL_SCANCODE_N, "n"},       {SDL_SCANCODE_Y, "y"},
        {SDL_SCANCODE_SPACE, " "},      {SDL_SCANCODE_F12, nullptr}, {SDL_SCANCODE_ESCAPE, nullptr},
        {SDL_SCANCODE_KP_8, "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.key));
        EXPECT_FALSE(down(c.key));
        if (c.text) {
            EXPECT_FALSE(text(c.text));
        }
        EXPECT_FALSE(up(c.key));
        EXPECT_TRUE(centred(A));
        EXPECT_TRUE(centred(B));
    }
    // A stick key's text is swallowed once, not what is typed after it.
    EXPECT_TRUE(down(SDL_SCANCODE_S));
    EXPECT_TRUE(text("s"));
    EXPECT_FALSE(text("x"));
    // Nor is other text while a stick key is held.
    EXPECT_FALSE(down(SDL_SCANCODE_N));
    EXPECT_FALSE(text("n"));
}

TEST_F(Sticks, KeysOfASocketNotOnTheKeyboardAreKeys) {
    open("pad,keys");  // no pad: A is empty
    EXPECT_FALSE(down(SDL_SCANCODE_W));
    EXPECT_FALSE(text("w"));
    EXPECT_FALSE(up(SDL_SCANCODE_W));
    EXPECT_FALSE(port().plugged(A));
    EXPECT_TRUE(down(SDL_SCANCODE_UP));
    EXPECT_EQ(ohms(B, Y), 0);
}

// Keys chosen for the sticks (--keys-a, --keys-b, the settings file) drive
// them as W/A/S/D and the arrows do, and those are keys to the game then.
TEST_F(Sticks, ChosenKeysDriveTheirStick) {
    pc::Sockets sockets = *pc::parse_sockets("keys");
    std::string why;
    ASSERT_TRUE(pc::parse_stick_keys("I J K L", sockets.keys[A], why)) << why;
    ASSERT_TRUE(pc::parse_stick_keys("Keypad_8 Keypad_4 Keypad_5 Keypad_6", sockets.keys[B], why)) << why;
    open(sockets);
    struct Case {
        SDL_Scancode key;
        int socket, axis;
        double ohms;
    } cases[] = {
        {SDL_SCANCODE_I, A, Y, 0},       {SDL_SCANCODE_J, A, X, 0},       {SDL_SCANCODE_K, A, Y, kMax},
        {SDL_SCANCODE_L, A, X, kMax},    {SDL_SCANCODE_KP_8, B, Y, 0},    {SDL_SCANCODE_KP_4, B, X, 0},
        {SDL_SCANCODE_KP_5, B, Y, kMax}, {SDL_SCANCODE_KP_6, B, X, kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.key));
        EXPECT_TRUE(down(c.key));
        EXPECT_EQ(ohms(c.socket, c.axis), c.ohms);
        EXPECT_EQ(ohms(c.socket, 1 - c.axis), kCentre);
        EXPECT_TRUE(centred(1 - c.socket));
        EXPECT_TRUE(up(c.key));
        EXPECT_TRUE(centred(c.socket));
    }
    // Their text goes with them, late text too; the keys they replace are
    // keys to the game, text and all.
    EXPECT_TRUE(down(SDL_SCANCODE_K));
    EXPECT_TRUE(text("k"));
    EXPECT_TRUE(up(SDL_SCANCODE_K));
    EXPECT_TRUE(text("k"));
    EXPECT_TRUE(down(SDL_SCANCODE_KP_8));
    EXPECT_TRUE(text("8"));
    EXPECT_TRUE(up(SDL_SCANCODE_KP_8));
    for (SDL_Scancode old : {SDL_SCANCODE_W, SDL_SCANCODE_A, SDL_SCANCODE_S, SDL_SCANCODE_D, SDL_SCANCODE_UP,
                             SDL_SCANCODE_LEFT, SDL_SCANCODE_DOWN, SDL_SCANCODE_RIGHT}) {
        SCOPED_TRACE(SDL_GetScancodeName(old));
        EXPECT_FALSE(down(old));
        EXPECT_FALSE(up(old));
        EXPECT_TRUE(centred(A));
        EXPECT_TRUE(centred(B));
    }
    EXPECT_FALSE(text("s"));
    // Both keys of an axis: the one pressed last.
    down(SDL_SCANCODE_I);
    down(SDL_SCANCODE_K);
    EXPECT_EQ(ohms(A, Y), kMax);
    up(SDL_SCANCODE_K);
    EXPECT_EQ(ohms(A, Y), 0);
    up(SDL_SCANCODE_I);
}

// ---- what the game sees

TEST_F(Sticks, TheGameFindsAStickOnlyWhenASocketHasOne) {
    struct Case {
        const char* setting;
        int pads;
        bool found;
    } cases[] = {
        {"auto", 0, true},      {"keys", 0, true},      {"pads", 0, false},      {"pads", 1, true},  {"none", 1, false},
        {"none,keys", 0, true}, {"pad,none", 0, false}, {"none,robot", 0, true}, {"robot", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.setting << " with " << c.pads << " pads");
        for (int i = 0; i < c.pads; ++i) attach();
        power_on();
        open(c.setting);
        EXPECT_EQ(detect_joystick() != 0, c.found);
        sticks_.reset();
        pads_.clear();
        drain();
    }
}

}  // namespace
