#include "platform/pc.h"

#include "platform/gameport.h"
#include "platform/headless.h"

namespace pc {

Devices install_devices(Machine& m, const Options& o) {
    Devices d;
    d.game_port = m.install(GamePort::kPort, GamePort::kPort, std::make_unique<GamePort>(m));
    if (o.sticks == "none") {
        d.game_port->plug(0, false);
        d.game_port->plug(1, false);
    }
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
