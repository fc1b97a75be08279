#include "platform/host/web/page_sticks.h"

#include <algorithm>
#include <cmath>

#include "platform/pc/chips/gameport_adapter.h"

namespace pc {

PageSticks::PageSticks(GamePort& port, const Sockets& setting) : port_(port) {
    for (int s = 0; s < 2; ++s) {
        Socket& sock = sockets_[s];
        sock.takes_pad = setting.takes_pad(s);
        sock.takes_keys = setting.takes_keys(s);
        sock.robot = setting.robot(s);
        sock.keys = setting.keys[s];
        update(s, nullptr);
    }
}

bool PageSticks::key(int usage, bool down) {
    for (int s = 0; s < 2; ++s) {
        Socket& sock = sockets_[s];
        auto it = std::find(sock.keys.begin(), sock.keys.end(), usage);
        if (it == sock.keys.end()) continue;
        if (!sock.takes_keys || sock.pad >= 0) return false;
        // Up, left, down, right.
        const auto i = it - sock.keys.begin();
        KeyAxis& axis = i % 2 == 0 ? sock.y : sock.x;
        const int dir = i < 2 ? -1 : 1;
        if (down)
            axis.press(dir);
        else
            axis.release(dir);
        update(s, nullptr);
        return true;
    }
    return false;
}

void PageSticks::pads(std::span<const PadState> pads) {
    const int n = static_cast<int>(pads.size());
    // A pad gone leaves its socket to the keyboard stick, centred; a spare
    // pad then takes it over.
    for (int s = 0; s < 2; ++s) {
        Socket& sock = sockets_[s];
        if (sock.pad >= 0 && (sock.pad >= n || !pads[sock.pad].connected)) {
            sock.pad = -1;
            sock.x = sock.y = KeyAxis{};
        }
    }
    for (int i = 0; i < n; ++i) {
        if (!pads[i].connected) continue;
        if (std::any_of(sockets_.begin(), sockets_.end(), [i](const Socket& s) { return s.pad == i; })) continue;
        auto free = std::find_if(sockets_.begin(), sockets_.end(), [](const Socket& s) { return s.takes_pad && s.pad < 0; });
        if (free == sockets_.end()) break;
        free->pad = i;
        free->had_pad = true;
    }
    for (int s = 0; s < 2; ++s) update(s, sockets_[s].pad >= 0 ? &pads[sockets_[s].pad] : nullptr);
}

bool PageSticks::takes_touch(int s) const { return s >= 0 && s < 2 && sockets_[s].takes_pad && !sockets_[s].robot; }

bool PageSticks::touch(int s, bool held, double x, double y) {
    if (!takes_touch(s)) return false;
    Socket& sock = sockets_[s];
    sock.touched = held;
    sock.touch = {true, x, y, 0, 0};
    if (held) sock.had_pad = true;
    // Let go, the socket is its pad's or keys' again (the pad's from the
    // next look at the pads).
    update(s, nullptr);
    return true;
}

void PageSticks::let_go() {
    for (int s = 0; s < 2; ++s) {
        sockets_[s].x = sockets_[s].y = KeyAxis{};
        sockets_[s].touched = false;
        update(s, nullptr);
    }
}

void PageSticks::update(int s, const PadState* pad) {
    Socket& sock = sockets_[s];
    if (sock.robot) return;
    if (sock.touched) pad = &sock.touch;
    double x = 0, y = 0;
    if (pad) {
        // What the browser gives is taken only as far as it makes sense.
        auto axis = [](double v) { return std::isfinite(v) ? std::clamp(v, -1.0, 1.0) : 0.0; };
        x = axis(pad->x);
        y = axis(pad->y);
        pad_position(x, y, std::clamp(pad->dpad_x, -1, 1), std::clamp(pad->dpad_y, -1, 1));
    } else if (sock.takes_keys) {
        x = sock.x.position();
        y = sock.y.position();
    }
    // A pad pulled out of a socket only pads go in leaves a stick at rest:
    // an empty socket would read as pushed up and left.
    port_.plug(s, pad || sock.takes_keys || sock.had_pad);
    port_.set_position(s, 0, x);
    port_.set_position(s, 1, y);
}

}  // namespace pc
