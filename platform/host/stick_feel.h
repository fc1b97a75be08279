// How a player's hand moves a stick in a socket, on every real host: a
// keyboard stick's keys, and a gamepad's left stick and D-pad.
#pragma once

#include <algorithm>
#include <cmath>

namespace pc {

// A pad's left stick reads centred within this radius (of full deflection
// 1), in both sockets alike: a pad at rest never drifts a paddle.
constexpr double kPadDeadZone = 0.24;

// One axis of a keyboard stick: two keys, each pushing to the end of the
// travel; with both held the one pressed last wins.
struct KeyAxis {
    bool minus = false;
    bool plus = false;
    int last = 0;

    double position() const {
        if (minus && plus) return last;
        if (minus) return -1;
        if (plus) return 1;
        return 0;
    }
    void press(int dir) {
        (dir < 0 ? minus : plus) = true;
        last = dir;
    }
    void release(int dir) {
        (dir < 0 ? minus : plus) = false;
        if (last == dir) last = -dir;
    }
};

// A pad's stick position, -1 to 1 on each axis, with the radial dead zone
// taken out (what is left stretched to the whole travel); then the D-pad's
// directions held (-1, 0 or 1 on each axis), which push to the end.
inline void pad_position(double& x, double& y, int dpad_x, int dpad_y) {
    const double r = std::hypot(x, y);
    if (r <= kPadDeadZone) {
        x = y = 0;
    } else {
        const double k = (r - kPadDeadZone) / (1 - kPadDeadZone) / r;
        x = std::clamp(x * k, -1.0, 1.0);
        y = std::clamp(y * k, -1.0, 1.0);
    }
    if (dpad_x) x = dpad_x;
    if (dpad_y) y = dpad_y;
}

}  // namespace pc
