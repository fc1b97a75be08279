// The real machine's host: real time, an SDL2 window for the 320 x 200
// screen and its keyboard, and the terminal in text mode when no display
// can be had.
//
// The picture goes to a window surface (no renderer: under a software GL a
// renderer costs a good part of a core), scaled by our own code, and only
// the rows the program changed since the last frame are sent to the display.
#include <SDL.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/script.h"
#include "platform/sticks.h"
#include "platform/terminal.h"
#include "platform/window.h"
#include "platform/window_keys.h"
#include "platform/window_view.h"
#include "platform/window_x11.h"

namespace pc {

namespace {

constexpr int64_t kFrameUs = 1'000'000 / 70;  // the 70 Hz pace, about
constexpr int64_t kServeSliceUs = 10'000;      // longest sleep between two servings of the window
constexpr int64_t kKeyWaitSliceUs = 5'000;     // the same while waiting for a key
constexpr int64_t kClockServeUs = 4'000;       // a busy wait on the clock is served this often

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

int64_t epoch_us() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}

int64_t local_time_of_day_us() {
    int64_t us = epoch_us();
    time_t secs = static_cast<time_t>(us / 1'000'000);
    tm local{};
    localtime_r(&secs, &local);
    return (int64_t{local.tm_hour} * 3600 + local.tm_min * 60 + local.tm_sec) * 1'000'000 + us % 1'000'000;
}

// SDL falls back without a word to drivers that show nothing (no DISPLAY,
// say); those only count when the user asked for them.
bool driver_shows_something(const char* driver) {
    if (!driver) return false;
    if (const char* asked = SDL_getenv("SDL_VIDEODRIVER"); asked && *asked) {
        std::string list = asked;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            if (SDL_strcasecmp(list.substr(start, end - start).c_str(), driver) == 0) return true;
            start = end + 1;
        }
    }
    for (const char* blind : {"offscreen", "dummy", "evdev"})
        if (SDL_strcasecmp(driver, blind) == 0) return false;
    return true;
}

bool env_set(const char* name) {
    const char* v = SDL_getenv(name);
    return v && *v;
}

// Where a display might be had.  With no display named, SDL would try one
// driver after another, and a console's graphics (KMS/DRM) is only wanted
// by someone sitting at that console.
enum class DisplayChance { Named, Console, None };
DisplayChance display_chance() {
    if (env_set("SDL_VIDEODRIVER") || env_set("DISPLAY") || env_set("WAYLAND_DISPLAY")) return DisplayChance::Named;
    const char* tty = ttyname(STDIN_FILENO);
    if (tty && std::strncmp(tty, "/dev/tty", 8) == 0 && tty[8] >= '0' && tty[8] <= '9') return DisplayChance::Console;
    return DisplayChance::None;
}

// A name for a screenshot in the current directory, from the local time.
std::string screenshot_name() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string base = std::string("pelixorn-") + stamp;
    std::string name = base + ".png";
    for (int n = 2; access(name.c_str(), F_OK) == 0 && n < 1000; ++n) name = base + "-" + std::to_string(n) + ".png";
    return name;
}

class WindowHost final : public Host {
public:
    explicit WindowHost(const Options& o) : options_(o) {
        start_ns_ = monotonic_ns();
        start_tod_us_ = local_time_of_day_us();
        install_terminal_guards();
        // Ctrl+C and SIGTERM are ours (see terminal.h), not SDL's.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        events_ = SDL_Init(SDL_INIT_EVENTS) == 0;
        report_title_ = SDL_getenv("PELIXORN_REPORT_TITLE") != nullptr;
    }
    ~WindowHost() override { teardown(); }

    void connect(const Devices& d) override {
        Host::connect(d);
        // The game looks for its joystick at start-up, before any window.
        if (d.game_port) sticks_ = open_sticks(*d.game_port, options_.sticks);
        speaker_ = d.speaker;
    }

    // The audio device opens once the first key wait is on the screen (the
    // title): opening it may take a tenth of a second, which the player
    // spends reading, and no sound comes before the first key.
    void open_audio_once() {
        if (!speaker_ || audio_tried_) return;
        audio_tried_ = true;
        audio_ = open_audio(*speaker_, [this] { return now_us(); });
    }

    int64_t now_us() override { return (monotonic_ns() - start_ns_) / 1000; }
    int64_t start_time_of_day_us() override { return start_tod_us_; }

