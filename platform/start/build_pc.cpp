#include "platform/start/build_pc.h"

#include "platform/pc/chips/gameport_adapter.h"
#include "platform/pc/chips/speaker_timer.h"

namespace pc {

Devices install_devices(Machine& m, const Options& o) {
    Devices d;
    d.game_port = m.install(GamePort::kPort, GamePort::kPort, std::make_unique<GamePort>(m.io_clock()));
    // A socket set to hold nothing is empty from power-on; the host fills
    // the others (the headless one holds centred sticks there).
    for (int s = 0; s < 2; ++s)
        if (o.sticks.empty(s)) d.game_port->plug(s, false);
    d.speaker =
        m.install(Speaker::kTimer2, Speaker::kTimerCommand, std::make_unique<Speaker>([&m] { return m.now_us(); }));
    m.plug(Speaker::kControl, d.speaker);
    m.host().connect(d);
    return d;
}

}  // namespace pc
