// Where the picture goes in the window, and how it is scaled.
#include <gtest/gtest.h>

#include <vector>

#include "platform/host/window/view.h"

namespace {

TEST(WindowView, ThePictureIsTheLargestWholeMultipleOf320By240Centred) {
    const struct {
        int w, h;
        pc::ViewRect want;
    } cases[] = {
        {960, 720, {0, 0, 960, 720}},
        {1000, 800, {20, 40, 960, 720}},
        {1920, 1080, {320, 60, 1280, 960}},
        {1280, 1024, {0, 32, 1280, 960}},
        {640, 1000, {0, 260, 640, 480}},
        {320, 240, {0, 0, 320, 240}},
        {959, 719, {159, 119, 640, 480}},
        {200, 150, {0, 0, 200, 150}},  // smaller than 320 x 240: 4:3 as large as fits
        {300, 100, {83, 0, 133, 100}},
        {100, 300, {0, 112, 100, 75}},
        {1, 1, {0, 0, 1, 1}},
        {0, 0, {}},
        {-5, 10, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::fit_picture(c.w, c.h), c.want) << c.w << " x " << c.h;
}

TEST(WindowView, TheWindowStartsAt960By720OrWhatTheDesktopTakes) {
    const struct {
        int requested, desk_w, desk_h, want;
    } cases[] = {
        {0, 1920, 1080, 3}, {0, 1280, 1024, 3}, {0, 1024, 768, 3},  {0, 1024, 700, 2},
        {0, 800, 600, 2},   {0, 640, 480, 2},   {0, 500, 400, 1},   {0, 200, 100, 1},
        {0, 0, 0, 3},       {5, 1024, 768, 5},  {1, 1920, 1080, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc::window_scale(c.requested, c.desk_w, c.desk_h), c.want)
            << c.requested << " on " << c.desk_w << " x " << c.desk_h;
}

// Scales a picture with a distinct colour on every row and column band and
// checks each destination pixel shows the source pixel under it.
void check_scaling(int w, int h) {
    pc::VideoMemory v;
    for (int y = 0; y < pc::kScreenH; ++y)
        for (int x = 0; x < pc::kScreenW; ++x) v.set(x, y, static_cast<uint8_t>((x + 3 * y) & 15));
    std::array<uint32_t, 16> colours;
    for (int i = 0; i < 16; ++i) colours[i] = 0x1000u + static_cast<uint32_t>(i);
    pc::Scaler s;
    s.set_size(w, h);
    s.set_colours(colours);
    const uint32_t kUnset = 0xDEADBEEF;
    std::vector<uint32_t> out(static_cast<size_t>(w) * h, kUnset);
    ASSERT_EQ(s.first_row(0), 0);
    ASSERT_EQ(s.first_row(pc::kScreenH), h);
    for (int y = 0; y < pc::kScreenH; ++y) {
        ASSERT_LE(s.first_row(y), s.first_row(y + 1));
        if (s.first_row(y) < h) s.scale_row(v, y, &out[static_cast<size_t>(s.first_row(y)) * w], w);
    }
    int bad = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            int sx = c * pc::kScreenW / w, sy = r * pc::kScreenH / h;
            bad += out[static_cast<size_t>(r) * w + c] != colours[v.at(sx, sy)];
        }
    EXPECT_EQ(bad, 0) << w << " x " << h;
}

TEST(WindowView, EveryDestinationPixelShowsTheSourcePixelUnderIt) {
    for (auto [w, h] : {std::pair{960, 720}, {320, 240}, {1280, 960}, {640, 480}, {200, 150}, {333, 250}, {1, 1}})
        check_scaling(w, h);
}

TEST(WindowView, AtThreeTimesEachRowIsThreeOrFourRowsAndEachColumnThree) {
    pc::Scaler s;
    s.set_size(960, 720);
    int threes = 0, fours = 0;
    for (int y = 0; y < pc::kScreenH; ++y) {
        int rows = s.first_row(y + 1) - s.first_row(y);
        threes += rows == 3;
        fours += rows == 4;
    }
    EXPECT_EQ(threes + fours, pc::kScreenH);
    EXPECT_EQ(3 * threes + 4 * fours, 720);
}

}  // namespace
