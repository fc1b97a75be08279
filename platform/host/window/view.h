// How the 320 x 200 picture goes into the window: at 4:3 (each pixel 1.2
// times as tall as wide, as on the PC's monitor), sharp, letterboxed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/pc/video.h"

namespace pc {

struct ViewRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ViewRect&) const = default;
};

// Where the picture goes in a drawable of w x h pixels: the largest whole
// multiple of 320 x 240 that fits, centred; in a smaller one the largest
// 4:3 box that fits.
ViewRect fit_picture(int w, int h);

// Where the picture goes in a window surface of surface_w x surface_h
// pixels whose window is window_w x window_h on the display (0 x 0:
// unknown, taken to be the surface's).  The two differ when the video
// library's idea of the window is not the display's (a fullscreen no
// window manager made keeps its window, and the surface takes the
// desktop's size): the picture goes where the window shows it, in the
// part the two share.
ViewRect fit_picture_in_window(int surface_w, int surface_h, int window_w, int window_h);

// A box of the 320 x 200 picture: columns [x0, x1), rows [y0, y1).
struct PictureBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const PictureBox&) const = default;
};

// Boxes around what was drawn in video memory since the host last looked,
// top to bottom: every pixel drawn is in a box, and each box is the
// bounding box of the drawn pixels in it.  Drawings in rows next to each
// other whose columns meet share a box; drawings apart (the ball, a paddle
// across the screen) have a box each.
void drawn_boxes(const VideoMemory& v, std::vector<PictureBox>& out);

// The window's size to start with, as a multiple of 320 x 240: the one
// asked for, or 3 (960 x 720), and never more than the largest that fits
// the desktop (1 when not even that does).  A desktop size of 0 means
// unknown: then what was asked for.
int window_scale(int requested, int desk_w, int desk_h);

// Scales video memory into 32-bit pixels, nearest neighbour: each source
// row becomes a band of whole destination rows, each source column a run
// of whole destination columns.
class Scaler {
public:
    // A picture of w x h; colours are the 16 pixel values to write.
    void set_size(int w, int h);
    void set_colours(const std::array<uint32_t, 16>& colours) { colours_ = colours; }
    int width() const { return w_; }
    int height() const { return h_; }
    // The destination rows of source row y: [first_row(y), first_row(y + 1)).
    int first_row(int y) const { return row_start_[y]; }
    // The destination columns of source column x: [first_col(x), first_col(x + 1)).
    int first_col(int x) const { return col_start_[x]; }
    // Where a box of the picture lands in the destination.
    ViewRect rect_of(const PictureBox& b) const {
        return {col_start_[b.x0], row_start_[b.y0], col_start_[b.x1] - col_start_[b.x0],
                row_start_[b.y1] - row_start_[b.y0]};
    }
    // Writes source row y into its band; dst is the band's first row.
    void scale_row(const VideoMemory& v, int y, uint32_t* dst, int pitch_pixels) const {
        scale_span(v, y, 0, kScreenW, dst, pitch_pixels);
    }
    // Writes columns [x0, x1) of source row y into their part of its band;
    // dst is where destination column first_col(x0) of the band's first row goes.
    void scale_span(const VideoMemory& v, int y, int x0, int x1, uint32_t* dst, int pitch_pixels) const;

private:
    int w_ = 0, h_ = 0;
    std::vector<uint16_t> col_src_;  // source column of each destination column
    std::vector<int> row_start_ = std::vector<int>(kScreenH + 1, 0);
    std::vector<int> col_start_ = std::vector<int>(kScreenW + 1, 0);
    std::array<uint32_t, 16> colours_{};
};

}  // namespace pc
