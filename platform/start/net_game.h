// Network play as the start-up code sets it up: the link to the other
// machine is made before the PC is built (the handshake fixes the BIOS
// start time and the input delay both machines use), then handed to the
// session, which plays over it (session/rollback.h).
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

// What an address is for: a host listens on it ("" for all interfaces,
// port 0 for any free one), a guest or a watcher goes to it (a host, and a
// port from 1 on).
enum class AddressUse { Listen, Reach };

// "ADDR:PORT", "ADDR", ":PORT" or "" (the default port); an IPv6 address in
// brackets, "[::1]:PORT" or "[::1]", or bare, "::1", without a port.  False
// with a message on a bad port, a bracket left open, an address with what
// no host name holds (a blank, a control character, a byte outside ASCII),
// a bare IPv6 address that ends in what reads as a port ("::1:7667": the
// brackets say which is meant), or, to reach, no host or port 0.
bool parse_address(const std::string& s, AddressUse use, std::string& addr, uint16_t& port, std::string& error);

// What the window says while a network game is set up, as a card (the
// first line its heading): the host waiting (its port, and the addresses
// to give the other player), the two meeting, measuring the link.
std::vector<std::string> setting_up_card(const net::Status& s, bool host, uint16_t port,
                                         const std::vector<std::string>& addresses);
// What the window of a host met through a meeting server says while it
// waits: the game code, large, and what the other player types.
std::vector<std::string> code_card(const net::Status& s, const std::string& code, const std::string& server);
// What the window says asking a guest for the host's address (or, with a
// meeting server, a game code), with why the last one typed gave no game
// ("" at first).
std::vector<std::string> address_card(const std::string& why_not, bool code_too = false);
// Where a meeting server is set, whether what was given for --join or
// --watch (or typed) is an address rather than a game code: it has a dot,
// a colon or a bracket, or is "localhost".
bool looks_like_address(const std::string& text);
// The card of a network game that could not be had, or has ended: the
// reason, cut into lines the window has room for.
std::vector<std::string> no_game_card(const std::string& heading, const std::string& why);

// The link as a session playing ahead drives it.
// on_watchers: told how many watch, whenever that changes (the host knows,
// and tells the guest and the watchers).
std::unique_ptr<PeerLink> peer_link(std::unique_ptr<net::Link> link, std::function<void(int)> on_watchers = nullptr);
// A watcher's link as its session takes the game from it.
std::unique_ptr<WatchFeed> watch_feed(std::unique_ptr<net::Link> link, std::function<void(int)> on_watchers = nullptr);

}  // namespace pc
