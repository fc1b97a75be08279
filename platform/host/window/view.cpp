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

ViewRect fit_picture_in_window(int surface_w, int surface_h, int window_w, int window_h) {
    if (window_w <= 0 || window_h <= 0) return fit_picture(surface_w, surface_h);
    return fit_picture(std::min(surface_w, window_w), std::min(surface_h, window_h));
}

int window_scale(int requested, int desk_w, int desk_h) {
    constexpr int kDefault = 3;
    if (desk_w <= 0 || desk_h <= 0) return requested > 0 ? requested : kDefault;
    const int fits = std::max(1, std::min(desk_w / kAspectW, desk_h / kAspectH));
    return std::min(requested > 0 ? requested : kDefault, fits);
}

void Scaler::set_size(int w, int h) {
    w_ = std::max(w, 0);
    h_ = std::max(h, 0);
    col_src_.resize(static_cast<size_t>(w_));
    for (int x = 0; x < w_; ++x) col_src_[x] = static_cast<uint16_t>(int64_t{x} * kScreenW / w_);
    // Destination row r shows source row r * 200 / h: source row y starts
    // at the first r with r * 200 >= y * h.
    for (int y = 0; y <= kScreenH; ++y) row_start_[y] = static_cast<int>((int64_t{y} * h_ + kScreenH - 1) / kScreenH);
    // The same for the columns.
    for (int x = 0; x <= kScreenW; ++x) col_start_[x] = static_cast<int>((int64_t{x} * w_ + kScreenW - 1) / kScreenW);
}

void Scaler::scale_span(const VideoMemory& v, int y, int x0, int x1, uint32_t* dst, int pitch_pixels) const {
    const int rows = row_start_[y + 1] - row_start_[y];
    if (rows <= 0) return;  // a picture under 200 rows tall leaves some rows out
    const int from = col_start_[x0], n = col_start_[x1] - from;
    if (n <= 0) return;
    const uint8_t* src = &v.pixels[static_cast<size_t>(y) * kScreenW];
    const uint16_t* cols = &col_src_[static_cast<size_t>(from)];
    for (int i = 0; i < n; ++i) dst[i] = colours_[src[cols[i]] & 15];
    for (int r = 1; r < rows; ++r)
        std::memcpy(dst + static_cast<ptrdiff_t>(r) * pitch_pixels, dst, static_cast<size_t>(n) * sizeof(uint32_t));
}

namespace {

// The runs of drawn columns in a row, as [x0, x1) pairs, left to right.
template <class F>
void for_each_run(const VideoMemory::Columns& cols, F f) {
    int start = -1;
    for (int w = 0; w < VideoMemory::kWords; ++w) {
        uint64_t bits = cols[w];
        int base = w * 64;
        // Walk the word a run edge at a time: while in a run, look for the
        // next clear bit, else for the next set one.
        int at = 0;
        while (at < 64) {
            uint64_t rest = (start >= 0 ? ~bits : bits) >> at;
            if (rest == 0) break;
            at += __builtin_ctzll(rest);
            if (start >= 0) {
                f(start, base + at);
                start = -1;
            } else {
                start = base + at;
            }
        }
    }
    if (start >= 0) f(start, kScreenW);
}

bool columns_meet(const PictureBox& a, int x0, int x1) { return a.x0 <= x1 && x0 <= a.x1; }

PictureBox joined(const PictureBox& a, const PictureBox& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

}  // namespace

void drawn_boxes(const VideoMemory& v, std::vector<PictureBox>& out) {
    out.clear();
    // The boxes still growing (reaching the row above), and those of this row.
    std::vector<PictureBox> open, next;
    auto close_all = [&] {
        out.insert(out.end(), open.begin(), open.end());
        open.clear();
    };
    for (int y = 0; y < kScreenH; ++y) {
        if (!v.dirty.test(y)) {
            close_all();
            continue;
        }
        next.clear();
        for_each_run(v.dirty_cols[y], [&](int x0, int x1) {
            PictureBox b{x0, y, x1, y + 1};
            // The boxes from above that this run meets, and those of this
            // row that grew through one of them, become one with it; as it
            // grows it may meet more.
            for (bool grew = true; grew;) {
                grew = false;
                for (auto* list : {&open, &next}) {
                    for (size_t i = 0; i < list->size();) {
                        if (columns_meet((*list)[i], b.x0, b.x1)) {
                            b = joined(b, (*list)[i]);
                            (*list)[i] = list->back();
                            list->pop_back();
                            grew = true;
                        } else {
                            ++i;
                        }
                    }
                }
            }
            next.push_back(b);
        });
        close_all();  // what this row did not reach is finished
        open.swap(next);
    }
    close_all();
    std::sort(out.begin(), out.end(),
              [](const PictureBox& a, const PictureBox& b) { return a.y0 != b.y0 ? a.y0 < b.y0 : a.x0 < b.x0; });
}

}  // namespace pc
