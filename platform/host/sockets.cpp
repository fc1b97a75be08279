/*
 * Tries the setting as one word for both sockets, then as a pair split at a comma; the keyboard
 * sticks' keys keep their defaults.
 */
#include "platform/host/sockets.h"

namespace pc {

namespace {
std::optional<SocketUse> parse_one(std::string_view s) {
    if (s == "auto") return SocketUse::Auto;
    if (s == "pad") return SocketUse::Pad;
    if (s == "keys") return SocketUse::Keys;
    if (s == "none") return SocketUse::None;
    if (s == "robot") return SocketUse::Robot;
    return std::nullopt;
}
}  // namespace

std::optional<Sockets> parse_sockets(std::string_view setting) {
    auto both = [](SocketUse u) { return Sockets{{u, u}}; };
    if (setting == "auto") return both(SocketUse::Auto);
    // The plural is only for both: "pad" alone and "pads,keys" give nothing.
    if (setting == "pads") return both(SocketUse::Pad);
    if (setting == "keys") return both(SocketUse::Keys);
    if (setting == "none") return both(SocketUse::None);
    if (setting == "robot") return both(SocketUse::Robot);
    auto comma = setting.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto a = parse_one(setting.substr(0, comma));
    // All after the first comma is B's: "pad,keys,none" leaves "keys,none", which matches no word.
    auto b = parse_one(setting.substr(comma + 1));
    if (!a || !b) return std::nullopt;
    return Sockets{{*a, *b}};
}

}  // namespace pc
