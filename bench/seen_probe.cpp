// What a player sees of both paddles in a game's window, logged from its
// pixels, while this side's stick keys are pressed at random (through
// XTest, the way a keyboard's keys come): a key of the player's own stick
// about twice a second, held 130-350 ms.  Each window has an X display of
// its own, so that each has the keyboard to itself; two probes, one a
// window, log on the one monotonic clock, and bench/seen_count.py reads
// the two logs together.
//   seen_probe WINDOW_ID left|right SECONDS SEED [again]
// left plays stick A's keys (W A S D), right stick B's (the arrows); with
// "again" the probe also answers a game's end: a picture that stood still
// for 1.5 s gets a 'y' (another game, or the first key of one).
// It reads the window's picture every ~7 ms and prints, whenever the
// picture changed,
//   p T_US LX LY RX RY
// the paddles' top-left corners in the game's 320 x 200 pixels (-1 -1 for
// one not seen whole: the ball over it, or no field), and
//   k T_US KEY 1|0      a stick key pressed or let go
//   y T_US              a 'y' typed for another game
//   t T_US TITLE        the window's title, each time it changes
// Not a test: it logs.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);

int64_t now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct Corner {
    int x = -1;
    int y = -1;
    bool operator==(const Corner&) const = default;
};

// A paddle is a filled box 6 x 21 of the game's pixels in its colour: the
// columns holding a run of that colour at least 7 % of the picture tall
// (text, 8 rows, never does) are the paddle's; it counts as seen only when
// those columns make a box of the paddle's size, so that a paddle the ball
// is passing over (or has bitten pixels from) is not taken for one moved.
Corner find_paddle(const XImage* im, int x0, int x1, uint32_t colour, double sx, double sy) {
    const int height = im->height;
    const int min_run = std::max(4, height * 7 / 100);
    int left = -1, right = -1, top = height, bottom = -1;
    for (int x = x0; x < x1; ++x) {
        int run = 0, best_top = -1, best_bottom = -1;
        for (int y = 0; y < height; ++y) {
            const uint32_t p = *reinterpret_cast<const uint32_t*>(im->data + y * im->bytes_per_line + x * 4);
            if ((p & 0xFFFFFF) == colour) {
                ++run;
                if (run >= min_run && (best_top < 0 || y - run + 1 == best_top)) {
                    best_top = y - run + 1;
                    best_bottom = y;
                }
            } else {
                run = 0;
            }
        }
        if (best_top < 0) continue;
        if (left < 0) left = x;
        right = x;
        top = std::min(top, best_top);
        bottom = std::max(bottom, best_bottom);
    }
    Corner c;
    if (left < 0) return c;
    if (std::abs(right - left + 1 - 6 * sx) > 1.5 || std::abs(bottom - top + 1 - 21 * sy) > 1.5) return c;
    c.x = static_cast<int>(std::lround(left / sx));
    c.y = static_cast<int>(std::lround(top / sy));
    return c;
}