    void clock_polled() override {
        int64_t t = now_us();
        if (t - last_clock_serve_us_ >= kClockServeUs) {
            last_clock_serve_us_ = t;
            serve(true);
        }
        // The same millisecond again: a busy wait, which needs no core of
        // its own. Sleep to the next one.
        if (t / 1000 == last_clock_ms_) sleep_to((t / 1000 + 1) * 1000);
        last_clock_ms_ = now_us() / 1000;
    }

    void delay_us(int64_t us) override {
        if (us > 0) sleep_until(now_us() + us, true);
    }

    void wait_frame() override {
        int64_t now = now_us();
        // The next tick of the pace; a late frame skips to the next one.
        int64_t k = std::max(now * 70 / 1'000'000 + 1, last_tick_ + 1);
        sleep_until(frame_time_us(k), false);
        last_tick_ = k;
        if (window_) present(repaint_);
    }

    void wait_key() override {
        if (window_) {
            present(repaint_);
            if (report_title_ && !title_reported_) {
                title_reported_ = true;
                std::fprintf(stderr, "pelixorn: first key wait shown at %lld us since the epoch, %lld us after start\n",
                             static_cast<long long>(epoch_us()), static_cast<long long>(now_us()));
            }
        } else {
            terminal_.take();
        }
        open_audio_once();
        for (;;) {
            serve(true);
            if (machine_->key_waiting()) return;
            if (window_) {
                sleep_to(now_us() + kKeyWaitSliceUs);
            } else if (!read_terminal(static_cast<int>(kKeyWaitSliceUs / 1000))) {
                if (machine_->key_waiting()) return;
                std::fprintf(stderr, "pelixorn: the program waits for a key and standard input has ended\n");
                throw ProgramExit{1};
            }
        }
    }

    void poll() override {
        if (!window_) terminal_.take();
        serve(true);
    }

