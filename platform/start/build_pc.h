// Builds the whole PC from the options: a machine on a host, with its chips
// plugged into the bus.
#pragma once

#include "platform/pc/machine.h"
#include "platform/start/options.h"

namespace pc {

// Plugs in the game port (with the sockets the options leave empty pulled
// out, and the robots the options ask for in theirs) and the speaker's timer,
// and connects the host to them.
Devices install_devices(Machine& m, const Options& o);

}  // namespace pc
