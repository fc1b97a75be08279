// The delay a player feels, watched on the pixels of a game's window: a
// stick key pressed (through XTest, the way a keyboard's keys come), then
// the window's picture read again and again until the player's paddle has
// moved; the key let go, a pause of 100-400 ms, and again.
//   felt_delay_probe WINDOW_ID left|right TRIALS [SEED]
// The left paddle is stick A's (W/S), the right one stick B's (Up/Down).
// It prints one line a trial ("delay MS", "stuck" when the paddle did not
// move within a second, "lost" when no paddle was seen), then
//   felt: N trials, mean M ms, sd S ms, min / median / max A / B / C ms, K stuck, L lost
// Not a test: it measures.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);

// The paddle as seen: the top and bottom rows of its box and its left
// column, or found = false.
struct Seen {
    bool found = false;
    int top = 0;
    int bottom = 0;
    int left = 0;
    bool operator==(const Seen& o) const {
        return found == o.found && top == o.top && bottom == o.bottom && left == o.left;
    }
    // Moved as a whole: the ball passing over the paddle changes one edge
    // of what is seen, never both by the same rows.
    bool moved_from(const Seen& o) const {
        return found && o.found && (top != o.top || left != o.left) && top - o.top == bottom - o.bottom;
    }
};

// The paddles are filled boxes 21 of the picture's 200 rows tall: a column
// of the paddle's colour at least 7 % of the window tall is a paddle's,
// and text (8 rows) never is.
Seen find_paddle(Display* d, Window w, int x0, int width, int height, uint32_t colour) {
    Seen s;
    XImage* im =
        XGetImage(d, w, x0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!im) return s;
    const int min_run = std::max(4, height * 7 / 100);
    const bool fast = im->bits_per_pixel == 32;
    for (int x = 0; x < width; ++x) {
        int run = 0;
        for (int y = 0; y < height; ++y) {
            uint32_t p = fast ? *reinterpret_cast<const uint32_t*>(im->data + y * im->bytes_per_line + x * 4)
                              : static_cast<uint32_t>(XGetPixel(im, x, y));
            if ((p & 0xFFFFFF) == colour) {
                ++run;
                if (run == min_run) {
                    int top = y - run + 1;
                    if (!s.found || top < s.top) s.top = top;
                    if (!s.found) s.left = x;
                    s.found = true;
                }
                if (run >= min_run) s.bottom = std::max(s.bottom, y);
            } else {
                run = 0;
            }
        }
    }
    XDestroyImage(im);
    return s;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

int usage() {
    std::fprintf(stderr, "usage: felt_delay_probe WINDOW_ID left|right TRIALS [SEED]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) return usage();
    char* end = nullptr;
    unsigned long id = std::strtoul(argv[1], &end, 0);
    if (!end || *end || id == 0) return usage();
    const std::string side = argv[2];
    if (side != "left" && side != "right") return usage();
    long trials = std::strtol(argv[3], &end, 10);
    if (!end || *end || trials < 1 || trials > 10000) return usage();
    unsigned long seed = 1;
    if (argc == 5) {
        seed = std::strtoul(argv[4], &end, 10);
        if (!end || *end) return usage();
    }

    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "felt_delay_probe: no X display\n");
        return 1;
    }
    // XTest is in every X client's library set, though not always its
    // headers: taken from the shared library itself.
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    auto fake_key = xtst ? reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
    if (!fake_key) {
        std::fprintf(stderr, "felt_delay_probe: no XTest (libXtst.so.6)\n");
        return 1;
    }
    const Window w = static_cast<Window>(id);
    XWindowAttributes wa;
    if (!XGetWindowAttributes(d, w, &wa)) {
        std::fprintf(stderr, "felt_delay_probe: no window %lu\n", id);
        return 1;
    }
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);

    const bool right = side == "right";
    const int half = wa.width / 2;
    const int x0 = right ? half : 0;
    const int width = right ? wa.width - half : half;
    const uint32_t colour = right ? 0xFFFF55 : 0x55FFFF;
    const unsigned up = XKeysymToKeycode(d, right ? XK_Up : XK_w);
    const unsigned down = XKeysymToKeycode(d, right ? XK_Down : XK_s);

    std::mt19937 rng(static_cast<uint32_t>(seed));
    std::uniform_int_distribution<int> pause_ms(100, 400);
    std::vector<double> delays;
    int stuck = 0, lost = 0;
    for (long i = 0; i < trials; ++i) {
        // Where it stands, seen twice alike (not with the ball over it).
        Seen before = find_paddle(d, w, x0, width, wa.height, colour);
        for (int k = 0; k < 20; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            Seen again = find_paddle(d, w, x0, width, wa.height, colour);
            if (again == before) break;
            before = again;
        }
        if (!before.found) {
            ++lost;
            std::printf("lost\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
            continue;
        }
        // Towards the middle of its way (rows 10-135 of 200), so that it can go.
        const unsigned key = before.top * 200 < wa.height * 72 ? down : up;
        const auto t0 = Clock::now();
        fake_key(d, key, True, CurrentTime);
        XSync(d, False);
        double seen_at = -1;
        bool moved = false;
        Seen first;
        while (ms_since(t0) < 1000) {
            Seen now = find_paddle(d, w, x0, width, wa.height, colour);
            const double t = ms_since(t0);
            if (now.moved_from(before)) {
                // Seen once more where it went, to be sure.
                if (seen_at >= 0 && now == first) {
                    moved = true;
                    break;
                }
                seen_at = t;
                first = now;
            } else {
                seen_at = -1;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        fake_key(d, key, False, CurrentTime);
        XSync(d, False);
        if (!moved) {
            ++stuck;
            std::printf("stuck\n");
        } else {
            delays.push_back(seen_at);
            std::printf("delay %.1f\n", seen_at);
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
    }

    const size_t n = delays.size();
    double mean = 0, sd = 0;
    for (double v : delays) mean += v;
    if (n) mean /= static_cast<double>(n);
    for (double v : delays) sd += (v - mean) * (v - mean);
    if (n > 1) sd = std::sqrt(sd / static_cast<double>(n - 1));
    std::sort(delays.begin(), delays.end());
    const double lo = n ? delays.front() : 0, hi = n ? delays.back() : 0, med = n ? delays[n / 2] : 0;
    std::printf(
        "felt: %zu trials, mean %.1f ms, sd %.1f ms, min / median / max %.1f / %.1f / %.1f ms, %d stuck, %d lost\n", n,
        mean, sd, lo, med, hi, stuck, lost);
    XCloseDisplay(d);
    return n ? 0 : 1;
}
