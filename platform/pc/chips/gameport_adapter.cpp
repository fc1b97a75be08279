#include "platform/pc/chips/gameport_adapter.h"

#include <algorithm>
#include <cmath>

#include "platform/pc/state_bytes.h"

namespace pc {

void GamePort::set_ohms(int socket, int axis, double ohms) {
    ohms_[socket * 2 + axis] = std::clamp(ohms, 0.0, kMaxOhms);
}

void GamePort::write(uint16_t, uint8_t) {
    if (on_fire) on_fire();
    // The one-shots start with this access; a poll n accesses later sees
    // its bit still high while n is below the one-shot's time.  An empty
    // socket's one-shots never time out.
    int64_t t0 = io_time_;
    for (int i = 0; i < 4; ++i) {
        double us = 24.2 + 0.011 * ohms_[i];
        fall_at_[i] = present_[i / 2] ? t0 + static_cast<int64_t>(std::ceil(us)) : INT64_MAX;
    }
}

uint8_t GamePort::read(uint16_t) {
    int64_t now = io_time_;
    return static_cast<uint8_t>(0xF0 | (now < fall_at_[0]) | (now < fall_at_[1]) << 1 | (now < fall_at_[2]) << 2 |
                                (now < fall_at_[3]) << 3);
}

void GamePort::save(std::vector<uint8_t>& out) const {
    put(out, present_);
    put(out, ohms_);
    put(out, fall_at_);
}

bool GamePort::load(const uint8_t*& p, const uint8_t* end) {
    return take(p, end, present_) && take(p, end, ohms_) && take(p, end, fall_at_);
}

int64_t GamePort::reading_holds_until(uint16_t) const {
    int64_t now = io_time_, next = INT64_MAX;
    for (int64_t t : fall_at_)
        if (t > now) next = std::min(next, t);
    return next;
}

}  // namespace pc
