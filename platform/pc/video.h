// The 320 x 200 16-colour screen: video memory, one colour index a pixel,
// the palette it is shown in, and the 40 x 25 text grid laid over it.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

namespace pc {

constexpr int kScreenW = 320;
constexpr int kScreenH = 200;
constexpr int kTextCols = 40;
constexpr int kTextRows = 25;

// The default EGA palette, as 0xRRGGBB.
extern const std::array<uint32_t, 16> kPalette;

// A picture of video memory: one colour index 0-15 per pixel.
struct VideoMemory {
    std::array<uint8_t, kScreenW * kScreenH> pixels{};
    std::bitset<kScreenH> dirty;  // rows changed since the host last looked

    uint8_t at(int x, int y) const { return pixels[y * kScreenW + x]; }
    void set(int x, int y, uint8_t c) {
        pixels[y * kScreenW + x] = c;
        dirty.set(y);
    }
};

}  // namespace pc
