#include "platform/pc.h"

#include "platform/gameport.h"
#include "platform/headless.h"
#include "platform/speaker.h"

namespace pc {

Devices install_devices(Machine& m, const Options& o) {
    Devices d;
    d.game_port = m.install(GamePort::kPort, GamePort::kPort, std::make_unique<GamePort>(m));
    if (o.sticks == "none") {
        d.game_port->plug(0, false);
        d.game_port->plug(1, false);
    }
    d.speaker = m.install(Speaker::kTimer2, Speaker::kTimerCommand,
                          std::make_unique<Speaker>([&m] { return m.now_us(); }));
    m.plug(Speaker::kControl, d.speaker);
    if (!o.wav_path.empty()) d.speaker->start_capture();
    if (auto* headless = dynamic_cast<HeadlessHost*>(&m.host())) {
        GamePort* port = d.game_port;
        headless->on_device_event = [port](const ScriptEvent& ev) {
            if (ev.kind == ScriptEvent::Stick)
                port->set_ohms(ev.socket, ev.axis, ev.ohms);
            else
                port->plug(ev.socket, ev.kind == ScriptEvent::Plug);
        };
    }
    m.host().connect(d);
    return d;
}

}  // namespace pc
