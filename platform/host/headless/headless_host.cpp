#include "platform/host/headless/headless_host.h"

#include <algorithm>
#include <cstdio>

#include "platform/host/end_signals.h"
#include "platform/pc/machine.h"

namespace pc {

// Asked to end (Ctrl+C, SIGTERM, SIGHUP), the run ends at the next frame or
// key wait as a window's does: a headless run is soon done, but a networked
// one goes on as long as its other player does.
void HeadlessHost::wait_frame() {
    if (end_requested()) end_by_host(0);
    advance_to(next_tick());
}

void HeadlessHost::link_status(const std::string&) {
    if (end_requested()) end_by_host(0);
}

void HeadlessHost::wait_key() {
    // Linked to another machine, its player may type: the wait goes a tick
    // at a time, for as long as ten minutes of machine time after this
    // side's script has run out.
    constexpr int64_t kLinkedPatienceUs = 600'000'000;
    const int64_t waited_from = now_us();
    while (!machine_->key_waiting()) {
        if (end_requested()) end_by_host(0);
        int64_t next = next_event_time();
        if (linked() && (next != INT64_MAX || now_us() - waited_from < kLinkedPatienceUs))
            next = std::min(next, gate_time());
        if (next == INT64_MAX) {
            std::fprintf(stderr, "pelixorn: the program waits for a key at %.6f s and the script gives no more\n",
                         static_cast<double>(now_us()) / 1e6);
            throw ProgramExit{kStatusScriptStarved};
        }
        advance_to(std::max(now_us(), next));
    }
}

}  // namespace pc
