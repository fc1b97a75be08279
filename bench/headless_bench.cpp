// CPU of the game on the headless machine: a whole game, its frames, and the
// steering frames that sample the game port.
#include <benchmark/benchmark.h>

#include "devices/joystick.h"
#include "game/game.h"
#include "harness.h"
#include "platform/dos.h"
#include "platform/pc/chips/gameport_adapter.h"

namespace {

// A whole game to 20 points, from launch to the farewell.
void BM_WholeGame(benchmark::State& state) {
    int frames = 0;
    for (auto _ : state) {
        pctest::Pc pc("at 1s key Enter\nat 2s key Space\nat 100s key n\nat 101s key x\n");
        if (pc.run() != 0) state.SkipWithError("the game did not end well");
        frames = pc.host->frames;
    }
    state.counters["frames"] = frames;
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WholeGame)->Unit(benchmark::kMillisecond);

// One steering step with one stick (the empty socket makes every sample run
// to the limit of 5000 polls) and with two.
void BM_SteeringFrame(benchmark::State& state) {
    pctest::Pc pc;
    dos::_setvideomode(dos::_MRES16COLOR);
    detect_joystick();
    if (state.range(0) == 1) pc.devices.game_port->plug(1, false);
    stick_centre_a = stick_centre_b = {574, 574};
    left_paddle = {40, 80};
    right_paddle = {260, 80};
    // Push A up and down in turn so the paddle moves and is redrawn.
    int i = 0;
    for (auto _ : state) {
        pc.devices.game_port->set_position(0, 1, (i++ & 16) ? 1.0 : -1.0);
        benchmark::DoNotOptimize(steer_paddles());
    }
    state.SetLabel(state.range(0) == 1 ? "one stick" : "two sticks");
}
BENCHMARK(BM_SteeringFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The seven frames between two steering frames.
void BM_SevenPlainInputSteps(benchmark::State& state) {
    pctest::Pc pc;
    for (auto _ : state) {
        frame_counter = 1;
        for (int k = 0; k < 7; ++k) benchmark::DoNotOptimize(poll_input(1));
    }
}
BENCHMARK(BM_SevenPlainInputSteps);

}  // namespace

BENCHMARK_MAIN();
