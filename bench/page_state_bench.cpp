// Save states on the page's machine (the game's stack switched by the
// browser's fibers): a whole machine saved and put back in memory in the
// middle of a game of two robots, as bench/save_state_bench does natively.
// Built by scripts/web.sh; bench/page_state_bench.py runs it in Chromium.
// Prints one line: the mean save and load and a state's size.
#include <emscripten/emscripten.h>

#include <cstdio>

#include "harness.h"
#include "platform/host/sockets.h"

int main() {
    pc::Options o;
    o.sticks = pc::parse_sockets("robot,robot").value();
    o.robot_levels = {3, 4};
    pctest::Pc g("at 1s key Enter\nat 2s key Space\n", o);
    while (g.machine->now_us() < 20'000'000) g.machine->run({20'000'000});
    pc::SaveState s;
    g.machine->save(s);
    constexpr int kTimes = 20000;
    // The clock of a page is coarse: many at a time, the mean of each.
    const double t0 = emscripten_get_now();
    for (int i = 0; i < kTimes; ++i) g.machine->save(s);
    const double t1 = emscripten_get_now();
    bool loaded = true;
    for (int i = 0; i < kTimes; ++i) loaded = g.machine->load(s) && loaded;
    const double t2 = emscripten_get_now();
    // Played on from the state, the game goes on.
    const int64_t on = g.machine->now_us() + 1'000'000;
    while (g.machine->now_us() < on) g.machine->run({on});
    std::printf("page_state_bench: save %.2f us, load %.2f us, a state %.1f KB%s\n", (t1 - t0) * 1000 / kTimes,
                (t2 - t1) * 1000 / kTimes, static_cast<double>(s.bytes.size()) / 1024,
                loaded ? "" : " (a load was refused)");
    return 0;
}
