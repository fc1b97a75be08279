#include "platform/session/rollback_check.h"

#include <stdexcept>

#include "platform/pc/clock.h"

namespace pc {

namespace {
// The tick machine time t_us is in: the last boundary at or before it.
int64_t tick_at(int64_t t_us) { return t_us * kFramesPerSecond / 1'000'000; }
}  // namespace

RollbackCheck::RollbackCheck(Machine& m, int ticks) : machine_(m), ticks_(ticks) {
    // The inputs as they stand scheduled, kept to be given again.
    for (const Input& in : m.take_scheduled()) {
        inputs_.push_back(in);
        m.schedule(in);
    }
    tick_ = tick_at(m.now_us());
}

int64_t RollbackCheck::gate_time() const {
    if (machine_.waiting_for_key() && machine_.inputs_to_come() == 0) return INT64_MAX;
    return frame_time_us(tick_ + 1);
}

void RollbackCheck::mark(Boundary& b) {
    if (Trace* t = machine_.trace()) b.trace = t->mark();
    if (recorder_) b.recording = recorder_->mark();
}

bool RollbackCheck::cross() {
    if (!held_) {
        held_ = true;
        if (Trace* t = machine_.trace()) t->hold();
        if (recorder_) recorder_->hold();
    }
    ++tick_;
    Boundary now;
    now.tick = tick_;
    if (!spare_.empty()) {
        now.state = std::move(spare_.back());
        spare_.pop_back();
    }
    machine_.save(now.state);
    now.entered = inputs_.size() - machine_.inputs_to_come();
    mark(now);
    kept_.push_back(std::move(now));
    const uint64_t played = machine_.state_hash();
    if (kept_.size() > 1) {
        // Back to the oldest boundary kept, the inputs since then to come
        // again (before the ones still to come, all at this boundary or
        // after it), and on to here, each boundary's lines marked anew.
        const Boundary& from = kept_.front();
        if (!machine_.load(from.state)) throw std::logic_error("a state kept could not be put back");
        if (Trace* t = machine_.trace()) t->rewind(from.trace);
        if (recorder_) recorder_->rewind(from.recording);
        for (size_t i = from.entered; i < kept_.back().entered; ++i) machine_.schedule(inputs_[i]);
        for (auto it = std::next(kept_.begin()); it != kept_.end() && !machine_.ended(); ++it) {
            machine_.run({frame_time_us(it->tick), false, false});
            mark(*it);
        }
        if (machine_.ended() || machine_.state_hash() != played) {
            why_ = "the rollback check failed: frame " + std::to_string(tick_) + ", played again from frame " +
                   std::to_string(from.tick) + ", came out otherwise (" +
                   (machine_.ended() ? "the program ended on the way" : "its fingerprint differs") + ")";
            return false;
        }
    }
    if (kept_.size() > static_cast<size_t>(ticks_)) {
        spare_.push_back(std::move(kept_.front().state));
        kept_.pop_front();
    }
    // What comes before the oldest boundary kept is played for good.
    if (Trace* t = machine_.trace()) t->release(kept_.front().trace);
    if (recorder_) recorder_->release(kept_.front().recording);
    return true;
}

void RollbackCheck::restart() {
    for (Boundary& b : kept_) spare_.push_back(std::move(b.state));
    kept_.clear();
    tick_ = tick_at(machine_.now_us());
    close();
}

void RollbackCheck::close() {
    if (Trace* t = machine_.trace()) t->release(t->mark());
    if (recorder_) recorder_->release(recorder_->mark());
}

}  // namespace pc
