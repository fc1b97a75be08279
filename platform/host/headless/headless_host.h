// The headless machine: no window, no audio device, a virtual clock.
// Every port access and clock read takes 1 us; a frame wait jumps to the next
// 1/70 s; a key wait jumps to the next scripted key.
#pragma once

#include "platform/host/headless/script.h"
#include "platform/pc/machine.h"

namespace pc {

// The status of a headless run that waits for a key the script no longer gives.
constexpr int kStatusScriptStarved = 3;

class HeadlessHost : public Host {
public:
    explicit HeadlessHost(Script script = {});

    int64_t now_us() override { return now_; }
    void bus_cycle() override { advance_to(now_ + 1); }
    void delay_us(int64_t us) override { advance_to(now_ + (us > 0 ? us : 0)); }
    void wait_frame() override;
    void wait_key() override;
    bool open_screen() override { return true; }
    void close_screen() override {}
    int64_t start_time_of_day_us() override { return script_.start_time_of_day_us; }

    // Tests may schedule more events (kept in time order).
    void schedule(ScriptEvent ev);

private:
    void advance_to(int64_t t) {
        if (t >= next_event_time_) fire_until(t);
        now_ = t;
    }
    void fire_until(int64_t t);
    void update_next();

    Script script_;
    size_t next_ = 0;
    int64_t next_event_time_ = INT64_MAX;
    int64_t now_ = 0;
};

}  // namespace pc
