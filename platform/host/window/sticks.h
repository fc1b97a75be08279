// What is plugged into the game port's sockets on the real machine:
// gamepads through SDL's GameController API, or keyboard sticks (W/A/S/D for
// A, the arrow keys for B), as --sticks says.
#pragma once

#include <SDL.h>

#include <memory>

#include "platform/host/sockets.h"

namespace pc {

class GamePort;

// A pad's left stick reads centred within this radius (of full deflection
// 1), in both sockets alike: a pad at rest never drifts a paddle.
constexpr double kPadDeadZone = 0.24;

class StickInput {
public:
    virtual ~StickInput() = default;
    // Every SDL event goes here first; true when it drove a stick (a key
    // that drives a stick never reaches the keyboard buffer).
    virtual bool handle_event(const SDL_Event& e) = 0;
};

// Sets up the sockets of the port as the setting says and initialises SDL's
// game controller subsystem.
std::unique_ptr<StickInput> open_sticks(GamePort& port, const Sockets& setting);

}  // namespace pc
