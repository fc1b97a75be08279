// The headless machine: no window, no audio device, the machine clock let
// loose.  A frame wait jumps to the next 1/70 s; a key wait jumps to the
// next scripted input, as many as it takes to find a key.
#pragma once

#include "platform/host/clocked_host.h"
#include "platform/host/headless/script.h"

namespace pc {

// The status of a headless run that waits for a key its script no longer
// gives (nothing at all is scheduled after that moment).
constexpr int kStatusScriptStarved = 3;

class HeadlessHost : public ClockedHost {
public:
    explicit HeadlessHost(Script script = {}) : ClockedHost(std::move(script)) {}

    void delay_us(int64_t us) override { advance_to(now_us() + (us > 0 ? us : 0)); }
    void wait_frame() override;
    void wait_key() override;
    bool open_screen() override { return !script().text_display; }
    void close_screen() override {}

private:
    // A stalled link is waited for here: a signal to end ends it.
    void link_status(const std::string& what) override;
};

}  // namespace pc
