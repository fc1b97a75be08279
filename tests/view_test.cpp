// Where the picture goes in the window, and how it is scaled.
#include "platform/host/window/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

TEST(WindowView, ThePictureIsTheLargestWholeMultipleOf320By240Centred) {
    // The scale is the smaller of w / 320 and h / 240, rounded down, and the space left over is
    // halved, also rounding down. For 1000 x 800 both give 3, so the picture is 960 x 720 at (40 /
    // 2, 80 / 2). For 959 x 719 the scale falls to 2, and the offsets 159.5 and 119.5 become 159
    // and 119. A size of zero or less gives the empty rectangle.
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

TEST(WindowView, ThePictureIsLaidOutForTheWindowTheDisplayHasNotTheSurface) {
    // The expected rectangles are those of fit_picture for the smaller width and the smaller
    // height of the two sizes. A surface of 1280 x 720 with a window of 960 x 1024 therefore
    // counts as 960 x 720, which the picture fills.
    const struct {
        int surface_w, surface_h, window_w, window_h;
        pc::ViewRect want;
    } cases[] = {
        {960, 720, 960, 720, {0, 0, 960, 720}},
        {1000, 800, 1000, 800, {20, 40, 960, 720}},
        // Fullscreen asked for with no window manager to make it: the
        // surface has the desktop's size, the window stays as it was.
        {1280, 1024, 960, 720, {0, 0, 960, 720}},
        {1920, 1080, 1000, 800, {20, 40, 960, 720}},
        // A window larger than the surface: the picture in what is drawn.
        {960, 720, 1280, 1024, {0, 0, 960, 720}},
        {1280, 720, 960, 1024, {0, 0, 960, 720}},
        // The window's size unknown (not an X display): the surface's.
        {1280, 1024, 0, 0, {0, 32, 1280, 960}},
        {0, 0, 960, 720, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc::fit_picture_in_window(c.surface_w, c.surface_h, c.window_w, c.window_h), c.want)
            << c.surface_w << " x " << c.surface_h << " in a window of " << c.window_w << " x " << c.window_h;
}

TEST(WindowView, TheWindowStartsAt960By720OrWhatTheDesktopTakes) {
    // A request of 0 means choose: the largest scale the desktop holds, but no more than 3. On
    // 1024 x 700 the height allows 700 / 240 = 2. The result never falls below 1, even on a
    // desktop smaller than the picture. A desktop of 0 x 0 sets no limit, so 16 stays 16 there.
    const struct {
        int requested, desk_w, desk_h, want;
    } cases[] = {
        {0, 1920, 1080, 3},
        {0, 1280, 1024, 3},
        {0, 1024, 768, 3},
        {0, 1024, 700, 2},
        {0, 800, 600, 2},
        {0, 640, 480, 2},
        {0, 500, 400, 1},
        {0, 200, 100, 1},
        {0, 0, 0, 3},
        {5, 1920, 1200, 5},
        {1, 1920, 1080, 1},
        {0, 319, 239, 1},
        // A scale asked for that the desktop cannot take: what fits.
        {5, 1024, 768, 3},
        {16, 800, 600, 2},
        {16, 200, 100, 1},
        {16, 0, 0, 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc::window_scale(c.requested, c.desk_w, c.desk_h), c.want)
            << c.requested << " on " << c.desk_w << " x " << c.desk_h;
}

// Scales a picture with a distinct colour on every row and column band and
// checks each destination pixel shows the source pixel under it.
void check_scaling(int w, int h) {
    // A step of one column changes the colour by 1 and a step of one row by 3 (modulo 16), so a
    // scaler that is off by one pixel either way shows a wrong colour.
    pc::VideoMemory v;
    for (int y = 0; y < pc::kScreenH; ++y)
        for (int x = 0; x < pc::kScreenW; ++x) v.set(x, y, static_cast<uint8_t>((x + 3 * y) & 15));
    std::array<uint32_t, 16> colours;
    for (int i = 0; i < 16; ++i) colours[i] = 0x1000u + static_cast<uint32_t>(i);
    pc::Scaler s;
    s.set_size(w, h);
    s.set_colours(colours);
    // Differs from all sixteen colours, so a destination pixel that was never written counts as
    // bad below.
    const uint32_t kUnset = 0xDEADBEEF;
    std::vector<uint32_t> out(static_cast<size_t>(w) * h, kUnset);
    // first_row(y) to first_row(y + 1) are the destination rows of source row y. The value one
    // past the last source row must be h, or the bottom of the picture would be left out or
    // overrun.
    ASSERT_EQ(s.first_row(0), 0);
    ASSERT_EQ(s.first_row(pc::kScreenH), h);
    for (int y = 0; y < pc::kScreenH; ++y) {
        ASSERT_LE(s.first_row(y), s.first_row(y + 1));
        // When the picture shrinks, the last source rows can start at h, past the end of out, and
        // have nothing to show. At 1 x 1 only source row 0 is visible.
        if (s.first_row(y) < h) s.scale_row(v, y, &out[static_cast<size_t>(s.first_row(y)) * w], w);
    }
    int bad = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // This is the rule the scaler has to match, with the division rounding down. At 960 x
            // 720, destination row 3 shows source row 3 * 200 / 720 = 0 and row 4 shows source row
            // 1.
            int sx = c * pc::kScreenW / w, sy = r * pc::kScreenH / h;
            bad += out[static_cast<size_t>(r) * w + c] != colours[v.at(sx, sy)];
        }
    EXPECT_EQ(bad, 0) << w << " x " << h;
}

TEST(WindowView, EveryDestinationPixelShowsTheSourcePixelUnderIt) {
    // The sizes cover whole and fractional column scales, shrinking (200 x 150), a size that
    // divides neither way (333 x 250) and a single pixel.
    for (auto [w, h] : {std::pair{960, 720}, {320, 240}, {1280, 960}, {640, 480}, {200, 150}, {333, 250}, {1, 1}})
        check_scaling(w, h);
}

// The 200 source rows fill 720, which is 3.6 each. Rows 0, 1 and 2 start at 0, 4 and 8 and row 3
// at 11, giving heights of 4, 4 and 3. The two sums below can only hold with 80 rows of three and
// 120 of four.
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

// ---- what was drawn, as boxes, and where they land in the window

std::string str(const pc::PictureBox& b) {
    // The brackets show that x1 and y1 are exclusive.
    return "[" + std::to_string(b.x0) + "," + std::to_string(b.y0) + " - " + std::to_string(b.x1) + "," +
           std::to_string(b.y1) + ")";
}

// The far edges are exclusive, as in PictureBox, so the arguments of a lone fill are also the box
// expected for it.
void fill(pc::VideoMemory& v, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) v.set(x, y, 15);
}

// The ball as the game draws it: a filled ellipse in a 26 x 21 box.
void ball(pc::VideoMemory& v, int x, int y) {
    for (int j = 0; j < 21; ++j) {
        // Measures from the middle of each pixel row, so the shape is symmetric. Row 10 has dy 0
        // and spans all 26 columns; row 0 has a half width of 4, so the top row is not empty and
        // the box is the full 26 x 21.
        const double dy = (j + 0.5 - 10.5) / 10.5;
        const int half = static_cast<int>(13 * std::sqrt(std::max(0.0, 1 - dy * dy)) + 0.5);
        for (int i = 13 - half; i < 13 + half; ++i) v.set(x + i, y + j, 15);
    }
}

TEST(WindowView, DrawnBoxesHoldAllThatWasDrawnAndNoMore) {
    using Box = pc::PictureBox;
    // The order in want counts too: boxes come by their top row, and from left to right when they
    // start on the same one.
    const struct {
        const char* what;
        std::function<void(pc::VideoMemory&)> draw;
        std::vector<Box> want;
    } cases[] = {
        {"nothing", [](pc::VideoMemory&) {}, {}},
        {"the first pixel", [](pc::VideoMemory& v) { v.set(0, 0, 1); }, {{0, 0, 1, 1}}},
        {"the last pixel", [](pc::VideoMemory& v) { v.set(319, 199, 1); }, {{319, 199, 320, 200}}},
        {"the ball", [](pc::VideoMemory& v) { ball(v, 100, 50); }, {{100, 50, 126, 71}}},
        {"the ball and a paddle in the same rows",
         [](pc::VideoMemory& v) {
             // The ball covers rows 90 to 110 and the paddle 80 to 100. Sharing rows must not join
             // them while empty columns lie between.
             ball(v, 40, 90);
             fill(v, 260, 80, 266, 101);
         },
         {{260, 80, 266, 101}, {40, 90, 66, 111}}},
        {"across the words of a row", [](pc::VideoMemory& v) { v.mark(7, 60, 130); }, {{60, 7, 130, 8}}},
        {"a whole row", [](pc::VideoMemory& v) { v.mark(7, 0, 320); }, {{0, 7, 320, 8}}},
        {"everything", [](pc::VideoMemory& v) { v.mark_all(); }, {{0, 0, 320, 200}}},
        {"a diagonal",
         [](pc::VideoMemory& v) {
             // These pixels touch only at their corners, and that is enough to make one box.
             for (int i = 0; i < 10; ++i) v.set(i, i, 1);
         },
         {{0, 0, 10, 10}}},
        {"two drawings a row apart",
         [](pc::VideoMemory& v) {
             // Row 20 stays empty, and a single empty row is enough to keep the two apart.
             fill(v, 10, 10, 20, 20);
             fill(v, 10, 21, 20, 30);
         },
         {{10, 10, 20, 20}, {10, 21, 20, 30}}},
        {"columns apart, then joined below (a U)",
         [](pc::VideoMemory& v) {
             // The two stems begin as separate boxes, and only row 30 shows that they belong
             // together, so boxes already begun have to be merged.
             fill(v, 10, 10, 12, 30);
             fill(v, 50, 10, 52, 30);
             fill(v, 10, 30, 52, 32);
         },
         {{10, 10, 52, 32}}},
        {"a row, then columns apart below it",
         [](pc::VideoMemory& v) {
             // The reverse of the U: the legs both hang from one box and must stay in it, not
             // start boxes of their own.
             fill(v, 10, 10, 52, 12);
             fill(v, 10, 12, 12, 30);
             fill(v, 50, 12, 52, 30);
         },
         {{10, 10, 52, 30}}},
        {"side by side, touching",
         [](pc::VideoMemory& v) { fill(v, 10, 10, 20, 20), fill(v, 20, 15, 30, 25); },
         {{10, 10, 30, 25}}},
        {"text in two places of a row",
         [](pc::VideoMemory& v) {
             // mark() takes the row first and then a half-open range of columns, while set() takes
             // x before y.
             for (int j = 0; j < 8; ++j) v.mark(j, 0, 16), v.mark(j, 304, 320);
         },
         {{0, 0, 16, 8}, {304, 0, 320, 8}}},
    };
    std::vector<Box> got;
    for (const auto& c : cases) {
        pc::VideoMemory v;
        c.draw(v);
        pc::drawn_boxes(v, got);
        // Both lists are joined into text, so a failure prints the boxes themselves and a wrong
        // count or order shows up as well.
        std::string g, w;
        for (const Box& b : got) g += str(b);
        for (const Box& b : c.want) w += str(b);
        EXPECT_EQ(g, w) << c.what;

        // Whatever the shapes: every drawn pixel is in a box, and every
        // box edge has a drawn pixel of the box on it.
        for (int y = 0; y < pc::kScreenH; ++y)
            for (int x = 0; x < pc::kScreenW; ++x)
                if (v.drawn(x, y)) {
                    EXPECT_TRUE(
                        std::any_of(got.begin(), got.end(),
                                    [&](const Box& b) { return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1; }))
                        << c.what << ": (" << x << ", " << y << ") is in no box";
                }
        for (const Box& b : got) {
            // Looks for a drawn pixel in a half-open area. The check below passes it the one-pixel
            // strips along the top, bottom, left and right of the box; an empty strip means the
            // box could have been smaller.
            auto any = [&](int xa, int ya, int xb, int yb) {
                for (int y = ya; y < yb; ++y)
                    for (int x = xa; x < xb; ++x)
                        if (v.drawn(x, y)) return true;
                return false;
            };
            EXPECT_TRUE(any(b.x0, b.y0, b.x1, b.y0 + 1) && any(b.x0, b.y1 - 1, b.x1, b.y1) &&
                        any(b.x0, b.y0, b.x0 + 1, b.y1) && any(b.x1 - 1, b.y0, b.x1, b.y1))
                << c.what << ": " << str(b) << " is larger than what was drawn in it";
        }
        // got still holds this case's boxes, so the check also needs drawn_boxes to replace the
        // old contents and not add to them.
        v.clean();
        pc::drawn_boxes(v, got);
        EXPECT_TRUE(got.empty()) << c.what << ", once shown";
    }
}

// A box's rectangle in the window is exactly the window pixels showing the
// box's pixels, and scaling the box's rows writes exactly those.
TEST(WindowView, ABoxLandsOnTheWindowPixelsThatShowIt) {
    // A box in the middle, the two extreme corners, the whole picture, and a small one that
    // straddles column 64.
    const pc::PictureBox boxes[] = {
        {100, 50, 126, 71}, {0, 0, 1, 1}, {319, 199, 320, 200}, {0, 0, 320, 200}, {63, 3, 65, 5}};
    pc::VideoMemory v;
    for (int y = 0; y < pc::kScreenH; ++y)
        for (int x = 0; x < pc::kScreenW; ++x) v.set(x, y, static_cast<uint8_t>((x + 3 * y) & 15));
    std::array<uint32_t, 16> colours;
    for (int i = 0; i < 16; ++i) colours[i] = 0x1000u + static_cast<uint32_t>(i);
    for (auto [w, h] : {std::pair{960, 720}, {1280, 960}, {320, 240}, {333, 250}, {200, 150}}) {
        pc::Scaler s;
        s.set_size(w, h);
        s.set_colours(colours);
        for (const pc::PictureBox& b : boxes) {
            const pc::ViewRect r = s.rect_of(b);
            const std::string what = str(b) + " at " + std::to_string(w) + " x " + std::to_string(h);
            // The buffer is filled anew for each box, so a pixel written outside the box stands
            // out against the unset value.
            const uint32_t kUnset = 0xDEADBEEF;
            std::vector<uint32_t> out(static_cast<size_t>(w) * h, kUnset);
            for (int y = b.y0; y < b.y1; ++y)
                s.scale_span(v, y, b.x0, b.x1, &out[static_cast<size_t>(s.first_row(y)) * w + s.first_col(b.x0)], w);
            int wrong = 0;
            for (int row = 0; row < h; ++row)
                for (int col = 0; col < w; ++col) {
                    const int sx = col * pc::kScreenW / w, sy = row * pc::kScreenH / h;
                    const bool shows = sx >= b.x0 && sx < b.x1 && sy >= b.y0 && sy < b.y1;
                    const bool in_rect = col >= r.x && col < r.x + r.w && row >= r.y && row < r.y + r.h;
                    const uint32_t px = out[static_cast<size_t>(row) * w + col];
                    // A pixel is wrong if the rectangle and the mapping disagree about it, or if
                    // it holds anything but its colour inside the box and the unset value outside.
                    // At 960 x 720 the box {100, 50, 126, 71} covers columns 300 to 377 and rows
                    // 180 to 255.
                    wrong += shows != in_rect || px != (shows ? colours[v.at(sx, sy)] : kUnset);
                }
            EXPECT_EQ(wrong, 0) << what;
        }
    }
}

}  // namespace
