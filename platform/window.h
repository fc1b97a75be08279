// The real machine: an SDL2 window (or, with no display, the terminal in
// text mode), real time, gamepads and keyboard sticks, the audio device.
#pragma once

#include <memory>

#include "platform/machine.h"
#include "platform/options.h"

namespace pc {

std::unique_ptr<Host> make_window_host(const Options& options);

}  // namespace pc
