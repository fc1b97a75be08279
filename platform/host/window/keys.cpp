/*
 * Turns one SDL key press and its modifiers into a KeyAction, through a chain of tests in which
 * the first match wins. The window's own keys are tried first, then the host's Ctrl chords, then
 * the keys with fixed codes, and last the keypad and Ctrl with a letter. What falls through gives
 * None. No state is kept between calls.
 */
#include "platform/host/window/keys.h"

#include "platform/pc/scancodes.h"

namespace pc {

namespace {
KeyAction codes(std::initializer_list<uint8_t> c) { return {KeyAction::Codes, std::vector<uint8_t>(c)}; }
KeyAction extended(uint8_t scan_code) { return codes({0, scan_code}); }

// The keypad's navigation keys, as they are with Num Lock off.
int keypad_scan(SDL_Keycode key) {
    // Gives -1 for a key without a navigation code here, the keypad's 5 among them, so that the
    // caller goes on to its later tests.
    switch (key) {
    case SDLK_KP_7: return scan::kHome;
    case SDLK_KP_8: return scan::kUp;
    case SDLK_KP_9: return scan::kPgUp;
    case SDLK_KP_4: return scan::kLeft;
    case SDLK_KP_6: return scan::kRight;
    case SDLK_KP_1: return scan::kEnd;
    case SDLK_KP_2: return scan::kDown;
    case SDLK_KP_3: return scan::kPgDn;
    case SDLK_KP_0: return scan::kIns;
    case SDLK_KP_PERIOD: return scan::kDel;
    default: return -1;
    }
}
}  // namespace

// Rests on the order of the enum: Help and the kinds after it count as the host's, while
// ToggleFullscreen and Screenshot stand before it and do not.
bool host_key(const KeyAction& a) { return a.kind >= KeyAction::Help; }

KeyAction key_action(SDL_Keycode key, uint16_t mod) {
    const bool alt = (mod & KMOD_ALT) != 0;
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    const bool shift = (mod & KMOD_SHIFT) != 0;
    switch (key) {
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER: return alt ? KeyAction{KeyAction::ToggleFullscreen, {}} : codes({13});
    case SDLK_F11: return {KeyAction::ToggleFullscreen, {}};
    case SDLK_F12: return {KeyAction::Screenshot, {}};
    case SDLK_PAUSE: return {KeyAction::Pause, {}};
    default: break;
    }
    // Must come before the letter rule at the end, which would otherwise turn Ctrl+S into code 19
    // and Ctrl+L into 12.
    if (ctrl && !alt) {
        switch (key) {
        case SDLK_F1: return {KeyAction::Help, {}};
        case SDLK_MINUS:
        case SDLK_KP_MINUS: return {KeyAction::Softer, {}};
        case SDLK_EQUALS:
        case SDLK_PLUS:
        case SDLK_KP_PLUS: return {KeyAction::Louder, {}};
        case SDLK_0:
        case SDLK_KP_0: return {KeyAction::Mute, {}};
        case SDLK_s: return {KeyAction::Save, {}};
        case SDLK_l: return {KeyAction::Load, {}};
        case SDLK_1:
        case SDLK_2:
        // The digits' key codes follow one another, so Ctrl+2 gives slot 2.
        case SDLK_3: return {KeyAction::Slot, {static_cast<uint8_t>(key - SDLK_0)}};
        default: break;
        }
    }
    switch (key) {
    case SDLK_ESCAPE: return codes({27});
    case SDLK_BACKSPACE: return codes({8});
    case SDLK_TAB: return shift ? extended(scan::kBackTab) : codes({9});
    case SDLK_UP: return extended(scan::kUp);
    case SDLK_DOWN: return extended(scan::kDown);
    case SDLK_LEFT: return extended(scan::kLeft);
    case SDLK_RIGHT: return extended(scan::kRight);
    case SDLK_HOME: return extended(scan::kHome);
    case SDLK_END: return extended(scan::kEnd);
    case SDLK_PAGEUP: return extended(scan::kPgUp);
    case SDLK_PAGEDOWN: return extended(scan::kPgDn);
    case SDLK_INSERT: return extended(scan::kIns);
    case SDLK_DELETE: return extended(scan::kDel);
    default: break;
    }
    // F1 to F10 are consecutive on both sides: F5 gives kF1 + 4. F11 and F12 have returned above.
    if (key >= SDLK_F1 && key <= SDLK_F10) return extended(static_cast<uint8_t>(scan::kF1 + (key - SDLK_F1)));
    // With Num Lock on the keypad types digits, which come as text.
    if ((mod & KMOD_NUM) == 0) {
        int s = keypad_scan(key);
        if (s >= 0) return extended(static_cast<uint8_t>(s));
    }
    // Ctrl and a letter of the layout: 1-26.  (Ctrl+Alt is AltGr on some
    // layouts, which types a character.)
    if (ctrl && !alt && key >= SDLK_a && key <= SDLK_z) return codes({static_cast<uint8_t>(key - SDLK_a + 1)});
    return {};
}

}  // namespace pc
