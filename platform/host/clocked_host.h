// The machine clock every host runs the PC on.  Machine time advances 1 us
// for every bus access and clock read, jumps to the next 1/70 s tick at a
// frame wait, and by the asked time at a BIOS wait.  Inputs enter at a
// machine time: scheduled ones (a script, a recording being replayed) when
// machine time reaches theirs, live ones (a window's keys and pads) at the
// frame and wait boundaries where the host serves them.  The same inputs at
// the same machine times give the same run, byte for byte, on every host.
//
// A host on the wall clock paces machine time; the headless one lets it
// jump.  Every input can be written to a recording as it enters.
//
// Linked to another machine (network play), the inputs of this side's
// player, live or scripted, do not enter at once: they are held for the
// tick `delay` ticks on and sent to the other machine, whose player's
// inputs come back the same way; at each tick both sides' inputs enter
// both machines (the host's first), and a tick is only passed once both are
// known.  Every 35 ticks the two machines compare hashes of their state.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/recording.h"
#include "platform/host/headless/script.h"
#include "platform/host/peer_link.h"
#include "platform/pc/chips/gameport_adapter.h"
#include "platform/pc/host.h"

namespace pc {

// Network play: the other machine has gone (closed, or the link lost).
constexpr int kStatusPeerGone = 6;
// Network play: the two machines no longer show the same game.
constexpr int kStatusWentApart = 7;
// How often the two machines compare their state.
constexpr int64_t kHashEveryTicks = 35;
// The most inputs of one side a tick carries.
constexpr size_t kMaxInputsPerTick = 64;

// What one socket of a game port held when last looked at (a power-on
// socket: plugged, centred), and the inputs that would make it what the
// port holds now.
class SocketWatch {
public:
    std::vector<ScriptEvent> changes(const GamePort& port, int socket);

private:
    bool plugged_ = true;
    std::array<double, 2> ohms_{GamePort::kCentreOhms, GamePort::kCentreOhms};
};

// Keyboard buffer codes as keys, a key to a call: a code, or 0 and the scan
// code of a key without one.
template <class F>
void for_each_key(const std::vector<uint8_t>& codes, F&& f) {
    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == 0 && i + 1 < codes.size()) {
            f(std::vector<uint8_t>{0, codes[i + 1]});
            ++i;
        } else {
            f(std::vector<uint8_t>{codes[i]});
        }
    }
}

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
    // The scheduled inputs that have not entered the machine yet.
    size_t inputs_to_come() const { return queue_.size(); }
    // Writes every input from now on to the recording (opened by the caller).
    void record_to(std::unique_ptr<Recording> r);
    // Ends the recording (the run ends with status); also done by shutdown.
    // A recording that could not be written whole is told as a lost file.
    void finish_recording(int status);
    // Plays in lockstep with another machine (see above); is_host: this
    // side's inputs go first in a tick.
    void link_to(std::unique_ptr<PeerLink> link, int delay_ticks, bool is_host);
    // The time of day the BIOS clock starts at (a networked game's host's).
    void start_at(int64_t time_of_day_us) { script_.start_time_of_day_us = time_of_day_us; }
    // Linked: what the window's title says while the game flows.
    virtual void set_online_title(const std::string& /*title*/) {}

protected:
    // Machine time moves to t (forward only), firing the scheduled inputs
    // due on the way.
    void advance_to(int64_t t) {
        if (t >= next_event_time_ || t >= gate_time_) fire_until(t);
        if (t > now_) now_ = t;
    }
    // The next tick of the 70 Hz pace after now.
    int64_t next_tick() const;
    // The time of the next scheduled input, INT64_MAX when none is left.
    int64_t next_event_time() const { return next_event_time_; }
    // Live keys, taken at a boundary: into the keyboard buffer, recorded
    // (or, linked, held for their tick).
    void input_keys(const std::vector<uint8_t>& codes);
    // Linked: the next tick, which only passes once both sides' inputs
    // for it are known; INT64_MAX when not linked.
    int64_t gate_time() const { return gate_time_; }
    bool linked() const { return link_ != nullptr; }
    // Linked: an input of this side's player, held for its tick.
    void add_local(ScriptEvent ev);
    // Linked: a tick is closing; the host adds what its sticks did.
    virtual void tick_closing() {}
    // Linked: what to tell the player while the other machine is awaited
    // ("" once it flows again).
    virtual void link_status(const std::string& /*what*/) {}
    // The run ends here by the host's will (status 0: as the player chose).
    [[noreturn]] void end_by_host(int status);
    const Script& script() const { return script_; }
    Recording* recording() { return recording_.get(); }

private:
    void fire_until(int64_t t);
    void fire_next();
    void cross_tick();
    void apply(const ScriptEvent& ev);
    void apply_keys(const std::vector<uint8_t>& codes);
    void update_next();
    void game_port_fires();

    Script script_;                  // its settings; its inputs are in queue_
    std::deque<ScriptEvent> queue_;  // the inputs still to come, in time order
    int64_t next_event_time_ = INT64_MAX;
    int64_t now_ = 0;
    std::unique_ptr<Recording> recording_;
    bool recording_done_ = false;
    bool ended_by_host_ = false;
    // Network play.
    std::unique_ptr<PeerLink> link_;
    int delay_ = 2;
    bool is_host_ = true;
    int64_t tick_ = 0;  // machine time is in [frame_time(tick_), frame_time(tick_ + 1))
    int64_t gate_time_ = INT64_MAX;
    std::map<int64_t, std::vector<ScriptEvent>> pending_;  // this side's inputs by tick, not yet sent
    std::map<int64_t, std::vector<ScriptEvent>> sent_;     // sent, not yet entered
    int64_t desync_test_tick_ = -1;
    bool warned_other_socket_ = false;
    // What the recording last said of each socket.
    std::array<SocketWatch, 2> recorded_;
};

}  // namespace pc
