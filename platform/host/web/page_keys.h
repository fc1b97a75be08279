// What the keys of a browser page give the PC: a key going down as the page
// sees it (the DOM's key, the text or name of what it types on the player's
// layout, and its code, the key's place on the keyboard) as keyboard buffer
// codes, and a place on the keyboard as the USB HID usage number the
// keyboard sticks are set by.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pc {

struct PageKey {
    enum Kind {
        None,    // nothing for the game (a modifier, a key the browser keeps)
        Codes,   // codes for the keyboard buffer
        Pause,   // Pause: the machine stops, and starts again
        Fullscreen,  // Alt+Enter
    };
    Kind kind = None;
    std::vector<uint8_t> codes;
    bool operator==(const PageKey&) const = default;
};

// A key going down: key is the DOM's KeyboardEvent.key ("a", "A", "é",
// "Enter", "ArrowUp", "F5"), with the modifiers held.
PageKey page_key(std::string_view key, bool ctrl, bool alt, bool shift);

// The USB HID usage of a DOM KeyboardEvent.code ("KeyW" 26, "ArrowUp" 82);
// 0 for a code it does not know.
int hid_usage(std::string_view code);

}  // namespace pc
