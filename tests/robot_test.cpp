// The robot player on its own: hand-made pictures of the field in video
// memory, and what it makes of them.  It gets nothing but the picture: this
// test program is not even linked with the game.
#include "platform/robot/robot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/pc/video.h"

namespace {

using pc::Robot;
using pc::RobotLevel;
using pc::StickPosition;
using pc::VideoMemory;

constexpr int A = 0, B = 1;

void box(VideoMemory& v, int x1, int y1, int x2, int y2, uint8_t c, bool filled) {
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            if (filled || x == x1 || x == x2 || y == y1 || y == y2) v.set(x, y, c);
}

// A picture of a game: the red field, the score bar, the two paddles and the
// ball, given by the corner of the 26 x 21 box it is drawn in (its black
// margins included, so that it wipes out what it is drawn over).
struct Picture {
    int ball_x = 160, ball_y = 100;
    int left_x = 40, left_y = 80;
    int right_x = 260, right_y = 80;
    bool field = true;
    bool ball_on_top = true;  // the ball drawn after the paddles

    VideoMemory draw() const {
        VideoMemory v;
        if (field) {
            box(v, 0, 10, 310, 169, 4, false);
            box(v, 0, 175, 310, 199, 15, false);
        }
        if (!ball_on_top) draw_ball(v);
        box(v, left_x, left_y, left_x + 5, left_y + 20, 11, true);
        box(v, right_x, right_y, right_x + 5, right_y + 20, 14, true);
        if (ball_on_top) draw_ball(v);
        return v;
    }

    void draw_ball(VideoMemory& v) const {
        box(v, ball_x, ball_y, ball_x + 25, ball_y + 20, 0, true);
        // An ellipse from (3, 1) to (22, 19) in the box, edged in grey.
        auto inside = [this](int x, int y) {
            double u = (x - ball_x - 12.5) / 10.0, w = (y - ball_y - 10.0) / 9.5;
            return u * u + w * w <= 1.0;
        };
        for (int y = ball_y; y <= ball_y + 20; ++y)
            for (int x = ball_x; x <= ball_x + 25; ++x) {
                if (!inside(x, y)) continue;
                bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
                v.set(x, y, edge ? 7 : 9);
            }
    }
};

// A robot that sees at once, reads as far as told and never misjudges.
RobotLevel sharp(int lookahead) { return {0, lookahead, 0.0, 0}; }

// Shows the robot a ball moving (dx, dy) a frame for some frames, ending at
// the picture's place; gives the stick after the last.
StickPosition watch(Robot& r, Picture p, int dx, int dy, int frames) {
    StickPosition s;
    for (int i = frames - 1; i >= 0; --i) {
        Picture q = p;
        q.ball_x -= i * dx;
        q.ball_y -= i * dy;
        s = r.frame(q.draw());
    }
    return s;
}

int sign(double v) { return v < -0.5 ? -1 : v > 0.5 ? 1 : 0; }

TEST(RobotSight, FindsTheBallAndThePaddlesWhereTheyAre) {
    struct Case {
        const char* what;
        Picture p;  // and where it should see everything
    };
    const std::vector<Case> cases = {
        {"in the open", {100, 60, 40, 80, 260, 80}},
        {"at the top left turn", {7, 15, 10, 120, 290, 20}},
        {"at the bottom right turn", {280, 145, 130, 20, 170, 130}},
        // A paddle drawn over part of the ball: the rows and columns of it
        // still seen whole tell where it is.
        {"partly under a paddle", {250, 70, 40, 80, 260, 80, true, false}},
        {"its left end under a paddle", {251, 75, 40, 80, 250, 75, true, false}},
        {"its right end under a paddle", {264, 60, 40, 80, 284, 60, true, false}},
        {"its top under a paddle", {240, 99, 40, 80, 250, 80, true, false}},
        // The ball's box wipes out the top of the left paddle: its bottom
        // still tells where the paddle is.
        {"over a paddle's top", {30, 62, 40, 80, 260, 80}},
        {"over a paddle's bottom", {30, 95, 40, 80, 260, 80}},
    };
    // Once from nothing (the whole field searched), and once more knowing
    // where the ball and the paddles were.
    for (const auto& c : cases) {
        for (int side : {A, B}) {
            for (int looks : {1, 2}) {
                Robot r(side, sharp(0), 1);
                for (int i = 0; i < looks; ++i) r.frame(c.p.draw());
                const auto& s = r.sight();
                EXPECT_TRUE(s.field) << c.what;
                ASSERT_TRUE(s.ball) << c.what;
                EXPECT_EQ(s.ball_x, c.p.ball_x) << c.what;
                EXPECT_EQ(s.ball_y, c.p.ball_y) << c.what;
                ASSERT_TRUE(s.own && s.other) << c.what;
                const Picture& p = c.p;
                int own_x = side == A ? p.left_x : p.right_x, own_y = side == A ? p.left_y : p.right_y;
                int other_x = side == A ? p.right_x : p.left_x, other_y = side == A ? p.right_y : p.left_y;
                EXPECT_EQ(s.own_x, own_x) << c.what << " side " << side;
                EXPECT_EQ(s.own_y, own_y) << c.what << " side " << side;
                EXPECT_EQ(s.other_x, other_x) << c.what << " side " << side;
                EXPECT_EQ(s.other_y, other_y) << c.what << " side " << side;
            }
        }
    }
}

// The ball passed over the paddle's top and has gone on: the paddle lacks
// those rows until the game draws it again, and still stands where it did.
TEST(RobotSight, APaddleTheBallHasWipedPartOfStaysWhereItWas) {
    Picture p;
    p.right_x = 290, p.right_y = 70;
    p.ball_x = 200, p.ball_y = 40;
    Robot r(B, sharp(0), 1);
    r.frame(p.draw());
    ASSERT_EQ(r.sight().own_y, 70);
    VideoMemory v = p.draw();
    box(v, 290, 70, 295, 72, 0, true);
    for (int i = 0; i < 3; ++i) r.frame(v);
    EXPECT_EQ(r.sight().own_x, 290);
    EXPECT_EQ(r.sight().own_y, 70);
}

TEST(RobotSight, NoFieldNoGame) {
    Picture p;
    p.field = false;
    Robot r(B, sharp(400), 1);
    // A ball that would have it push hard, but no field around it.
    p.ball_x = 200, p.ball_y = 20, p.right_y = 130;
    StickPosition s = watch(r, p, 3, -1, 10);
    EXPECT_FALSE(r.sight().field);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 0);
}

