// Network play as the start-up code sets it up: the link to the other
// machine is made before the PC is built (the handshake fixes the BIOS
// start time and the input delay both machines use), then handed to the
// machine clock, which plays in lockstep over it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/link.h"
#include "platform/session/peer_link.h"
#include "platform/session/watching.h"

namespace pc {

// "ADDR:PORT", "ADDR", ":PORT" or "" (all interfaces, or no host; the
// default port; port 0 lets the host take any free one); an IPv6 address
// in brackets, "[::1]:PORT" or "[::1]", or bare, "::1", without a port.
// False with a message on a bad port, a bracket left open, or an address
// with what no host name holds (a blank, a control character, a byte
// outside ASCII).
bool parse_address(const std::string& s, std::string& addr, uint16_t& port, std::string& error);

// What the window says while a network game is set up, as a card (the
// first line its heading): the host waiting (its port, and the addresses
// to give the other player), the two meeting, measuring the link.
std::vector<std::string> setting_up_card(const net::Status& s, bool host, uint16_t port,
                                         const std::vector<std::string>& addresses);
// The card of a network game that could not be had, or has ended: the
// reason, cut into lines the window has room for.
std::vector<std::string> no_game_card(const std::string& heading, const std::string& why);

// The link as the lockstep drives it.
// on_watchers: told how many watch, whenever that changes (the host knows,
// and tells the guest and the watchers).
std::unique_ptr<PeerLink> peer_link(std::unique_ptr<net::Link> link, std::function<void(int)> on_watchers = nullptr);
// A watcher's link as its session takes the game from it.
std::unique_ptr<WatchFeed> watch_feed(std::unique_ptr<net::Link> link, std::function<void(int)> on_watchers = nullptr);

}  // namespace pc
