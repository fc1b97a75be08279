/*
 * Turns SDL input into bytes for the PC's keyboard buffer by two routes that must not overlap.
 * key_action answers for keys that type no character and for Ctrl with a letter; other keys get
 * None, and their character arrives through text_codes. That one runs the text through a
 * Utf8Decoder and maps each finished code point to code page 437.
 */
#include "platform/window_keys.h"

#include "platform/machine.h"

namespace pc {

namespace {
KeyAction codes(std::initializer_list<uint8_t> c) { return {KeyAction::Codes, std::vector<uint8_t>(c)}; }
KeyAction extended(uint8_t scan_code) { return codes({0, scan_code}); }

// The keypad's navigation keys, as they are with Num Lock off.
int keypad_scan(SDL_Keycode key) {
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
    // Relies on F1 to F10 being consecutive both in SDL's key codes and in the scan codes: F3
    // gives kF1 + 2.
    if (key >= SDLK_F1 && key <= SDLK_F10) return extended(static_cast<uint8_t>(scan::kF1 + (key - SDLK_F1)));
    // With Num Lock on the keypad types digits, which come as text.
    if ((mod & KMOD_NUM) == 0) {
        // Kept as an int so that -1, for a key off the keypad, stays apart from a scan code.
        int s = keypad_scan(key);
        if (s >= 0) return extended(static_cast<uint8_t>(s));
    }
    // Ctrl and a letter of the layout: 1-26.  (Ctrl+Alt is AltGr on some
    // layouts, which types a character.)
    if (ctrl && !alt && key >= SDLK_a && key <= SDLK_z) return codes({static_cast<uint8_t>(key - SDLK_a + 1)});
    return {};
}

// need_ counts the continuation bytes still due, and cp_ gathers their bits, six from each. For C3
// A9 the lead leaves 3 with one byte due, then 3 * 64 + 0x29 gives 0xE9. cp is written only when
// the result is true.
bool Utf8Decoder::feed(uint8_t b, uint32_t& cp) {
    if (need_ > 0) {
        if ((b & 0xC0) == 0x80) {
            cp_ = (cp_ << 6) | (b & 0x3F);
            if (--need_ > 0) return false;
            // min_ refuses overlong forms: C0 AF would give 0x2F, below 0x80. need_ is already 0
            // here, so the next byte starts a new character.
            if (cp_ < min_ || cp_ > 0x10FFFF || (cp_ >= 0xD800 && cp_ <= 0xDFFF)) return false;
            cp = cp_;
            return true;
        }
        need_ = 0;  // cut short: this byte starts afresh
    }
    if (b < 0x80) {
        cp = b;
        return true;
    }
    if ((b & 0xE0) == 0xC0) {
        cp_ = b & 0x1F, need_ = 1, min_ = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        cp_ = b & 0x0F, need_ = 2, min_ = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        cp_ = b & 0x07, need_ = 3, min_ = 0x10000;
    }
    return false;  // a lead byte, or a stray continuation byte (dropped)
}

std::vector<uint8_t> text_codes(std::string_view utf8) {
    std::vector<uint8_t> out;
    // The decoder lasts for one call, so a character split between two calls is lost.
    Utf8Decoder d;
    for (char ch : utf8) {
        uint32_t cp;
        if (!d.feed(static_cast<uint8_t>(ch), cp)) continue;
        if (cp < 0x20 || cp == 0x7F) continue;
        int code = unicode_to_cp437(cp);
        // A 0 must stay out, since it would read as the first half of an extended key's pair.
        if (code > 0) out.push_back(static_cast<uint8_t>(code));
    }
    return out;
}

}  // namespace pc
