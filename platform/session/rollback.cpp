#include "platform/session/rollback.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/pc/clock.h"

namespace pc {

namespace {

// Time sync: the ticks a side measures how far ahead it runs over before it
// tells the other, and the least it must run further ahead than the other
// to wait a frame (a side a frame ahead waits one, and both stand equally
// far ahead), in sixteenths of a tick.
constexpr int kAheadStretchTicks = 35;
constexpr int kWaitWhenAheadBy = 2 * 16;

// The own delay following the round trip: how far inside the window the
// other side is kept; the room to spare before it is lowered (a frame each
// way more than it needs: no going down and up again on a round trip that
// wavers by a frame), held so many ticks first; the ticks between two
// steps up, and between two steps down.
constexpr int64_t kRoomInWindowTicks = 2;
constexpr int64_t kRoomToLowerUs = 2 * kFrameUs;
constexpr int64_t kRoomyForTicks = 105;
constexpr int64_t kRaiseEveryTicks = 8;
constexpr int64_t kLowerEveryTicks = 35;

// The ticks a one-way trip of half the round trip takes, rounded up.
int64_t one_way_ticks(int64_t round_trip_us) {
    return (std::max<int64_t>(round_trip_us, 0) / 2 + kFrameUs - 1) / kFrameUs;
}

int own_delay_for_trip(int64_t one_way) {
    return static_cast<int>(std::clamp<int64_t>(one_way - (kMostTicksAhead - kRoomInWindowTicks), 0, kMostOwnDelay));
}

}  // namespace

int own_delay_for(int64_t round_trip_us) { return own_delay_for_trip(one_way_ticks(round_trip_us)); }

int first_own_delay(int link_delay) { return own_delay_for_trip(std::max(link_delay, 1) - 1); }

Rollback::Rollback(Machine& m, std::unique_ptr<PeerLink> link, int link_delay, int local_delay, bool is_host)
    : machine_(m),
      link_(std::move(link)),
      link_delay_(std::max(link_delay, 1)),
      local_delay_(local_delay == kOwnDelayFollows ? first_own_delay(link_delay) : std::max(local_delay, 0)),
      is_host_(is_host),
      follows_(local_delay == kOwnDelayFollows) {
    tick_ = tick_at(m.now_us());
    gate_time_ = frame_time_us(tick_ + 1);
    // The ticks before the link's first hold no inputs.
    heard_ = std::max<int64_t>(link_delay_, tick_);
    sent_ = link_delay_;
    agreed_ = hashed_ = told_ = tick_;
    // The host starts when it sends the game's start, the guest when that
    // comes, a one-way trip later: the host's first tick waits for it.
    if (is_host_) frames_to_wait_ = static_cast<int>((link_->round_trip_us() / 2 + kFrameUs / 2) / kFrameUs);
}

// Gives the last tick whose start is not after the time, and 0 for anything earlier. The division
// is only a first guess, started one low, and the loops settle it against frame_time_us(): the
// exact start of tick 5 gives 5, one microsecond before it gives 4.
int64_t Rollback::tick_at(int64_t t_us) const {
    int64_t k = std::max<int64_t>(t_us / kFrameUs - 1, 0);
    while (frame_time_us(k + 1) <= t_us) ++k;
    while (k > 0 && frame_time_us(k) > t_us) --k;
    return k;
}

// Works once, at the first cross() or settle_end(), so a recorder has to be attached before then
// to have its lines held.
void Rollback::hold_lines() {
    if (held_) return;
    held_ = true;
    if (Trace* t = machine_.trace()) t->hold();
    if (recorder_) recorder_->hold();
}

void Rollback::add_local(Input in) {
    if (!own_input(in, is_host_, warned_other_socket_)) return;
    int64_t k = tick_at(in.t_us);
    if (local_delay_ > 0) {
        // The same moment of a tick so many ticks on.
        const int64_t later = k + local_delay_;
        in.t_us = std::min(frame_time_us(later) + (in.t_us - frame_time_us(k)), frame_time_us(later + 1) - 1);
        k = later;
    }
    // This side's inputs go in the order they were made, whatever the delay
    // did meanwhile (lowered by one, two frames' moves go into one tick).
    if (in.t_us < last_own_us_) {
        in.t_us = last_own_us_;
        k = tick_at(in.t_us);
    }
    // A tick already sent (or before the link's first) takes no more: the
    // input goes at the start of the next one that does.
    if (k < sent_) {
        k = sent_;
        in.t_us = std::max(in.t_us, frame_time_us(k));
    }
    while (ticks_[k].own.size() >= kMaxInputsPerTick) {
        ++k;
        in.t_us = frame_time_us(k);
    }
    last_own_us_ = in.t_us;
    ticks_[k].own.push_back(in);
    schedule(in, is_host_);
}

void Rollback::tell_own_delay(std::function<void(int)> told) {
    told_delay_ = std::move(told);
    if (told_delay_) told_delay_(local_delay_);
}

// Keeps queued_ sorted by time, the host's first at equal times and each side's in order of
// arrival. Both machines must get the same order, or their states would differ.
void Rollback::schedule(const Input& in, bool hosts) {
    // What the machine has taken in since is gone from its schedule.
    while (queued_.size() > machine_.inputs_to_come()) queued_.pop_front();
    auto at = queued_.begin();
    // With a host's and a guest's input already queued at the same time, a new host's input goes
    // between them and a new guest's after both.
    while (at != queued_.end() && (at->first.t_us < in.t_us || (at->first.t_us == in.t_us && (at->second || !hosts))))
        ++at;
    const bool last = at == queued_.end();
    queued_.insert(at, {in, hosts});
    if (last) {
        machine_.schedule(in);
        return;
    }
    // An input that belongs before others means taking the whole schedule back and entering it
    // again in order.
    machine_.take_scheduled();
    for (const auto& [e, h] : queued_) machine_.schedule(e);
}

void Rollback::keep_boundary() {
    Boundary b;
    b.tick = tick_;
    if (!spare_.empty()) {
        b.state = std::move(spare_.back());
        spare_.pop_back();
    }
    machine_.save(b.state);
    if (tick_ % kHashEveryTicks == 0) b.hash = machine_.state_hash();
    if (Trace* t = machine_.trace()) b.trace = t->mark();
    if (recorder_) b.recording = recorder_->mark();
    kept_.push_back(std::move(b));
}

bool Rollback::take_theirs(int64_t tick, std::vector<Input> theirs) {
    // Moves on even for an empty tick, since knowing that there were no inputs is what lets the
    // tick be agreed on.
    heard_ = tick + 1;
    const int64_t from = frame_time_us(tick), to = frame_time_us(tick + 1);
    bool back = false;
    for (Input& in : theirs) {
        // The clamped time is also what ticks_ stores, so a replay uses the same one.
        in.t_us = std::clamp(in.t_us, from, to - 1);
        // With the machine at the start of tick 20, inputs for tick 18 call for going back, while
        // those for tick 20 can still be scheduled.
        if (in.t_us < machine_.now_us())
            back = true;
        else
            schedule(in, !is_host_);
    }
    if (theirs.empty()) return true;
    ticks_[tick].theirs = std::move(theirs);
    // Several late ticks may come before the replay; going back to the earliest covers them all.
    if (back && (!back_to_ || tick < *back_to_)) back_to_ = tick;
    return !back;
}

void Rollback::put_back(std::deque<Boundary>::iterator it) {
    machine_.take_scheduled();
    queued_.clear();
    if (!machine_.load(it->state)) throw std::logic_error("a state kept could not be put back");
    if (Trace* t = machine_.trace()) t->rewind(it->trace);
    if (recorder_) recorder_->rewind(it->recording);
    for (auto later = std::next(it); later != kept_.end(); ++later) spare_.push_back(std::move(later->state));
    tick_ = it->tick;
    gate_time_ = frame_time_us(tick_ + 1);
    at_gate_ = false;
    kept_.erase(std::next(it), kept_.end());
}

void Rollback::go_back_to(int64_t tick) {
    auto it = std::find_if(kept_.begin(), kept_.end(), [tick](const Boundary& b) { return b.tick == tick; });
    if (it == kept_.end()) throw std::logic_error("no state kept at the tick to go back to");
    const int64_t present = tick_;
    put_back(it);
    // Both sides' inputs from that boundary on, each at its time.
    for (const auto& [k, inputs] : ticks_) {
        if (k < tick) continue;
        for (const Input& in : inputs.own) schedule(in, is_host_);
        for (const Input& in : inputs.theirs) schedule(in, !is_host_);
    }
    ++corrections_;
    most_again_ = std::max(most_again_, present - tick);
    while (tick_ < present) {
        machine_.run({frame_time_us(tick_ + 1), false, false});
        if (machine_.ended()) break;
        ++tick_;
        keep_boundary();
    }
    gate_time_ = frame_time_us(tick_ + 1);
}

// Sends each tick once and in order, empty ones too. Raising sent_ also closes those ticks to
// add_local().
void Rollback::send_own(int64_t before_tick) {
    static const std::vector<Input> none;
    for (; sent_ < before_tick; ++sent_) {
        auto it = ticks_.find(sent_);
        link_->send_inputs(sent_, it == ticks_.end() ? none : it->second.own);
    }
}

void Rollback::tell_agreed(int64_t before_tick) {
    std::vector<PeerLink::Agreed> inputs;
    for (; told_ < before_tick; ++told_) {
        inputs.clear();
        if (auto it = ticks_.find(told_); it != ticks_.end()) {
            for (const Input& in : it->second.own) inputs.push_back({in, is_host_});
            for (const Input& in : it->second.theirs) inputs.push_back({in, !is_host_});
        }
        // As schedule() put them in: by time, the host's first at the same
        // time, each side's in its own order.
        std::stable_sort(inputs.begin(), inputs.end(), [](const PeerLink::Agreed& x, const PeerLink::Agreed& y) {
            return x.input.t_us < y.input.t_us || (x.input.t_us == y.input.t_us && x.hosts && !y.hosts);
        });
        link_->agreed(told_, inputs);
    }
}

void Rollback::agree() {
    // Heard up to 12 while standing at 15 agrees on 12; heard up to 20 agrees only on 15, as the
    // machine has played no further.
    const int64_t a = std::min(heard_, tick_);
    if (a <= agreed_) return;
    auto it = std::find_if(kept_.begin(), kept_.end(), [a](const Boundary& b) { return b.tick == a; });
    if (it == kept_.end()) return;
    agreed_ = a;
    if (Trace* t = machine_.trace()) t->release(it->trace);
    if (recorder_) recorder_->release(it->recording);
    // Going from 30 to 36 sends the hash of tick 35 alone; hashed_ keeps it from being sent twice.
    for (auto b = kept_.begin(); b != std::next(it); ++b)
        if (b->tick > hashed_ && b->tick > 0 && b->tick % kHashEveryTicks == 0) link_->send_hash(b->tick, b->hash);
    hashed_ = a;
    // Has to come before the inputs of these ticks are erased below.
    tell_agreed(a);
    // The boundary agreed on stays: the other side's next inputs may take
    // the machine back to it.
    while (kept_.front().tick < a) {
        spare_.push_back(std::move(kept_.front().state));
        kept_.pop_front();
    }
    ticks_.erase(ticks_.begin(), ticks_.lower_bound(a));
}

void Rollback::take_what_came() {
    while (auto theirs = link_->peer_inputs(heard_)) take_theirs(heard_, std::move(*theirs));
}

Go Rollback::not_here() {
    if (auto words = link_->gone()) {
        why_ = *words;
        status_ = ended_status(*link_, why_);
        return Go::Over;
    }
    held_for_ = link_->stalled();
    if (!held_since_) held_since_ = std::chrono::steady_clock::now();
    return Go::Held;
}

void Rollback::heard_enough() {
    held_for_.clear();
    if (!held_since_) return;
    const auto held = std::chrono::steady_clock::now() - *held_since_;
    held_since_.reset();
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(held).count();
    longest_wait_us_ = std::max<int64_t>(longest_wait_us_, us);
    if (us > kSeenWaitUs) ++seen_waits_;
}

bool Rollback::check_apart() {
    if (close_if_apart(*link_, why_)) {
        // Marks the link as closed already, so that close() does not say goodbye again.
        closed_ = true;
        status_ = kStatusWentApart;
        return false;
    }
    return true;
}

void Rollback::even_out() {
    if (auto theirs = link_->peer_ahead(); theirs && tick_ >= words_count_from_) peer_ahead_ = theirs;
    ahead_sum_ += tick_ - heard_;
    delay_sum_ += local_delay_;
    if (++ahead_count_ < kAheadStretchTicks) return;
    // Less this side's own input delay: its inputs go that much earlier,
    // which the other side sees as running further ahead.
    const int64_t own = (ahead_sum_ * 16 + ahead_count_ / 2) / ahead_count_ - 16 * delay_sum_ / ahead_count_;
    ahead_sum_ = 0;
    delay_sum_ = 0;
    ahead_count_ = 0;
    link_->send_ahead(static_cast<int>(own));
    if (!peer_ahead_ || own - *peer_ahead_ < kWaitWhenAheadBy) return;
    ++frames_to_wait_;
    words_count_later();
}

void Rollback::words_count_later() {
    // Its stretch and the trips there and back (the trip as the round trip
    // is now, where it has grown since the handshake).
    const int64_t trip = std::max<int64_t>(link_delay_, one_way_ticks(link_->round_trip_now_us()) + 1);
    peer_ahead_.reset();
    words_count_from_ = std::max(words_count_from_, tick_ + 2 * kAheadStretchTicks + 2 * trip);
}

void Rollback::follow_round_trip() {
    if (!follows_) return;
    const int64_t rtt = link_->round_trip_now_us();
    if (rtt <= 0) return;
    int to = local_delay_;
    if (own_delay_for(rtt) > local_delay_) {
        to = local_delay_ + 1;
        roomy_since_.reset();
    } else if (own_delay_for(rtt + kRoomToLowerUs) < local_delay_) {
        if (!roomy_since_) roomy_since_ = tick_;
        if (tick_ - *roomy_since_ >= kRoomyForTicks) to = local_delay_ - 1;
    } else {
        roomy_since_.reset();
    }
    if (to == local_delay_ || tick_ < next_change_) return;
    // No word between the sides: every tick still gets exactly one tick of
    // this side's inputs.  A tick more, and this side's next tick goes out
    // now with nothing new in it: the player's sticks stay a frame longer
    // where they were, and from now on their moves show a frame later.  A
    // tick less, and this frame's moves join the last frame's in one tick:
    // the paddle catches up a frame, nothing typed lost.
    next_change_ = tick_ + (to > local_delay_ ? kRaiseEveryTicks : kLowerEveryTicks);
    local_delay_ = to;
    // The other side's words of the time sync were measured with the delay
    // as it was.
    words_count_later();
    if (told_delay_) told_delay_(local_delay_);
}

Go Rollback::cross() {
    if (!at_gate_) {
        hold_lines();
        ++tick_;
        keep_boundary();
        follow_round_trip();
        // This side's inputs are all in for the ticks before the ones its
        // delay still fills.
        send_own(tick_ + local_delay_);
        // The gate stays shut while the machine is held here.
        at_gate_ = true;
        gate_time_ = frame_time_us(tick_);
    }
    take_what_came();
    // So far ahead and no further.
    if (tick_ - heard_ >= kMostTicksAhead) return not_here();
    heard_enough();
    even_out();
    at_gate_ = false;
    gate_time_ = frame_time_us(tick_ + 1);
    if (back_to_) {
        const int64_t k = *back_to_;
        back_to_.reset();
        go_back_to(k);
    }
    agree();
    return check_apart() ? Go::On : Go::Over;
}

Go Rollback::settle_end() {
    hold_lines();
    for (;;) {
        if (!machine_.ended()) return Go::On;
        // The program has ended in this tick: this side's inputs are all
        // there are; the other side's up to it decide whether the end stands.
        const int64_t e = tick_at(machine_.now_us());
        send_own(e + 1);
        while (heard_ <= e && !back_to_) {
            auto theirs = link_->peer_inputs(heard_);
            if (!theirs) {
                const Go go = not_here();
                // An end the other side's inputs may yet have changed: the
                // run ends where the two last agreed.
                if (go == Go::Over) end_here(false);
                return go;
            }
            take_theirs(heard_, std::move(*theirs));
        }
        heard_enough();
        if (back_to_) {
            const int64_t k = *back_to_;
            back_to_.reset();
            go_back_to(k);
            continue;
        }
        agree();
        // The tick the program ended in is agreed on too, up to the end.
        tell_agreed(e + 1);
        if (Trace* t = machine_.trace()) t->release(t->mark());
        if (recorder_) recorder_->release(recorder_->mark());
        return Go::On;
    }
}

Go Rollback::end_here(bool patient) {
    // Before the first tick crossed nothing is held: the ticks before the
    // link's first hold no inputs of either side.
    if (kept_.empty()) return Go::On;
    // While the link holds, the other side's inputs for the ticks played
    // are awaited if asked (they are on their way: it plays as far ahead),
    // so that both end at the same tick.
    if (status_ == 0) {
        take_what_came();
        if (patient && heard_ < tick_ && not_here() == Go::Held) return Go::Held;
    }
    heard_enough();
    if (back_to_) {
        const int64_t k = *back_to_;
        back_to_.reset();
        go_back_to(k);
    }
    agree();
    put_back(kept_.begin());
    return Go::On;
}

void Rollback::close(int status) {
    // What is held is agreed on by now: the end settled, or the machine put
    // back to the last agreed boundary.
    if (Trace* t = machine_.trace()) t->release(t->mark());
    if (recorder_) recorder_->release(recorder_->mark());
    if (closed_) return;
    closed_ = true;
    if (report_corrections_)
        std::fprintf(stderr,
                     "pelixorn: %llu corrections in %.1f s, the most ticks played again at once %lld, "
                     "the longest wait for the other machine %lld ms, %llu waits over %lld ms\n",
                     static_cast<unsigned long long>(corrections_), static_cast<double>(machine_.now_us()) / 1e6,
                     static_cast<long long>(most_again_), static_cast<long long>(longest_wait_us_ / 1000),
                     static_cast<unsigned long long>(seen_waits_), static_cast<long long>(kSeenWaitUs / 1000));
    if (const std::string c = report_corrections_ ? link_->carriage() : ""; !c.empty())
        std::fprintf(stderr, "pelixorn: %s\n", c.c_str());
    // A player who left has no more to say: the other side says they left.
    link_->close(status == 0 ? "" : "the other player's game has stopped");
}

}  // namespace pc
