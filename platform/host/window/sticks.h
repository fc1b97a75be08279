// What is plugged into the game port's sockets on the real machine:
// gamepads through SDL's GameController API, or keyboard sticks (W/A/S/D for
// A, the arrow keys for B, unless --keys-a and --keys-b say other keys), as
// --sticks says.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/host/sockets.h"
#include "platform/host/stick_feel.h"

namespace pc {

class GamePort;

class StickInput {
public:
    virtual ~StickInput() = default;
    // Every SDL event goes here first; true when it drove a stick (a key
    // that drives a stick never reaches the keyboard buffer).
    virtual bool handle_event(const SDL_Event& e) = 0;
    // A socket's keyboard stick steered by other keys from now on (the
    // stick let go, centred).
    virtual void set_keys(int socket, const StickKeys& keys) = 0;
};

// Sets up the sockets of the port as the setting says (what is in them, the
// keys of their keyboard sticks) and initialises SDL's game controller
// subsystem.
std::unique_ptr<StickInput> open_sticks(GamePort& port, const Sockets& setting);

// A keyboard stick's four keys, up, left, down and right, by the names SDL
// gives them (as SDL_GetScancodeFromName takes them, in any case) between
// blanks: "W A S D", "I J K L", "Up Left Down Right".  A name with blanks in
// it has a '_' for each: "Keypad_8", "Left_Shift".  Four different keys, and
// none the window keeps for itself (F11, F12, Pause); false otherwise, with
// why (what it quotes made safe to show).
bool parse_stick_keys(std::string_view names, StickKeys& keys, std::string& why);
// A key's name as parse_stick_keys takes it ("Keypad_8").
std::string stick_key_name(int key);
// The four as parse_stick_keys takes them ("I J K L").
std::string stick_keys_names(const StickKeys& keys);

}  // namespace pc
