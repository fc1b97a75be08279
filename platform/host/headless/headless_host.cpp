#include "platform/host/headless/headless_host.h"

#include <algorithm>
#include <cstdio>

#include "platform/files/png.h"
#include "platform/pc/chips/gameport_adapter.h"
#include "platform/pc/clock.h"

namespace pc {

HeadlessHost::HeadlessHost(Script script) : script_(std::move(script)) { update_next(); }

void HeadlessHost::update_next() {
    next_event_time_ = next_ < script_.events.size() ? script_.events[next_].t_us : INT64_MAX;
}

void HeadlessHost::schedule(ScriptEvent ev) {
    auto& evs = script_.events;
    auto at = std::upper_bound(evs.begin() + static_cast<long>(next_), evs.end(), ev.t_us,
                               [](int64_t t, const ScriptEvent& e) { return t < e.t_us; });
    evs.insert(at, std::move(ev));
    update_next();
}

void HeadlessHost::fire_until(int64_t t) {
    auto& evs = script_.events;
    while (next_ < evs.size() && evs[next_].t_us <= t) {
        const ScriptEvent ev = evs[next_++];
        update_next();
        now_ = std::max(now_, ev.t_us);
        switch (ev.kind) {
        case ScriptEvent::Key:
            for (uint8_t c : ev.codes) machine_->push_key(c);
            break;
        case ScriptEvent::Shot:
            if (!write_png(ev.path, machine_->video()))
                std::fprintf(stderr, "pelixorn: cannot write the screenshot %s (script line %d)\n", ev.path.c_str(),
                             ev.line);
            break;
        case ScriptEvent::End: throw ProgramExit{0};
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

void HeadlessHost::wait_frame() {
    int64_t k = now_ * 70 / 1'000'000 + 1;
    while (frame_time_us(k) <= now_) ++k;
    while (k > 1 && frame_time_us(k - 1) > now_) --k;
    advance_to(frame_time_us(k));
}

void HeadlessHost::wait_key() {
    while (!machine_->key_waiting()) {
        const auto& evs = script_.events;
        auto key = std::find_if(evs.begin() + static_cast<long>(next_), evs.end(),
                                [](const ScriptEvent& e) { return e.kind == ScriptEvent::Key; });
        if (key == evs.end()) {
            std::fprintf(stderr, "pelixorn: the program waits for a key at %.6f s and the script gives no more\n",
                         static_cast<double>(now_) / 1e6);
            throw ProgramExit{kStatusScriptStarved};
        }
        advance_to(std::max(now_, key->t_us));
    }
}

}  // namespace pc
