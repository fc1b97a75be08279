#include "platform/host/window/real_host.h"

#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/host/terminal/terminal.h"
#include "platform/host/terminal/terminal_screen.h"
#include "platform/host/window/audio.h"
#include "platform/host/window/sticks.h"
#include "platform/pc/clock.h"
#include "platform/pc/machine.h"

namespace pc {

namespace {

constexpr int64_t kServeSliceUs = 10'000;   // longest sleep between two servings of the screen
constexpr int64_t kKeyWaitSliceUs = 5'000;  // the same while waiting for a key
constexpr int64_t kClockServeUs = 4'000;    // a busy wait on the clock is served this often

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

int64_t local_time_of_day_us() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t us = int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
    time_t secs = static_cast<time_t>(us / 1'000'000);
    tm local{};
    localtime_r(&secs, &local);
    return (int64_t{local.tm_hour} * 3600 + local.tm_min * 60 + local.tm_sec) * 1'000'000 + us % 1'000'000;
}

class RealHost final : public Host {
public:
    explicit RealHost(const RealHostSettings& s) : settings_(s) {
        start_ns_ = monotonic_ns();
        start_tod_us_ = local_time_of_day_us();
        install_terminal_guards();
        // Ctrl+C and SIGTERM are ours (see terminal.h), not SDL's.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        events_ = SDL_Init(SDL_INIT_EVENTS) == 0;
    }
    ~RealHost() override { teardown(); }

    void connect(const Devices& d) override {
        Host::connect(d);
        // The game looks for its joystick at start-up, before any window.
        if (d.game_port) sticks_ = open_sticks(*d.game_port, settings_.sticks);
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
        int64_t k = std::max(now * kFramesPerSecond / 1'000'000 + 1, last_tick_ + 1);
        sleep_until(frame_time_us(k), false);
        last_tick_ = k;
        screen().frame(*machine_, now_us());
    }

    void wait_key() override {
        screen().key_wait_begins(*machine_, now_us());
        open_audio_once();
        for (;;) {
            serve(true);
            if (machine_->key_waiting()) return;
            if (!screen().pause(*machine_, kKeyWaitSliceUs)) {
                if (machine_->key_waiting()) return;
                std::fprintf(stderr, "pelixorn: the program waits for a key and standard input has ended\n");
                throw ProgramExit{1};
            }
        }
    }

    void poll() override {
        screen().take_keyboard();
        serve(true);
    }

    bool open_screen() override {
        if (window_) return true;
        std::string why;
        window_ = WindowScreen::open(settings_.window, why);
        if (!window_ && !said_no_display_) {
            said_no_display_ = true;
            std::fprintf(stderr, "pelixorn: no display (%s): playing in text mode\n", why.c_str());
        }
        return window_ != nullptr;
    }

    void close_screen() override { window_.reset(); }

    void text_out(int row, int col, int colour, const std::string& cp437) override {
        screen().text_out(row, col, colour, cp437);
    }
    void text_clear() override { screen().text_clear(); }
    void text_cursor(bool shown) override { screen().text_cursor(shown); }

    void shutdown(int) override { teardown(); }

private:
    // The screen in use: the window while it is open, else the terminal.
    Screen& screen() { return window_ ? static_cast<Screen&>(*window_) : terminal_; }

    // The audio device opens once the first key wait is on the screen (the
    // title): opening it may take a tenth of a second, which the player
    // spends reading, and no sound comes before the first key.
    void open_audio_once() {
        if (!devices_.speaker || audio_tried_) return;
        audio_tried_ = true;
        audio_ = open_audio(*devices_.speaker, [this] { return now_us(); });
    }

    void teardown() {
        if (torn_down_) return;
        torn_down_ = true;
        audio_.reset();
        sticks_.reset();
        window_.reset();
        terminal_.release();
        SDL_Quit();
    }

    // Serves the host: SDL's events (the window's, the pads'), then the
    // screen in use.
    void serve(bool refresh) {
        if (interrupt_requested()) throw ProgramExit{0};
        if (events_) {
            SDL_Event e;
            while (SDL_PollEvent(&e)) handle(e);
        }
        screen().serve(*machine_, now_us(), refresh);
    }

    void handle(const SDL_Event& e) {
        // A key that drives a stick, and the text it types, never reach the
        // keyboard buffer.
        if (sticks_ && sticks_->handle_event(e)) return;
        if (e.type == SDL_QUIT) throw ProgramExit{0};
        if (window_) window_->handle(*machine_, now_us(), e);
    }

    // Sleeps to machine time t (microseconds), without serving.
    void sleep_to(int64_t t_us) {
        int64_t ns = start_ns_ + t_us * 1000;
        timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        // A signal cuts the sleep short; the caller serves and looks again.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }

    // Waits to machine time t, serving the screen (and the terminal's keys)
    // at least every few milliseconds.
    void sleep_until(int64_t t_us, bool refresh) {
        for (;;) {
            serve(refresh);
            int64_t now = now_us();
            if (now >= t_us) return;
            screen().pause(*machine_, std::min(t_us - now, kServeSliceUs));
        }
    }

    RealHostSettings settings_;
    int64_t start_ns_ = 0;
    int64_t start_tod_us_ = 0;
    bool events_ = false;
    bool said_no_display_ = false;
    bool torn_down_ = false;
    std::unique_ptr<StickInput> sticks_;
    std::unique_ptr<AudioOut> audio_;
    bool audio_tried_ = false;
    int64_t last_tick_ = 0;
    int64_t last_clock_ms_ = -1;
    int64_t last_clock_serve_us_ = 0;

    TerminalScreen terminal_;
    std::unique_ptr<WindowScreen> window_;
};

}  // namespace

std::unique_ptr<Host> make_real_host(const RealHostSettings& settings) { return std::make_unique<RealHost>(settings); }

}  // namespace pc
