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

#include "platform/scancodes.h"

namespace pc {


struct KeyAction {
    enum Kind {
        None,              // nothing, or a character that comes as text
        Codes,             // codes for the keyboard buffer
        ToggleFullscreen,  // Alt+Enter, F11
        Screenshot,        // F12
    };
    Kind kind = None;
    std::vector<uint8_t> codes;

    bool operator==(const KeyAction&) const = default;
};

// A key going down in the window (with the modifiers held then).  Keys that
// type a character give None: their code comes with the text.
KeyAction key_action(SDL_Keycode key, uint16_t mod);

// Text the layout typed (UTF-8): one code a character that code page 437
// has; control characters and characters it lacks give nothing.
std::vector<uint8_t> text_codes(std::string_view utf8);

// Decodes UTF-8 a byte at a time.
class Utf8Decoder {
public:
    // True when b ends a character, given in cp; malformed input is dropped
    // (a byte that cannot continue a character starts again).
    bool feed(uint8_t b, uint32_t& cp);
    bool pending() const { return need_ > 0; }
    void reset() { need_ = 0; }

private:
    uint32_t cp_ = 0;
    uint32_t min_ = 0;
    int need_ = 0;
};

}  // namespace pc
