#include "platform/host/headless/headless_host.h"

#include <algorithm>
#include <cstdio>

#include "platform/pc/machine.h"

namespace pc {

void HeadlessHost::wait_key() {
    while (!machine_->key_waiting()) {
        const int64_t next = next_event_time();
        if (next == INT64_MAX) {
            std::fprintf(stderr, "pelixorn: the program waits for a key at %.6f s and the script gives no more\n",
                         static_cast<double>(now_us()) / 1e6);
            throw ProgramExit{kStatusScriptStarved};
        }
        advance_to(std::max(now_us(), next));
    }
}

}  // namespace pc
