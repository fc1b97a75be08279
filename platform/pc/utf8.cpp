#include "platform/pc/utf8.h"

#include <cstdio>

#include "platform/pc/cp437.h"

namespace pc {

bool Utf8Decoder::feed(uint8_t b, uint32_t& cp) {
    if (need_ > 0) {
        if ((b & 0xC0) == 0x80) {
            cp_ = (cp_ << 6) | (b & 0x3F);
            if (--need_ > 0) return false;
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
    Utf8Decoder d;
    for (char ch : utf8) {
        uint32_t cp;
        if (!d.feed(static_cast<uint8_t>(ch), cp)) continue;
        if (cp < 0x20 || cp == 0x7F) continue;
        int code = unicode_to_cp437(cp);
        if (code > 0) out.push_back(static_cast<uint8_t>(code));
    }
    return out;
}

namespace {
// The length of the UTF-8 character starting at s[i] that is fit to show
// (not a control character, not overlong, no surrogate), or 0.
size_t shown_character(std::string_view s, size_t i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) return b >= 0x20 && b != 0x7F ? 1 : 0;
    int need = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (need < 0 || i + static_cast<size_t>(need) >= s.size()) return 0;
    Utf8Decoder d;
    uint32_t cp = 0;
    for (int k = 0; k <= need; ++k) {
        if (k > 0 && (static_cast<uint8_t>(s[i + static_cast<size_t>(k)]) & 0xC0) != 0x80) return 0;
        bool done = d.feed(static_cast<uint8_t>(s[i + static_cast<size_t>(k)]), cp);
        if (done != (k == need)) return 0;
    }
    if (cp >= 0x80 && cp < 0xA0) return 0;  // C1 controls: some terminals act on them
    return static_cast<size_t>(need) + 1;
}
}  // namespace

std::string printable(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        if (bytes[i] == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (size_t n = shown_character(bytes, i)) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<uint8_t>(bytes[i]));
        out += hex;
        ++i;
    }
    return out;
}

}  // namespace pc
