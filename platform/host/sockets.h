// What the player asked to have in the game port's two sockets (--sticks),
// as every host reads it, and the keys of the keyboard sticks (--keys-a,
// --keys-b).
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

// The four keys of a keyboard stick, in the order W A S D lie: up, left,
// down, right.  Each is a key's place on the keyboard by its USB HID usage
// number (the number SDL gives a scancode), whatever it types on the layout
// in use.
using StickKeys = std::array<int, 4>;
constexpr StickKeys kStickKeysA{26, 4, 22, 7};    // W A S D
constexpr StickKeys kStickKeysB{82, 80, 81, 79};  // Up Left Down Right

struct Sockets {
    std::array<SocketUse, 2> use{SocketUse::Auto, SocketUse::Auto};  // A, B
    std::array<StickKeys, 2> keys{kStickKeysA, kStickKeysB};         // their keyboard sticks'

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
