// The robot's ladder of levels against people: each level in socket B,
// headless and unpaced, against players in socket A who read the same
// screen and act on what they saw 150, 250 or 400 ms ago.  A game is played
// to 10 points: the moment either player has 10, a key is pressed, which
// ends the game at its next steering frame (a key during play does), the
// prompt is answered n and the farewell left.
//
//   robot_ladder [GAMES]    (20 games a case unless told)
//
// Prints the table of wins and shares of points, and what of the ladder's
// aims a case misses; the status is 1 when one is missed.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "game/game.h"
#include "platform/host/headless/headless_host.h"
#include "platform/pc/chips/gameport_adapter.h"
#include "platform/pc/clock.h"
#include "platform/robot/robot.h"
#include "platform/wiring/build_pc.h"

namespace {

constexpr int kPoints = 10;  // a game of the ladder is to 10 points

// A person at the keys of socket A, the left paddle.  What it sees of the
// ball is `delay` frames old; the paddle it leaves in the column the game
// puts it in.  While the ball comes its way it works out where the ball
// will cross its paddle's column, the path folded at the top and bottom of
// the field, and holds Up or Down until its paddle is there (its own paddle
// it knows at once: its hand moved it).  Its guess is off, the more the
// farther the ball still has to come: each ball it draws how far off, in
// pixels a frame of the ball's way, and as the ball comes nearer the guess
// comes nearer the truth.  While the ball goes away it goes halfway between
// the ball's height and the middle, to be ready for what comes back.
class Player {
public:
    // How the guess strays (the spread of a bell curve, in pixels): so much
    // for each frame of the ball's way still to come, and so much more
    // however near it is (where the hand lets go of the key).
    static constexpr double kSpreadPerFrame = 0.3, kSpreadAtHand = 8.0;
    // Where a paddle stands in the middle of its way up and down.
    static constexpr int kMiddle = 75;

    Player(int delay_frames, uint64_t seed) : delay_(delay_frames), random_(seed) {}

    pc::StickPosition frame(const pc::VideoMemory& v) {
        const pc::RobotSight& s = eyes_.look(v);
        ++frames_;
        seen_[slot(0)] = {s.ball, s.ball_x, s.ball_y};
        if (!s.field || !s.own || frames_ <= delay_ + 1) return stick_ = {};
        const Seen& b1 = seen_[slot(delay_)];
        const Seen& b0 = seen_[slot(delay_ + 1)];
        if (b1.ball && b0.ball && std::abs(b1.x - b0.x) == 3 && std::abs(b1.y - b0.y) == 1) {
            int dx = b1.x - b0.x, dy = b1.y - b0.y;
            // The ball's corner meets a left paddle at x (px + 5 .. px + 10).
            int meet_x = s.own_x + 10;
            if (dx < 0 && b1.x > meet_x) {
                if (!coming_) off_ = std::normal_distribution<double>()(random_);
                coming_ = true;
                int frames = (b1.x - meet_x + 2) / 3;
                double spread = kSpreadPerFrame * frames + kSpreadAtHand;
                aim_ = fold(b1.y + dy * frames) - 10 + static_cast<int>(std::lround(off_ * spread));
            } else {
                coming_ = false;
                aim_ = (b1.y - 10 + kMiddle) / 2;
            }
        }
        int d = aim_ - s.own_y;
        stick_.y = d < -5 ? -1 : d > 5 ? 1 : 0;
        return stick_;
    }

private:
    struct Seen {
        bool ball = false;
        int x = 0, y = 0;
    };
    // The ball's corner turns at 15 and 145.
    static int fold(int y) {
        constexpr int top = 15, span = 130;
        int u = ((y - top) % (2 * span) + 2 * span) % (2 * span);
        return top + (u <= span ? u : 2 * span - u);
    }
    size_t slot(int ago) const { return static_cast<size_t>((frames_ - ago) % static_cast<int64_t>(seen_.size())); }

