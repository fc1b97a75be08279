// The real machine's host: real time, an SDL2 window for the screen (or the
// terminal in text mode when no display can be had), gamepads and keyboard
// sticks in the game port, the speaker through the audio device.
#pragma once

#include <memory>

#include "platform/host/sockets.h"
#include "platform/host/window/window_screen.h"
#include "platform/pc/host.h"

namespace pc {

struct RealHostSettings {
    WindowSettings window;
    Sockets sticks;
};

std::unique_ptr<Host> make_real_host(const RealHostSettings& settings);

}  // namespace pc
