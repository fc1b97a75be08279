// Meeting the other machine of a network game before the PC is built: a
// host waits for its guest, a guest joins its host (at an address typed in
// the window when none was given), a watcher comes to the host.  The
// handshake fixes the start time of day and the input delay both machines
// use; what goes on is said on stderr and in the waiting window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/window/waiting_window.h"
#include "platform/net/link.h"
#include "platform/net/meet_bridge.h"

namespace pc {

struct Meeting {
    enum class Role { Host, Guest, Watcher } role;
    std::string addr;  // as parse_address reads it: where to listen, or whom to reach
    uint16_t port = 0;
    bool ask_address = false;    // a guest given no address: asked for in the window, again while it gives no game
    int64_t time_of_day_us = 0;  // this machine's start time of day
    // Met through this meeting server (HOST[:PORT]) when not "": a guest's
    // or a watcher's addr is then the game code.
    std::string meet_server;
};

// The link, its handshake done; or nullptr, status what the program ends
// with: 0 when the player gave up (Esc, the window closed, Ctrl+C), else
// kStatusPeerGone, the reason said (and shown in the window until a key).
// Met through a meeting server, `relay` carries the link's datagrams: it
// is to outlive the link.
std::unique_ptr<net::Link> meet(const Meeting& m, WaitingWindow* waiting, int& status,
                                std::unique_ptr<net::MeetBridge>& relay);

}  // namespace pc
