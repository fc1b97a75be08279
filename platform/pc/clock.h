// The machine's clock: machine time in microseconds since power-on, and the
// display's 70 Hz retrace that paces the frames.
#pragma once

#include <cstdint>

namespace pc {

constexpr int64_t kFramesPerSecond = 70;
// One frame of the pace, about (the ticks fall on whole microseconds).
constexpr int64_t kFrameUs = 1'000'000 / kFramesPerSecond;

// The machine time of retrace n of the 70 Hz pace.
inline int64_t frame_time_us(int64_t n) { return (n * 1'000'000 + kFramesPerSecond - 1) / kFramesPerSecond; }

}  // namespace pc
