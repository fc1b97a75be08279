// Network play as the start-up code sets it up: the link to the other
// machine is made before the PC is built (the handshake fixes the BIOS
// start time and the input delay both machines use), then handed to the
// machine clock, which plays in lockstep over it.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/peer_link.h"
#include "platform/net/link.h"

namespace pc {

// "ADDR:PORT", "ADDR", ":PORT" or "" (all interfaces, or no host; the
// default port; port 0 lets the host take any free one).  False with a
// message on a bad port.
bool parse_address(const std::string& s, std::string& addr, uint16_t& port, std::string& error);

// While a headless run waits for the other player, Ctrl+C (SIGINT) gives
// up the wait as it does in the window and the terminal, where their host
// takes it (interrupt_requested()): the run ends with the message and
// status 0.  Once the wait is over SIGINT is as it was.
class InterruptWhileWaiting {
public:
    explicit InterruptWhileWaiting(bool take);
    ~InterruptWhileWaiting();
    InterruptWhileWaiting(const InterruptWhileWaiting&) = delete;
    InterruptWhileWaiting& operator=(const InterruptWhileWaiting&) = delete;
    bool requested() const;

private:
    bool taken_ = false;
    struct sigaction old_ {};
};

// The link as the machine clock drives it; own_socket is this side's (0
// for the host, 1 for the guest): a script's sticks of the other socket are
// not this player's to move, and stay out of the game.
std::unique_ptr<PeerLink> peer_link(std::unique_ptr<net::Link> link, int own_socket);

}  // namespace pc
