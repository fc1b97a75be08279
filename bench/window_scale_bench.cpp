// The cost of our own scaling, per frame: the whole picture (a repaint,
// after an expose or a resize), the rows a frame of play changes, and the
// boxes around what it drew, which is what the window scales and sends.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/host/window/view.h"

namespace {

struct Picture {
    explicit Picture(int w, int h) : out(static_cast<size_t>(w) * h) {
        for (int y = 0; y < pc::kScreenH; ++y)
            for (int x = 0; x < pc::kScreenW; ++x) v.set(x, y, static_cast<uint8_t>((x / 8 + y / 8) & 15));
        std::array<uint32_t, 16> colours;
        for (int i = 0; i < 16; ++i) colours[i] = pc::kPalette[i];
        s.set_size(w, h);
        s.set_colours(colours);
        width = w;
    }
    void rows(int first, int last) {
        for (int y = first; y < last; ++y) s.scale_row(v, y, &out[static_cast<size_t>(s.first_row(y)) * width], width);
    }
    void box(const pc::PictureBox& b) {
        for (int y = b.y0; y < b.y1; ++y)
            s.scale_span(v, y, b.x0, b.x1, &out[static_cast<size_t>(s.first_row(y)) * width + s.first_col(b.x0)],
                         width);
    }
    pc::VideoMemory v;
    pc::Scaler s;
    std::vector<uint32_t> out;
    int width;
};

void BM_WholePicture(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    Picture p(320 * k, 240 * k);
    for (auto _ : state) {
        p.rows(0, pc::kScreenH);
        benchmark::DoNotOptimize(p.out.data());
    }
    state.SetLabel(std::to_string(320 * k) + " x " + std::to_string(240 * k));
}
BENCHMARK(BM_WholePicture)->Arg(1)->Arg(3)->Arg(4)->Arg(6);

// A frame of play changes the rows of the ball (about 21) and a paddle's.
void BM_FrameOfPlay(benchmark::State& state) {
    Picture p(960, 720);
    for (auto _ : state) {
        p.rows(90, 111);
        p.rows(80, 101);
        benchmark::DoNotOptimize(p.out.data());
    }
    state.SetLabel("960 x 720, 42 rows");
}
BENCHMARK(BM_FrameOfPlay);

// The same frame as the window does it: the boxes around the ball (moved:
// 29 x 22) and the paddle (6 x 21) found in video memory, and scaled.
void BM_FrameOfPlayBoxes(benchmark::State& state) {
    Picture p(960, 720);
    std::vector<pc::PictureBox> boxes;
    for (auto _ : state) {
        for (int y = 90; y < 112; ++y) p.v.mark(y, 40, 69);
        for (int y = 80; y < 101; ++y) p.v.mark(y, 260, 266);
        pc::drawn_boxes(p.v, boxes);
        for (const pc::PictureBox& b : boxes) p.box(b);
        p.v.clean();
        benchmark::DoNotOptimize(p.out.data());
    }
    state.SetLabel("960 x 720, the ball's and a paddle's boxes");
}
BENCHMARK(BM_FrameOfPlayBoxes);

}  // namespace

BENCHMARK_MAIN();
