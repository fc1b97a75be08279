/*
 * Rebuilds characters from UTF-8 bytes, keeping the partial value between calls, and maps whole
 * strings to code page 437.
 */
#include "platform/pc/utf8.h"

#include "platform/pc/cp437.h"

namespace pc {

bool Utf8Decoder::feed(uint8_t b, uint32_t& cp) {
    if (need_ > 0) {
        if ((b & 0xC0) == 0x80) {
            // Each continuation byte adds six bits: E2 82 AC grows from 2 to 0x82 to 0x20AC.
            cp_ = (cp_ << 6) | (b & 0x3F);
            if (--need_ > 0) return false;
            // Drops overlong forms (C0 80 gives 0, below the two-byte minimum 0x80), surrogates
            // and values past Unicode's end.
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

}  // namespace pc
