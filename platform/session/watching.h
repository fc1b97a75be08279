// Watching a network game from a third machine: it plays no part, and runs
// the game on both players' inputs as the host's machine agreed on them,
// tick by tick from the start.  The machine does not pass the start of a
// tick until that tick's inputs are here; then they go in each at its own
// microsecond, in the host's order (the host's player's first at the same
// time), so that the game goes exactly as on the host.  What this side's
// player presses never reaches the game.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/session/linked_play.h"

namespace pc {

// How far behind the newest tick it holds a watcher plays once it has had
// to wait for one: the unevenness of their coming is taken up.
constexpr int64_t kWatchingSlackTicks = 4;

// What a watcher asks of its link to the host.  Nothing here waits but
// wait().
class WatchFeed {
public:
    virtual ~WatchFeed() = default;
    // Both players' inputs of a tick, in the order they go in, once the
    // feed gives them (ask in order; nothing while it holds them back, nor
    // once the link has ended and all that came is taken).  A feed that
    // ran dry may hold a tick back until it holds a few after it too.
    virtual std::optional<std::vector<Input>> tick_inputs(int64_t tick) = 0;
    // Once the link has ended: what it said.
    virtual std::optional<std::string> gone() = 0;
    // Waits up to ms for what the host sends.
    virtual void wait(int ms) = 0;
    // This side stops watching.
    virtual void close(const std::string& why) = 0;
    // How many ticks' inputs have come, from the first.
    virtual int64_t ticks_here() const { return 0; }
    // Once gone(): the host said the game is over (all it played has
    // come), rather than the link breaking.
    virtual bool over() const { return false; }
};

class Watching final : public LinkedPlay {
public:
    Watching(Machine& m, std::unique_ptr<WatchFeed> feed);

    int64_t gate_time() const override { return gate_time_; }
    void add_local(Input) override {}
    Go cross() override;
    const std::string& held_for() const override { return held_for_; }
    void wait(int ms) override { feed_->wait(ms); }
    // Once cross() was Over: 0 when the game is over on the host, else the
    // link broke: kStatusPeerGone.
    int status() const override { return status_; }
    const std::string& why() const override { return why_; }
    void close(int status) override;
    int64_t ticks_in_hand() const override;

private:
    Machine& machine_;
    std::unique_ptr<WatchFeed> feed_;
    int64_t next_ = 0;  // the tick whose inputs come next
    int64_t gate_time_ = 0;
    bool said_ = false;  // the tick awaited itself had not come: the player is told
    bool closed_ = false;
    int status_ = 0;
    std::string why_;
    std::string held_for_;
};

}  // namespace pc
