#include "platform/session/watching.h"

#include <algorithm>

#include "platform/pc/clock.h"

namespace pc {

Watching::Watching(Machine& m, std::unique_ptr<WatchFeed> feed) : machine_(m), feed_(std::move(feed)) {
    while (frame_time_us(next_ + 1) <= m.now_us()) ++next_;
    gate_time_ = frame_time_us(next_);
}

bool Watching::cross(const std::function<bool(const std::string&)>& waiting) {
    std::vector<Input> inputs;
    bool stopped = false;
    if (!feed_->tick_inputs(next_, inputs, why_, stopped, waiting)) {
        stopped_waiting_ = stopped;
        status_ = stopped || feed_->over() ? 0 : kStatusPeerGone;
        return false;
    }
    // The host checked they lie in the tick and come in order; a machine
    // already past an input's time takes it at once.
    for (const Input& in : inputs) machine_.schedule(in);
    ++next_;
    gate_time_ = frame_time_us(next_);
    return true;
}

int64_t Watching::ticks_in_hand() const { return std::max<int64_t>(0, feed_->ticks_here() - next_); }

void Watching::close(int /*status*/) {
    if (closed_) return;
    closed_ = true;
    feed_->close("the watcher has left");
}

}  // namespace pc
