#include "platform/host/window/real_host.h"

#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/host/clocked_host.h"
#include "platform/host/end_signals.h"
#include "platform/host/terminal/terminal.h"
#include "platform/host/terminal/terminal_screen.h"
#include "platform/host/window/audio.h"
#include "platform/host/window/sticks.h"
#include "platform/pc/chips/gameport_adapter.h"
#include "platform/pc/clock.h"
#include "platform/pc/machine.h"

namespace pc {

namespace {

// A busy wait on the clock, and the BIOS's short waits, may run this far
// ahead of the wall clock before they sleep.
constexpr int64_t kPaceSlackUs = 1000;
// Machine time this far behind the wall clock is not caught up: it slips.
constexpr int64_t kSlipUs = kFrameUs;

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

class RealHost final : public ClockedHost {
public:
    explicit RealHost(const RealHostSettings& s) : ClockedHost(s.script), settings_(s) {
        settings_.script = {};
        base_wall_ns_ = monotonic_ns();
        if (!s.replay) start_at(local_time_of_day_us());
        install_terminal_guards();
        // Ctrl+C and SIGTERM are ours (see terminal.h), not SDL's.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        events_ = SDL_Init(SDL_INIT_EVENTS) == 0;
        report_pace_ = SDL_getenv("PELIXORN_REPORT_PACE") != nullptr;
    }
    ~RealHost() override { teardown(); }

    void connect(const Devices& d) override {
        ClockedHost::connect(d);
        // The game looks for its joystick at start-up, before any window.
        // A replay's sticks are the recording's.  In a networked game this
        // side's sticks go into a socket of their own, off the bus, and
        // what they do enters both machines through the link.
        if (!d.game_port || settings_.replay) return;
        if (settings_.own_socket < 0) {
            sticks_ = open_sticks(*d.game_port, settings_.sticks);
            return;
        }
        const int own = settings_.own_socket;
        Sockets mine;
        mine.use[own] = settings_.sticks.use[own];
        mine.use[1 - own] = SocketUse::None;
        own_port_ = std::make_unique<GamePort>(own_port_clock_);
        sticks_ = open_sticks(*own_port_, mine);
    }

    // A tick closes: what this side's sticks did since the last one.
    void tick_closing() override {
        if (!own_port_) return;
        for (ScriptEvent& ev : sent_.changes(*own_port_, settings_.own_socket)) add_local(std::move(ev));
    }

    // The other machine is awaited: the player is told, in the window's
    // title, and the window stays alive.
    void link_status(const std::string& what) override {
        if (what != link_said_) {
            link_said_ = what;
            set_title(what.empty() ? online_title_ : "PELIXORN: " + what);
        }
        serve(false);
    }

public:
    void set_online_title(const std::string& title) override {
        online_title_ = title;
        set_title(title);
    }

private:
    void set_title(const std::string& title) {
        if (window_) window_->set_title(title.c_str());
    }

public:
    void clock_polled() override {
        // A busy wait on the clock: paced each millisecond of machine time,
        // served each frame's worth.
        const int64_t ms = now_us() / 1000;
        if (ms == last_paced_ms_) return;
        last_paced_ms_ = ms;
        pace(now_us(), kPaceSlackUs);
        serve_if_due();
    }

    void delay_us(int64_t us) override {
        advance_to(now_us() + std::max<int64_t>(us, 0));
        pace(now_us(), kPaceSlackUs);
        serve_if_due();
    }

    void wait_frame() override {
        advance_to(next_tick());
        pace(now_us(), 0);
        serve(false);
        screen().frame(*machine_, now_us());
    }

    void wait_key() override {
        screen().key_wait_begins(*machine_, now_us());
        open_audio_once();
        for (;;) {
            serve(true);
            if (machine_->key_waiting()) return;
            // Machine time goes on with the wall clock, a tick at a time (or
            // to the recording's next input, if that comes first).
            if (settings_.replay && next_event_time() == INT64_MAX) {
                std::fprintf(stderr, "pelixorn: the recording has run out: the program waits for a key at %.6f s\n",
                             static_cast<double>(now_us()) / 1e6);
                throw ProgramExit{3};
            }
            advance_to(std::min(next_tick(), next_event_time()));
            // A replay's keys are the recording's: the keyboard ending is
            // no end of them.
            if (!pace(now_us(), 0) && !settings_.replay && !machine_->key_waiting()) {
                if (end_requested()) end_by_host(0);  // a terminal that hung up asked first, by SIGHUP
                std::fprintf(stderr, "pelixorn: the program waits for a key and standard input has ended\n");
                throw ProgramExit{1};
            }
        }
    }

    // The game looks for a key during play: what the last serving queued
    // is all there is.
    void poll() override { screen().take_keyboard(); }

    bool open_screen() override {
        if (window_) return true;
        std::string why;
        // A replay has the screen its recording had: text mode stays text
        // mode, and a window's game is not the same game without one.
        const bool text_replay = settings_.replay && script().text_display;
        if (!text_replay) window_ = WindowScreen::open(settings_.window, why);
        if (!window_ && settings_.replay && !text_replay) throw ReplayNeedsWindow{why};
        if (!window_) {
            if (!said_no_display_) {
                said_no_display_ = true;
                if (!text_replay)
                    std::fprintf(stderr, "pelixorn: no display (%s): playing in text mode\n", why.c_str());
                open_audio_once();  // what it has to say comes before the terminal is the screen
            }
            if (recording()) recording()->text_display(now_us());
        }
        if (window_ && settings_.replay)
            window_->set_title("PELIXORN (replay: Esc ends, Space pauses, F doubles the speed)");
        if (window_ && !online_title_.empty()) window_->set_title(online_title_.c_str());
        rebase(now_us());  // the time the screen took to open is no slip
        return window_ != nullptr;
    }

