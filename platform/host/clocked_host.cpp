#include "platform/host/clocked_host.h"

#include <algorithm>
#include <cstdio>

#include "platform/files/png.h"
#include "platform/pc/chips/gameport_adapter.h"
#include "platform/pc/clock.h"
#include "platform/pc/machine.h"

namespace pc {

ClockedHost::ClockedHost(Script script) : script_(std::move(script)) {
    rec_ohms_.fill(GamePort::kCentreOhms);
    update_next();
}

ClockedHost::~ClockedHost() {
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
    if (!recording_) return;
    if (!ended_by_host_) recording_->end(now_, true, status);
    recording_ok_ = recording_->close();
    if (!recording_ok_)
        std::fprintf(stderr, "pelixorn: cannot write the recording %s\n", recording_->path().c_str());
}

void ClockedHost::end_by_host(int status) {
    ended_by_host_ = true;
    if (recording_) recording_->end(now_, false, status);
    throw ProgramExit{status};
}

void ClockedHost::update_next() {
    next_event_time_ = next_ < script_.events.size() ? script_.events[next_].t_us : INT64_MAX;
}

void ClockedHost::schedule(ScriptEvent ev) {
    auto& evs = script_.events;
    auto at = std::upper_bound(evs.begin() + static_cast<long>(next_), evs.end(), ev.t_us,
                               [](int64_t t, const ScriptEvent& e) { return t < e.t_us; });
    evs.insert(at, std::move(ev));
    update_next();
}

int64_t ClockedHost::next_tick() const {
    int64_t k = now_ * kFramesPerSecond / 1'000'000 + 1;
    while (frame_time_us(k) <= now_) ++k;
    while (k > 1 && frame_time_us(k - 1) > now_) --k;
    return frame_time_us(k);
}

int64_t ClockedHost::next_key_time() const {
    const auto& evs = script_.events;
    auto key = std::find_if(evs.begin() + static_cast<long>(next_), evs.end(),
                            [](const ScriptEvent& e) { return e.kind == ScriptEvent::Key; });
    return key == evs.end() ? INT64_MAX : key->t_us;
}

void ClockedHost::input_keys(const std::vector<uint8_t>& codes) {
    if (codes.empty()) return;
    if (recording_) {
        // A line a key: a code, or 0 and the scan code of a key without one.
        for (size_t i = 0; i < codes.size(); ++i) {
            if (codes[i] == 0 && i + 1 < codes.size()) {
                recording_->key(now_, {0, codes[i + 1]});
                ++i;
            } else {
                recording_->key(now_, {codes[i]});
            }
        }
    }
    for (uint8_t c : codes) machine_->push_key(c);
}

void ClockedHost::game_port_fires() {
    if (!recording_) return;
    GamePort& port = *devices_.game_port;
    for (int s = 0; s < 2; ++s) {
        if (port.plugged(s) != rec_plugged_[s]) {
            rec_plugged_[s] = port.plugged(s);
            recording_->plug(now_, s, rec_plugged_[s]);
        }
        for (int axis = 0; axis < 2; ++axis) {
            double& was = rec_ohms_[s * 2 + axis];
            if (port.ohms(s, axis) != was) {
                was = port.ohms(s, axis);
                recording_->stick(now_, s, axis, was);
            }
        }
    }
}

void ClockedHost::fire_until(int64_t t) {
    auto& evs = script_.events;
    while (next_ < evs.size() && evs[next_].t_us <= t) {
        const ScriptEvent ev = evs[next_++];
        update_next();
        now_ = std::max(now_, ev.t_us);
        switch (ev.kind) {
        case ScriptEvent::Key: input_keys(ev.codes); break;
        case ScriptEvent::Shot:
            if (!write_png(ev.path, machine_->video()))
                std::fprintf(stderr, "pelixorn: cannot write the screenshot %s (script line %d)\n", ev.path.c_str(),
                             ev.line);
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
}

}  // namespace pc
