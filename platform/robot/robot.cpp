#include "platform/robot/robot.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pc {

namespace {

// What a game looks like.  The field is a red frame from (0, 10) to
// (310, 169) with the white score bar below it; the ball is a light blue
// ellipse edged in light grey; the left paddle is light cyan, the right one
// yellow.
constexpr uint8_t kRed = 4;
constexpr uint8_t kWhite = 15;
constexpr uint8_t kBallEdge = 7;
constexpr uint8_t kBallFill = 9;
constexpr std::array<uint8_t, 2> kPaddleColour = {11, 14};

constexpr int kFieldLeft = 0, kFieldTop = 10, kFieldRight = 310, kFieldBottom = 169;
constexpr int kScoreBarTop = 175, kScoreBarBottom = 199;

// The ball is drawn in a box of 26 x 21 pixels; the ellipse fills it but for
// 3 pixels at the left and right and 1 at the top and bottom.
constexpr int kEllipseLeft = 3, kEllipseTop = 1, kEllipseW = 20, kEllipseH = 19;
constexpr int kBallW = 26, kBallH = 21;
// It moves 3 pixels across and 1 up or down a frame, and turns when its
// box's corner comes to one of these.
constexpr int kBallDx = 3, kBallDy = 1;
constexpr int kTurnLeft = 7, kTurnRight = 279, kTurnTop = 15, kTurnBottom = 145;

// A paddle: 6 x 21 pixels, moved 10 up or down and 15 across at a time,
// never above 20 nor below 130, the left one between x 10 and 130, the right
// one between 170 and 290.
constexpr int kPaddleW = 6, kPaddleH = 21;
constexpr int kPaddleStepY = 10, kPaddleStepX = 15;
constexpr int kPaddleTopMost = 20, kPaddleBottomMost = 130;
constexpr std::array<int, 2> kPaddleLeftMost = {10, 170};
constexpr std::array<int, 2> kPaddleRightMost = {130, 290};
// At the very back of its half a paddle catches what comes its way and
// never throws a ball back to its own end.
constexpr std::array<int, 2> kBackColumn = {10, 290};

// Where a paddle at (px, py) turns the ball (its box's corner): a ball moving
// left when 5 to 10 right of the paddle, one moving right when 50 to 55 left
// of it (a paddle reaches far to its left), and only from 10 above the
// paddle to 30 below it.  Aiming the middle of that reach: the ball's corner
// 10 below the paddle's.
constexpr int kCatchLeftFrom = 5, kCatchLeftTo = 10;
constexpr int kCatchRightFrom = -55, kCatchRightTo = -50;
constexpr int kReachAbove = -10, kReachBelow = 30;
constexpr int kAimBelow = 10;

// Each a step a player feels: level 1 sees the ball a third of a second
// late and all but follows it, level 5 sees it at once and reads its whole
// way there and back.
constexpr std::array<RobotLevel, 5> kLevels = {{
    {22, 4, 0.35, 20},
    {16, 12, 0.20, 14},
    {10, 30, 0.11, 10},
    {7, 60, 0.06, 6},
    {2, 400, 0.015, 0},
}};

// A misjudged ball: the aim is off by this many pixels or more, up to the
// most, one way or the other.
constexpr int kMisjudgeLeast = 30, kMisjudgeMost = 55;

bool is_ball(uint8_t c) { return c == kBallFill || c == kBallEdge; }

// Inside the field's frame.
bool in_field(int x, int y) { return x > kFieldLeft && x < kFieldRight && y > kFieldTop && y < kFieldBottom; }

// The first and the last pixel of a kind on a stretch of the row through
// (x, y) (across) or of its column, from `from` to `to` along it, inside the
// field; false when none is (and then first is past last, off the field too).
template <class Is>
bool span(const VideoMemory& v, int x, int y, bool across, int from, int to, Is is, int& first, int& last) {
    first = to + 1, last = from - 1;
    if (!in_field(x, y)) return false;
    int lo = across ? kFieldLeft + 1 : kFieldTop + 1, hi = across ? kFieldRight - 1 : kFieldBottom - 1;
    from = std::max(from, lo), to = std::min(to, hi);
    first = to + 1, last = from - 1;
    for (int i = from; i <= to; ++i)
        if (is(across ? v.at(i, y) : v.at(x, i))) {
            first = std::min(first, i);
            last = i;
        }
    return first <= last;
}

bool field_shown(const VideoMemory& v) {
    constexpr int mid_x = (kFieldLeft + kFieldRight) / 2, mid_y = (kFieldTop + kFieldBottom) / 2;
    static constexpr std::array<std::array<int, 2>, 6> red = {{
        {kFieldLeft, kFieldTop},
        {mid_x, kFieldTop},
        {kFieldRight, kFieldBottom},
        {mid_x, kFieldBottom},
        {kFieldLeft, mid_y},
        {kFieldRight, mid_y},
    }};
    for (auto [x, y] : red)
        if (v.at(x, y) != kRed) return false;
    return v.at(kFieldLeft, kScoreBarTop) == kWhite && v.at(kFieldRight, kScoreBarBottom) == kWhite;
}

bool is_paddle(const VideoMemory& v, int x, int y) {
    if (!in_field(x, y)) return false;
    uint8_t c = v.at(x, y);
    return c == kPaddleColour[0] || c == kPaddleColour[1];
}

// The ball's box from any pixel of it.  The ellipse is symmetric: any row of
// it is centred on the box's middle column and any column on its middle row,
// so one row and one column seen whole tell where the box is.  A paddle drawn
// over the ball hides part of it; a row or a column that ends at a paddle, or
// whose ends do not stand evenly about a middle, is not seen whole.
bool ball_from(const VideoMemory& v, int x, int y, int& bx, int& by) {
    bool found_x = false, found_y = false;
    int first, last;
    for (int oy : {0, -4, 4, -8, 8}) {
        if (!span(v, x, y + oy, true, x - kBallW, x + kBallW, is_ball, first, last)) continue;
        if ((first + last) % 2 == 0 || is_paddle(v, first - 1, y + oy) || is_paddle(v, last + 1, y + oy)) continue;
        bx = (first + last - (2 * kEllipseLeft + kEllipseW - 1)) / 2;
        found_x = true;
        break;
    }
    if (!found_x) return false;
    for (int ox : {12, 13, 8, 17, 4, 21}) {
        int cx = bx + ox;
        if (!span(v, cx, y, false, y - kBallH, y + kBallH, is_ball, first, last)) continue;
        if ((first + last) % 2 != 0 || is_paddle(v, cx, first - 1) || is_paddle(v, cx, last + 1)) continue;
        by = (first + last - (2 * kEllipseTop + kEllipseH - 1)) / 2;
        found_y = true;
        break;
    }
    return found_y;
}

bool find_ball(const VideoMemory& v, const RobotSight& last, int last_dx, int last_dy, int& bx, int& by) {
    // Where it should be now first, then the whole field on a grid finer
    // than the ball.
    if (last.ball) {
        int cx = last.ball_x + last_dx + kBallW / 2, cy = last.ball_y + last_dy + kBallH / 2;
        for (auto [ox, oy] : {std::array<int, 2>{0, 0}, {-6, 0}, {6, 0}, {0, -5}, {0, 5}})
            if (in_field(cx + ox, cy + oy) && v.at(cx + ox, cy + oy) == kBallFill &&
                ball_from(v, cx + ox, cy + oy, bx, by))
                return true;
    }
    constexpr int kGrid = 8;
    for (int y = kFieldTop + 4; y < kFieldBottom; y += kGrid)
        for (int x = kFieldLeft + 4; x < kFieldRight; x += kGrid)
            if (v.at(x, y) == kBallFill && ball_from(v, x, y, bx, by)) return true;
    return false;
}

// A paddle of a colour in its half.  Where the ball's box lies or has lain
// over it, part of it may be wiped out until it is drawn again: what is left
// of it where it was last seen is still there; else the end away from the
// ball tells where it is.
bool find_paddle(const VideoMemory& v, int side, bool hinted, int hint_x, int hint_y, const RobotSight& s, int& px,
                 int& py) {
    uint8_t colour = kPaddleColour[side];
    auto is = [colour](uint8_t c) { return c == colour; };
    auto under_ball = [&s](int x, int y) {
        return s.ball && x >= s.ball_x && x < s.ball_x + kBallW && y >= s.ball_y && y < s.ball_y + kBallH;
    };
    auto measure = [&](int x, int y) {
        int l, r, t, b;
        span(v, x, y, true, x - kPaddleW, x + kPaddleW, is, l, r);
        span(v, x, y, false, y - kPaddleH, y + kPaddleH, is, t, b);
        auto place = [hinted](int first, int last, int size, int was, bool hidden_before) {
            if (last - first + 1 >= size) return first;
            if (hinted && first >= was && last <= was + size - 1) return was;
            return hidden_before ? last - (size - 1) : first;
        };
        px = place(l, r, kPaddleW, hint_x, under_ball(l - 1, y));
        py = place(t, b, kPaddleH, hint_y, under_ball(x, t - 1));
    };
    if (hinted) {
        // Where it was, or one step away.
        for (int oy : {0, -kPaddleStepY, kPaddleStepY})
            for (int ox : {0, -kPaddleStepX, kPaddleStepX})
                for (int dy : {kPaddleH / 2, 2, kPaddleH - 3}) {
                    int x = hint_x + ox + kPaddleW / 2, y = hint_y + oy + dy;
                    if (in_field(x, y) && v.at(x, y) == colour) {
                        measure(x, y);
                        return true;
                    }
                }
    }
    for (int y = kPaddleTopMost + 2; y < kPaddleBottomMost + kPaddleH; y += kPaddleH / 2)
        for (int x = kPaddleLeftMost[side]; x < kPaddleRightMost[side] + kPaddleW; x += kPaddleW - 1)
            if (v.at(x, y) == colour) {
                measure(x, y);
                return true;
            }
    return false;
}

// The ball as the robot follows it in its mind.
struct Ball {
    int x, y, dx, dy;
};

// Whether a paddle at (px, py) turns a ball there going that way.
bool catches(int px, int py, const Ball& b) {
    if (b.y < py + kReachAbove || b.y > py + kReachBelow) return false;
    if (b.dx < 0) return b.x >= px + kCatchLeftFrom && b.x <= px + kCatchLeftTo;
    return b.x >= px + kCatchRightFrom && b.x <= px + kCatchRightTo;
}

// Whether the ball is where the robot's paddle, standing in column px, meets it.
bool meets(int side, int px, const Ball& b) {
    if (side == 0) return b.dx < 0 && b.x >= px + kCatchLeftFrom && b.x <= px + kCatchLeftTo;
    return b.dx > 0 && b.x >= px + kCatchRightFrom && b.x <= px + kCatchRightTo;
}

}  // namespace

