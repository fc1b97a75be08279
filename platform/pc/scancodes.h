// The PC keyboard's scan codes, as the BIOS gives them after a 0 for the
// keys without a character.
#pragma once

#include <cstdint>

namespace pc {

// The BIOS scan codes of the keys without a character.
namespace scan {
constexpr uint8_t kF1 = 59;  // F1-F10: 59-68
constexpr uint8_t kF11 = 133;
constexpr uint8_t kF12 = 134;
constexpr uint8_t kHome = 71;
constexpr uint8_t kUp = 72;
constexpr uint8_t kPgUp = 73;
constexpr uint8_t kLeft = 75;
constexpr uint8_t kRight = 77;
constexpr uint8_t kEnd = 79;
constexpr uint8_t kDown = 80;
constexpr uint8_t kPgDn = 81;
constexpr uint8_t kIns = 82;
constexpr uint8_t kDel = 83;
constexpr uint8_t kBackTab = 15;  // Shift+Tab
}  // namespace scan

}  // namespace pc
