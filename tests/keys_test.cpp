// What the window's keys and typed text give the PC's keyboard buffer.
#include "platform/host/window/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/utf8.h"

namespace {

using pc::KeyAction;
using Codes = std::vector<uint8_t>;

// Runs two tables of cases through the window's input mapping: pc::key_action, which takes a key
// with its modifiers, and pc::text_codes, which takes typed UTF-8. The tables divide the input
// between them. Where a press also arrives as text, the key table wants no action, and where a
// control character has a key press of its own, the text table wants no codes, so nothing is
// entered twice. A change that moves a key from one side to the other needs both tables changed.
KeyAction codes(Codes c) { return {KeyAction::Codes, std::move(c)}; }
// A default-built KeyAction stands for "nothing to do", so the rows that want it also pin down
// what the default means.
const KeyAction kNone{};
const KeyAction kFullscreen{KeyAction::ToggleFullscreen, {}};
const KeyAction kShot{KeyAction::Screenshot, {}};

// One row of the key table, filled by position, so the order of the fields matters.
struct KeyCase {
    const char* name;
    SDL_Keycode key;
    // SDL's modifier bits, ORed together. Left and right keys have separate bits, so the rows use
    // both: Ctrl+A with the left Ctrl, Ctrl+Z with the right.
    uint16_t mod;
    // The list in it is not always keyboard codes: for Slot it holds the slot number, {1} for
    // Ctrl+1.
    KeyAction want;
};

// Keys with no character give two codes, 0 and then the scan code: F1 is 0, 59 and F5, four keys
// on, 0, 63. Ctrl with a letter gives its place in the alphabet, Z being 26, except where the host
// claims the pair, as with S and L. Ctrl and Alt together count as AltGr, so those presses are
// left to the text.
TEST(WindowKeys, KeyDownGivesTheBiosCodesOrLeavesTheCharacterToTheText) {
    // The Num Lock bit alone decides keypad 8: without it the key is Up (0, 72), with it a digit
    // left to the text.
    const KeyCase cases[] = {
        {"Enter", SDLK_RETURN, KMOD_NONE, codes({13})},
        {"keypad Enter", SDLK_KP_ENTER, KMOD_NUM, codes({13})},
        {"Esc", SDLK_ESCAPE, KMOD_NONE, codes({27})},
        {"Backspace", SDLK_BACKSPACE, KMOD_NONE, codes({8})},
        {"Tab", SDLK_TAB, KMOD_NONE, codes({9})},
        {"Shift+Tab", SDLK_TAB, KMOD_LSHIFT, codes({0, 15})},
        {"Ctrl+A", SDLK_a, KMOD_LCTRL, codes({1})},
        {"Ctrl+Z", SDLK_z, KMOD_RCTRL, codes({26})},
        {"Ctrl+Shift+C", SDLK_c, KMOD_LCTRL | KMOD_LSHIFT, codes({3})},
        {"AltGr (Ctrl+Alt) and a letter types text", SDLK_q, KMOD_LCTRL | KMOD_RALT, kNone},
        {"F1", SDLK_F1, KMOD_NONE, codes({0, 59})},
        {"F5", SDLK_F5, KMOD_NONE, codes({0, 63})},
        {"F10", SDLK_F10, KMOD_NONE, codes({0, 68})},
        {"Up", SDLK_UP, KMOD_NONE, codes({0, 72})},
        {"Down", SDLK_DOWN, KMOD_NONE, codes({0, 80})},
        {"Left", SDLK_LEFT, KMOD_NONE, codes({0, 75})},
        {"Right", SDLK_RIGHT, KMOD_NONE, codes({0, 77})},
        {"Home", SDLK_HOME, KMOD_NONE, codes({0, 71})},
        {"End", SDLK_END, KMOD_NONE, codes({0, 79})},
        {"PgUp", SDLK_PAGEUP, KMOD_NONE, codes({0, 73})},
        {"PgDn", SDLK_PAGEDOWN, KMOD_NONE, codes({0, 81})},
        {"Insert", SDLK_INSERT, KMOD_NONE, codes({0, 82})},
        {"Delete", SDLK_DELETE, KMOD_NONE, codes({0, 83})},
        {"keypad 8, Num Lock off", SDLK_KP_8, KMOD_NONE, codes({0, 72})},
        {"keypad 1, Num Lock off", SDLK_KP_1, KMOD_NONE, codes({0, 79})},
        {"keypad 0, Num Lock off", SDLK_KP_0, KMOD_NONE, codes({0, 82})},
        {"keypad ., Num Lock off", SDLK_KP_PERIOD, KMOD_NONE, codes({0, 83})},
        {"keypad 8, Num Lock on: a digit, as text", SDLK_KP_8, KMOD_NUM, kNone},
        {"a letter comes as text", SDLK_y, KMOD_NONE, kNone},
        {"a shifted letter comes as text", SDLK_y, KMOD_LSHIFT, kNone},
        {"a digit comes as text", SDLK_7, KMOD_NONE, kNone},
        {"space comes as text", SDLK_SPACE, KMOD_NONE, kNone},
        {"a lone modifier", SDLK_LSHIFT, KMOD_LSHIFT, kNone},
        {"F11 is the window's", SDLK_F11, KMOD_NONE, kFullscreen},
        {"Alt+Enter is the window's", SDLK_RETURN, KMOD_LALT, kFullscreen},
        {"Alt+keypad Enter is the window's", SDLK_KP_ENTER, KMOD_RALT, kFullscreen},
        {"F12 is the window's", SDLK_F12, KMOD_NONE, kShot},
        {"Pause is the host's", SDLK_PAUSE, KMOD_NONE, {KeyAction::Pause, {}}},
        {"Ctrl+F1 is the host's", SDLK_F1, KMOD_LCTRL, {KeyAction::Help, {}}},
        {"Ctrl+minus is the host's", SDLK_MINUS, KMOD_RCTRL, {KeyAction::Softer, {}}},
        {"Ctrl+keypad minus is the host's", SDLK_KP_MINUS, KMOD_LCTRL | KMOD_NUM, {KeyAction::Softer, {}}},
        {"Ctrl+= is the host's", SDLK_EQUALS, KMOD_LCTRL, {KeyAction::Louder, {}}},
        {"Ctrl+keypad plus is the host's", SDLK_KP_PLUS, KMOD_LCTRL, {KeyAction::Louder, {}}},
        {"Ctrl+0 is the host's", SDLK_0, KMOD_LCTRL, {KeyAction::Mute, {}}},
        {"Ctrl+S saves, the host's", SDLK_s, KMOD_LCTRL, {KeyAction::Save, {}}},
        {"Ctrl+L loads, the host's", SDLK_l, KMOD_RCTRL, {KeyAction::Load, {}}},
        {"Ctrl+1 picks slot 1", SDLK_1, KMOD_LCTRL, {KeyAction::Slot, {1}}},
        {"Ctrl+3 picks slot 3", SDLK_3, KMOD_LCTRL, {KeyAction::Slot, {3}}},
        {"Ctrl+4 picks nothing", SDLK_4, KMOD_LCTRL, kNone},
        {"Ctrl+Alt+S (AltGr) types text", SDLK_s, KMOD_LCTRL | KMOD_RALT, kNone},
        {"minus alone comes as text", SDLK_MINUS, KMOD_NONE, kNone},
        {"Alt+F1 stays F1", SDLK_F1, KMOD_LALT, codes({0, 59})},
        {"Ctrl+Alt+0 (AltGr) types text", SDLK_0, KMOD_LCTRL | KMOD_RALT, kNone},
    };
    // One assertion serves every row, so the name is what tells a failing row from the others.
    // EXPECT lets the rest run.
    for (const auto& c : cases) EXPECT_EQ(pc::key_action(c.key, c.mod), c.want) << c.name;
}

// Characters are decoded before they are looked up: C3 A9 is U+00E9, which the page holds at 0x82.
// Characters off the page and malformed bytes are dropped without a substitute, and what follows a
// stray byte is still kept.
TEST(WindowKeys, TextGivesCodePage437Codes) {
    const struct {
        // The literal with the stray byte is split in two because "a" is a hex digit and would
        // otherwise be read as part of the \x80 escape.
        const char* text;
        Codes want;
    } cases[] = {
        {"y", {'y'}},
        {"Y", {'Y'}},
        {"7", {'7'}},
        {" ", {' '}},
        {"~", {'~'}},
        {"\xC3\xA9", {0x82}},      // é, as a French layout types it
        {"\xC3\x9F", {0xE1}},      // ß
        {"\xC2\xA3", {0x9C}},      // £
        {"\xE2\x98\xBA", {0x01}},  // ☺
        {"ab", {'a', 'b'}},        // an input method's whole word
        {"\xE2\x82\xAC", {}},      // € is not on the page
        {"\xF0\x9F\x98\x80", {}},  // nor is an emoji
        {"\r", {}},                // control characters come as key presses
        {"\x7F", {}},
        {"\xC3", {}},  // cut short
        {"\x80"
         "a",
         {'a'}},               // a stray continuation byte
        {"\xC0\xA0", {}},      // an overlong space
        {"\xED\xA0\x80", {}},  // a surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(pc::text_codes(c.text), c.want) << c.text;
}

}  // namespace