const RobotLevel& robot_level(int level) {
    return kLevels[static_cast<size_t>(std::clamp(level, kRobotMinLevel, kRobotMaxLevel) - kRobotMinLevel)];
}

Robot::Robot(int socket, int level, uint64_t seed) : Robot(socket, robot_level(level), seed) { level_ = level; }

void Robot::set_level(int level) {
    level_ = level;
    params_ = robot_level(level);
    params_.reaction_frames = std::clamp(params_.reaction_frames, 0, static_cast<int>(seen_.size()) - 2);
}

Robot::Robot(int socket, const RobotLevel& params, uint64_t seed)
    : socket_(socket != 0 ? 1 : 0),
      params_(params),
      rng_(seed ^ (0x9E3779B97F4A7C15ull * static_cast<uint64_t>(socket_ + 1))),
      eyes_(socket_) {
    params_.reaction_frames = std::clamp(params_.reaction_frames, 0, static_cast<int>(seen_.size()) - 2);
}

double Robot::next_random() {
    // splitmix64
    uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / 9007199254740992.0;
}

StickPosition Robot::frame(const VideoMemory& v) {
    const RobotSight& s = eyes_.look(v);
    ++frames_;
    seen_[static_cast<size_t>(frames_ % seen_.size())] = s.ball ? Seen{true, s.ball_x, s.ball_y} : Seen{};
    decide();
    constexpr double step = 1.0 / kHandFrames;
    hand_.x += std::clamp(want_.x - hand_.x, -step, step);
    hand_.y += std::clamp(want_.y - hand_.y, -step, step);
    return hand_;
}

