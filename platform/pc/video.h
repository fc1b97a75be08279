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

// A picture of video memory: one colour index 0-15 per pixel, and what was
// drawn since the host last looked (a row, and in it the columns).
struct VideoMemory {
    static constexpr int kWords = (kScreenW + 63) / 64;  // a row's columns, 64 a word
    using Columns = std::array<uint64_t, kWords>;

    std::array<uint8_t, kScreenW * kScreenH> pixels{};
    std::bitset<kScreenH> dirty;                 // rows drawn in
    std::array<Columns, kScreenH> dirty_cols{};  // the columns drawn in, a row

    uint8_t at(int x, int y) const { return pixels[y * kScreenW + x]; }
    void set(int x, int y, uint8_t c) {
        pixels[y * kScreenW + x] = c;
        dirty.set(y);
        dirty_cols[y][x >> 6] |= uint64_t{1} << (x & 63);
    }
    // Columns [x0, x1) of row y were drawn in.
    void mark(int y, int x0, int x1) {
        if (x1 <= x0) return;
        dirty.set(y);
        Columns& cols = dirty_cols[y];
        const int last = x1 - 1;
        for (int w = x0 >> 6; w <= last >> 6; ++w) {
            const int lo = w == x0 >> 6 ? x0 & 63 : 0, hi = w == last >> 6 ? last & 63 : 63;
            cols[w] |= (~uint64_t{0} >> (63 - hi)) & (~uint64_t{0} << lo);
        }
    }
    void mark_all() {
        for (int y = 0; y < kScreenH; ++y) mark(y, 0, kScreenW);
    }
    bool drawn(int x, int y) const { return (dirty_cols[y][x >> 6] >> (x & 63)) & 1; }
    // The host has shown it all.
    void clean() {
        for (int y = 0; y < kScreenH; ++y)
            if (dirty.test(y)) dirty_cols[y] = {};
        dirty.reset();
    }
};

}  // namespace pc
