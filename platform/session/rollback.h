// Two machines playing one game without holding back the players' inputs:
// this side's inputs enter its machine at once, at the machine time they
// are made (or a fixed number of ticks later, for players who like fewer
// corrections), and go to the other machine tick by tick.  The other
// player's inputs for the ticks not yet heard are taken to be none (its
// sticks stay where they were last known, no keys).  The machine is kept
// at every tick boundary; when the other side's inputs for a tick come and
// hold anything, the machine is put back to that tick's boundary and run
// again to where it was, with both sides' inputs each at its own time (the
// host's first at the same time), before anything is shown.  Running ahead
// of what is heard goes so far only: beyond it the machine is held at the
// tick boundary (cross() says Held) until more is heard.  Where the round
// trip would take the other side that far, this side's own inputs go
// earlier instead: its own delay follows the round trip, unless the player
// fixed it.
//
// The timeline both sides agree on (every tick's inputs of both known) is
// the one that counts: the trace and the recording hold their lines until
// their tick is agreed on and drop those of a stretch played again, and the
// fingerprints the two machines compare are of agreed ticks.  A run that
// ends otherwise than by the program's own end agreed on ends at the last
// agreed tick boundary: the machine is put back there, so that nothing only
// predicted is written (trace, recording, sound, the picture at the end).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/recording.h"
#include "platform/pc/machine.h"
#include "platform/session/linked_play.h"
#include "platform/session/peer_link.h"

namespace pc {

// How many ticks a side may run ahead of what it has heard of the other.
constexpr int64_t kMostTicksAhead = 16;

// This side's own input delay follows the round trip (rather than being
// the player's, fixed), up to this many ticks: what a round trip of a
// second, the longest the link plays, needs.
constexpr int kOwnDelayFollows = -1;
constexpr int kMostOwnDelay = 24;
// The own input delay a round trip needs.  The other side hears this
// side's inputs a one-way trip late and runs that far ahead of them, less
// this side's delay: the delay keeps it two ticks inside kMostTicksAhead
// (room for the time sync's frame either way and for where the ticks
// fall), and is 0 where the trip alone is inside.
int own_delay_for(int64_t round_trip_us);
// The delay a game whose own delay follows the round trip begins with: what
// the handshake's round trip needs, told by the link's first tick (the
// ticks half of it takes, rounded up, and one more).
int first_own_delay(int link_delay);

class Rollback final : public LinkedPlay {
public:
    // link_delay: the first tick the link carries inputs for (the ticks
    // before it hold none); local_delay: ticks this side's own inputs wait,
    // or kOwnDelayFollows.
    Rollback(Machine& m, std::unique_ptr<PeerLink> link, int link_delay, int local_delay, bool is_host);

    int64_t gate_time() const override { return gate_time_; }
    void add_local(Input in) override;
    Go cross() override;
    Go settle_end() override;
    Go end_here(bool patient) override;
    const std::string& held_for() const override { return held_for_; }
    void wait(int ms) override { link_->wait(ms); }
    void attach(Recorder* recorder) override { recorder_ = recorder; }
    int status() const override { return status_; }
    const std::string& why() const override { return why_; }
    void close(int status) override;
    int take_frames_to_wait() override { return std::exchange(frames_to_wait_, 0); }
    // At the close, standard error says how often the machine was put
    // back, the most ticks played again at once and the longest wait.
    void report_corrections() { report_corrections_ = true; }

