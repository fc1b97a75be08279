// Code page 437, the PC's character set: its characters as Unicode, and the
// 8 x 8 ROM font the machine draws text with.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

extern const std::array<uint16_t, 256> kCp437ToUnicode;
int unicode_to_cp437(uint32_t codepoint);  // -1 when the page has no such character
extern const uint8_t kFont8x8[256][8];     // generated at build time; bit 7 is the left pixel

}  // namespace pc
