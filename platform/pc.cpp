/*
 * Puts the game port and speaker into the machine, which takes over both objects, while the
 * returned Devices keeps plain pointers to them. The host's connect() comes last, once both
 * pointers are filled in.
 */
#include "platform/pc.h"

#include <string>

#include "platform/gameport.h"
#include "platform/headless.h"
#include "platform/speaker.h"

namespace pc {

Devices install_devices(Machine& m, const Options& o) {
    Devices d;
    d.game_port = m.install(GamePort::kPort, GamePort::kPort, std::make_unique<GamePort>(m));
    // A socket set to hold nothing is empty from power-on; the real
    // machine's sticks fill the others (the headless one holds centred
    // sticks there).
    auto comma = o.sticks.find(',');
    // Without a comma one setting covers both sockets: "none" empties both, while "none,x" empties
    // only socket 0.
    for (int s = 0; s < 2; ++s) {
        std::string what = comma == std::string::npos ? o.sticks
                           : s == 0                   ? o.sticks.substr(0, comma)
                                                      : o.sticks.substr(comma + 1);
        if (what == "none") d.game_port->plug(s, false);
    }
    d.speaker = m.install(Speaker::kTimer2, Speaker::kTimerCommand,
                          std::make_unique<Speaker>([&m] { return m.now_us(); }));
    // The control port is not next to the timer's ports, so the same speaker is plugged in a
    // second time for it.
    m.plug(Speaker::kControl, d.speaker);
    if (!o.wav_path.empty()) d.speaker->start_capture();
    if (auto* headless = dynamic_cast<HeadlessHost*>(&m.host())) {
        // The handler outlives d, a local, so it captures the pointer itself.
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