    int delay_;
    std::mt19937_64 random_;
    pc::RobotEyes eyes_{0};
    std::array<Seen, 64> seen_{};
    int64_t frames_ = 0;
    bool coming_ = false;
    double off_ = 0;
    int aim_ = 80;
    pc::StickPosition stick_;
};

struct Tally {
    int games = 0, wins = 0;  // the player's
    long points_player = 0, points_robot = 0;
    double share() const {
        long all = points_player + points_robot;
        return all ? 100.0 * static_cast<double>(points_player) / static_cast<double>(all) : 0;
    }
};

// One game to 10 points; false when it did not get there.
bool play(int level, int delay_frames, uint64_t seed, Tally& t) {
    pc::Options o;
    o.headless = true;
    o.sticks = pc::Sockets{{pc::SocketUse::Auto, pc::SocketUse::Robot}};
    o.robot_levels = {level, level};
    o.robot_seed = seed;
    pc::Script script;
    std::string error;
    // An hour of play is far more than any game to 10 takes.
    if (!pc::parse_script("at 1s key Enter\nat 2s key Space\nat 3600s end\n", "ladder", script, error)) return false;
    pc::Machine machine(std::make_unique<pc::HeadlessHost>());
    pc::Devices d = pc::install_devices(machine, o);
    Player player(delay_frames, seed);
    pc::GamePort& port = *d.game_port;
    bool over = false;
    machine.add_frame_listener([&](const pc::VideoMemory& v) {
        pc::StickPosition s = player.frame(v);
        port.set_position(0, 0, s.x);
        port.set_position(0, 1, s.y);
        if (over || std::max(left_score, right_score) < kPoints) return;
        over = true;
        ++t.games;
        t.wins += left_score > right_score;
        t.points_player += left_score;
        t.points_robot += right_score;
        for (char key : {'x', 'n', 'x'}) machine.push_key(static_cast<uint8_t>(key));
    });
    pc::run_headless(machine, script);
    return over;
}

}  // namespace

int main(int argc, char** argv) {
    int games = 20;
    if (argc > 2 ||
        (argc == 2 && ((games = std::atoi(argv[1])) < 1 || games > 1000 || std::to_string(games) != argv[1]))) {
        std::fprintf(stderr, "usage: robot_ladder [GAMES]  (a whole number of games a case, 1 to 1000)\n");
        return 2;
    }
    const std::array<int, 3> delays_ms = {150, 250, 400};
    constexpr int kLevels = pc::kRobotMaxLevel - pc::kRobotMinLevel + 1;
    std::array<std::array<Tally, 3>, kLevels> table{};
    std::printf("| level |");
    for (int ms : delays_ms) std::printf(" %d ms player wins (share of points) |", ms);
    std::printf("\n|---|---|---|---|\n");
    for (int level = pc::kRobotMinLevel; level <= pc::kRobotMaxLevel; ++level) {
        std::printf("| %d |", level);
        for (size_t p = 0; p < delays_ms.size(); ++p) {
            int delay_frames = static_cast<int>(std::lround(delays_ms[p] * pc::kFramesPerSecond / 1000.0));
            Tally& t = table[static_cast<size_t>(level - pc::kRobotMinLevel)][p];
            for (int g = 0; g < games; ++g)
                if (!play(level, delay_frames, static_cast<uint64_t>(g + 1), t)) {
                    std::fprintf(stderr, "robot_ladder: level %d against %d ms, game %d, did not reach %d points\n",
                                 level, delays_ms[p], g + 1, kPoints);
                    return 1;
                }
            std::printf(" %d/%d (%.0f %%) |", t.wins, t.games, t.share());
            std::fflush(stdout);
        }
        std::printf("\n");
    }

    // The aims: a slow player wins half its games at level 1, a middling
    // one at 2, a quick one at 3; each level takes clearly more points than
    // the one below from every player; nobody beats level 5.
    int missed = 0;
    auto miss = [&missed](const std::string& what) {
        std::printf("missed: %s\n", what.c_str());
        ++missed;
    };
    for (size_t p = 0; p < delays_ms.size(); ++p) {
        const Tally& t = table[2 - p][p];
        if (2 * t.wins < t.games)
            miss("the " + std::to_string(delays_ms[p]) + " ms player wins under half its games at level " +
                 std::to_string(3 - p));
        for (int l = 1; l < kLevels; ++l) {
            const Tally &lo = table[static_cast<size_t>(l - 1)][p], &hi = table[static_cast<size_t>(l)][p];
            if (lo.share() - hi.share() < 5)
                miss("the " + std::to_string(delays_ms[p]) + " ms player's share at levels " + std::to_string(l) +
                     " and " + std::to_string(l + 1) + " is within 5 points");
        }
        if (table[kLevels - 1][p].wins)
            miss("the " + std::to_string(delays_ms[p]) + " ms player beats level " + std::to_string(kLevels));
    }
    return missed ? 1 : 0;
}
