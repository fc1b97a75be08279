/*
 * Translates the two names a browser gives a key press. page_key works from what the key types or
 * is called and yields keyboard buffer codes, or a request to pause or go fullscreen; hid_usage
 * works from the key's position and yields a number. Neither keeps state between calls, and an
 * unknown name gives an empty result (kind None, or 0).
 */
#include "platform/host/web/page_keys.h"

#include <utility>

#include "platform/pc/scancodes.h"
#include "platform/pc/utf8.h"

namespace pc {

namespace {
PageKey codes(std::initializer_list<uint8_t> c) { return {PageKey::Codes, std::vector<uint8_t>(c)}; }
// A key without a character goes in as two bytes, a 0 and then its scan code.
PageKey extended(int scan_code) { return codes({0, static_cast<uint8_t>(scan_code)}); }
}  // namespace

// Named keys are tried before characters, since "Escape" would otherwise count as six characters
// and give nothing.
PageKey page_key(std::string_view key, bool ctrl, bool alt, bool shift) {
    if (key == "Enter") return alt ? PageKey{PageKey::Fullscreen, {}} : codes({13});
    if (key == "Pause") return {PageKey::Pause, {}};
    static const std::pair<std::string_view, int> kNamed[] = {
        {"ArrowUp", scan::kUp},     {"ArrowDown", scan::kDown}, {"ArrowLeft", scan::kLeft},
        {"ArrowRight", scan::kRight}, {"Home", scan::kHome},    {"End", scan::kEnd},
        {"PageUp", scan::kPgUp},    {"PageDown", scan::kPgDn},  {"Insert", scan::kIns},
        {"Delete", scan::kDel},
    };
    for (const auto& [name, scan_code] : kNamed)
        if (key == name) return extended(scan_code);
    if (key == "Escape") return codes({27});
    if (key == "Backspace") return codes({8});
    if (key == "Tab") return shift ? extended(scan::kBackTab) : codes({9});
    // F1 to F10 (the browser keeps F11 and F12).
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9') {
        int n = key[1] - '0';
        // "F10" gives 1 * 10 + 0 = 10, so kF1 + 9. A third character that is no digit gives 99,
        // which is turned away below just as F11 is.
        if (key.size() == 3) n = key[2] >= '0' && key[2] <= '9' ? n * 10 + (key[2] - '0') : 99;
        if (n <= 10) return extended(scan::kF1 + n - 1);
        return {};
    }
    // A character: one code point, as the layout types it.
    Utf8Decoder d;
    uint32_t cp = 0;
    size_t chars = 0;
    // Counts code points, not bytes: "é" is two bytes but one character. A sequence cut short
    // leaves the decoder pending and is refused too.
    for (char c : key)
        if (d.feed(static_cast<uint8_t>(c), cp)) ++chars;
    if (chars != 1 || d.pending()) return {};  // "Shift", "Dead", "Unidentified"
    // Ctrl and a letter of the layout: 1-26.  (Ctrl+Alt is AltGr on some
    // layouts, which types a character.)
    if (ctrl && !alt) {
        if (cp >= 'a' && cp <= 'z') return codes({static_cast<uint8_t>(cp - 'a' + 1)});
        if (cp >= 'A' && cp <= 'Z') return codes({static_cast<uint8_t>(cp - 'A' + 1)});
        return {};
    }
    std::vector<uint8_t> typed = text_codes(key);
    if (typed.empty()) return {};
    return {PageKey::Codes, typed};
}

int hid_usage(std::string_view code) {
    // The last character's offset from lo, or -1 when the length, prefix or range is wrong: "KeyW"
    // gives 22, so usage 4 + 22 = 26.
    auto suffix = [&](std::string_view prefix, char lo, char hi) -> int {
        if (code.size() != prefix.size() + 1 || code.substr(0, prefix.size()) != prefix) return -1;
        const char c = code.back();
        return c >= lo && c <= hi ? c - lo : -1;
    };
    if (int i = suffix("Key", 'A', 'Z'); i >= 0) return 4 + i;
    if (int i = suffix("Digit", '1', '9'); i >= 0) return 30 + i;
    // The usage numbers put 0 after 9 (Digit9 is 30 + 8 = 38), so 0 needs its own test, here and
    // on the numpad.
    if (code == "Digit0") return 39;
    if (int i = suffix("Numpad", '1', '9'); i >= 0) return 89 + i;
    if (code == "Numpad0") return 98;
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
        int n = 0;
        // A character that is no digit sets n to 99 and a digit after it only raises that, so "Fn"
        // fails the range test and ends as 0.
        for (char c : code.substr(1)) n = c >= '0' && c <= '9' ? n * 10 + (c - '0') : 99;
        if (n >= 1 && n <= 12) return 57 + n;
    }
    static const std::pair<std::string_view, int> kNamed[] = {
        {"Enter", 40},        {"Escape", 41},        {"Backspace", 42},     {"Tab", 43},
        {"Space", 44},        {"Minus", 45},         {"Equal", 46},         {"BracketLeft", 47},
        {"BracketRight", 48}, {"Backslash", 49},     {"Semicolon", 51},     {"Quote", 52},
        {"Backquote", 53},    {"Comma", 54},         {"Period", 55},        {"Slash", 56},
        {"CapsLock", 57},     {"PrintScreen", 70},   {"ScrollLock", 71},    {"Pause", 72},
        {"Insert", 73},       {"Home", 74},          {"PageUp", 75},        {"Delete", 76},
        {"End", 77},          {"PageDown", 78},      {"ArrowRight", 79},    {"ArrowLeft", 80},
        {"ArrowDown", 81},    {"ArrowUp", 82},       {"NumLock", 83},       {"NumpadDivide", 84},
        {"NumpadMultiply", 85}, {"NumpadSubtract", 86}, {"NumpadAdd", 87},  {"NumpadEnter", 88},
        {"NumpadDecimal", 99}, {"IntlBackslash", 100}, {"ContextMenu", 101}, {"ControlLeft", 224},
        {"ShiftLeft", 225},   {"AltLeft", 226},      {"MetaLeft", 227},     {"ControlRight", 228},
        {"ShiftRight", 229},  {"AltRight", 230},     {"MetaRight", 231},
    };
    for (const auto& [name, usage] : kNamed)
        if (code == name) return usage;
    return 0;
}

}  // namespace pc
