// The robot player in whole games on the headless machine: in its socket
// from power-on, steering through the game port, the same game from the
// same seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "game/game.h"
#include "harness.h"
#include "platform/pc/chips/gameport_adapter.h"

namespace {

using pctest::Pc;

constexpr int A = 0, B = 1;
constexpr int Y = 1;

pc::Options with_sticks(const char* sticks, int level_a = 3, int level_b = 3) {
    pc::Options o;
    o.headless = true;
    o.sticks = *pc::parse_sockets(sticks);
    o.robot_levels = {level_a, level_b};
    return o;
}

// The trace of a run: every port access, text, key and frame.
std::string traced(const std::string& script, const pc::Options& o) {
    Pc pc(script, o);
    std::FILE* f = std::tmpfile();
    pc.machine->set_trace(std::make_unique<pc::Trace>(f));
    pc.run();
    pc.machine->trace()->flush();
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
    pc.machine->set_trace(nullptr);
    std::fclose(f);
    return text;
}

TEST(RobotGame, TheSameSeedPlaysTheSameGameAnotherSeedAnother) {
    const std::string play = "at 1s key Enter\nat 2s key Space\nat 60s end\n";
    auto o = with_sticks("robot,robot", 2, 2);
    std::string first = traced("robot seed 5\n" + play, o);
    ASSERT_NE(first.find("frame 4000"), std::string::npos) << "not a minute of play";
    EXPECT_EQ(traced("robot seed 5\n" + play, o), first);
    EXPECT_NE(traced("robot seed 6\n" + play, o), first);
}

// Nothing else in the port: the game finds the robot's stick at start-up
// and plays; the robot wins against the empty socket's paddle, which never
// moves.
TEST(RobotGame, ARobotAloneIsAJoystickTheGameFinds) {
    Pc pc("at 1s key Enter\nat 2s key Space\n", with_sticks("none,robot", 3, 5));
    testing::internal::CaptureStdout();
    EXPECT_EQ(pc.run(), pc::kStatusScriptStarved);  // the game was played and won; the prompt waits
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(right_score, 20);
    EXPECT_LE(left_score, 2);
}

// Its paddle moves only as the port reads its stick: unplugged, the socket
// reads as pushed up and left and the paddle goes to that corner and stays,
// whatever the robot's hand does.
TEST(RobotGame, ItSteersThroughThePortOnly) {
    Pc pc("at 1s key Enter\nat 2s key Space\nat 20s unplug B\nat 40s end\n", with_sticks("keys,robot", 3, 3));
    pc::GamePort& port = *pc.devices.game_port;
    int moves_before = 0, moves_after = 0;
    std::set<double> hand_after;
    paddle last{0, 0};
    pc.host->on_frame = [&] {
        bool unplugged = pc.machine->now_us() > 23'000'000;  // and the paddle in its corner
        if (right_paddle.x != last.x || right_paddle.y != last.y) ++(unplugged ? moves_after : moves_before);
        if (unplugged) {
            EXPECT_EQ(right_paddle.x, 170);
            EXPECT_EQ(right_paddle.y, 20);
            hand_after.insert(port.ohms(B, Y));
        }
        last = right_paddle;
    };
    pc.run();
    EXPECT_GT(moves_before, 10);
    EXPECT_EQ(moves_after, 0);
    EXPECT_GT(hand_after.size(), 1u) << "the robot's hand went on moving";
}

// From the first steering frame of a game on, the robot's paddle goes to
// the back of its half; and its first move up or down is toward the ball
// (at the levels whose aim is off by less than 10 pixels, too little to
// turn it the other way): the first game's ball, from (160, 100) up and to
// the right, meets the right paddle's back column at a height of 75, above
// the paddle's 80.
TEST(RobotGame, ItsPaddleMovesTowardTheBallFromTheFirstSteeringFrame) {
    for (int level = pc::kRobotMinLevel; level <= pc::kRobotMaxLevel; ++level) {
        Pc pc("at 1s key Enter\nat 2s key Space\nat 4s end\n", with_sticks("keys,robot", 3, level));
        std::vector<paddle> places;  // where the right paddle is after each steering frame
        uint16_t steering = 0;
        bool playing = false;
        pc.host->on_frame = [&] {
            // After the frame before: a steering frame has run when the
            // frame counter passed a multiple of 8.
            if (playing && frame_counter != steering && ((frame_counter - 1) & 7) == 0) places.push_back(right_paddle);
            steering = frame_counter;
            playing = true;
        };
        pc.run();
        ASSERT_GE(places.size(), 6u) << level;
        EXPECT_EQ(places[0].x, 275) << "level " << level << ": the first steering frame";
        EXPECT_EQ(places[1].x, 290) << "level " << level;
        if (pc::robot_level(level).aim_error >= 10) continue;
        auto first_vertical = std::find_if(places.begin(), places.end(), [](const paddle& p) { return p.y != 80; });
        ASSERT_NE(first_vertical, places.end()) << level;
        EXPECT_EQ(first_vertical->y, 70) << "level " << level;
        EXPECT_LE(first_vertical - places.begin(), 2) << "level " << level << ": by the third steering frame";
    }
}

// A robot of level 5 against a stick nobody touches: it wins, conceding
// next to nothing, from either side.
TEST(RobotGame, TheBestLevelBeatsAnIdleStick) {
    struct Case {
        const char* sticks;
        int robot;
    };
    for (const Case& c : {Case{"robot,keys", A}, Case{"keys,robot", B}}) {
        Pc pc("robot seed 3\nat 1s key Enter\nat 2s key Space\n", with_sticks(c.sticks, 5, 5));
        pc.run();
        int robot = c.robot == A ? left_score : right_score, idle = c.robot == A ? right_score : left_score;
        EXPECT_EQ(robot, 20) << c.sticks;
        EXPECT_LE(idle, 3) << c.sticks;
    }
}

// Each robot plays at its own socket's level.
TEST(RobotGame, EachSocketsRobotPlaysAtItsLevel) {
    for (auto [a, b] : {std::pair{1, 5}, std::pair{5, 1}}) {
        Pc pc("at 1s key Enter\nat 2s key Space\n", with_sticks("robot,robot", a, b));
        pc.run();
        EXPECT_EQ(a > b ? left_score : right_score, 20) << a << " against " << b;
        EXPECT_LT(a > b ? right_score : left_score, 10) << a << " against " << b;
    }
}

// Up the ladder, each level outplays the one below it, from either side:
// over games from a few seeds it wins most of them.
TEST(RobotGame, EachLevelOutplaysTheOneBelow) {
    for (int low = pc::kRobotMinLevel; low < pc::kRobotMaxLevel; ++low)
        for (int high_side : {A, B}) {
            int high_wins = 0;
            const int games = 3;
            for (int seed = 1; seed <= games; ++seed) {
                int a = high_side == A ? low + 1 : low, b = high_side == A ? low : low + 1;
                Pc pc("robot seed " + std::to_string(seed) + "\nat 1s key Enter\nat 2s key Space\n",
                      with_sticks("robot,robot", a, b));
                EXPECT_EQ(pc.run(), pc::kStatusScriptStarved);  // won; the prompt waits
                high_wins += (high_side == A ? left_score : right_score) == 20;
            }
            EXPECT_GE(2 * high_wins, games + 1)
                << "level " << low + 1 << " in " << (high_side == A ? "A" : "B") << " against level " << low;
        }
}

}  // namespace
