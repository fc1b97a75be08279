#include "platform/pc.h"

#include "platform/gameport.h"

namespace pc {

Devices install_devices(Machine& m, const Options& o) {
    Devices d;
    d.game_port = m.install(GamePort::kPort, GamePort::kPort, std::make_unique<GamePort>(m));
    if (o.sticks == "none") {
        d.game_port->plug(0, false);
        d.game_port->plug(1, false);
    }
    m.host().connect(d);
    return d;
}

}  // namespace pc