uint64_t picture_hash(const XImage* im) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < im->height; ++y) {
        const auto* row = reinterpret_cast<const uint64_t*>(im->data + y * im->bytes_per_line);
        const int words = im->width * 4 / 8;
        for (int i = 0; i < words; ++i) h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

int usage() {
    std::fprintf(stderr, "usage: seen_probe WINDOW_ID left|right SECONDS SEED [again]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 6) return usage();
    char* end = nullptr;
    const unsigned long id = std::strtoul(argv[1], &end, 0);
    if (!end || *end || id == 0) return usage();
    const std::string side = argv[2];
    if (side != "left" && side != "right") return usage();
    const long seconds = std::strtol(argv[3], &end, 10);
    if (!end || *end || seconds < 1 || seconds > 3600) return usage();
    const unsigned long seed = std::strtoul(argv[4], &end, 10);
    if (!end || *end) return usage();
    const bool again = argc == 6;
    if (again && std::strcmp(argv[5], "again") != 0) return usage();

    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "seen_probe: no X display\n");
        return 1;
    }
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    auto fake_key = xtst ? reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
    if (!fake_key) {
        std::fprintf(stderr, "seen_probe: no XTest (libXtst.so.6)\n");
        return 1;
    }
    const Window w = static_cast<Window>(id);
    XWindowAttributes wa;
    if (!XGetWindowAttributes(d, w, &wa)) {
        std::fprintf(stderr, "seen_probe: no window %lu\n", id);
        return 1;
    }
    // The picture fills the window (320 x 200 drawn 4:3, as a monitor
    // showed it: the rows taller than the columns are wide).
    const double sx = wa.width / 320.0, sy = wa.height / 200.0;
    if (wa.width < 320 || wa.height < 200) {
        std::fprintf(stderr, "seen_probe: the window is %d x %d, smaller than the picture\n", wa.width, wa.height);
        return 1;
    }
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);

    const bool right = side == "right";
    const KeySym arrows[4] = {XK_Up, XK_Down, XK_Left, XK_Right};
    const KeySym wasd[4] = {XK_w, XK_s, XK_a, XK_d};
    const KeySym* own = right ? arrows : wasd;
    const char* own_names[4] = {"up", "down", "left", "right"};
    const unsigned y_key = XKeysymToKeycode(d, XK_y);

    std::mt19937 rng(static_cast<uint32_t>(seed));
    std::uniform_int_distribution<int> gap_ms(250, 750), hold_ms(130, 350), which(0, 3);
    const int64_t t_end = now_us() + static_cast<int64_t>(seconds) * 1000000;
    int64_t next_press = now_us() + gap_ms(rng) * 1000, release_at = -1;
    int held = -1;
    uint64_t last_hash = 0;
    int64_t last_change = now_us(), last_y = 0, last_title = 0;
    std::string title;
    bool first = true;
    while (now_us() < t_end) {
        const int64_t t = now_us();
        if (held >= 0 && t >= release_at) {
            fake_key(d, XKeysymToKeycode(d, own[held]), False, CurrentTime);
            XSync(d, False);
            std::printf("k %lld %s 0\n", static_cast<long long>(t), own_names[held]);
            held = -1;
        }
        if (held < 0 && t >= next_press) {
            held = which(rng);
            fake_key(d, XKeysymToKeycode(d, own[held]), True, CurrentTime);
            XSync(d, False);
            std::printf("k %lld %s 1\n", static_cast<long long>(t), own_names[held]);
            release_at = t + hold_ms(rng) * 1000;
            next_press = t + gap_ms(rng) * 1000;
        }
        XImage* im = XGetImage(d, w, 0, 0, static_cast<unsigned>(wa.width), static_cast<unsigned>(wa.height),
                               AllPlanes, ZPixmap);
        const int64_t seen = now_us();
        if (im && im->bits_per_pixel == 32) {
            const uint64_t h = picture_hash(im);
            if (first || h != last_hash) {
                const Corner l = find_paddle(im, 0, wa.width / 2, 0x55FFFF, sx, sy);
                const Corner r = find_paddle(im, wa.width / 2, wa.width, 0xFFFF55, sx, sy);
                std::printf("p %lld %d %d %d %d\n", static_cast<long long>(seen), l.x, l.y, r.x, r.y);
                last_hash = h;
                last_change = seen;
                first = false;
            }
        }
        if (im) XDestroyImage(im);
        // A game's end (its tune, its question) or a game waiting for its
        // first key: a picture that stands still.  A game in play never
        // does for so long (the ball moves every frame).
        if (again && held < 0 && seen - last_change > 1500000 && seen - last_y > 1500000) {
            fake_key(d, y_key, True, CurrentTime);
            fake_key(d, y_key, False, CurrentTime);
            XSync(d, False);
            std::printf("y %lld\n", static_cast<long long>(seen));
            last_y = seen;
        }
        if (seen - last_title > 250000) {
            char* name = nullptr;
            if (XFetchName(d, w, &name) && name) {
                if (title != name) {
                    title = name;
                    std::printf("t %lld %s\n", static_cast<long long>(seen), name);
                }
                XFree(name);
            }
            last_title = seen;
        }
        std::fflush(stdout);
        const int64_t spent = now_us() - t;
        if (spent < 7000) std::this_thread::sleep_for(std::chrono::microseconds(7000 - spent));
    }
    if (held >= 0) fake_key(d, XKeysymToKeycode(d, own[held]), False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}
