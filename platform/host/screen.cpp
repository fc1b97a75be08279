/*
 * Sleeps until an absolute monotonic time, so a delay between reading the clock and going to sleep
 * does not lengthen the wait.
 */
#include "platform/host/screen.h"

#include <time.h>

namespace pc {

void sleep_us(int64_t us) {
    if (us <= 0) return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ns = int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec + us * 1000;
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

}  // namespace pc
