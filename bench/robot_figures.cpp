// How well the robot plays, on the headless machine: whole games of robots
// against an idle stick and against each other, each from its own seed, and
// what came of them: who won, the points a game, the play between points.
//
//   robot_figures [GAMES]    (20 games a match unless told)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/game.h"
#include "platform/host/headless/headless_host.h"
#include "platform/pc/clock.h"
#include "platform/wiring/build_pc.h"

namespace {

// A socket's player: 0 an idle stick (centred), else a robot of that level.
struct Match {
    int a, b;
};

struct Result {
    int wins_a = 0, wins_b = 0;
    long points_a = 0, points_b = 0;
    int64_t play_frames = 0;
};

// One game from the start key to the winner; false when it did not end in a win.
bool play(const Match& m, uint64_t seed, Result& r) {
    pc::Options o;
    o.headless = true;
    o.sticks = pc::Sockets{
        {m.a ? pc::SocketUse::Robot : pc::SocketUse::Auto, m.b ? pc::SocketUse::Robot : pc::SocketUse::Auto}};
    o.robot_levels = {m.a ? m.a : 1, m.b ? m.b : 1};
    o.robot_seed = seed;
    pc::Script script;
    std::string error;
    // The answer to "Another game?" and the farewell's key come long after
    // any game has been won.
    if (!pc::parse_script("at 1s key Enter\nat 2s key Space\nat 100000s key n\nat 100001s key x\n", "game", script,
                          error))
        return false;
    pc::Machine machine(std::make_unique<pc::HeadlessHost>());
    pc::install_devices(machine, o);
    int64_t frames = 0;
    machine.add_frame_listener([&frames](const pc::VideoMemory&) { ++frames; });
    if (pc::run_headless(machine, script) != 0) return false;
    if (left_score >= 20) ++r.wins_a;
    if (right_score >= 20) ++r.wins_b;
    r.points_a += left_score;
    r.points_b += right_score;
    r.play_frames += frames;
    return left_score >= 20 || right_score >= 20;
}

std::string name(int level) { return level ? "level " + std::to_string(level) : "idle stick"; }

}  // namespace

int main(int argc, char** argv) {
    int games = 20;
    if (argc > 2 ||
        (argc == 2 && ((games = std::atoi(argv[1])) < 1 || games > 1000 || std::to_string(games) != argv[1]))) {
        std::fprintf(stderr, "usage: robot_figures [GAMES]  (a whole number of games a match, 1 to 1000)\n");
        return 2;
    }
    std::vector<Match> matches = {{5, 0}, {0, 5}, {1, 5}, {5, 1}};
    for (int n = 1; n < 5; ++n) {
        matches.push_back({n, n + 1});
        matches.push_back({n + 1, n});
    }
    matches.push_back({5, 5});
    std::printf("| A | B | games won A : B | points a game A : B | play a point |\n|---|---|---|---|---|\n");
    for (const Match& m : matches) {
        Result r;
        for (int g = 0; g < games; ++g)
            if (!play(m, static_cast<uint64_t>(g + 1), r)) {
                std::fprintf(stderr, "robot_figures: %s against %s, game %d, did not end in a win\n", name(m.a).c_str(),
                             name(m.b).c_str(), g + 1);
                return 1;
            }
        double seconds = static_cast<double>(r.play_frames) / pc::kFramesPerSecond;
        std::printf("| %s | %s | %d : %d | %.2f : %.2f | %.1f s |\n", name(m.a).c_str(), name(m.b).c_str(), r.wins_a,
                    r.wins_b, static_cast<double>(r.points_a) / games, static_cast<double>(r.points_b) / games,
                    seconds / static_cast<double>(r.points_a + r.points_b));
        std::fflush(stdout);
    }
    return 0;
}
