// UTF-8 as hosts deliver typed text (a window's text input, a terminal's
// bytes), decoded a byte at a time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pc {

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

// Typed text (UTF-8) as keyboard buffer codes: one code a character that
// code page 437 has; control characters and characters it lacks give nothing.
std::vector<uint8_t> text_codes(std::string_view utf8);

}  // namespace pc