    bool open_screen() override {
        if (window_) return true;
        if (!SDL_WasInit(SDL_INIT_VIDEO)) {
            switch (display_chance()) {
            case DisplayChance::Named: break;
            case DisplayChance::Console: SDL_SetHint(SDL_HINT_VIDEODRIVER, "kmsdrm"); break;
            case DisplayChance::None: return no_display("neither DISPLAY nor WAYLAND_DISPLAY is set");
            }
        }
        if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return no_display(SDL_GetError());
        const char* driver = SDL_GetCurrentVideoDriver();
        if (!driver_shows_something(driver)) {
            std::string why = std::string("SDL's only video driver here is '") + (driver ? driver : "") + "'";
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return no_display(why.c_str());
        }
        SDL_Rect desk{};
        if (SDL_GetDisplayUsableBounds(0, &desk) != 0) desk = {};
        const int s = window_scale(options_.scale, desk.w, desk.h);
        Uint32 flags = SDL_WINDOW_RESIZABLE;
        if (options_.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        window_ = SDL_CreateWindow("PELIXORN", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320 * s, 240 * s, flags);
        if (!window_ || !SDL_GetWindowSurface(window_)) {
            std::string why = SDL_GetError();
            if (window_) SDL_DestroyWindow(window_);
            window_ = nullptr;
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return no_display(why.c_str());
        }
        SDL_SetWindowMinimumSize(window_, 320, 240);
        watch_x11_window(window_);
        SDL_StartTextInput();
        surface_w_ = surface_h_ = -1;
        repaint_ = true;
        return true;
    }

    void close_screen() override {
        if (!window_) return;
        SDL_StopTextInput();
        SDL_DestroyWindow(window_);
        window_ = nullptr;
    }

    void text_out(int row, int col, int colour, const std::string& cp437) override {
        if (window_) return;
        terminal_.take();
        terminal_.text(row, col, colour, cp437);
    }
    void text_clear() override {
        if (window_) return;
        terminal_.take();
        terminal_.clear();
    }
    void text_cursor(bool shown) override {
        if (window_) return;
        if (!shown) terminal_.take();
        if (terminal_.taken()) terminal_.cursor(shown);
    }

    void shutdown(int) override { teardown(); }

private:
    bool no_display(const char* why) {
        if (!said_no_display_) {
            said_no_display_ = true;
            std::fprintf(stderr, "pelixorn: no display (%s): playing in text mode\n", why);
        }
        return false;
    }

    void teardown() {
        if (torn_down_) return;
        torn_down_ = true;
        audio_.reset();
        sticks_.reset();
        if (window_) SDL_DestroyWindow(window_);
        window_ = nullptr;
        terminal_.release();
        SDL_Quit();
    }

    // ---- serving: events, keys from the terminal, the picture

    void serve(bool refresh) {
        if (interrupt_requested()) throw ProgramExit{0};
        if (events_) {
            SDL_Event e;
            while (SDL_PollEvent(&e)) handle(e);
        }
        if (window_ && x11_window_gone()) throw ProgramExit{0};
        if (!window_ && terminal_.taken()) {
            if (terminal_.repaint_wanted()) repaint_text();
            read_terminal(0);
        }
        if (window_ && (repaint_ || (refresh && machine_->video().dirty.any() && now_us() - last_present_us_ >= kFrameUs)))
            present(repaint_);
    }

    // The text screen again from the machine's character cells.
    void repaint_text() {
        terminal_.clear();
        for (int row = 1; row <= kTextRows; ++row) {
            std::string run;
            int run_col = 0, run_colour = -1;
            for (int col = 1; col <= kTextCols + 1; ++col) {
                const uint8_t ch = col <= kTextCols ? machine_->cell_char(row, col) : 0;
                const int colour = col <= kTextCols ? machine_->cell_colour(row, col) : -1;
                if (!run.empty() && (ch == 0 || colour != run_colour)) {
                    terminal_.text(row, run_col, run_colour, run);
                    run.clear();
                }
                if (ch == 0) continue;
                if (run.empty()) run_col = col, run_colour = colour;
                run.push_back(static_cast<char>(ch));
            }
        }
        terminal_.text(machine_->text_row(), machine_->text_col(), 7, "");  // the cursor where the program left it
        terminal_.cursor(terminal_.cursor_shown());
    }

    bool read_terminal(int timeout_ms) {
        scratch_.clear();
        bool more = terminal_.read_keys(timeout_ms, scratch_);
        for (uint8_t c : scratch_) machine_->push_key(c);
        return more;
    }

    void handle(const SDL_Event& e) {
        // A key that drives a stick, and the text it types, never reach the
        // keyboard buffer.
        if (sticks_ && sticks_->handle_event(e)) return;
        switch (e.type) {
        case SDL_QUIT: throw ProgramExit{0};
        case SDL_WINDOWEVENT:
            if (!window_ || e.window.windowID != SDL_GetWindowID(window_)) break;
            switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE: throw ProgramExit{0};
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_RESIZED:
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_MAXIMIZED: repaint_ = true; break;
            default: break;
            }
            break;
        case SDL_KEYDOWN: {
            if (!window_) break;
            KeyAction a = key_action(e.key.keysym.sym, e.key.keysym.mod);
            switch (a.kind) {
            case KeyAction::Codes:
                for (uint8_t c : a.codes) machine_->push_key(c);
                break;
            case KeyAction::ToggleFullscreen:
                if (!e.key.repeat) toggle_fullscreen();
                break;
            case KeyAction::Screenshot:
                if (!e.key.repeat) screenshot();
                break;
            case KeyAction::None: break;
            }
            break;
        }
        case SDL_TEXTINPUT:
            if (!window_) break;
            for (uint8_t c : text_codes(e.text.text)) machine_->push_key(c);
            break;
        default: break;
        }
    }

    // ---- waiting

    // Sleeps to machine time t (microseconds), without serving.
    void sleep_to(int64_t t_us) {
        int64_t ns = start_ns_ + t_us * 1000;
        timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        // A signal cuts the sleep short; the caller serves and looks again.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }

    // Waits to machine time t, serving the window (and the terminal's keys)
    // at least every few milliseconds.
    void sleep_until(int64_t t_us, bool refresh) {
        for (;;) {
            serve(refresh);
            int64_t now = now_us();
            if (now >= t_us) return;
            int64_t step = std::min(t_us - now, kServeSliceUs);
            if (!window_ && terminal_.taken() && !terminal_.ended() && step > 2000) {
                read_terminal(static_cast<int>((step - 1000) / 1000));  // wakes at a key
            } else {
                sleep_to(now + step);
            }
        }
    }

    // ---- the picture

    void present(bool full) {
        SDL_Surface* s = SDL_GetWindowSurface(window_);
        if (!s) return;
        VideoMemory& v = machine_->video();
        if (s->w != surface_w_ || s->h != surface_h_ || s->format->format != surface_format_) {
            surface_w_ = s->w;
            surface_h_ = s->h;
            surface_format_ = s->format->format;
            view_ = fit_picture(s->w, s->h);
            scaler_.set_size(view_.w, view_.h);
            direct_ = s->format->BytesPerPixel == 4;
            std::array<uint32_t, 16> colours;
            for (int i = 0; i < 16; ++i) {
                uint32_t rgb = kPalette[i];
                colours[i] = direct_ ? SDL_MapRGB(s->format, static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8),
                                                  static_cast<Uint8>(rgb))
                                     : 0xFF000000u | rgb;
            }
            scaler_.set_colours(colours);
            full = true;
        }
        if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
        if (full) {
            SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
            for (int y = 0; y < kScreenH; ++y) draw_row(s, v, y);
        } else {
            rects_.clear();
            for (int y = 0; y < kScreenH;) {
                if (!v.dirty.test(y)) {
                    ++y;
                    continue;
                }
                int first = y;
                while (y < kScreenH && v.dirty.test(y)) draw_row(s, v, y++);
                int top = scaler_.first_row(first), bottom = scaler_.first_row(y);
                if (bottom > top) rects_.push_back({view_.x, view_.y + top, view_.w, bottom - top});
            }
        }
        if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
        if (full)
            SDL_UpdateWindowSurface(window_);
        else if (!rects_.empty())
            SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
        v.dirty.reset();
        repaint_ = false;
        last_present_us_ = now_us();
    }

