// The network game's transport: CPU of a tick's message both ways (a full
// tick of 64 inputs, an empty one, garbage refused), and a tick's inputs
// exchanged by a host and a guest over ENet on 127.0.0.1, back to back and a
// frame apart.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/link.h"
#include "platform/net/messages.h"
#include "platform/pc/clock.h"

namespace {

using namespace pc::net;

Inputs full_tick(uint32_t tick) {
    Inputs in{tick, {{}}, tick - 1};
    int64_t from = pc::frame_time_us(tick);
    for (int i = 0; i < static_cast<int>(kMaxEventsPerTick); ++i) {
        int64_t t = from + i * 200;
        if (i % 2)
            in.ticks[0].push_back(Event::stick(t, 0, i % 4 / 2, 250.0 * i));
        else
            in.ticks[0].push_back(Event::key(t, {0, static_cast<uint8_t>(0x48 + i % 8)}));
    }
    return in;
}

void BM_EncodeTick(benchmark::State& state, bool full) {
    Message m = full ? Message{full_tick(1000)} : Message{Inputs{1000, {{}}, 999}};
    std::vector<uint8_t> out;
    std::string error;
    for (auto _ : state) {
        encode(m, out, error);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK_CAPTURE(BM_EncodeTick, full, true);
BENCHMARK_CAPTURE(BM_EncodeTick, empty, false);

void BM_DecodeTick(benchmark::State& state, bool full) {
    std::vector<uint8_t> bytes;
    std::string error;
    encode(full ? Message{full_tick(1000)} : Message{Inputs{1000, {{}}, 999}}, bytes, error);
    Message m;
    for (auto _ : state) {
        bool ok = decode(bytes, m, error);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK_CAPTURE(BM_DecodeTick, full, true);
BENCHMARK_CAPTURE(BM_DecodeTick, empty, false);

// Random bytes of message length, each refused.
void BM_RefuseGarbage(benchmark::State& state) {
    std::mt19937 rng(3);
    std::vector<std::vector<uint8_t>> junk(256);
    for (auto& j : junk) {
        j.resize(rng() % 900);
        for (auto& b : j) b = static_cast<uint8_t>(rng());
    }
    Message m;
    std::string error;
    size_t i = 0;
    for (auto _ : state) {
        bool ok = decode(junk[i++ % junk.size()], m, error);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_RefuseGarbage);

// One tick both ways on loopback: each side sends its inputs, and the
// iteration ends once each has the other's.  Played back to back, or with a
// frame's sleep between ticks as a window plays them (its caches gone cold
// meanwhile to whatever else the machine ran): then the iteration's time is
// the tick's alone, and the host's sending (its datagram's way through the
// kernel, both ends of the loopback) is counted apart.
void loopback_tick(benchmark::State& state, bool a_frame_apart) {
    Self self{"bench", "sticks=AB", 0};
    std::string error;
    auto host = Link::listen("127.0.0.1", 0, self, {}, error);
    auto guest = host ? Link::connect("127.0.0.1", host->port(), self, {}, error) : nullptr;
    for (int i = 0; guest && i < 5000 && !(host->ready() && guest->ready()); ++i) {
        host->poll(1);
        guest->poll(1);
    }
    if (!guest || !host->ready() || !guest->ready()) {
        state.SkipWithError(("no game: " + (guest ? host->status().line : error)).c_str());
        return;
    }
    using Clock = std::chrono::steady_clock;
    uint32_t tick = static_cast<uint32_t>(host->input_delay());
    std::vector<Event> none;
    double send_s = 0;
    for (auto _ : state) {
        if (a_frame_apart) std::this_thread::sleep_for(std::chrono::microseconds(pc::kFrameUs));
        const auto t0 = Clock::now();
        host->send_inputs(tick, none);
        const auto t1 = Clock::now();
        guest->send_inputs(tick, none);
        for (int i = 0; i < 100000; ++i) {
            host->poll(0);
            guest->poll(0);
            if (host->inputs_for(tick) && guest->inputs_for(tick)) break;
        }
        const auto t2 = Clock::now();
        send_s += std::chrono::duration<double>(t1 - t0).count();
        if (a_frame_apart) state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        ++tick;
    }
    state.counters["host_send_us"] =
        benchmark::Counter(send_s * 1e6 / static_cast<double>(state.iterations()), benchmark::Counter::kDefaults);
    if (host->ended() || guest->ended()) state.SkipWithError(host->status().line.c_str());
}

void BM_LoopbackTick(benchmark::State& state) { loopback_tick(state, false); }
BENCHMARK(BM_LoopbackTick)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 280 ticks, four seconds of play.
void BM_LoopbackTickAFrameApart(benchmark::State& state) { loopback_tick(state, true); }
BENCHMARK(BM_LoopbackTickAFrameApart)->UseManualTime()->Iterations(280)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
