// The robot's work a frame on the headless machine: a look at the picture,
// a decision, the hand moved.  The pictures are those of a real game, seen
// in their order.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/host/headless/headless_host.h"
#include "platform/robot/robot.h"
#include "platform/wiring/build_pc.h"

namespace {

// Some seconds of a game between two robots, a picture a frame.
const std::vector<pc::VideoMemory>& pictures() {
    static const std::vector<pc::VideoMemory> kept = [] {
        std::vector<pc::VideoMemory> v;
        pc::Options o;
        o.headless = true;
        o.sticks = *pc::parse_sockets("robot,robot");
        o.robot_seed = 1;
        pc::Script script;
        std::string error;
        pc::parse_script("at 1s key Enter\nat 2s key Space\nat 20s end\n", "bench", script, error);
        pc::Machine machine(std::make_unique<pc::HeadlessHost>());
        pc::install_devices(machine, o);
        int frame = 0;
        // 5 seconds of play, 10 seconds in.
        machine.add_frame_listener([&](const pc::VideoMemory& picture) {
            if (++frame > 700 && frame <= 1050) v.push_back(picture);
        });
        pc::run_headless(machine, script);
        return v;
    }();
    return kept;
}

void BM_RobotFrame(benchmark::State& state) {
    const auto& seen = pictures();
    if (seen.empty()) {
        state.SkipWithError("no pictures");
        return;
    }
    pc::Robot robot(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)), 1);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(robot.frame(seen[i]));
        if (++i == seen.size()) i = 0;
    }
    state.SetLabel("level " + std::to_string(state.range(0)) + (state.range(1) ? ", socket B" : ", socket A"));
}
BENCHMARK(BM_RobotFrame)->ArgsProduct({{1, 3, 5}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The worst a look can be: no ball where it was, the whole field searched.
void BM_RobotFirstLook(benchmark::State& state) {
    const auto& seen = pictures();
    if (seen.empty()) {
        state.SkipWithError("no pictures");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        pc::Robot robot(1, 5, 1);
        benchmark::DoNotOptimize(robot.frame(seen[i]));
        if (++i == seen.size()) i = 0;
    }
}
BENCHMARK(BM_RobotFirstLook)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