const RobotSight& RobotEyes::look(const VideoMemory& v) {
    RobotSight last = sight_;
    sight_.field = field_shown(v);
    if (!sight_.field) {
        sight_ = {};
        ball_dx_ = ball_dy_ = 0;
        return sight_;
    }
    sight_.ball = find_ball(v, last, ball_dx_, ball_dy_, sight_.ball_x, sight_.ball_y);
    bool followed = sight_.ball && last.ball;
    ball_dx_ = followed ? sight_.ball_x - last.ball_x : 0;
    ball_dy_ = followed ? sight_.ball_y - last.ball_y : 0;
    // A paddle wholly under the ball is where it was last seen.
    int other = 1 - socket_;
    int x, y;
    if (find_paddle(v, socket_, last.own, last.own_x, last.own_y, sight_, x, y)) {
        sight_.own = true, sight_.own_x = x, sight_.own_y = y;
    }
    if (find_paddle(v, other, last.other, last.other_x, last.other_y, sight_, x, y)) {
        sight_.other = true, sight_.other_x = x, sight_.other_y = y;
    }
    return sight_;
}

void Robot::decide() {
    const RobotSight& sight = eyes_.sight();
    want_ = {};
    if (!sight.field || !sight.own) {
        coming_ = 0;
        return;
    }
    target_x_ = kBackColumn[socket_];
    if (target_y_ == 0) target_y_ = sight.own_y;

    // The ball it acts on: the one seen reaction_frames ago, and the frame
    // before that one for its way (none yet in its first frames).
    static const Seen kNone;
    auto at = [this](int64_t ago) -> const Seen& {
        if (ago > frames_) return kNone;
        return seen_[static_cast<size_t>((frames_ - ago) % static_cast<int64_t>(seen_.size()))];
    };
    const Seen& b1 = at(params_.reaction_frames);
    const Seen& b0 = at(params_.reaction_frames + 1);
    if (b1.ball && b0.ball && std::abs(b1.x - b0.x) == kBallDx && std::abs(b1.y - b0.y) == kBallDy) {
        Ball b{b1.x, b1.y, b1.x - b0.x, b1.y - b0.y};
        int coming = (socket_ == 0) == (b.dx < 0) ? 1 : -1;
        if (coming == 1 && coming_ != 1) {
            // A new ball its way: how well does it read this one?
            double r = next_random();
            misread_ = static_cast<int>(std::lround((2 * next_random() - 1) * params_.aim_error));
            if (r < params_.misjudge) {
                int off = kMisjudgeLeast + static_cast<int>(next_random() * (kMisjudgeMost - kMisjudgeLeast + 1));
                misread_ = next_random() < 0.5 ? -off : off;
            }
        }
        coming_ = coming;
        // Along the ball's path, as far as it reads it, to where its paddle
        // meets it.
        for (int n = 0; n < params_.lookahead_frames && !meets(socket_, target_x_, b); ++n) {
            if (b.x <= kTurnLeft || b.x >= kTurnRight) b.dx = -b.dx;
            if (b.y <= kTurnTop || b.y >= kTurnBottom) b.dy = -b.dy;
            if (sight.other && catches(sight.other_x, sight.other_y, b)) b.dx = -b.dx;
            b.x += b.dx;
            b.y += b.dy;
        }
        int aim = b.y - kAimBelow;
        if (coming_ == 1) {
            // A misjudged ball is one it goes the wrong way for, as far as
            // the paddle goes.
            int wrong = aim + misread_;
            if (wrong < kPaddleTopMost || wrong > kPaddleBottomMost) wrong = aim - misread_;
            aim = wrong;
        }
        target_y_ = std::clamp(aim, kPaddleTopMost, kPaddleBottomMost);
    }

    auto push = [](int from, int to, int tolerance) {
        return from > to + tolerance ? -1.0 : from < to - tolerance ? 1.0 : 0.0;
    };
    want_.y = push(sight.own_y, target_y_, kPaddleStepY / 2);
    want_.x = push(sight.own_x, target_x_, kPaddleStepX / 2);
}

}  // namespace pc
