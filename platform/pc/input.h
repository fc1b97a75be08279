// One input to the machine, from whoever gives it (a script, a recording, a
// window's keys and pads, the other machine of a network game): a key (one
// or two key codes: a character, or 0 and a scan code), an axis of a stick
// given as its resistance, or a stick plugged in or out, at a machine time.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace pc {

struct Input {
    enum class Kind : uint8_t { Key = 1, Stick = 2, Plug = 3, Unplug = 4 };
    Kind kind = Kind::Key;
    int64_t t_us = 0;
    uint8_t code_count = 0;  // Key: 1 or 2
    std::array<uint8_t, 2> codes{};
    uint8_t socket = 0;  // Stick, Plug, Unplug: 0 = A, 1 = B
    uint8_t axis = 0;    // Stick: 0 = x, 1 = y
    double ohms = 0;     // Stick: 0 to 100 k

    static Input key(int64_t t_us, std::initializer_list<uint8_t> codes);
    static Input key(int64_t t_us, std::span<const uint8_t> codes);
    static Input stick(int64_t t_us, int socket, int axis, double ohms);
    static Input plug(int64_t t_us, int socket);
    static Input unplug(int64_t t_us, int socket);
    std::span<const uint8_t> key_codes() const { return {codes.data(), code_count < 2 ? code_count : size_t{2}}; }
    bool operator==(const Input&) const = default;
};

inline Input Input::key(int64_t t_us, std::span<const uint8_t> codes) {
    Input e;
    e.kind = Kind::Key;
    e.t_us = t_us;
    for (uint8_t c : codes) {
        if (e.code_count < e.codes.size()) e.codes[e.code_count] = c;
        ++e.code_count;
    }
    return e;
}
inline Input Input::key(int64_t t_us, std::initializer_list<uint8_t> codes) {
    return key(t_us, std::span<const uint8_t>(codes.begin(), codes.size()));
}
inline Input Input::stick(int64_t t_us, int socket, int axis, double ohms) {
    Input e;
    e.kind = Kind::Stick;
    e.t_us = t_us;
    e.socket = static_cast<uint8_t>(socket);
    e.axis = static_cast<uint8_t>(axis);
    e.ohms = ohms;
    return e;
}
inline Input Input::plug(int64_t t_us, int socket) {
    Input e;
    e.kind = Kind::Plug;
    e.t_us = t_us;
    e.socket = static_cast<uint8_t>(socket);
    return e;
}
inline Input Input::unplug(int64_t t_us, int socket) {
    Input e = plug(t_us, socket);
    e.kind = Kind::Unplug;
    return e;
}

// Keyboard buffer codes as keys, a key to a call: a code, or 0 and the scan
// code of a key without one.
template <class F>
void for_each_key(std::span<const uint8_t> codes, F&& f) {
    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == 0 && i + 1 < codes.size()) {
            f(std::span<const uint8_t>(&codes[i], 2));
            ++i;
        } else {
            f(std::span<const uint8_t>(&codes[i], 1));
        }
    }
}

}  // namespace pc
