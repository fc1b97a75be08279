#include "platform/session/lockstep.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>

#include "platform/pc/clock.h"
#include "platform/pc/machine.h"

namespace pc {

namespace {
constexpr std::string_view kWentApart = "the two machines went apart at frame ";
}

bool own_input(const Input& in, bool is_host, bool& warned) {
    // The host's player has socket A, the guest's B: the other socket is
    // not this player's to move.
    const int own = own_socket(is_host);
    if (in.kind == Input::Kind::Key || in.socket == own) return true;
    if (!warned) {
        warned = true;
        std::fprintf(stderr, "pelixorn: socket %c is the other player's: this side's moves of it stay out\n",
                     'A' + (1 - own));
    }
    return false;
}

int ended_status(PeerLink& link, const std::string& why) {
    // The other machine may have seen first that the two went apart.
    return link.went_apart() || why.find("went apart") != std::string::npos ? kStatusWentApart : kStatusPeerGone;
}

std::string went_apart_words(int64_t frame) { return std::string(kWentApart) + std::to_string(frame); }

bool close_if_apart(PeerLink& link, std::string& why) {
    auto apart = link.went_apart();
    if (!apart) return false;
    why = went_apart_words(*apart);
    link.close(why);
    return true;
}

std::optional<int64_t> went_apart_frame(const std::string& words) {
    const size_t at = words.find(kWentApart);
    if (at == std::string::npos) return std::nullopt;
    int64_t frame = 0;
    const char* first = words.data() + at + kWentApart.size();
    auto [end, ec] = std::from_chars(first, words.data() + words.size(), frame);
    if (ec != std::errc{} || end == first) return std::nullopt;
    return frame;
}

Lockstep::Lockstep(Machine& m, std::unique_ptr<PeerLink> link, int delay_ticks, bool is_host)
    : machine_(m), link_(std::move(link)), delay_(std::max(delay_ticks, 1)), is_host_(is_host) {
    while (frame_time_us(tick_ + 1) <= m.now_us()) ++tick_;
    gate_time_ = frame_time_us(tick_ + 1);
}

void Lockstep::add_local(Input in) {
    if (!own_input(in, is_host_, warned_other_socket_)) return;
    // A tick carries so many inputs of a side at most; more wait for the
    // ticks after it.
    int64_t tick = tick_ + delay_;
    while (pending_[tick].size() >= kMaxInputsPerTick) ++tick;
    pending_[tick].push_back(in);
}

bool Lockstep::cross(const std::function<bool(const std::string&)>& waiting) {
    // The tick ending now closes this side's inputs for delay_ ticks on.
    const int64_t closing = tick_ + delay_;
    std::vector<Input> mine;
    if (auto it = pending_.find(closing); it != pending_.end()) {
        mine = std::move(it->second);
        pending_.erase(it);
    }
    // Every input goes at the start of its tick.
    for (Input& in : mine) in.t_us = frame_time_us(closing);
    link_->send_inputs(closing, mine);
    sent_[closing] = std::move(mine);

    ++tick_;
    gate_time_ = frame_time_us(tick_ + 1);
    if (tick_ >= delay_) {
        std::vector<Input> theirs;
        std::string why;
        auto wait = [this, &waiting](const std::string& s) {
            if (waiting(s)) return true;
            stopped_waiting_ = true;
            return false;
        };
        if (!link_->peer_inputs(tick_, theirs, why, wait) || stopped_waiting_) {
            why_ = why;
            status_ = ended_status(*link_, why);
            return false;
        }
        std::vector<Input> ours = std::move(sent_[tick_]);
        sent_.erase(tick_);
        // Both sides' inputs enter now, the host's first.
        for (auto* side : is_host_ ? std::array{&ours, &theirs} : std::array{&theirs, &ours})
            for (Input in : *side) {
                in.t_us = machine_.now_us();
                machine_.schedule(in);
            }
    }
    if (tick_ % kHashEveryTicks == 0) link_->send_hash(tick_, machine_.state_hash());
    if (close_if_apart(*link_, why_)) {
        closed_ = true;
        status_ = kStatusWentApart;
        return false;
    }
    return true;
}

void Lockstep::close(int status) {
    if (closed_) return;
    closed_ = true;
    // A player who left has no more to say: the other side says they left.
    link_->close(status == 0 ? "" : "the other player's game has stopped");
}

}  // namespace pc
