// Watching a network game from a third machine: it plays no part, and runs
// the game on both players' inputs as the host's machine agreed on them,
// tick by tick from the start.  The machine does not pass the start of a
// tick until that tick's inputs are here; then they go in each at its own
// microsecond, in the host's order (the host's player's first at the same
// time), so that the game goes exactly as on the host.  What this side's
// player presses never reaches the game.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/session/linked_play.h"

namespace pc {

// How far behind the newest tick it holds a watcher plays once it has had
// to wait for one: the unevenness of their coming is taken up.
constexpr int64_t kWatchingSlackTicks = 4;

// What a watcher asks of its link to the host.
class WatchFeed {
public:
    virtual ~WatchFeed() = default;
    // Both players' inputs of a tick, in the order they go in, waited for
    // (waiting as in PeerLink::peer_inputs).  False when none will come:
    // why says so; stopped when this side stopped waiting.
    virtual bool tick_inputs(int64_t tick, std::vector<Input>& out, std::string& why, bool& stopped,
                             const std::function<bool(const std::string&)>& waiting) = 0;
    // This side stops watching.
    virtual void close(const std::string& why) = 0;
    // How many ticks' inputs have come, from the first.
    virtual int64_t ticks_here() const { return 0; }
    // Once tick_inputs() gave false: the host said the game is over (all
    // it played has come), rather than the link breaking.
    virtual bool over() const { return false; }
};

class Watching final : public LinkedPlay {
public:
    Watching(Machine& m, std::unique_ptr<WatchFeed> feed);

    int64_t gate_time() const override { return gate_time_; }
    void add_local(Input) override {}
    bool cross(const std::function<bool(const std::string&)>& waiting) override;
    // Once cross() gave false: 0 when the game is over on the host (or this
    // side stopped watching), else the link broke: kStatusPeerGone.
    int status() const override { return status_; }
    bool stopped_waiting() const override { return stopped_waiting_; }
    const std::string& why() const override { return why_; }
    void close(int status) override;
    int64_t ticks_in_hand() const override;

private:
    Machine& machine_;
    std::unique_ptr<WatchFeed> feed_;
    int64_t next_ = 0;  // the tick whose inputs come next
    int64_t gate_time_ = 0;
    bool stopped_waiting_ = false;
    bool closed_ = false;
    int status_ = 0;
    std::string why_;
};

}  // namespace pc
