// What the player asked to have in the game port's two sockets (--sticks),
// as every host reads it.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pc {

enum class SocketUse {
    Auto,   // a gamepad when there is one, else the socket's keyboard stick
    Pad,    // gamepads only
    Keys,   // the keyboard stick only
    None,   // nothing: the socket is empty
    Robot,  // the robot player, steering from what the screen shows
};

struct Sockets {
    std::array<SocketUse, 2> use{SocketUse::Auto, SocketUse::Auto};  // A, B

    bool takes_pad(int s) const { return use[s] == SocketUse::Auto || use[s] == SocketUse::Pad; }
    bool takes_keys(int s) const { return use[s] == SocketUse::Auto || use[s] == SocketUse::Keys; }
    bool empty(int s) const { return use[s] == SocketUse::None; }
    bool robot(int s) const { return use[s] == SocketUse::Robot; }
    bool any_robot() const { return robot(0) || robot(1); }
    bool operator==(const Sockets&) const = default;
};

// "auto", "pads", "keys", "none", "robot" (a robot in each), or one of
// "auto", "pad", "keys", "none", "robot" for each socket as "A,B"; nothing
// for anything else.
std::optional<Sockets> parse_sockets(std::string_view setting);

}  // namespace pc
