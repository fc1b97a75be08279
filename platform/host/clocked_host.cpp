/*
 * Moves the machine clock and lets inputs in at their machine times. As time advances,
 * fire_until() takes what is due in order, a tick's gate or the next scheduled event, and apply()
 * carries the event out. When linked, this side's inputs take a longer way: add_local() holds them
 * for a later tick, cross_tick() exchanges them with the peer's and schedules both sides' as
 * shared events, which then fire like the others.
 */
#include "platform/host/clocked_host.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "platform/files/output_files.h"
#include "platform/files/png.h"
#include "platform/pc/chips/gameport_adapter.h"
#include "platform/pc/clock.h"
#include "platform/pc/machine.h"

namespace pc {

ClockedHost::ClockedHost(Script script) : script_(std::move(script)) { update_next(); }

// Each look becomes the base for the next, so a second call on an unchanged port returns nothing.
// The events carry no time; the caller supplies it.
std::vector<ScriptEvent> SocketWatch::changes(const GamePort& port, int socket) {
    std::vector<ScriptEvent> out;
    if (port.plugged(socket) != plugged_) {
        plugged_ = port.plugged(socket);
        ScriptEvent ev;
        ev.kind = plugged_ ? ScriptEvent::Plug : ScriptEvent::Unplug;
        ev.socket = socket;
        out.push_back(ev);
    }
    for (int axis = 0; axis < 2; ++axis) {
        if (port.ohms(socket, axis) == ohms_[axis]) continue;
        ohms_[axis] = port.ohms(socket, axis);
        ScriptEvent ev;
        ev.kind = ScriptEvent::Stick;
        ev.socket = socket;
        ev.axis = axis;
        ev.ohms = ohms_[axis];
        out.push_back(ev);
    }
    return out;
}

ClockedHost::~ClockedHost() {
    // The callback holds this host's pointer, and the port must not call it once the host is gone.
    if (devices_.game_port) devices_.game_port->on_fire = nullptr;
}

void ClockedHost::connect(const Devices& d) {
    Host::connect(d);
    if (d.game_port) d.game_port->on_fire = [this] { game_port_fires(); };
}

void ClockedHost::record_to(std::unique_ptr<Recording> r) {
    recording_ = std::move(r);
    if (recording_) recording_->clock(script_.start_time_of_day_us);
}

void ClockedHost::shutdown(int status) {
    if (link_) link_->close(status == 0 ? "the other player has left" : "the other player's game has stopped");
    finish_recording(status);
}

void ClockedHost::finish_recording(int status) {
    if (!recording_ || recording_done_) return;
    recording_done_ = true;
    // end_by_host() has already written the end into the recording.
    if (!ended_by_host_) recording_->end(now_, true, status);
    if (!recording_->close()) report_output_failure("recording", recording_->path(), recording_->error());
}

void ClockedHost::end_by_host(int status) {
    ended_by_host_ = true;
    if (recording_) recording_->end(now_, false, status);
    // The exception unwinds through whatever was advancing the clock, so nothing after the call
    // runs.
    throw ProgramExit{status};
}

void ClockedHost::update_next() {
    next_event_time_ = next_ < script_.events.size() ? script_.events[next_].t_us : INT64_MAX;
}

void ClockedHost::schedule(ScriptEvent ev) {
    auto& evs = script_.events;
    // Placed after events of the same time, so ties keep the order they were scheduled in. The
    // search starts at the first event still to come: one whose time has already passed goes to
    // the front and fires next.
    auto at = std::upper_bound(evs.begin() + static_cast<long>(next_), evs.end(), ev.t_us,
                               [](int64_t t, const ScriptEvent& e) { return t < e.t_us; });
    evs.insert(at, std::move(ev));
    update_next();
}

int64_t ClockedHost::next_tick() const {
    // The division is a first guess, which the loops correct against frame_time_us() until the
    // tick is the first one strictly after now. At 70 frames a second and 100,000 us the guess is
    // 7 + 1 = 8, about 114,286 us.
    int64_t k = now_ * kFramesPerSecond / 1'000'000 + 1;
    while (frame_time_us(k) <= now_) ++k;
    while (k > 1 && frame_time_us(k - 1) > now_) --k;
    return frame_time_us(k);
}

void ClockedHost::input_keys(const std::vector<uint8_t>& codes) {
    if (codes.empty()) return;
    if (linked()) {
        // One event a key, so that a two-byte key stays whole when a full tick pushes later inputs
        // on to the next.
        for_each_key(codes, [this](std::vector<uint8_t> key) {
            ScriptEvent ev;
            ev.kind = ScriptEvent::Key;
            ev.codes = std::move(key);
            add_local(std::move(ev));
        });
        return;
    }
    apply_keys(codes);
}

void ClockedHost::apply_keys(const std::vector<uint8_t>& codes) {
    if (recording_) for_each_key(codes, [this](const std::vector<uint8_t>& key) { recording_->key(now_, key); });
    for (uint8_t c : codes) machine_->push_key(c);
}

// Sticks are recorded when the port fires, not when they move: several moves between two firings
// become one entry with the latest position.
void ClockedHost::game_port_fires() {
    if (!recording_) return;
    for (int s = 0; s < 2; ++s)
        for (const ScriptEvent& ev : recorded_[s].changes(*devices_.game_port, s)) {
            if (ev.kind == ScriptEvent::Stick)
                recording_->stick(now_, s, ev.axis, ev.ohms);
            else
                recording_->plug(now_, s, ev.kind == ScriptEvent::Plug);
        }
}

void ClockedHost::fire_until(int64_t t) {
    for (;;) {
        // A tick's gate goes before the inputs scheduled at its time.
        if (gate_time_ <= t && gate_time_ <= next_event_time_) {
            // The tick is crossed at its own time, not at t, since the inputs it schedules take
            // their time from now_.
            now_ = std::max(now_, gate_time_);
            cross_tick();
        } else if (next_event_time_ <= t) {
            fire_next();
        } else {
            return;
        }
    }
}

void ClockedHost::fire_next() {
    // Passed over before it acts, so an event that throws, as End does, is not left next in line.
    const ScriptEvent ev = script_.events[next_++];
    update_next();
    now_ = std::max(now_, ev.t_us);
    // Shared events have been through the exchange already; held again, they would never enter.
    // Screenshots and the end concern this side alone and are not sent.
    if (linked() && !ev.shared && ev.kind != ScriptEvent::Shot && ev.kind != ScriptEvent::End) {
        add_local(ev);  // this side's player's input: held for its tick
        return;
    }
    apply(ev);
}

void ClockedHost::apply(const ScriptEvent& ev) {
    switch (ev.kind) {
    case ScriptEvent::Key: apply_keys(ev.codes); break;
    case ScriptEvent::Shot:
        if (std::string why; !write_png(ev.path, machine_->video(), &why))
            report_output_failure("screenshot", ev.path, why + " (script line " + std::to_string(ev.line) + ")");
        break;
    case ScriptEvent::End: end_by_host(0);
    case ScriptEvent::Stick:
        if (devices_.game_port) devices_.game_port->set_ohms(ev.socket, ev.axis, ev.ohms);
        break;
    case ScriptEvent::Plug:
    case ScriptEvent::Unplug:
        if (devices_.game_port) devices_.game_port->plug(ev.socket, ev.kind == ScriptEvent::Plug);
        break;
    }
}

// ---- network play

namespace {
constexpr std::string_view kWentApart = "the two machines went apart at frame ";
}

std::string went_apart_words(int64_t frame) { return std::string(kWentApart) + std::to_string(frame); }

// Reads back what went_apart_words() wrote, even inside a longer message: "frame 350" at its end
// gives 350. Without a number after the words there is no frame to tell.
std::optional<int64_t> went_apart_frame(const std::string& words) {
    const size_t at = words.find(kWentApart);
    if (at == std::string::npos) return std::nullopt;
    int64_t frame = 0;
    const char* first = words.data() + at + kWentApart.size();
    auto [end, ec] = std::from_chars(first, words.data() + words.size(), frame);
    if (ec != std::errc{} || end == first) return std::nullopt;
    return frame;
}

void ClockedHost::link_to(std::unique_ptr<PeerLink> link, int delay_ticks, bool is_host) {
    link_ = std::move(link);
    // With no delay, cross_tick() would wait for a tick whose inputs neither side had sent yet.
    delay_ = std::max(delay_ticks, 1);
    is_host_ = is_host;
    tick_ = 0;
    while (frame_time_us(tick_ + 1) <= now_) ++tick_;
    // The tick that holds the present moment is already running, so the first gate is the start of
    // the one after it.
    gate_time_ = frame_time_us(tick_ + 1);
    if (const char* t = std::getenv("PELIXORN_TEST_DESYNC_TICK")) desync_test_tick_ = std::atoll(t);
}

void ClockedHost::add_local(ScriptEvent ev) {
    // The host's player has socket A, the guest's B: the other socket is
    // not this player's to move.
    const int own = is_host_ ? 0 : 1;
    if (ev.kind != ScriptEvent::Key && ev.socket != own) {
        if (!warned_other_socket_) {
            warned_other_socket_ = true;
            std::fprintf(stderr, "pelixorn: socket %c is the other player's: this side's moves of it stay out\n",
                         'A' + (1 - own));
        }
        return;
    }
    ev.shared = true;
    // A tick carries so many inputs of a side at most; more wait for the
    // ticks after it.
    int64_t tick = tick_ + delay_;
    while (pending_[tick].size() >= kMaxInputsPerTick) ++tick;
    // At tick 10 with a delay of 2, inputs go to tick 12 until it holds 64; the 65th goes to tick
    // 13.
    pending_[tick].push_back(std::move(ev));
}

void ClockedHost::cross_tick() {
    // The tick ending now closes this side's inputs for delay_ ticks on.
    tick_closing();
    const int64_t closing = tick_ + delay_;
    std::vector<ScriptEvent> mine;
    if (auto it = pending_.find(closing); it != pending_.end()) {
        mine = std::move(it->second);
        pending_.erase(it);
    }
    // An empty batch is sent as well, because the other side cannot pass the tick until it knows
    // there was nothing. This side's copy waits in sent_ until the same tick comes up here.
    link_->send_inputs(closing, mine);
    sent_[closing] = std::move(mine);

    ++tick_;
    gate_time_ = frame_time_us(tick_ + 1);
    // The first ticks have no batch to wait for. Linked at tick 0 with a delay of 2, the first
    // crossing sends tick 2 and enters tick 1 without asking; the second sends tick 3 and asks for
    // tick 2.
    if (tick_ >= delay_) {
        std::vector<ScriptEvent> theirs;
        std::string why;
        if (!link_->peer_inputs(tick_, theirs, why, [this](const std::string& s) { link_status(s); })) {
            std::fprintf(stderr, "pelixorn: %s\n", why.c_str());
            link_status(why);
            // The other machine may have seen first that the two went apart.
            end_by_host(link_->went_apart() || why.find("went apart") != std::string::npos ? kStatusWentApart
                                                                                           : kStatusPeerGone);
        }
        std::vector<ScriptEvent> ours = std::move(sent_[tick_]);
        sent_.erase(tick_);
        // Both sides' inputs enter now, the host's first.
        for (auto* side : is_host_ ? std::array{&ours, &theirs} : std::array{&theirs, &ours})
            for (ScriptEvent ev : *side) {
                // Both sides' inputs get the time of this crossing in place of their own. With
                // equal times schedule() keeps the order of this loop, which is the same on both
                // machines.
                ev.t_us = now_;
                ev.shared = true;
                schedule(std::move(ev));
            }
    }
    if (tick_ == desync_test_tick_) machine_->video().pixels[0] ^= 1;  // a test's forced fault
    // The inputs above are only scheduled so far, so the hash is of the state before they enter.
    if (tick_ % kHashEveryTicks == 0) link_->send_hash(tick_, machine_->state_hash());
    if (auto apart = link_->went_apart()) {
        const std::string why = went_apart_words(*apart);
        std::fprintf(stderr, "pelixorn: %s\n", why.c_str());
        link_->close(why);
        end_by_host(kStatusWentApart);
    }
}

}  // namespace pc