    // How often the machine was put back, and the most ticks run again at once.
    uint64_t corrections() const { return corrections_; }
    int64_t most_ticks_again() const { return most_again_; }
    // This side's own input delay now, and who is told it: at once, and
    // whenever it changes.
    int own_delay() const { return local_delay_; }
    void tell_own_delay(std::function<void(int ticks)> told);

private:
    // The machine at a tick boundary, with where the held lines stood.
    struct Boundary {
        int64_t tick = 0;
        SaveState state;
        uint64_t hash = 0;
        Trace::Mark trace;
        Recorder::Mark recording;
    };
    // Both sides' inputs of a tick not yet agreed on.
    struct Tick {
        std::vector<Input> own, theirs;
    };
    int64_t tick_at(int64_t t_us) const;
    void keep_boundary();
    // The other side's inputs of a tick as they come: false when the
    // machine must go back to the tick's boundary.
    bool take_theirs(int64_t tick, std::vector<Input> theirs);
    // The machine and the held lines as they stood at a boundary kept; the
    // boundaries after it go.
    void put_back(std::deque<Boundary>::iterator it);
    // Both sides' inputs from that boundary on, scheduled in order.
    void go_back_to(int64_t tick);
    // An input among those scheduled: after every one before its time, and
    // at its time the host's first.
    void schedule(const Input& in, bool hosts);
    void send_own(int64_t before_tick);
    void agree();
    // The agreed ticks before it to whoever watches.
    void tell_agreed(int64_t before_tick);
    // The other side's inputs that are here, every tick of them in order.
    void take_what_came();
    // The other side's next tick is not here: Held (what to tell the
    // player in held_for_), or Over when the link has ended.
    Go not_here();
    // What was awaited is here: the hold, if any, is over.
    void heard_enough();
    bool check_apart();
    void hold_lines();
    // Time sync, at every tick crossed: how far ahead of what it hears this
    // side ran over the last stretch, told to the other; a frame to wait
    // when it ran further ahead than the other did.
    void even_out();
    // The own delay following the round trip, at every tick crossed: a tick
    // more where it needs it, a tick less once it has had room to spare for
    // a while.
    void follow_round_trip();
    // The other side's words of the time sync count again once they were
    // measured after what this side did now showed there.
    void words_count_later();

    Machine& machine_;
    std::unique_ptr<PeerLink> link_;
    int link_delay_;
    int local_delay_;
    bool is_host_;
    // The own delay following the round trip: the tick before which it
    // changes no more, the tick since which it has had room to spare, who
    // is told of it.
    bool follows_ = false;
    int64_t next_change_ = 0;
    std::optional<int64_t> roomy_since_;
    std::function<void(int)> told_delay_;
    int64_t last_own_us_ = 0;  // the machine time this side's last input went to
    Recorder* recorder_ = nullptr;
    bool held_ = false;
    int64_t tick_ = 0;  // machine time is in [frame_time(tick_), frame_time(tick_ + 1))
    int64_t gate_time_ = INT64_MAX;
    bool at_gate_ = false;  // held at the boundary of tick_, kept and this side's inputs sent
    int64_t heard_ = 0;   // the other side's inputs are known for the ticks before it
    int64_t sent_ = 0;    // this side's are sent for the ticks before it
    int64_t agreed_ = 0;  // the boundaries up to it are on the agreed timeline
    int64_t hashed_ = 0;  // fingerprints sent up to it
    int64_t told_ = 0;    // the agreed ticks before it have gone to the watchers
    std::map<int64_t, Tick> ticks_;
    std::deque<Boundary> kept_;
    std::vector<SaveState> spare_;               // states to save into again
    std::deque<std::pair<Input, bool>> queued_;  // as scheduled on the machine: the input, the host's
    std::optional<int64_t> back_to_;             // the earliest boundary to go back to
    bool warned_other_socket_ = false;
    bool closed_ = false;
    int status_ = 0;
    std::string why_;
    std::string held_for_;
    uint64_t corrections_ = 0;
    int64_t most_again_ = 0;
    bool report_corrections_ = false;
    int64_t longest_wait_us_ = 0;  // of the wall clock, held for the other machine's inputs
    // Waits long enough for a player to see the picture stand still.
    static constexpr int64_t kSeenWaitUs = 50'000;
    uint64_t seen_waits_ = 0;
    std::optional<std::chrono::steady_clock::time_point> held_since_;
    // Time sync: the stretch measured so far (the sum of how many ticks
    // ahead of what it heard this side was at each tick crossed, and over
    // how many), the other side's latest word, the tick before which its
    // words do not count (they were measured before this side's last wait
    // showed there), and the frames for the host to wait.
    int64_t ahead_sum_ = 0;
    int64_t delay_sum_ = 0;  // this side's own delay at each of them
    int ahead_count_ = 0;
    std::optional<int> peer_ahead_;
    int64_t words_count_from_ = 0;
    int frames_to_wait_ = 0;
};

}  // namespace pc
