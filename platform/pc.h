// Builds the whole PC: a machine on a host, with its devices plugged in.
#pragma once

#include <memory>

#include "platform/machine.h"
#include "platform/options.h"

namespace pc {

// Plugs in the game port (and what the options put in its sockets) and the
// speaker, and tells the host about them.
Devices install_devices(Machine& m, const Options& o);

}  // namespace pc
