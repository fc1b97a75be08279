// What one socket of a game port held when last looked at (a power-on
// socket: plugged, centred), and the inputs that would make it what the
// port holds now.
#pragma once

#include <array>
#include <vector>

#include "platform/pc/chips/gameport_adapter.h"
#include "platform/pc/input.h"

namespace pc {

class SocketWatch {
public:
    // The inputs, stamped t_us, appended to out.
    void changes(const GamePort& port, int socket, int64_t t_us, std::vector<Input>& out);

private:
    bool plugged_ = true;
    std::array<double, 2> ohms_{GamePort::kCentreOhms, GamePort::kCentreOhms};
};

inline void SocketWatch::changes(const GamePort& port, int socket, int64_t t_us, std::vector<Input>& out) {
    if (port.plugged(socket) != plugged_) {
        plugged_ = port.plugged(socket);
        out.push_back(plugged_ ? Input::plug(t_us, socket) : Input::unplug(t_us, socket));
    }
    for (int axis = 0; axis < 2; ++axis) {
        if (port.ohms(socket, axis) == ohms_[axis]) continue;
        ohms_[axis] = port.ohms(socket, axis);
        out.push_back(Input::stick(t_us, socket, axis, ohms_[axis]));
    }
}

}  // namespace pc
