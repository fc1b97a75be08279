#include "platform/host/window/real_host.h"

#include <SDL.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "platform/host/end_signals.h"
#include "platform/host/window/audio.h"
#include "platform/host/window/keys.h"
#include "platform/host/window/sticks.h"
#include "platform/pc/machine.h"

namespace pc {

namespace {

// Whether the help card was seen on this machine, and noting it: an empty
// file where the user's state is kept.
bool help_seen(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
void note_help_seen(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0755);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

// SDL's side of the real machine: its events, the gamepads and keyboard
// sticks in the sockets, the audio device.  A window, while there is one,
// takes SDL's events itself and hands the sticks theirs.
class SdlPeripherals final : public Peripherals {
public:
    explicit SdlPeripherals(const Sockets& sticks) : setting_(sticks) {
        // Ctrl+C and SIGTERM are ours (see end_signals.h), not SDL's.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        events_ = SDL_Init(SDL_INIT_EVENTS) == 0;
    }
    ~SdlPeripherals() override {
        audio_.reset();
        sticks_.reset();
        SDL_Quit();
    }

    void plug_sticks(GamePort& port) override { sticks_ = open_sticks(port, setting_); }
    void serve() override {
        if (!events_ || window_takes_events_) return;
        SDL_Event e;
        while (SDL_PollEvent(&e)) stick_event(e);
    }
    void open_sound(Speaker& speaker, std::function<int64_t()> now_us) override {
        audio_ = open_audio(speaker, std::move(now_us));
    }
    void set_volume(int percent) override {
        if (audio_) audio_->set_volume(percent);
    }
    void pause_sound(bool paused, int64_t machine_us) override {
        if (audio_) audio_->set_paused(paused, machine_us);
    }

    bool events() const { return events_; }
    void window_takes_events(bool takes) { window_takes_events_ = takes; }
    // True when the event drove a stick (a key that drives a stick never
    // reaches the keyboard buffer).
    bool stick_event(const SDL_Event& e) { return sticks_ && sticks_->handle_event(e); }

private:
    Sockets setting_;
    bool events_ = false;
    bool window_takes_events_ = false;
    std::unique_ptr<StickInput> sticks_;
    std::unique_ptr<AudioOut> audio_;
};

// The window as the paced host's screen, and what only a window has: the
// host's keys (Pause, the volume, the card of keys), the first start's card,
// the keys typed before the machine was built.
class WindowSide final : public Screen {
public:
    WindowSide(const RealHostSettings& s, SdlPeripherals& sdl, std::unique_ptr<WindowScreen> opened,
               std::vector<SDL_Event> typed)
        : settings_(s), sdl_(sdl), typed_before_(std::move(typed)), opened_(std::move(opened)) {
        sdl_.window_takes_events(true);
    }
    ~WindowSide() override {
        window_.reset();
        sdl_.window_takes_events(false);
    }
    // The host the window's own keys speak to.
    void serve_host(PacedHost& host) { host_ = &host; }

    bool open_picture(std::string& why) override {
        if (!window_) window_ = opened_ ? std::move(opened_) : WindowScreen::open(settings_.window, why);
        return window_ != nullptr;
    }
    void close_picture() override { window_.reset(); }
    void set_title(const std::string& title) override {
        if (window_) window_->set_title(title.c_str());
    }

    void program_waits() override { first_start_card(); }
    void key_wait_begins(Machine& m, int64_t now_us) override {
        if (window_) window_->key_wait_begins(m, now_us);
    }
    void frame(Machine& m, int64_t now_us) override {
        if (window_) window_->frame(m, now_us);
    }

    // SDL's events (the window's, the pads'), then the picture.
    void serve(Machine& m, int64_t now_us, bool refresh, std::vector<uint8_t>& keys) override {
        if (sdl_.events()) {
            // What was typed while the game was set up comes first, once
            // its window is the game's: a network game takes it at the
            // first tick the link carries this side's inputs for, on both
            // machines alike.
            if (window_)
                for (const SDL_Event& e : std::exchange(typed_before_, {})) handle(m, now_us, e, keys);
            SDL_Event e;
            while (SDL_PollEvent(&e)) handle(m, now_us, e, keys);
        }
        if (window_) window_->serve(m, now_us, refresh, keys);
        if (help_shown_ && help_until_ns_ && monotonic_ns() > help_until_ns_) show_help(false);
        // The card of the first start goes at the first key the player types.
        if (help_until_ns_ && !keys.empty()) show_help(false);
    }
    bool pause(int64_t us, std::vector<uint8_t>& keys) override {
        if (window_) return window_->pause(us, keys);
        sleep_us(us);
        return true;
    }
    bool closed() const override { return window_ && window_->closed(); }
    void show_card(const std::vector<std::string>& lines) override {
        if (window_) window_->show_card(lines);
    }
    void show_message(const std::string& text) override {
        if (window_) window_->show_message(text);
    }

    // The window stays with the card until a key, or for ns: a key pressed
    // once the card is there, not one pressed before it nor one held since
    // (a stick's key still down when the game stopped, repeating).
    void hold_card(Machine& m, const std::vector<std::string>& lines, int64_t ns) override {
        show_card(lines);
        std::vector<uint8_t> keys;
        const int64_t until = monotonic_ns() + ns;
        const Uint32 shown = SDL_GetTicks();
        while (window_ && monotonic_ns() < until && !end_requested() && !window_->closed()) {
            SDL_Event e;
            bool key = false;
            while (SDL_PollEvent(&e)) {
                if (e.type == SDL_QUIT ||
                    (e.type == SDL_KEYDOWN && !e.key.repeat && SDL_TICKS_PASSED(e.key.timestamp, shown)))
                    key = true;
                window_->handle(m, m.now_us(), e, keys);
            }
            keys.clear();
            if (key) break;
            window_->serve(m, m.now_us(), true, keys);
            sleep_us(15'000);
        }
    }

private:
    void handle(Machine& m, int64_t now_us, const SDL_Event& e, std::vector<uint8_t>& keys) {
        // The host's own keys, and the text they type, never reach the game.
        if (e.type == SDL_KEYDOWN) {
            const KeyAction a = key_action(e.key.keysym.sym, e.key.keysym.mod);
            swallow_text_ = host_key(a);
            if (swallow_text_) {
                if (!e.key.repeat) host_action(a.kind);
                return;
            }
        }
        if (e.type == SDL_TEXTINPUT && swallow_text_) {
            swallow_text_ = false;
            return;
        }
        if (e.type == SDL_WINDOWEVENT && window_ && settings_.pause_unfocused) {
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) host_->pause_for_focus(true);
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) host_->pause_for_focus(false);
        }
        // A key that drives a stick, and the text it types, never reach the
        // keyboard buffer.
        if (sdl_.stick_event(e)) return;
        if (e.type == SDL_QUIT) host_->ask_end(0);
        if (window_) window_->handle(m, now_us, e, keys);
    }

    void host_action(KeyAction::Kind k) {
        switch (k) {
        case KeyAction::Pause: host_->toggle_pause(); break;
        case KeyAction::Help: show_help(!help_shown_); break;
        case KeyAction::Softer: host_->change_volume(-10); break;
        case KeyAction::Louder: host_->change_volume(10); break;
        case KeyAction::Mute: host_->toggle_mute(); break;
        default: break;
        }
    }

    void show_help(bool shown) {
        help_shown_ = shown;
        help_until_ns_ = 0;
        show_card(shown ? help_card() : std::vector<std::string>{});
    }

    // A keyboard stick's keys by name, up left down right.
    std::string stick_keys(int socket) const {
        std::string s;
        for (int k : settings_.sticks.keys[static_cast<size_t>(socket)]) {
            if (!s.empty()) s += ' ';
            s += SDL_GetScancodeName(static_cast<SDL_Scancode>(k));
        }
        return s;
    }

    std::vector<std::string> help_card() const {
        return {
            "PELIXORN: the keys",
            "",
            "Left paddle    " + stick_keys(0) + ", or a gamepad",
            "Right paddle   " + stick_keys(1) + ", or a gamepad",
            "A key in play  ends the game",
            "",
            "F11, Alt+Enter fullscreen",
            "F12            a screenshot",
            "Pause          pause, and on again",
            "Ctrl+- Ctrl+=  softer, louder",
            "Ctrl+0         sound off, and on",
            "Ctrl+F1        this card",
            "",
            "Close the window to leave.",
        };
    }

    // The first start in a window shows the card, over the title, until a
    // key or ten seconds; then it is noted as seen.
    void first_start_card() {
        if (card_checked_ || !window_) return;
        card_checked_ = true;
        if (!settings_.help_seen_path.empty() && help_seen(settings_.help_seen_path)) return;
        show_help(true);
        help_until_ns_ = monotonic_ns() + 10'000'000'000;
        if (!settings_.help_seen_path.empty()) note_help_seen(settings_.help_seen_path);
    }

    RealHostSettings settings_;
    SdlPeripherals& sdl_;
    PacedHost* host_ = nullptr;
    bool swallow_text_ = false;
    bool help_shown_ = false;
    int64_t help_until_ns_ = 0;
    bool card_checked_ = false;
    std::vector<SDL_Event> typed_before_;  // in the window before the machine was built
    std::unique_ptr<WindowScreen> window_;
    std::unique_ptr<WindowScreen> opened_;  // given before the machine was built
};

}  // namespace

int64_t local_time_of_day_us() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t us = int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
    time_t secs = static_cast<time_t>(us / 1'000'000);
    tm local{};
    localtime_r(&secs, &local);
    return (int64_t{local.tm_hour} * 3600 + local.tm_min * 60 + local.tm_sec) * 1'000'000 + us % 1'000'000;
}

std::string default_help_seen_path() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::string(state) + "/pelixorn/help-seen";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.local/state/pelixorn/help-seen";
    return "";
}

std::unique_ptr<RunningHost> make_real_host(const RealHostSettings& settings, std::unique_ptr<WindowScreen> opened,
                                            std::vector<SDL_Event> typed, FallbackScreen fallback) {
    auto sdl = std::make_unique<SdlPeripherals>(settings.sticks);
    auto window = std::make_unique<WindowSide>(settings, *sdl, std::move(opened), std::move(typed));
    WindowSide& side = *window;
    auto host = std::make_unique<PacedHost>(settings, std::move(sdl), std::move(window), std::move(fallback));
    side.serve_host(*host);
    return host;
}

std::unique_ptr<Peripherals> make_sdl_peripherals(const Sockets& sticks) {
    return std::make_unique<SdlPeripherals>(sticks);
}

}  // namespace pc
