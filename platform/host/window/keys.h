// What the keys of the host's keyboard give the PC's keyboard buffer.
//
// A key with a character gives the character's code page 437 code, taken from
// the text the host's layout types; keys without one give the BIOS's two
// codes, 0 and the key's scan code.  A few keys belong to the window itself.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/pc/scancodes.h"

namespace pc {

struct KeyAction {
    enum Kind {
        None,              // nothing, or a character that comes as text
        Codes,             // codes for the keyboard buffer
        ToggleFullscreen,  // Alt+Enter, F11
        Screenshot,        // F12
        // The host's own, which the game never sees:
        Help,    // Ctrl+F1: the card of keys
        Pause,   // Pause: the machine stops, and starts again
        Softer,  // Ctrl+minus
        Louder,  // Ctrl+=, Ctrl+plus
        Mute,    // Ctrl+0: the sound off, and on again
        Save,    // Ctrl+S: the game saved in the slot picked
        Load,    // Ctrl+L: the game loaded from it
        Slot,    // Ctrl+1, Ctrl+2, Ctrl+3: the slot picked (codes: its number)
    };
    Kind kind = None;
    std::vector<uint8_t> codes;

    bool operator==(const KeyAction&) const = default;
};

// A key going down in the window (with the modifiers held then).  Keys that
// type a character give None: their code comes with the text.
bool host_key(const KeyAction& a);
KeyAction key_action(SDL_Keycode key, uint16_t mod);

}  // namespace pc
