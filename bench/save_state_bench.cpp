// Save states: a whole machine saved and put back in memory, in the middle
// of a game (two robots playing), and how many bytes a state takes.
#include <benchmark/benchmark.h>

#include "harness.h"
#include "platform/host/sockets.h"

namespace {

struct MidGame {
    MidGame() : pc("at 1s key Enter\nat 2s key Space\n", options()) {
        while (pc.machine->now_us() < 20'000'000) pc.machine->run({20'000'000});
    }
    static pc::Options options() {
        pc::Options o;
        o.sticks = pc::parse_sockets("robot,robot").value();
        o.robot_levels = {3, 4};
        return o;
    }
    pctest::Pc pc;
};

void BM_Save(benchmark::State& state) {
    MidGame g;
    pc::SaveState s;
    for (auto _ : state) {
        g.pc.machine->save(s);
        benchmark::DoNotOptimize(s.bytes.data());
    }
    state.counters["bytes"] = static_cast<double>(s.bytes.size());
}
BENCHMARK(BM_Save)->Unit(benchmark::kMicrosecond);

void BM_Load(benchmark::State& state) {
    MidGame g;
    pc::SaveState s;
    g.pc.machine->save(s);
    for (auto _ : state) {
        if (!g.pc.machine->load(s)) state.SkipWithError("the state was refused");
    }
    state.counters["bytes"] = static_cast<double>(s.bytes.size());
}
BENCHMARK(BM_Load)->Unit(benchmark::kMicrosecond);

// Sixteen ticks of play run again from a state (what going back costs).
void BM_RerunSixteenTicks(benchmark::State& state) {
    MidGame g;
    pc::SaveState s;
    g.pc.machine->save(s);
    const int64_t until = g.pc.machine->now_us() + 16 * 1'000'000 / 70;
    for (auto _ : state) {
        g.pc.machine->load(s);
        while (g.pc.machine->now_us() < until) g.pc.machine->run({until});
    }
}
BENCHMARK(BM_RerunSixteenTicks)->Unit(benchmark::kMicrosecond);

// 47 whole games to 20 points on the headless machine, one after another,
// launch to farewell each.
void BM_FortySevenGames(benchmark::State& state) {
    for (auto _ : state)
        for (int g = 0; g < 47; ++g) {
            pctest::Pc pc("at 1s key Enter\nat 2s key Space\nat 100s key n\nat 101s key x\n");
            if (pc.run() != 0) state.SkipWithError("a game did not end well");
        }
}
BENCHMARK(BM_FortySevenGames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
