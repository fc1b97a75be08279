// The terminal's host: a real machine paced to the wall clock (paced_host.h)
// on the terminal's text screen, its keys read raw, and the guards that give
// the terminal back on every way out.  The sticks and the sound are whatever
// peripherals it is given.
#pragma once

#include <memory>

#include "platform/host/paced_host.h"

namespace pc {

std::unique_ptr<RunningHost> make_terminal_host(const PacedSettings& settings,
                                                std::unique_ptr<Peripherals> peripherals);
// The terminal as the screen a host falls back to where its own cannot open
// (a window with no display); the guards are set up now.
FallbackScreen terminal_fallback();

}  // namespace pc
