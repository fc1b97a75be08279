// One game's frames: the ball, the walls, the points, the paddles' hit tests,
// and the steering of the paddles from the game port.
#include "game/game.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "devices/joystick.h"
#include "harness.h"
#include "platform/dos.h"
#include "platform/pc/chips/gameport_adapter.h"

namespace {

using pctest::Pc;

// The member order is what the brace lists in now() and in the case tables rely on, so a reordered
// field would silently shift the numbers. The defaulted comparison lets EXPECT_EQ check the six
// values in one go.
struct State {
    int16_t x, y, dx, dy, left, right;
    bool operator==(const State&) const = default;
};
State now() { return {ball_x, ball_y, ball_dx, ball_dy, left_score, right_score}; }

// Enter leaves the title and Space starts the game. With no later key, a game that is played out
// stops at the prompt for want of input, which is how pc.run() comes back.
const char* kStart = "at 1s key Enter\nat 2s key Space\n";

// Records the state at the start of each frame and then compares neighbours, so what frame i did
// is the difference between entry i and entry i + 1.
TEST(Ball, PathBouncesAndPointsOfAWholeGame) {
    Pc pc(kStart);
    auto states = std::make_shared<std::vector<State>>();
    pc.host->on_frame = [states] { states->push_back(now()); };
    pc.run();
    ASSERT_GT(states->size(), 100u);
    // The hook runs before a frame's work, so without this extra entry the twentieth point would
    // have no successor to be compared with.
    states->push_back(now());  // after the last frame
    for (size_t i = 0; i + 1 < states->size(); ++i) {
        const State& s = (*states)[i];
        const State& n = (*states)[i + 1];
        // The ball starts at x 160 and moves by 3, and 160 % 3 is 1. Both turning points, 7 and
        // 280, leave the same remainder. Adding 3 before the second remainder keeps the result
        // non-negative for a negative x.
        ASSERT_EQ(((s.x % 3) + 3) % 3, 1) << i;
        ASSERT_GE(s.x, 7) << i;
        ASSERT_LE(s.x, 280) << i;
        ASSERT_GE(s.y, 15) << i;
        ASSERT_LE(s.y, 145) << i;
        ASSERT_EQ(std::abs(s.dx), 3);
        ASSERT_EQ(std::abs(s.dy), 1);
        // The point goes to the side opposite the wall, and it is given in the frame that begins
        // with the ball at that wall, before the move.
        EXPECT_EQ(n.right - s.right, s.x <= 7 ? 1 : 0) << i;
        EXPECT_EQ(n.left - s.left, s.x >= 279 ? 1 : 0) << i;
    }
    const State& last = states->back();
    // The inequality of the two tests is an exclusive or: one player has 20 and the other has not.
    EXPECT_TRUE((last.left == 20) != (last.right == 20));
}

// Runs a game and, at its first frame, sets up the game state; gives the
// state after that frame (or where the run stopped) and the blips sounded.
struct OneFrame {
    State after;
    // Number of values written to port 0x43 during the frame, one for each blip.
    int blips;
    // True when the run ended by itself before a second frame came, so that the exit with status
    // 99 was not reached.
    bool finished_game;
};
// The hook lets exactly one frame do its work: setup changes the globals at the start of frame 1,
// and the start of frame 2 ends the run. The game state lives in globals, so now() can still read
// it after the run.
OneFrame one_frame(const std::function<void()>& setup) {
    Pc pc(kStart);
    pctest::PortRecorder timer;
    pc.machine->plug(0x43, &timer);
    auto frame = std::make_shared<int>(0);
    pc.host->on_frame = [&, frame] {
        if (++*frame == 1) {
            setup();
            // Drops what was written to the timer before this frame, so that the count covers the
            // frame under test alone.
            timer.values.clear();
        } else {
            // Leaves before the second frame moves anything. The exception surfaces as the run's
            // status, and 99 tells this exit from the program's own.
            throw pc::ProgramExit{99};
        }
    };
    int status = pc.run();
    return {now(), static_cast<int>(timer.values.size()), status != 99};
}

TEST(Ball, SingleFrames) {
    struct Case {
        const char* what;
        State before;
        paddle left, right;
        State after;
        int blips;
    };
    const paddle L{40, 80}, R{260, 80};
    // Order within a frame: walls and points, the right paddle's test, the left paddle's test,
    // then the move. "Two hits in one frame" fixes the paddle order: at x 100 the right paddle at
    // 150 (window 95 to 100) turns the ball left, then the left paddle at 90 (window 95 to 100)
    // turns it right, giving 103. With the tests swapped it would end at 97.
    for (const Case& c : {
             Case{"open field", {100, 50, 3, -1, 0, 0}, L, R, {103, 49, 3, -1, 0, 0}, 0},
             Case{"left wall", {7, 50, -3, 1, 0, 0}, L, R, {10, 51, 3, 1, 0, 1}, 1},
             Case{"right wall", {280, 50, 3, 1, 0, 0}, L, R, {277, 51, -3, 1, 1, 0}, 1},
             Case{"right wall at 279", {279, 50, 3, 1, 0, 0}, L, R, {276, 51, -3, 1, 1, 0}, 1},
             Case{"top wall", {100, 15, 3, -1, 0, 0}, L, R, {103, 16, 3, 1, 0, 0}, 1},
             Case{"bottom wall", {100, 145, 3, 1, 0, 0}, L, R, {103, 144, 3, -1, 0, 0}, 1},
             Case{"corner", {7, 15, -3, -1, 0, 0}, L, R, {10, 16, 3, 1, 0, 1}, 2},
             // Walls negate, they do not set a direction.
             Case{"left wall going right", {7, 50, 3, 1, 0, 0}, L, R, {4, 51, -3, 1, 0, 1}, 1},
             // Hit windows: moving left x+5..x+10, moving right x-55..x-50, band y-10..y+30.
             Case{"right paddle from the right", {268, 90, -3, 1, 0, 0}, L, R, {271, 91, 3, 1, 0, 0}, 0},
             Case{"right paddle, past its window", {271, 90, -3, 1, 0, 0}, L, R, {268, 91, -3, 1, 0, 0}, 0},
             Case{"right paddle, window's near edge", {265, 90, -3, 1, 0, 0}, L, R, {268, 91, 3, 1, 0, 0}, 0},
             Case{"right paddle, short of its window", {262, 90, -3, 1, 0, 0}, L, R, {259, 91, -3, 1, 0, 0}, 0},
             Case{"right paddle from the left, window's far edge",
                  {210, 90, 3, 1, 0, 0},
                  L,
                  R,
                  {207, 91, -3, 1, 0, 0},
                  0},
             Case{"right paddle from the left, past it", {211, 90, 3, 1, 0, 0}, L, R, {214, 91, 3, 1, 0, 0}, 0},
             Case{"right paddle from the left, short of it", {204, 90, 3, 1, 0, 0}, L, R, {207, 91, 3, 1, 0, 0}, 0},
             Case{"right paddle from the left", {205, 70, 3, -1, 0, 0}, L, R, {202, 69, -3, -1, 0, 0}, 0},
             Case{"right paddle, above its band", {205, 69, 3, -1, 0, 0}, L, R, {208, 68, 3, -1, 0, 0}, 0},
             Case{"right paddle, bottom of band", {205, 110, 3, 1, 0, 0}, L, R, {202, 111, -3, 1, 0, 0}, 0},
             Case{"left paddle from the right", {50, 110, -3, 1, 0, 0}, L, R, {53, 111, 3, 1, 0, 0}, 0},
             Case{"left paddle, below its band", {50, 111, -3, 1, 0, 0}, L, R, {47, 112, -3, 1, 0, 0}, 0},
             Case{"left paddle from the left", {100, 90, 3, 1, 0, 0}, {150, 80}, R, {97, 91, -3, 1, 0, 0}, 0},
             // The later test sees the velocity the earlier one left.
             Case{"two hits in one frame", {100, 90, 3, 1, 0, 0}, {90, 80}, {150, 80}, {103, 91, 3, 1, 0, 0}, 0},
             // The trap: the right wall turns the ball left and the right
             // paddle's moving-left window turns it right again.
             Case{"trap at the right wall", {280, 90, 3, 1, 0, 0}, L, {275, 80}, {283, 91, 3, 1, 1, 0}, 1},
         }) {
        // The previous position is set along with the ball, so nothing of the start at 160,100
        // remains in the state the frame works on.
        OneFrame r = one_frame([&] {
            ball_x = prev_x = c.before.x;
            ball_y = prev_y = c.before.y;
            ball_dx = c.before.dx;
            ball_dy = c.before.dy;
            left_score = c.before.left;
            right_score = c.before.right;
            left_paddle = c.left;
            right_paddle = c.right;
        });
        EXPECT_EQ(r.after, c.after) << c.what;
        EXPECT_EQ(r.blips, c.blips) << c.what;
    }
}

// The winning point cuts the frame short. With 19 points and the ball at the scoring wall, the
// score becomes 20 while x stays at 280 or 7; a full frame would have moved it by 3.
TEST(Ball, TheTwentiethPointEndsTheFrameAtOnce) {
    for (bool left : {true, false}) {
        OneFrame r = one_frame([left] {
            ball_x = prev_x = left ? 280 : 7;
            ball_y = prev_y = 90;
            ball_dx = left ? 3 : -3;
            left_score = left ? 19 : 0;
            right_score = left ? 0 : 19;
        });
        EXPECT_TRUE(r.finished_game);
        EXPECT_EQ(r.after.x, left ? 280 : 7);  // no hit test, no move
        EXPECT_EQ(r.after.y, 90);
        EXPECT_EQ(left ? r.after.left : r.after.right, 20);
    }
}

TEST(Ball, TheTrapScoresEveryFrameUntilTheGameIsWon) {
    Pc pc(kStart);
    auto frames = std::make_shared<std::vector<State>>();
    pc.host->on_frame = [frames] {
        // The set-up is done once, and the state is recorded after it, so entry 0 already shows
        // the ball at 280 with a score of 0.
        if (frames->empty()) {
            ball_x = prev_x = 280;
            ball_y = prev_y = 90;
            ball_dx = 3;
            ball_dy = 1;
            right_paddle = {275, 80};
        }
        frames->push_back(now());
    };
    pc.run();
    // Entry i holds i points because each frame adds one. The frame that starts with 19 makes it
    // 20 and ends the game, so there is no entry 20.
    ASSERT_EQ(frames->size(), 20u);
    for (size_t i = 0; i < frames->size(); ++i) {
        EXPECT_EQ((*frames)[i].left, static_cast<int16_t>(i));
        // The wall turns the ball left and the paddle's window, 280 to 285, turns it right again,
        // so x goes 280, 283, 286. At 286 it is outside the window and moves back to 283, then the
        // cycle repeats. The 20 frames take y from 90 to 109, inside the band of 70 to 110.
        EXPECT_TRUE((*frames)[i].x >= 280 && (*frames)[i].x <= 286) << (*frames)[i].x;
    }
    EXPECT_EQ(left_score, 20);
}

TEST(Ball, ARightPaddleHitRedrawsThePaddleALeftOneDoesNot) {
    for (bool right : {true, false}) {
        Pc pc(kStart);
        auto seen = std::make_shared<std::vector<int>>();
        pc.host->on_frame = [&pc, seen, right] {
            if (seen->empty()) {
                // Wipe the paddle, then send the ball into its moving-left window.
                dos::_setcolor(0);
                // The paddle on the screen is wiped at y 80 while its record is moved to y 10.
                // Colour at the new place can then come only from a redraw in this frame. The ball
                // at 268 or 48 lies in the window x + 5 to x + 10, and y 20 lies in the band 0 to
                // 40.
                if (right) {
                    dos::_rectangle(dos::_GFILLINTERIOR, 260, 80, 265, 100);
                    ball_x = prev_x = 268;
                } else {
                    dos::_rectangle(dos::_GFILLINTERIOR, 40, 80, 45, 100);
                    ball_x = prev_x = 48;
                }
                ball_y = prev_y = 20;  // the ball is drawn far from the paddle
                ball_dx = -3;
                left_paddle = {40, 10};
                right_paddle = {260, 10};
            } else {
                throw pc::ProgramExit{99};
            }
            // The values do not matter; a non-empty vector marks that the first frame has passed.
            seen->push_back(0);
        };
        pc.run();
        EXPECT_EQ(ball_dx, 3);
        // Only the hit test of the right paddle draws (at its record's place).
        EXPECT_EQ(pc.count(260, 10, 265, 30, 14) > 0, right);
        EXPECT_EQ(pc.count(40, 10, 45, 30, 11), 0);
    }
}

// ---- the game port -------------------------------------------------------

// A count of c polls: the one-shot time that gives it.
double ohms_for_count(int c) { return (c + 0.5 - 24.2) / 0.011; }

struct Steering : ::testing::Test {
    Pc pc;
    pc::GamePort* port = nullptr;
    // The order matters: detection sets stick_limit, without which a sample makes no polls, and
    // the sample must come before the reads. One sample serves both sticks, with selected_stick
    // choosing which pair of counts read_stick hands out.
    void SetUp() override {
        port = pc.devices.game_port;
        dos::_setvideomode(dos::_MRES16COLOR);
        ASSERT_EQ(detect_joystick(), 1);
        sample_game_port();
        selected_stick = 0;
        read_stick(&stick_centre_a.x, &stick_centre_a.y);
        selected_stick = 1;
        read_stick(&stick_centre_b.x, &stick_centre_b.y);
    }
    // Socket 0 is stick A and 1 is stick B; axis 0 is x and 1 is y. The half count in
    // ohms_for_count aims between two polls, so rounding does not tip the result: 574 gives about
    // 50,027 ohms.
    void set_counts(int socket, int x, int y) {
        port->set_ohms(socket, 0, ohms_for_count(x));
        port->set_ohms(socket, 1, ohms_for_count(y));
    }
};

TEST_F(Steering, CentredSticksReadTheirCentre) {
    // The limit detection gives when its two clock readings are equal.
    EXPECT_EQ(stick_limit, 5000);
    EXPECT_EQ(stick_centre_a.x, 574);
    EXPECT_EQ(stick_centre_a.y, 574);
    EXPECT_EQ(stick_centre_b.x, 574);
    set_counts(0, 24, 1124);
    sample_game_port();
    int16_t x, y;
    selected_stick = 0;
    read_stick(&x, &y);
    EXPECT_EQ(x, 24);
    EXPECT_EQ(y, 1124);
}

// A reading must differ from the centre by more than 10 to count. A step is 15 in x and 10 in y.
// The limit is tested before the step and the result is not clamped, so stick A moves up from 21
// to 11 but stays put at 20.
TEST_F(Steering, EightTestsWithTheirDeadZoneAndLimits) {
    struct Case {
        const char* what;
        int socket, axis, offset;  // the reading's distance from the centre
        paddle start, end;
        // True also at a limit, where the paddle is drawn again without having moved; false in the
        // dead zone.
        bool redrawn;
    };
    for (const Case& c : {
             Case{"A up", 0, 1, -11, {40, 80}, {40, 70}, true},
             Case{"A up, dead zone", 0, 1, -10, {40, 80}, {40, 80}, false},
             Case{"A up at the limit", 0, 1, -300, {40, 20}, {40, 20}, true},
             Case{"A up from 21", 0, 1, -300, {40, 21}, {40, 11}, true},
             Case{"A down", 0, 1, 11, {40, 80}, {40, 90}, true},
             Case{"A down, dead zone", 0, 1, 10, {40, 80}, {40, 80}, false},
             Case{"A down at the limit", 0, 1, 300, {40, 125}, {40, 125}, true},
             Case{"A down from 124", 0, 1, 300, {40, 124}, {40, 134}, true},
             Case{"A left", 0, 0, -11, {40, 80}, {25, 80}, true},
             Case{"A left at the limit", 0, 0, -300, {21, 80}, {21, 80}, true},
             Case{"A right", 0, 0, 11, {40, 80}, {55, 80}, true},
             Case{"A right, dead zone", 0, 0, 10, {40, 80}, {40, 80}, false},
             Case{"A right at the limit", 0, 0, 300, {125, 80}, {125, 80}, true},
             Case{"B up", 1, 1, -11, {260, 80}, {260, 70}, true},
             Case{"B down", 1, 1, 11, {260, 80}, {260, 90}, true},
             Case{"B left", 1, 0, -11, {260, 80}, {245, 80}, true},
             Case{"B left at the limit", 1, 0, -300, {175, 80}, {175, 80}, true},
             Case{"B right", 1, 0, 11, {260, 80}, {275, 80}, true},
             Case{"B right at the limit", 1, 0, 300, {285, 80}, {285, 80}, true},
             Case{"B right from 284", 1, 0, 300, {284, 80}, {299, 80}, true},
         }) {
        paddle& p = c.socket == 0 ? left_paddle : right_paddle;
        left_paddle = {40, 80};
        right_paddle = {260, 80};
        p = c.start;
        // An empty screen means that paddle pixels found afterwards were drawn by this one step.
        dos::_clearscreen(dos::_GCLEARSCREEN);
        set_counts(0, 574, 574);
        set_counts(1, 574, 574);
        port->set_ohms(c.socket, c.axis, ohms_for_count(574 + c.offset));
        EXPECT_EQ(steer_paddles(), 0) << c.what;
        EXPECT_EQ(p.x, c.end.x) << c.what;
        EXPECT_EQ(p.y, c.end.y) << c.what;
        uint8_t colour = c.socket == 0 ? 11 : 14;
        // Both corners are inclusive, so a paddle is 6 by 21, or 126 pixels. The count over the
        // whole screen below shows that it was drawn nowhere else.
        EXPECT_EQ(pc.count(p.x, p.y, p.x + 5, p.y + 20, colour) == 6 * 21, c.redrawn) << c.what;
        EXPECT_EQ(pc.count(0, 0, 319, 199, colour), c.redrawn ? 6 * 21 : 0) << c.what;
    }
}

TEST_F(Steering, DiagonalMovesBothWaysInOneStep) {
    left_paddle = {40, 80};
    // Readings of 774 and 374 against a centre of 574 push right and up together: x goes from 40
    // to 55 and y from 80 to 70.
    set_counts(0, 574 + 200, 574 - 200);
    steer_paddles();
    EXPECT_EQ(left_paddle.x, 55);
    EXPECT_EQ(left_paddle.y, 70);
}

TEST_F(Steering, PaddlesReachOnlyTheirPlaces) {
    struct Case {
        int socket, axis;
        std::set<int> places;
    };
    for (const Case& c : {
             Case{0, 0, {10, 25, 40, 55, 70, 85, 100, 115, 130}},
             Case{1, 0, {170, 185, 200, 215, 230, 245, 260, 275, 290}},
             Case{0, 1, {20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130}},
             Case{1, 1, {20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130}},
         }) {
        left_paddle = {40, 80};
        right_paddle = {260, 80};
        paddle& p = c.socket == 0 ? left_paddle : right_paddle;
        std::set<int> seen;
        // The first sweep takes the paddle from its start to the low end, the next two cross the
        // full range each way. Fifteen steps are enough, as the longest crossing, y from 20 to
        // 130, takes 11. Offsets of 500 give readings of 74 and 1074, well outside the dead zone.
        for (int offset : {-500, 500, -500}) {
            set_counts(c.socket, 574, 574);
            port->set_ohms(c.socket, c.axis, ohms_for_count(574 + offset));
            for (int i = 0; i < 15; ++i) {
                steer_paddles();
                seen.insert(c.axis == 0 ? p.x : p.y);
            }
        }
        EXPECT_EQ(seen, c.places) << c.socket << "," << c.axis;
    }
}

TEST_F(Steering, AMissingStickNeverMovesAndAZeroReadingPushes) {
    // B missing since start-up: resting (0, 0), readings (0, 0).
    stick_centre_b = {0, 0};
    // An empty socket's count runs to the limit, and read_stick hands that out as 0. Against a
    // resting value of 0 the difference is 0, which lies in the dead zone; against stick A's
    // centre of 574 the same 0 is a full push.
    port->plug(1, false);
    right_paddle = {260, 80};
    left_paddle = {40, 80};
    steer_paddles();
    EXPECT_EQ(right_paddle.x, 260);
    EXPECT_EQ(right_paddle.y, 80);
    // A stick that reads 0 (its count reached the limit) pushes up and left.
    port->plug(0, false);
    steer_paddles();
    EXPECT_EQ(left_paddle.x, 25);
    EXPECT_EQ(left_paddle.y, 70);
}

// The stick is held from before the game starts until the key at 3 s ends it. The hook sees the
// paddle before the frame's step, so the counter stored with entry i belongs to the change from
// entry i to i + 1.
TEST(SteeringInPlay, AHeldStickMovesItsPaddleEveryEighthFrame) {
    Pc pc(std::string(kStart) + "at 1.5s stick A y 1\nat 3s key x\n");
    struct Seen {
        std::vector<int16_t> y;
        std::vector<uint16_t> counter;
    };
    auto seen = std::make_shared<Seen>();
    pc.host->on_frame = [seen] {
        seen->y.push_back(left_paddle.y);
        seen->counter.push_back(frame_counter);
    };
    pc.run();
    seen->y.push_back(left_paddle.y);
    ASSERT_GT(seen->y.size(), 60u);
    for (size_t i = 0; i + 1 < seen->y.size(); ++i) {
        int16_t step = static_cast<int16_t>(seen->y[i + 1] - seen->y[i]);
        bool steering = (seen->counter[i] & 7) == 0;
        // From 80 the paddle goes down by 10 until 120 steps to 130. At 130 the limit test fails,
        // so further steering frames leave it there.
        if (seen->y[i] < 125) {
            EXPECT_EQ(step, steering ? 10 : 0) << i;
        } else {
            EXPECT_EQ(step, 0) << i;
        }
    }
    EXPECT_EQ(seen->y.back(), 130);
}

TEST(SteeringInPlay, AKeyIsNoticedAtTheNextSteeringFrameWithThePaddlesMoved) {
    // Stick B held up; a key comes in mid-game: the game ends at the first
    // steering frame after it, with the paddle still moved in that step.
    Pc pc(std::string(kStart) + "at 1.5s stick B y -1\nat 2.1s key x\n");
    // The first two fields are overwritten in each frame, so after the run they describe the last
    // frame as it began, before its steering step.
    struct Seen {
        int16_t y_before_last = 0;
        uint16_t last_counter = 0;
        int frames_after_key = 0;
    };
    auto seen = std::make_shared<Seen>();
    pc.host->on_frame = [&pc, seen] {
        if (pc.host->now_us() >= 2'100'000) ++seen->frames_after_key;
        seen->y_before_last = right_paddle.y;
        seen->last_counter = frame_counter;
    };
    EXPECT_EQ(pc.run(), pc::kStatusScriptStarved);  // at the prompt
    EXPECT_EQ(seen->last_counter & 7, 0);
    // Steering comes when the low three bits of the counter are 0, so a waiting key is met within
    // eight frames.
    EXPECT_LE(seen->frames_after_key, 8);
    EXPECT_GE(seen->frames_after_key, 1);
    EXPECT_EQ(right_paddle.y, seen->y_before_last - 10);  // moved in that last step
    EXPECT_FALSE(pc.machine->key_waiting());              // exactly one code taken
}

// 65530 leaves remainder 2 when divided by 8, so the next steering frame is the one where the
// 16-bit counter has wrapped to 0. Because 65536 is a multiple of 8, the spacing of eight frames
// survives the wrap.
TEST(SteeringInPlay, TheFrameCounterWrapsAndKeepsItsCadence) {
    Pc pc(std::string(kStart) + "at 1.5s stick A x 1\n");
    auto steps = std::make_shared<std::vector<uint16_t>>();  // counters of steering frames
    auto first = std::make_shared<bool>(true);
    pc.host->on_frame = [steps, first] {
        // Keeps its value between calls of the hook; the first frame sets it before it is
        // compared.
        static int16_t last_x;
        if (*first) {
            frame_counter = 65530;
            *first = false;
            last_x = left_paddle.x;
            return;
        }
        // The hook sees the moved paddle one frame after the step, hence the counter less one. The
        // cast keeps the subtraction in 16 bits.
        if (left_paddle.x != last_x) steps->push_back(static_cast<uint16_t>(frame_counter - 1));
        last_x = left_paddle.x;
        // Past the step at 16 and before the one at 24, so exactly three steps are seen.
        if (frame_counter == 20) throw pc::ProgramExit{99};
    };
    EXPECT_EQ(pc.run(), 99);
    EXPECT_EQ(*steps, (std::vector<uint16_t>{0, 8, 16}));
}

// ---- detection -------------------------------------------------------------

// A game port giving scripted bytes, one a poll (the last one repeating).
struct ScriptedPort : pc::PortDevice {
    std::vector<uint8_t> bytes;
    size_t polls = 0;
    int fires = 0;
    uint8_t read(uint16_t) override {
        // Without a script the axis bits read low and the four button bits high, which means not
        // pressed. Past the end the index stays on the last byte.
        uint8_t b = bytes.empty() ? 0xF0 : bytes[std::min(polls, bytes.size() - 1)];
        ++polls;
        return b;
    }
    void write(uint16_t, uint8_t) override {
        // A write fires the one-shots, so the script starts over and polls counts the reads since
        // the latest firing.
        ++fires;
        polls = 0;
    }
    // Axis bits high for these many polls each (-1: never falls).
    static std::vector<uint8_t> axes(int ax, int ay, int bx, int by) {
        std::vector<uint8_t> v;
        int polls[4] = {ax, ay, bx, by};
        // Longer than the highest limit of 5000, so an axis given as -1 stays high for a whole
        // sample.
        for (int i = 0; i < 6000; ++i) {
            uint8_t b = 0xF0;
            // The bit for axis a is high in polls 0 to polls[a] - 1: with 300 the first low
            // reading is poll 300, which makes the count 300.
            for (int a = 0; a < 4; ++a)
                if (polls[a] < 0 || i < polls[a]) b |= static_cast<uint8_t>(1 << a);
            v.push_back(b);
        }
        return v;
    }
};

struct Detection : ::testing::Test {
    Pc pc;
    ScriptedPort port;
    std::vector<std::pair<int32_t, bool>> ticks;  // BIOS readings to give, in order
    size_t tick_reads = 0;
    void SetUp() override {
        pc.machine->plug(0x201, &port);
        // Stands in for the BIOS clock call: the tick count comes back in CX (high word) and DX
        // (low word), with the midnight flag in AL. When the list runs out, its last reading
        // repeats.
        pc.machine->hook_interrupt(0x1A, [this](const dos::REGS&, dos::REGS& out) {
            auto [t, midnight] = ticks[std::min(tick_reads++, ticks.size() - 1)];
            out.x.cx = static_cast<uint16_t>(t >> 16);
            out.x.dx = static_cast<uint16_t>(t & 0xFFFF);
            out.h.al = midnight ? 1 : 0;
        });
        ticks = {{1000, false}};
    }
};

TEST_F(Detection, TheSamplingLimitFromTheBiosClock) {
    // Clock ticks in a day, after which the BIOS count starts again at 0.
    constexpr int32_t kDay = 1573040;
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, bool>> ticks;
        uint16_t limit;
        size_t reads;
    };
    // The limit is 5000 divided by the tick difference plus one, in whole numbers: a difference of
    // 2 gives 5000 / 3 = 1666. A midnight flag on the second reading adds a day, so kDay - 1 to 0
    // is one tick. A flag on the first reading makes the measurement start over, and the pair 7
    // and 7 gives 5000.
    for (const Case& c : {
             Case{"equal", {{1000, false}, {1000, false}}, 5000, 2},
             Case{"one apart", {{1000, false}, {1001, false}}, 2500, 2},
             Case{"two apart", {{1000, false}, {1002, false}}, 1666, 2},
             Case{"midnight flag on the first", {{5, true}, {6, false}, {7, false}, {7, false}}, 5000, 4},
             Case{"midnight between", {{kDay - 1, false}, {0, true}}, 2500, 2},
         }) {
        ticks = c.ticks;
        // Each case has its own list, so the position in it must go back to the start.
        tick_reads = 0;
        // Stick A has both axes, so detection succeeds and the case depends on the clock alone.
        port.bytes = ScriptedPort::axes(300, 300, -1, -1);
        EXPECT_EQ(detect_joystick(), 1) << c.what;
        EXPECT_EQ(stick_limit, c.limit) << c.what;
        EXPECT_EQ(tick_reads, c.reads) << c.what;
    }
}