    void draw_row(SDL_Surface* s, const VideoMemory& v, int y) {
        const int top = scaler_.first_row(y), rows = scaler_.first_row(y + 1) - top;
        if (rows <= 0 || view_.w <= 0) return;
        auto* band = static_cast<uint8_t*>(s->pixels) + static_cast<ptrdiff_t>(view_.y + top) * s->pitch;
        if (direct_) {
            scaler_.scale_row(v, y, reinterpret_cast<uint32_t*>(band) + view_.x, s->pitch / 4);
        } else {
            line_.resize(static_cast<size_t>(view_.w) * rows);
            scaler_.scale_row(v, y, line_.data(), view_.w);
            SDL_ConvertPixels(view_.w, rows, SDL_PIXELFORMAT_ARGB8888, line_.data(), view_.w * 4, s->format->format,
                              band + view_.x * s->format->BytesPerPixel, s->pitch);
        }
    }

    void toggle_fullscreen() {
        const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
        SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        repaint_ = true;
    }

    // F12: a PNG of the picture as the window shows it.
    void screenshot() {
        if (repaint_) present(true);
        SDL_Surface* s = SDL_GetWindowSurface(window_);
        if (!s || view_.w <= 0 || view_.h <= 0) return;
        std::vector<uint32_t> rgb(static_cast<size_t>(view_.w) * view_.h);
        if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
        const auto* origin = static_cast<const uint8_t*>(s->pixels) + static_cast<ptrdiff_t>(view_.y) * s->pitch +
                             view_.x * s->format->BytesPerPixel;
        int r = SDL_ConvertPixels(view_.w, view_.h, s->format->format, origin, s->pitch, SDL_PIXELFORMAT_RGB888,
                                  rgb.data(), view_.w * 4);
        if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
        const std::string name = screenshot_name();
        if (r != 0 || !write_png_rgb(name, view_.w, view_.h, rgb))
            std::fprintf(stderr, "pelixorn: cannot write the screenshot %s\n", name.c_str());
        else
            std::fprintf(stderr, "pelixorn: screenshot %s\n", name.c_str());
    }

    Options options_;
    int64_t start_ns_ = 0;
    int64_t start_tod_us_ = 0;
    bool events_ = false;
    bool report_title_ = false;
    bool title_reported_ = false;
    bool said_no_display_ = false;
    bool torn_down_ = false;
    std::unique_ptr<StickInput> sticks_;
    std::unique_ptr<AudioOut> audio_;
    Speaker* speaker_ = nullptr;
    bool audio_tried_ = false;

    SDL_Window* window_ = nullptr;
    int surface_w_ = -1, surface_h_ = -1;
    Uint32 surface_format_ = 0;
    bool direct_ = true;  // a 32-bit surface, written as it is
    ViewRect view_;
    Scaler scaler_;
    std::vector<uint32_t> line_;
    std::vector<SDL_Rect> rects_;
    bool repaint_ = false;
    int64_t last_present_us_ = -kFrameUs;
    int64_t last_tick_ = 0;
    int64_t last_clock_ms_ = -1;
    int64_t last_clock_serve_us_ = 0;

    Terminal terminal_;
    std::vector<uint8_t> scratch_;
};

}  // namespace

std::unique_ptr<Host> make_window_host(const Options& options) { return std::make_unique<WindowHost>(options); }

}  // namespace pc
