// A robot player: a hand on the stick in one socket of the game port, and a
// pair of eyes on the screen.  Once a frame it looks at video memory (where
// the ball is, where it was a frame ago, where its own paddle and the other
// player's stand) and moves its hand; the hand's stick is what the port reads.
// It knows the game only as a player who has watched it does: what the field,
// the ball and the paddles look like, where the ball turns, where a paddle
// catches it.  Levels 1 to 5 see late or early, read the ball's path a short
// way or all the way, and misjudge often or seldom; the paddle is the game's
// and moves as fast for all of them.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pc/video.h"

namespace pc {

// What tells one level from another.
struct RobotLevel {
    int reaction_frames;   // the ball it acts on is this many frames old
    int lookahead_frames;  // how far along the ball's path it reads, bounces off the top and bottom included
    double misjudge;       // the chance, for each ball that comes its way, of reading it badly wrong
    int aim_error;         // any ball: its aim is off by up to this many pixels
};

// Levels 1 (beatable by a child) to 5 (concedes almost nothing).
constexpr int kRobotMinLevel = 1;
constexpr int kRobotMaxLevel = 5;
constexpr int kRobotDefaultLevel = 3;
const RobotLevel& robot_level(int level);

// A stick position: -1 (left or up) to 1 (right or down) on each axis.
struct StickPosition {
    double x = 0;
    double y = 0;
};

// What one look at the screen showed.  The ball is given by the corner of the
// box it is drawn in (the ellipse stands 3 pixels in from the box's left and
// right, 1 pixel from its top and bottom); a paddle by its top-left corner.
struct RobotSight {
    bool field = false;  // the red field with the score bar below it: a game is being played
    bool ball = false;
    int ball_x = 0, ball_y = 0;
    bool own = false;
    int own_x = 0, own_y = 0;
    bool other = false;
    int other_x = 0, other_y = 0;
};

// Its eyes: one look at the screen, helped by where everything was at the
// last look and how the ball moved between the two before.
class RobotEyes {
public:
    // socket 0 (A) owns the left paddle, 1 (B) the right one.
    explicit RobotEyes(int socket) : socket_(socket != 0 ? 1 : 0) {}
    const RobotSight& look(const VideoMemory& v);
    const RobotSight& sight() const { return sight_; }

private:
    int socket_;
    RobotSight sight_;
    int ball_dx_ = 0, ball_dy_ = 0;  // how the ball moved between the last two looks
};

class Robot {
public:
    // socket 0 (A) plays the left paddle, 1 (B) the right one.  The seed
    // decides its misjudgements: the same seed, the same game.
    Robot(int socket, int level, uint64_t seed);
    // A robot of its own make (the tests': one that never misjudges, say).
    Robot(int socket, const RobotLevel& params, uint64_t seed);

    // One frame: a look at the picture, a decision, and the hand moved on by
    // one frame's travel.  Gives where the stick is now.
    StickPosition frame(const VideoMemory& v);

    // Plays at another level from now on (what it has seen stays with it).
    void set_level(int level);
    int level() const { return level_; }  // 0 for one of its own make

    StickPosition stick() const { return hand_; }
    const RobotSight& sight() const { return eyes_.sight(); }
    int socket() const { return socket_; }
    const RobotLevel& params() const { return params_; }
    // Where it wants its paddle (top-left corner), as last decided.
    int target_x() const { return target_x_; }
    int target_y() const { return target_y_; }

    // The hand reaches full travel from the centre in this many frames, and
    // comes back as fast.
    static constexpr int kHandFrames = 3;

private:
    struct Seen {
        bool ball = false;
        int x = 0, y = 0;
    };
    void decide();
    double next_random();

    int socket_;
    int level_ = 0;
    RobotLevel params_;
    uint64_t rng_;
    RobotEyes eyes_;
    // The balls of the last frames, newest at frames_ % size.
    std::array<Seen, 64> seen_{};
    int64_t frames_ = 0;
    int coming_ = 0;   // 1 while the ball it acts on comes its way, -1 while it goes away, 0 not known
    int misread_ = 0;  // how wrong it reads the ball now coming
    int target_x_ = 0;
    int target_y_ = 0;
    StickPosition want_;
    StickPosition hand_;
};

}  // namespace pc