// Pictures of nothing like a game, or a field strewn with specks of the
// ball's and the paddles' colours, right up to its edges: it keeps its hand
// on the stick and within its travel.
TEST(RobotSight, NoiseLeadsItNowhere) {
    uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>(state >> 33);
    };
    const uint8_t colours[] = {0, 7, 9, 11, 14};
    for (int side : {A, B}) {
        Robot r(side, pc::kRobotMaxLevel, 1);
        for (int frame = 0; frame < 200; ++frame) {
            Picture p;
            p.field = frame % 4 != 0;
            VideoMemory v = p.draw();
            int specks = frame % 3 == 0 ? 20000 : 300;
            for (int i = 0; i < specks; ++i) v.set(next() % pc::kScreenW, next() % pc::kScreenH, colours[next() % 5]);
            StickPosition s = r.frame(v);
            ASSERT_LE(std::abs(s.x), 1.0) << frame;
            ASSERT_LE(std::abs(s.y), 1.0) << frame;
        }
    }
}

// Where the stick goes, from pictures of a ball on its way.  The robot's
// paddle stands in its back column (10 for A, 290 for B) unless a case moves
// it; a paddle catches the ball best with the ball's corner 10 below its own.
TEST(RobotSteering, PushesTowardWhereTheBallWillBe) {
    struct Case {
        const char* what;
        int side;
        int lookahead;
        int ball_x, ball_y, dx, dy;
        int paddle_x, paddle_y;
        int want_x, want_y;  // -1 left or up, 0 centred, 1 right or down
    };
    const std::vector<Case> cases = {
        {"ball coming above the paddle", B, 400, 150, 40, 3, 1, 290, 120, 0, -1},
        {"ball coming below the paddle", B, 400, 150, 40, 3, 1, 290, 20, 0, 1},
        // From x 150 to the catch at 235 is 29 frames: 40 + 29 = 69, aim 59.
        {"ball coming at the paddle", B, 400, 150, 40, 3, 1, 290, 60, 0, 0},
        {"left: ball coming above", A, 400, 150, 40, -3, -1, 10, 120, 0, -1},
        {"left: ball coming below", A, 400, 150, 40, -3, 1, 10, 20, 0, 1},
        // 45 frames to the catch at 19: down to 145, up again to 115.
        {"left: ball at the paddle after a bounce off the bottom", A, 400, 154, 130, -3, 1, 10, 100, 0, 0},
        {"left: a bounce off the bottom, read", A, 400, 154, 130, -3, 1, 10, 130, 0, -1},
        // Moving up from 20, it turns at the top and comes down to 55 at
        // the catch; one that reads only 6 frames ahead aims where it turns.
        {"a bounce off the top, read", B, 400, 100, 20, 3, -1, 290, 20, 0, 1},
        {"a bounce off the top, read only as far as the turn", B, 6, 100, 20, 3, -1, 290, 20, 0, 0},
        // A short sight follows the ball up; a long one knows it comes
        // back down to 45 before it reaches the paddle.
        {"short sight, ball going up", B, 6, 100, 30, 3, -1, 290, 40, 0, -1},
        {"far sight, ball going up", B, 400, 100, 30, 3, -1, 290, 40, 0, 0},
        // The paddle goes to the back of its half.
        {"right paddle where the game puts it", B, 400, 150, 40, 3, 1, 260, 60, 1, 0},
        {"left paddle where the game puts it", A, 400, 150, 86, -3, 1, 40, 120, -1, 0},
    };
    for (const auto& c : cases) {
        Picture p;
        p.ball_x = c.ball_x, p.ball_y = c.ball_y;
        (c.side == A ? p.left_x : p.right_x) = c.paddle_x;
        (c.side == A ? p.left_y : p.right_y) = c.paddle_y;
        Robot r(c.side, sharp(c.lookahead), 1);
        StickPosition s = watch(r, p, c.dx, c.dy, Robot::kHandFrames + 2);
        EXPECT_EQ(sign(s.y), c.want_y) << c.what << " (aim " << r.target_y() << ")";
        EXPECT_EQ(sign(s.x), c.want_x) << c.what;
    }
}

