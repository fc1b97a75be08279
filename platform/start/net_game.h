// Network play as the start-up code sets it up: the link to the other
// machine is made before the PC is built (the handshake fixes the BIOS
// start time and the input delay both machines use), then handed to the
// machine clock, which plays in lockstep over it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/net/link.h"
#include "platform/session/peer_link.h"

namespace pc {

// "ADDR:PORT", "ADDR", ":PORT" or "" (all interfaces, or no host; the
// default port; port 0 lets the host take any free one); an IPv6 address
// in brackets, "[::1]:PORT" or "[::1]", or bare, "::1", without a port.
// False with a message on a bad port, a bracket left open, or an address
// with what no host name holds (a blank, a control character, a byte
// outside ASCII).
bool parse_address(const std::string& s, std::string& addr, uint16_t& port, std::string& error);

// The link as the lockstep drives it.
std::unique_ptr<PeerLink> peer_link(std::unique_ptr<net::Link> link);

}  // namespace pc