TEST_F(Detection, SamplesAndWhatTheyFind) {
    ticks = {{1000, false}};  // limit 5000
    struct Case {
        const char* what;
        int ax, ay, bx, by;
        uint8_t found, selected;
        size_t polls;  // of the detection's sample
        int16_t read_ax, read_ay;
    };
    // A stick is found when both its axes have a count other than 0, and an axis that reaches the
    // limit counts as 0. A is preferred; selected_stick is 1 when A is not complete, even if
    // nothing is found. A sample ends when the four axis bits are low or at the limit: with a
    // longest count of 40, poll 41 is the first to see them low.
    for (const Case& c : {
             Case{"all low at the first poll", 0, 0, 0, 0, 0, 1, 1, 0, 0},
             Case{"A complete", 300, 400, -1, -1, 1, 0, 5000, 300, 400},
             Case{"only B complete", -1, 0, 500, 600, 1, 1, 5000, 0, 0},
             Case{"A with one axis, no B", 300, -1, -1, -1, 0, 1, 5000, 300, 0},
             Case{"both complete, the sample ends early", 10, 20, 30, 40, 1, 0, 41, 10, 20},
             Case{"a count of limit - 1", 4999, 10, 0, 0, 1, 0, 5000, 4999, 10},
             Case{"a count of the limit", 5000, 10, 0, 0, 0, 1, 5000, 0, 10},
         }) {
        port.bytes = ScriptedPort::axes(c.ax, c.ay, c.bx, c.by);
        tick_reads = 0;
        EXPECT_EQ(detect_joystick(), c.found) << c.what;
        EXPECT_EQ(selected_stick, c.selected) << c.what;
        // Checked before anything samples again, as another firing would reset the count.
        EXPECT_EQ(port.polls, c.polls) << c.what;
        int16_t x, y;
        // Overrides the stick that detection chose, whose value has been checked by now, so that
        // stick A's counts are read in each case.
        selected_stick = 0;
        read_stick(&x, &y);
        EXPECT_EQ(x, c.read_ax) << c.what;
        EXPECT_EQ(y, c.read_ay) << c.what;
    }
}