    void close_screen() override { window_.reset(); }

    void text_out(int row, int col, int colour, const std::string& cp437) override {
        screen().text_out(row, col, colour, cp437);
    }
    void text_clear() override { screen().text_clear(); }
    void text_cursor(bool shown) override { screen().text_cursor(shown); }

    void shutdown(int status) override {
        ClockedHost::shutdown(status);
        if (report_pace_)
            std::fprintf(stderr, "pelixorn: pace: %lld slips, machine time %lld us, furthest behind %lld us\n",
                         static_cast<long long>(slips_), static_cast<long long>(now_us()),
                         static_cast<long long>(worst_lag_us_));
        teardown();
    }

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
        rebase(now_us());  // nor the time the audio device took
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

    // ---- the pace

    // Machine time that the wall clock stands at now.
    int64_t wall_machine_us() const { return base_machine_us_ + (monotonic_ns() - base_wall_ns_) * speed_ / 1000; }
    void rebase(int64_t machine_us) {
        base_wall_ns_ = monotonic_ns();
        base_machine_us_ = machine_us;
    }

    // Holds machine time t back until the wall clock reaches it (give or
    // take slack), taking what the keyboard gives meanwhile.  A machine
    // that has fallen behind does not race to catch up: it slips.  False
    // when the keyboard's input has ended.
    bool pace(int64_t t, int64_t slack) {
        bool input = true;
        for (;;) {
            if (paused_) {
                input = screen().pause(kFrameUs, keys_) && input;
                serve(true);
                rebase(t);
                continue;
            }
            const int64_t wall = wall_machine_us();
            if (t < wall - kSlipUs) {
                ++slips_;
                worst_lag_us_ = std::max(worst_lag_us_, wall - t);
                rebase(t);
                return input;
            }
            worst_lag_us_ = std::max<int64_t>(worst_lag_us_, wall - t);
            if (t <= wall + slack) return input;
            input = screen().pause(std::max<int64_t>((t - wall) / speed_, 1), keys_) && input;
            if (!keys_.empty()) serve(true);
        }
    }

    // ---- serving: SDL's events (the window's, the pads'), then the screen

    void serve_if_due() {
        if (now_us() - last_serve_us_ >= kFrameUs) serve(true);
    }

    void serve(bool refresh) {
        last_serve_us_ = now_us();
        if (end_requested()) end_by_host(0);
        if (events_) {
            SDL_Event e;
            while (SDL_PollEvent(&e)) handle(e);
        }
        screen().serve(*machine_, now_us(), refresh, keys_);
        if (screen().closed()) end_by_host(0);
        take_keys();
        if (recording()) recording()->tick(now_us());
    }

    void handle(const SDL_Event& e) {
        // A key that drives a stick, and the text it types, never reach the
        // keyboard buffer.
        if (sticks_ && sticks_->handle_event(e)) return;
        if (e.type == SDL_QUIT) end_by_host(0);
        if (window_) window_->handle(*machine_, now_us(), e, keys_);
    }

    // The keys typed since the last serving enter the machine now, at a
    // boundary; in a replay they steer the replay instead.
    void take_keys() {
        if (keys_.empty()) return;
        std::vector<uint8_t> keys;
        keys.swap(keys_);
        if (!settings_.replay) {
            input_keys(keys);
            return;
        }
        for (uint8_t c : keys) {
            if (c == 27) end_by_host(0);
            if (c == ' ') paused_ = !paused_;
            if (c == 'f' || c == 'F') speed_ = speed_ == 1 ? 2 : 1;
            rebase(now_us());
        }
    }

    RealHostSettings settings_;
    int64_t base_wall_ns_ = 0;
    int64_t base_machine_us_ = 0;
    int64_t speed_ = 1;
    bool paused_ = false;
    int64_t slips_ = 0;
    int64_t worst_lag_us_ = 0;
    bool report_pace_ = false;
    int64_t last_paced_ms_ = -1;
    int64_t last_serve_us_ = 0;
    bool events_ = false;
    bool said_no_display_ = false;
    bool torn_down_ = false;
    std::unique_ptr<StickInput> sticks_;
    std::unique_ptr<AudioOut> audio_;
    bool audio_tried_ = false;
    std::vector<uint8_t> keys_;
    // Network play: this side's sticks, and what the link was last told.
    int64_t own_port_clock_ = 0;
    std::unique_ptr<GamePort> own_port_;
    SocketWatch sent_;
    std::string online_title_;
    std::string link_said_;

    TerminalScreen terminal_;
    std::unique_ptr<WindowScreen> window_;
};

}  // namespace

std::unique_ptr<ClockedHost> make_real_host(const RealHostSettings& settings) {
    return std::make_unique<RealHost>(settings);
}

}  // namespace pc
