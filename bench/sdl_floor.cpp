// The floor under the window's CPU: the plainest SDL2 program that shows
// what the game's window shows in play.  A 320 x 200 picture of 16 colours
// with a ball moving over it, scaled nearest-neighbour into the window
// surface (letterboxed at 4:3, as the game does), 70 frames a second; each
// frame only the rows that changed are scaled and sent, one event poll a
// frame, and a sleep straight to the next frame's deadline.  No audio, no
// keys, no game: what is left is what SDL and the display cost.  (The
// surface is X11's own, as in the game: SDL would otherwise put it behind a
// renderer, under Xvfb a software GL.)
//   sdl_floor [--scale N] [--fullscreen] [--seconds S]
// (default: 960 x 720, until closed or sent SIGTERM).
#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kW = 320, kH = 200;
constexpr int64_t kFrameNs = 1'000'000'000 / 70;
constexpr int kBallW = 26, kBallH = 21;  // the game's ball, near enough

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void sleep_until_ns(int64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {}
}

struct Picture {
    std::array<uint8_t, kW * kH> px{};
    std::array<bool, kH> dirty{};

    // A filled ellipse in the box at (x, y).
    void ball(int x, int y, uint8_t c) {
        const double rx = kBallW / 2.0, ry = kBallH / 2.0;
        for (int j = 0; j < kBallH; ++j) {
            const double dy = (j + 0.5 - ry) / ry;
            const int half = static_cast<int>(rx * std::sqrt(std::max(0.0, 1 - dy * dy)) + 0.5);
            const int from = std::clamp(x + static_cast<int>(rx) - half, 0, kW),
                      to = std::clamp(x + static_cast<int>(rx) + half, 0, kW);
            if (y + j < 0 || y + j >= kH || to <= from) continue;
            std::memset(&px[(y + j) * kW + from], c, static_cast<size_t>(to - from));
            dirty[y + j] = true;
        }
    }
};

// Where the picture goes in the surface: the largest multiple of 320 x 240.
struct View {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<int> col_src;    // source column of each destination column
    std::vector<int> row_start;  // first destination row of each source row
    void fit(int sw, int sh) {
        const int s = std::max(1, std::min(sw / 320, sh / 240));
        w = 320 * s;
        h = 240 * s;
        x = (sw - w) / 2;
        y = (sh - h) / 2;
        col_src.resize(w);
        for (int i = 0; i < w; ++i) col_src[i] = i * kW / w;
        row_start.resize(kH + 1);
        for (int r = 0; r <= kH; ++r) row_start[r] = (r * h + kH - 1) / kH;
    }
};

}  // namespace

int main(int argc, char** argv) {
    int scale = 3;
    bool fullscreen = false;
    double seconds = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--scale") && i + 1 < argc)
            scale = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--fullscreen"))
            fullscreen = true;
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else {
            std::fprintf(stderr, "usage: sdl_floor [--scale N] [--fullscreen] [--seconds S]\n");
            return 2;
        }
    }
    // The window surface as X11 gives it, not through a (software) GL.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "sdl_floor: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* win = SDL_CreateWindow("sdl_floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320 * scale,
                                       240 * scale, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (!win) {
        std::fprintf(stderr, "sdl_floor: %s\n", SDL_GetError());
        return 1;
    }

    Picture pic;
    View view;
    SDL_Surface* surface = nullptr;
    std::array<uint32_t, 16> colours{};
    std::vector<SDL_Rect> rects;
    bool repaint = true;
    int bx = 40, by = 30, dx = 3, dy = 2;
    pic.ball(bx, by, 15);

    const int64_t start = monotonic_ns();
    for (int64_t frame = 1;; ++frame) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) {
                SDL_DestroyWindow(win);
                SDL_Quit();
                return 0;
            }
            if (e.type == SDL_WINDOWEVENT) repaint = true;
        }
        if (repaint) {
            surface = SDL_GetWindowSurface(win);
            if (!surface || surface->format->BytesPerPixel != 4) {
                std::fprintf(stderr, "sdl_floor: wants a 32-bit window surface\n");
                return 1;
            }
            view.fit(surface->w, surface->h);
            for (int i = 0; i < 16; ++i) {
                const uint32_t rgb = i == 15 ? 0xFFFFFF : (i == 0 ? 0 : 0x0000AA);
                colours[i] = SDL_MapRGB(surface->format, static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8),
                                        static_cast<Uint8>(rgb));
            }
            SDL_FillRect(surface, nullptr, colours[0]);
            pic.dirty.fill(true);
        }

        // The ball moves: erased where it was, drawn where it goes.
        pic.ball(bx, by, 0);
        if (bx + dx < 0 || bx + dx + kBallW > kW) dx = -dx;
        if (by + dy < 0 || by + dy + kBallH > kH) dy = -dy;
        bx += dx;
        by += dy;
        pic.ball(bx, by, 15);

        // The changed rows, scaled; a rectangle a run of them.
        rects.clear();
        auto* base = static_cast<uint8_t*>(surface->pixels);
        for (int r = 0; r < kH;) {
            if (!pic.dirty[r]) {
                ++r;
                continue;
            }
            const int first = r;
            for (; r < kH && pic.dirty[r]; ++r) {
                pic.dirty[r] = false;
                auto* out = reinterpret_cast<uint32_t*>(base + (view.y + view.row_start[r]) * surface->pitch) + view.x;
                const uint8_t* in = &pic.px[r * kW];
                for (int i = 0; i < view.w; ++i) out[i] = colours[in[view.col_src[i]]];
                for (int k = view.row_start[r] + 1; k < view.row_start[r + 1]; ++k)
                    std::memcpy(base + (view.y + k) * surface->pitch + view.x * 4, out, view.w * 4);
            }
            rects.push_back(
                {view.x, view.y + view.row_start[first], view.w, view.row_start[r] - view.row_start[first]});
        }
        if (repaint)
            SDL_UpdateWindowSurface(win);
        else
            SDL_UpdateWindowSurfaceRects(win, rects.data(), static_cast<int>(rects.size()));
        repaint = false;

        const int64_t next = start + frame * kFrameNs;
        if (seconds > 0 && next - start >= static_cast<int64_t>(seconds * 1e9)) break;
        sleep_until_ns(next);
    }
    SDL_DestroyWindow(win);
    SDL_Quit();
    return 0;
}
