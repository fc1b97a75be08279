// The machine clock every host runs the PC on.  Machine time advances 1 us
// for every bus access and clock read, jumps to the next 1/70 s tick at a
// frame wait, and by the asked time at a BIOS wait.  Inputs enter at a
// machine time: scheduled ones (a script, a recording being replayed) when
// machine time reaches theirs, live ones (a window's keys and pads) at the
// frame and wait boundaries where the host serves them.  The same inputs at
// the same machine times give the same run, byte for byte, on every host.
//
// A host on the wall clock paces machine time (pace()); the headless one
// lets it jump.  Every input can be written to a recording as it enters.
#pragma once

#include <array>
#include <memory>

#include "platform/files/recording.h"
#include "platform/host/headless/script.h"
#include "platform/pc/host.h"

namespace pc {

class ClockedHost : public Host {
public:
    explicit ClockedHost(Script script = {});
    ~ClockedHost() override;

    int64_t now_us() override { return now_; }
    void bus_cycle() override { advance_to(now_ + 1); }
    void connect(const Devices& d) override;
    int64_t start_time_of_day_us() override { return script_.start_time_of_day_us; }
    void shutdown(int status) override;

    // Tests may schedule more events (kept in time order).
    void schedule(ScriptEvent ev);
    // Writes every input from now on to the recording (opened by the caller).
    void record_to(std::unique_ptr<Recording> r);
    // False when the recording could not be written whole.
    bool recording_ok() const { return recording_ok_; }

protected:
    // Machine time moves to t (forward only), firing the scheduled inputs
    // due on the way.
    void advance_to(int64_t t) {
        if (t >= next_event_time_) fire_until(t);
        if (t > now_) now_ = t;
    }
    // The next tick of the 70 Hz pace after now.
    int64_t next_tick() const;
    // The time of the next scheduled input, INT64_MAX when none is left.
    int64_t next_event_time() const { return next_event_time_; }
    // The time of the next scheduled key, INT64_MAX when none is left.
    int64_t next_key_time() const;
    // Live keys, taken at a boundary: into the keyboard buffer, recorded.
    void input_keys(const std::vector<uint8_t>& codes);
    // The run ends here by the host's will (status 0: as the player chose).
    [[noreturn]] void end_by_host(int status);
    // The recording's time of day, once the host knows its own.
    void set_start_time_of_day(int64_t us) { script_.start_time_of_day_us = us; }
    const Script& script() const { return script_; }
    Recording* recording() { return recording_.get(); }

private:
    void fire_until(int64_t t);
    void update_next();
    void game_port_fires();

    Script script_;
    size_t next_ = 0;
    int64_t next_event_time_ = INT64_MAX;
    int64_t now_ = 0;
    std::unique_ptr<Recording> recording_;
    bool recording_ok_ = true;
    bool ended_by_host_ = false;
    // What the recording last said of each socket: plugged, x and y.
    std::array<bool, 2> rec_plugged_{true, true};
    std::array<double, 4> rec_ohms_{};
};

}  // namespace pc