TEST_F(Detection, BeforeDetectionASampleMakesNoPoll) {
    // The state before detect_joystick has run: the port is fired once, but a limit of 0 leaves no
    // room for a poll.
    stick_limit = 0;
    port.bytes = ScriptedPort::axes(300, 300, 300, 300);
    sample_game_port();
    EXPECT_EQ(port.fires, 1);
    EXPECT_EQ(port.polls, 0u);
    // Starting from -1 shows that read_stick really stores the zeros.
    int16_t x = -1, y = -1;
    read_stick(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST(GamePortDevice, OneShotTimesAndEmptySockets) {
    Pc pc;
    auto* port = pc.devices.game_port;
    struct Case {
        double pos;
        int count;
    };
    // A full push either way changes the count by 550 from the centre's 574. The y axis stays
    // centred, so its count must not follow x.
    for (Case c : {Case{-1, 24}, Case{0, 574}, Case{1, 1124}}) {
        port->set_position(0, 0, c.pos);
        port->set_position(0, 1, 0);
        // Set by hand, because no detection runs in this test.
        stick_limit = 5000;
        sample_game_port();
        EXPECT_EQ(axis_counts[0], c.count) << c.pos;
        EXPECT_EQ(axis_counts[1], 574);
    }
    port->plug(1, false);
    sample_game_port();
    // axis_counts keeps the raw count, indexed A x, A y, B x, B y; turning the limit into 0 is
    // left to read_stick.
    EXPECT_EQ(axis_counts[2], 5000);          // never falls: the count reaches the limit
    EXPECT_EQ(dos::inp(0x201) & 0xF0, 0xF0);  // buttons not pressed
}

}  // namespace
