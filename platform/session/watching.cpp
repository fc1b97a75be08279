#include "platform/session/watching.h"

#include <algorithm>

#include "platform/pc/clock.h"

namespace pc {

Watching::Watching(Machine& m, std::unique_ptr<WatchFeed> feed) : machine_(m), feed_(std::move(feed)) {
    while (frame_time_us(next_ + 1) <= m.now_us()) ++next_;
    gate_time_ = frame_time_us(next_);
}

Go Watching::cross() {
    auto inputs = feed_->tick_inputs(next_);
    if (!inputs) {
        if (auto words = feed_->gone()) {
            why_ = *words;
            status_ = feed_->over() ? 0 : kStatusPeerGone;
            return Go::Over;
        }
        // Told once the tick itself is awaited, not the few after it.
        held_for_ = said_ ? "waiting for the game's next moves" : "";
        said_ = said_ || feed_->ticks_here() <= next_;
        return Go::Held;
    }
    said_ = false;
    held_for_.clear();
    // The host checked they lie in the tick and come in order; a machine
    // already past an input's time takes it at once.
    for (const Input& in : *inputs) machine_.schedule(in);
    ++next_;
    gate_time_ = frame_time_us(next_);
    return Go::On;
}

int64_t Watching::ticks_in_hand() const { return std::max<int64_t>(0, feed_->ticks_here() - next_); }

void Watching::close(int /*status*/) {
    if (closed_) return;
    closed_ = true;
    feed_->close("the watcher has left");
}

}  // namespace pc
