#include "platform/host/window/view.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace pc {

namespace {
constexpr int kAspectW = 320, kAspectH = 240;  // the picture's shape on the monitor
}

ViewRect fit_picture(int w, int h) {
    if (w <= 0 || h <= 0) return {};
    int s = std::min(w / kAspectW, h / kAspectH);
    int pw, ph;
    if (s >= 1) {
        pw = kAspectW * s;
        ph = kAspectH * s;
    } else if (int64_t{w} * 3 <= int64_t{h} * 4) {
        pw = w;
        ph = std::max(1, w * 3 / 4);
    } else {
        ph = h;
        pw = std::max(1, h * 4 / 3);
    }
    return {(w - pw) / 2, (h - ph) / 2, pw, ph};
}

int window_scale(int requested, int desk_w, int desk_h) {
    if (requested > 0) return requested;
    constexpr int kDefault = 3;
    if (desk_w <= 0 || desk_h <= 0) return kDefault;
    int fits = std::min(desk_w / kAspectW, desk_h / kAspectH);
    return std::clamp(fits, 1, kDefault);
}

void Scaler::set_size(int w, int h) {
    w_ = std::max(w, 0);
    h_ = std::max(h, 0);
    col_src_.resize(static_cast<size_t>(w_));
    for (int x = 0; x < w_; ++x) col_src_[x] = static_cast<uint16_t>(int64_t{x} * kScreenW / w_);
    // Destination row r shows source row r * 200 / h: source row y starts
    // at the first r with r * 200 >= y * h.
    for (int y = 0; y <= kScreenH; ++y) row_start_[y] = static_cast<int>((int64_t{y} * h_ + kScreenH - 1) / kScreenH);
}

void Scaler::scale_row(const VideoMemory& v, int y, uint32_t* dst, int pitch_pixels) const {
    const int rows = row_start_[y + 1] - row_start_[y];
    if (rows <= 0) return;  // a picture under 200 rows tall leaves some rows out
    const uint8_t* src = &v.pixels[static_cast<size_t>(y) * kScreenW];
    for (int x = 0; x < w_; ++x) dst[x] = colours_[src[col_src_[x]] & 15];
    for (int r = 1; r < rows; ++r)
        std::memcpy(dst + static_cast<ptrdiff_t>(r) * pitch_pixels, dst, static_cast<size_t>(w_) * sizeof(uint32_t));
}

}  // namespace pc
