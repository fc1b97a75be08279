// ENet as the path between the machines (path.h), UDP, with IPv6 through
// the bridge (bridge6.h): ENet 1.3 holds an address in 32 bits.
//
// A host's path has 64 of ENet's peer slots: a connection begun and not
// completed in time is let go, and when every slot is taken the oldest that
// is no peer kept makes room for whoever knocks next (both said as Dropped).
// Datagrams that are no peer's of ours are dropped before ENet reads them,
// and counted (take_strays).  ENet's doubling wait before each resend of a
// reliable message is held to a quarter of a second for the peers kept, so
// that an outage costs little more than itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/path.h"

namespace pc::net {

// Opens a host's UDP port (addr "" or "*" for all interfaces, IPv4 and IPv6
// on the same port, port 0 for any free one; an IPv4 address, or
// "0.0.0.0", IPv4 alone; an IPv6 one, or "::", IPv6 alone).  A connection
// that has not completed in unfinished_ms is let go.  Nullptr with the
// problem when the port cannot be had; where IPv6 cannot be had on all
// interfaces IPv4 goes on alone, and notice() says so.
std::unique_ptr<Path> enet_listen(const std::string& addr, uint16_t port, uint32_t connect_code, int unfinished_ms,
                                  std::string& error);
// Sets out to reach the host at host:port (a name is looked up for IPv4
// first, then IPv6); reached() is the host, Arrived once it answers.
std::unique_ptr<Path> enet_reach(const std::string& host, uint16_t port, uint32_t connect_code, std::string& error);

}  // namespace pc::net