TEST(RobotHand, TakesAMomentToPushAndToComeBack) {
    Picture p;
    p.ball_x = 150, p.ball_y = 40;
    p.right_x = 290, p.right_y = 120;
    Robot r(B, sharp(400), 1);
    std::vector<double> ys;
    for (int i = 0; i < 5; ++i) {
        ys.push_back(r.frame(p.draw()).y);
        p.ball_x += 3, p.ball_y += 1;
    }
    // The first picture alone shows no way the ball goes: no push yet.
    EXPECT_EQ(ys[0], 0);
    for (int i = 1; i <= Robot::kHandFrames; ++i) EXPECT_NEAR(ys[static_cast<size_t>(i)], -i / 3.0, 1e-9) << i;
    EXPECT_NEAR(ys[4], -1, 1e-9);
    // The paddle where it is wanted: the hand comes back to the centre as
    // gradually.
    p.right_y = 60;
    std::vector<double> back;
    for (int i = 0; i < 4; ++i) {
        back.push_back(r.frame(p.draw()).y);
        p.ball_x += 3, p.ball_y += 1;
    }
    EXPECT_NEAR(back[0], -2 / 3.0, 1e-9);
    EXPECT_NEAR(back[1], -1 / 3.0, 1e-9);
    EXPECT_NEAR(back[2], 0, 1e-9);
    EXPECT_NEAR(back[3], 0, 1e-9);
}

TEST(RobotLevels, SeeLaterReadShorterAndMisjudgeMoreTheLowerTheLevel) {
    for (int n = pc::kRobotMinLevel; n < pc::kRobotMaxLevel; ++n) {
        const RobotLevel& lo = pc::robot_level(n);
        const RobotLevel& hi = pc::robot_level(n + 1);
        EXPECT_GT(lo.reaction_frames, hi.reaction_frames) << n;
        EXPECT_LT(lo.lookahead_frames, hi.lookahead_frames) << n;
        EXPECT_GT(lo.misjudge, hi.misjudge) << n;
        EXPECT_GE(lo.aim_error, hi.aim_error) << n;
    }
}

// A slow robot acts on the ball of some frames ago: it settles on where to
// go that many frames later.
TEST(RobotLevels, ReactionTimeIsHowOldTheBallItActsOnIs) {
    RobotLevel slow = sharp(400);
    slow.reaction_frames = 10;
    // Going away up to the right wall, then back toward the left paddle.
    Picture p;
    p.left_x = 10, p.left_y = 20;
    p.right_x = 290;
    std::vector<std::pair<int, int>> path;
    for (int x = 241, y = 60; x <= 280; x += 3, ++y) path.push_back({x, y});
    for (int x = 277, y = path.back().second + 1; x >= 250; x -= 3, ++y) path.push_back({x, y});
    Robot quick(A, sharp(400), 1), late(A, slow, 1);
    std::vector<int> quick_aims, late_aims;
    for (auto [x, y] : path) {
        p.ball_x = x, p.ball_y = y;
        VideoMemory v = p.draw();
        quick.frame(v);
        late.frame(v);
        quick_aims.push_back(quick.target_y());
        late_aims.push_back(late.target_y());
    }
    // Both end up with one aim; the slow one takes 10 frames longer to settle on it.
    ASSERT_EQ(quick_aims.back(), late_aims.back());
    auto settled = [](const std::vector<int>& aims) {
        size_t i = aims.size();
        while (i > 0 && aims[i - 1] == aims.back()) --i;
        return i;
    };
    EXPECT_EQ(settled(late_aims), settled(quick_aims) + 10);
}

// Whether, and which way, it misjudges a ball comes from its seed.
TEST(RobotLevels, TheSameSeedMisjudgesTheSameBalls) {
    auto aims = [](uint64_t seed) {
        RobotLevel wild = sharp(400);
        wild.misjudge = 0.5;
        Robot r(B, wild, seed);
        std::vector<int> out;
        Picture p;
        p.right_x = 290;
        // Twenty balls coming from the left, one after another.
        for (int ball = 0; ball < 20; ++ball) {
            for (int x = 100, y = 70; x <= 130; x += 3, ++y) {
                p.ball_x = x, p.ball_y = y;
                r.frame(p.draw());
            }
            out.push_back(r.target_y());
            for (int x = 130, y = 80; x >= 100; x -= 3, --y) {
                p.ball_x = x, p.ball_y = y;
                r.frame(p.draw());
            }
        }
        return out;
    };
    EXPECT_EQ(aims(7), aims(7));
    EXPECT_NE(aims(7), aims(8));
}

}  // namespace
