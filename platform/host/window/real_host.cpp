#include "platform/host/window/real_host.h"

#include <SDL.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "platform/host/end_signals.h"
#include "platform/host/terminal/terminal.h"
#include "platform/host/terminal/terminal_screen.h"
#include "platform/host/window/audio.h"
#include "platform/host/window/keys.h"
#include "platform/host/window/sticks.h"
#include "platform/pc/chips/gameport_adapter.h"
#include "platform/pc/chips/socket_watch.h"
#include "platform/pc/clock.h"
#include "platform/pc/machine.h"
#include "platform/pc/scancodes.h"
#include "platform/pc/utf8.h"
#include "platform/session/watching.h"

namespace pc {

namespace {

// A busy wait on the clock, and the BIOS's short waits, may run this far
// ahead of the wall clock before they sleep.
constexpr int64_t kPaceSlackUs = 1000;
// Machine time this far behind the wall clock is not caught up: it slips.
constexpr int64_t kSlipUs = kFrameUs;
// A watcher holding more of the game's ticks than this (one that came late,
// or was held) runs them as fast as it can, silent, until it holds no more
// than kPlayAlongTicks: then it plays along at the clock's pace, that far
// behind the game, which takes up the network's unevenness.
constexpr int64_t kCatchUpTicks = 24;
constexpr int64_t kPlayAlongTicks = kWatchingSlackTicks;
// While it catches up its window is served this often, by the wall clock.
constexpr int64_t kCatchUpServeNs = 40'000'000;
// While the session is held (the other machine awaited), the window is
// served between waits on the link of so long.
constexpr int kHeldWaitMs = 10;

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Whether the help card was seen on this machine, and noting it: an empty
// file where the user's state is kept.
bool help_seen(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
void note_help_seen(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0755);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

class RealHost final : public RunningHost {
public:
    RealHost(const RealHostSettings& s, std::unique_ptr<WindowScreen> opened, std::vector<SDL_Event> typed)
        : settings_(s),
          volume_(std::clamp(s.volume, 0, 100)),
          typed_before_(std::move(typed)),
          opened_(std::move(opened)) {
        base_wall_ns_ = monotonic_ns();
        install_terminal_guards();
        // Ctrl+C and SIGTERM are ours (see terminal.h), not SDL's.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        events_ = SDL_Init(SDL_INIT_EVENTS) == 0;
        report_pace_ = SDL_getenv("PELIXORN_REPORT_PACE") != nullptr;
    }
    ~RealHost() override { teardown(); }

    void connect(const Devices& d) override {
        Host::connect(d);
        // The game looks for its joystick at start-up, before any window.
        // A replay's sticks are the recording's.  The sticks sit in a
        // socket of their own, off the bus: what they do enters the
        // machine as inputs, at the stops where the host serves.
        if (!d.game_port || settings_.replay) return;
        own_port_ = std::make_unique<GamePort>(own_port_clock_);
        sticks_ = open_sticks(*own_port_, settings_.sticks);
    }

    int run(Session& s) override {
        session_ = &s;
        // A replay keeps the machine every second, to go back in.
        if (settings_.replay) s.keep_states(1'000'000);
        take_sticks();  // where they stand at power-on
        rebase(machine_->now_us());
        while (!s.ended()) {
            if (end_asked_ >= 0) {
                s.end(end_asked_);
                break;
            }
            if (seek_us_ != 0) seek();
            follow_the_game();
            const int64_t now = machine_->now_us();
            // Busy waits paced every millisecond of machine time, served
            // every frame's worth; a frame wait and a key wait go on a tick
            // at a time.
            RunTo to{machine_->next_tick(), true, true};
            if (!machine_->waiting_for_key() && !catching_up_) to.fine_until_us = (now / 1000 + 1) * 1000;
            const Stop stop = s.run(to);
            // Held, the window is served while the session waits on the
            // link; what it said goes once the game goes on.
            if (stop == Stop::Held) {
                hold_status(s.held_for());
                if (end_asked_ < 0) s.wait(kHeldWaitMs);
                continue;
            }
            if (!held_for_.empty()) hold_status("");
            if (catching_up_ && stop != Stop::Ended) {
                catch_up_stop(stop);
                continue;
            }
            switch (stop) {
            case Stop::Ended:
            case Stop::Held: break;
            case Stop::Frame:
                pace(machine_->now_us(), 0);
                serve(false);
                screen().frame(*machine_, machine_->now_us());
                show_replay_time(false);
                break;
            case Stop::KeyWait:
                first_start_card();
                screen().key_wait_begins(*machine_, machine_->now_us());
                open_audio_once();
                serve(true);
                break;
            case Stop::Deadline:
            case Stop::Starved:
                if (machine_->waiting_for_key())
                    key_wait_goes_on();
                else {
                    pace(machine_->now_us(), kPaceSlackUs);
                    serve_if_due();
                }
                break;
            }
        }
        // Why a network game could not go on, in the title and on the layer.
        if (!s.why().empty()) hold_status(s.why());
        if (window_ && s.linked() && (s.status() == kStatusPeerGone || s.status() == kStatusWentApart))
            network_end_card();
        session_ = nullptr;
        return s.status();
    }

    void shutdown(int /*status*/) override {
        if (report_pace_)
            std::fprintf(stderr, "pelixorn: pace: %lld slips, machine time %lld us, furthest behind %lld us\n",
                         static_cast<long long>(slips_), static_cast<long long>(machine_->now_us()),
                         static_cast<long long>(worst_lag_us_));
        teardown();
    }

    bool refused() const override { return refused_; }

    // The game looks for a key during play: what the last serving queued
    // is all there is.
    void poll() override { screen().take_keyboard(); }

    bool open_screen() override {
        if (window_) return true;
        if (refused_) return false;
        std::string why;
        // A replay has the screen its recording had: text mode stays text
        // mode, and a window's game is not the same game without one.
        const bool text_replay = settings_.replay && settings_.replay_text_display;
        if (!text_replay) window_ = opened_ ? std::move(opened_) : WindowScreen::open(settings_.window, why);
        if (!window_ && settings_.replay && !text_replay) {
            // Refused before anything is shown: the program goes on to its
            // first stop in a text mode nobody sees, and ends there.
            const std::string file = printable(settings_.replay_path);
            std::fprintf(stderr,
                         "pelixorn: no display (%s): %s was played in the window and replays only in one; "
                         "pelixorn --headless --script %s plays it without a display\n",
                         why.c_str(), file.c_str(), file.c_str());
            refused_ = true;
            ask_end(1);
            return false;
        }
        if (!window_) {
            if (!said_no_display_) {
                said_no_display_ = true;
                if (!text_replay)
                    std::fprintf(stderr, "pelixorn: no display (%s): playing in text mode\n", why.c_str());
                open_audio_once();  // what it has to say comes before the terminal is the screen
            }
            if (session_) session_->text_display();
        }
        if (window_) window_->set_title(title_now().c_str());
        if (window_ && !settings_.greeting.empty()) say(settings_.greeting, 5'000'000'000);
        rebase(machine_->now_us());  // the time the screen took to open is no slip
        return window_ != nullptr;
    }

    void close_screen() override { window_.reset(); }

    void text_out(int row, int col, int colour, const std::string& cp437) override {
        if (!refused_) screen().text_out(row, col, colour, cp437);
    }
    void text_clear() override {
        if (!refused_) screen().text_clear();
    }
    void text_cursor(bool shown) override {
        if (!refused_) screen().text_cursor(shown);
    }

private:
    // The screen in use: the window while it is open, else the terminal.
    Screen& screen() { return window_ ? static_cast<Screen&>(*window_) : terminal_; }

    // A key wait: machine time goes on with the wall clock, a tick at a
    // time (or to the recording's next input, if that comes first).
    void key_wait_goes_on() {
        if (settings_.replay && session_->script_done()) {
            std::fprintf(stderr, "pelixorn: %s\n", recording_run_out(machine_->now_us()).c_str());
            end_asked_ = 3;
            return;
        }
        // A replay's keys are the recording's: the keyboard ending is no end
        // of them.
        if (!pace(machine_->now_us(), 0) && !settings_.replay && !machine_->key_waiting() &&
            machine_->next_input_time() > machine_->now_us()) {
            if (end_requested()) {  // a terminal that hung up asked first, by SIGHUP
                ask_end(0);
                return;
            }
            std::fprintf(stderr, "pelixorn: the program waits for a key and standard input has ended\n");
            end_asked_ = 1;
            return;
        }
        serve(true);
    }

    // What the title says: where the replay is and its keys, or what the
    // game is held for, or what the start-up code asked.
    std::string title_now() const {
        if (!held_for_.empty()) return "PELIXORN: " + held_for_;
        if (settings_.replay) {
            auto clock = [](int64_t us) {
                char s[32];
                const long long secs = us / 1'000'000;
                std::snprintf(s, sizeof s, "%lld:%02lld", secs / 60, secs % 60);
                return std::string(s);
            };
            return "PELIXORN (replay " + clock(machine_->now_us()) + " of " +
                   clock(session_ ? session_->script_end_us() : 0) +
                   ": Left and Right go 5 s back and on, Space pauses, F doubles the speed, Esc ends)";
        }
        return (settings_.title.empty() ? "PELIXORN" : settings_.title) + title_note_ +
               (catching_up_ ? ", catching up" : "");
    }

    void set_title_note(const std::string& note) override {
        title_note_ = note;
        if (window_) window_->set_title(title_now().c_str());
    }
    std::string title_note_;

    // ---- the host's own keys and layer

    void host_action(KeyAction::Kind k) {
        switch (k) {
        case KeyAction::Pause:
            paused_by_focus_ = false;
            set_paused(!paused_);
            break;
        case KeyAction::Help: show_help(!help_shown_); break;
        case KeyAction::Softer: set_volume(volume_ - 10); break;
        case KeyAction::Louder: set_volume(volume_ + 10); break;
        case KeyAction::Mute:
            muted_ = !muted_;
            set_volume(volume_);
            break;
        default: break;
        }
    }

    // The machine stands still while paused: machine time, the sound.
    void set_paused(bool paused) {
        paused_ = paused;
        if (audio_) audio_->set_paused(paused || catching_up_, machine_->now_us());
        rebase(machine_->now_us());
        say(paused ? "Paused: Pause goes on" : "");
    }

    void set_volume(int percent) {
        volume_ = std::clamp(percent, 0, 100);
        if (audio_) audio_->set_volume(muted_ ? 0 : volume_);
        say(muted_ ? "Sound off: Ctrl+0 turns it on" : "Volume " + std::to_string(volume_) + "%");
    }

    // A short message on the layer, for two seconds or as long as asked
    // (while paused, for as long as the pause).
    void say(const std::string& text, int64_t for_ns = 2'000'000'000) {
        screen().show_message(text);
        message_until_ns_ = text.empty() ? 0 : monotonic_ns() + for_ns;
    }
    void messages_due() {
        if (message_until_ns_ && !paused_ && monotonic_ns() > message_until_ns_) say("");
        if (help_shown_ && help_until_ns_ && monotonic_ns() > help_until_ns_) show_help(false);
    }

    void show_help(bool shown) {
        help_shown_ = shown;
        help_until_ns_ = 0;
        screen().show_card(shown ? help_card() : std::vector<std::string>{});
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

    // A replay moves 5 s back (from the states it keeps) or on (at full
    // speed), and the pace goes on from there.
    void seek() {
        const int64_t by = seek_us_;
        seek_us_ = 0;
        if (by < 0) {
            session_->go_back(-by);
        } else {
            const int64_t to = machine_->now_us() + by;
            while (!session_->ended() && machine_->now_us() < to) session_->run({to});
        }
        rebase(machine_->now_us());
        show_replay_time(true);
    }

    void show_replay_time(bool now) {
        if (!settings_.replay || !window_) return;
        const int64_t second = machine_->now_us() / 1'000'000;
        if (!now && second == title_second_) return;
        title_second_ = second;
        window_->set_title(title_now().c_str());
    }

    // The game is held (the session waits for something outside the
    // machine): the player is told, in the window's title, and the window
    // stays alive.
    void hold_status(const std::string& what) {
        if (what != held_for_) {
            held_for_ = what;
            if (window_) window_->set_title(title_now().c_str());
            // On the picture too, where fullscreen shows no title.
            screen().show_message(what);
            message_until_ns_ = 0;
        }
        serve(false);
    }

    // A network game that ended by the other side (gone, or the machines
    // gone apart): the window stays with the reason until a key, or a few
    // seconds.
    void network_end_card() {
        std::vector<std::string> card{"PELIXORN: the network game is over", ""};
        std::string rest = held_for_.empty() ? "the other player has gone" : held_for_;
        rest[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        while (!rest.empty()) {
            size_t cut = rest.size() <= 40 ? rest.size() : rest.rfind(' ', 40);
            if (cut == std::string::npos || cut == 0) cut = std::min<size_t>(rest.size(), 40);
            card.push_back(rest.substr(0, cut));
            rest.erase(0, std::min(rest.size(), cut + 1));
        }
        card.insert(card.end(), {"", "Any key closes the window."});
        screen().show_message("");
        screen().show_card(card);
        const int64_t until = monotonic_ns() + 6'000'000'000;
        while (window_ && monotonic_ns() < until && !end_requested() && !screen().closed()) {
            SDL_Event e;
            bool key = false;
            while (SDL_PollEvent(&e)) {
                if (e.type == SDL_KEYDOWN || e.type == SDL_QUIT) key = true;
                window_->handle(*machine_, machine_->now_us(), e, keys_);
            }
            keys_.clear();
            if (key) break;
            screen().serve(*machine_, machine_->now_us(), true, keys_);
            sleep_us(15'000);
        }
    }

    // The audio device opens once the first key wait is on the screen (the
    // title): opening it may take a tenth of a second, which the player
    // spends reading, and no sound comes before the first key.
    void open_audio_once() {
        if (!devices_.speaker || audio_tried_) return;
        audio_tried_ = true;
        audio_ = open_audio(*devices_.speaker, [this] { return machine_->now_us(); });
        if (audio_ && (volume_ != 100 || muted_)) audio_->set_volume(muted_ ? 0 : volume_);
        if (audio_ && catching_up_) audio_->set_paused(true, machine_->now_us());
        rebase(machine_->now_us());  // nor the time the audio device took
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

    // ---- a watcher behind the game

    // A watcher that holds many ticks of the game catches up, and plays
    // along once it holds few; the title and the layer say which.
    void follow_the_game() {
        if (!settings_.onlooker || !session_) return;
        const int64_t in_hand = session_->ticks_in_hand();
        if (catching_up_ ? in_hand > kPlayAlongTicks : in_hand <= kCatchUpTicks) return;
        catching_up_ = !catching_up_;
        const double seconds = static_cast<double>(in_hand) / kFramesPerSecond;
        if (catching_up_) {
            catch_up_began_ns_ = monotonic_ns();
            std::fprintf(stderr, "pelixorn: catching up with the game, %.1f s behind\n", seconds);
        } else {
            std::fprintf(stderr, "pelixorn: caught up with the game in %.3f s, %.2f s behind\n",
                         static_cast<double>(monotonic_ns() - catch_up_began_ns_) / 1e9, seconds);
        }
        // The pace goes on from here; the sound, silent meanwhile, too.
        rebase(machine_->now_us());
        if (audio_) audio_->set_paused(paused_ || catching_up_, machine_->now_us());
        if (window_) window_->set_title(title_now().c_str());
        say(catching_up_ ? "Catching up with the game" : "", 3'600'000'000'000);
    }

    // A stop while catching up: no pace, and the window served now and
    // then (its events, the picture), so that it stays alive and Esc and
    // closing it work.
    void catch_up_stop(Stop stop) {
        if (stop == Stop::KeyWait) {
            first_start_card();
            open_audio_once();
        }
        if (paused_)
            pace(machine_->now_us(), 0);
        else if (monotonic_ns() - last_serve_ns_ >= kCatchUpServeNs)
            serve(true);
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
            if (end_asked_ >= 0) return input;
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
        if (machine_->now_us() - last_serve_us_ >= kFrameUs) serve(true);
    }

    void serve(bool refresh) {
        last_serve_us_ = machine_->now_us();
        last_serve_ns_ = monotonic_ns();
        if (end_requested()) ask_end(0);
        if (events_) {
            // What was typed while the game was set up comes first, once
            // its window is the game's: a network game takes it at the
            // first tick the link carries this side's inputs for, on both
            // machines alike.
            if (window_)
                for (const SDL_Event& e : std::exchange(typed_before_, {})) handle(e);
            SDL_Event e;
            while (SDL_PollEvent(&e)) handle(e);
        }
        screen().serve(*machine_, machine_->now_us(), refresh, keys_);
        if (screen().closed()) ask_end(0);
        messages_due();
        // The card of the first start goes at the first key the player types.
        if (help_until_ns_ && !keys_.empty()) show_help(false);
        take_keys();
        take_sticks();
    }

    void ask_end(int status) {
        if (end_asked_ < 0) end_asked_ = status;
    }

    void handle(const SDL_Event& e) {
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
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST && !paused_) {
                paused_by_focus_ = true;
                set_paused(true);
            } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED && paused_by_focus_) {
                paused_by_focus_ = false;
                set_paused(false);
            }
        }
        // A key that drives a stick, and the text it types, never reach the
        // keyboard buffer.
        if (sticks_ && sticks_->handle_event(e)) return;
        if (e.type == SDL_QUIT) ask_end(0);
        if (window_) window_->handle(*machine_, machine_->now_us(), e, keys_);
    }

    // The keys typed since the last serving enter the machine now, at a
    // stop; in a replay they steer the replay instead.
    void take_keys() {
        if (keys_.empty() || !session_) return;
        std::vector<uint8_t> keys;
        keys.swap(keys_);
        if (settings_.onlooker) {
            for (uint8_t c : keys)
                if (c == 27) ask_end(0);
            return;
        }
        if (!settings_.replay) {
            for_each_key(keys, [this](std::span<const uint8_t> key) { session_->input(Input::key(0, key)); });
            return;
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            const uint8_t c = keys[i];
            if (c == 0 && i + 1 < keys.size()) {
                const uint8_t scan = keys[++i];
                if (scan == scan::kLeft) seek_us_ -= 5'000'000;
                if (scan == scan::kRight) seek_us_ += 5'000'000;
                continue;
            }
            if (c == 27) ask_end(0);
            if (c == ' ') paused_ = !paused_;
            if (c == 'f' || c == 'F') speed_ = speed_ == 1 ? 2 : 1;
            rebase(machine_->now_us());
        }
    }

    // What the sticks did since the last look enters the machine now.
    void take_sticks() {
        if (!own_port_ || !session_) return;
        moved_.clear();
        for (int s = 0; s < 2; ++s) watch_[s].changes(*own_port_, s, machine_->now_us(), moved_);
        for (const Input& in : moved_) session_->input(in);
    }

    RealHostSettings settings_;
    Session* session_ = nullptr;
    int end_asked_ = -1;
    // A replay: how far to move, and the second the title says.
    int64_t seek_us_ = 0;
    int64_t title_second_ = -1;
    int64_t base_wall_ns_ = 0;
    int64_t base_machine_us_ = 0;
    int64_t speed_ = 1;
    bool paused_ = false;
    int64_t slips_ = 0;
    int64_t worst_lag_us_ = 0;
    bool report_pace_ = false;
    int64_t last_serve_us_ = 0;
    int64_t last_serve_ns_ = 0;
    bool catching_up_ = false;  // a watcher running the game's ticks it holds unpaced
    int64_t catch_up_began_ns_ = 0;
    bool events_ = false;
    bool said_no_display_ = false;
    bool refused_ = false;  // a replay that needs a window, where none opens
    // The host's keys and layer.
    bool swallow_text_ = false;
    bool paused_by_focus_ = false;
    int volume_ = 100;
    bool muted_ = false;
    int64_t message_until_ns_ = 0;
    bool help_shown_ = false;
    int64_t help_until_ns_ = 0;
    bool card_checked_ = false;
    bool torn_down_ = false;
    std::unique_ptr<StickInput> sticks_;
    std::unique_ptr<AudioOut> audio_;
    bool audio_tried_ = false;
    std::vector<uint8_t> keys_;
    std::vector<SDL_Event> typed_before_;  // in the window before the machine was built
    // The sticks' own socket, and what the machine was last given of it.
    int64_t own_port_clock_ = 0;
    std::unique_ptr<GamePort> own_port_;
    std::array<SocketWatch, 2> watch_;
    std::vector<Input> moved_;
    std::string held_for_;

    TerminalScreen terminal_;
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
                                            std::vector<SDL_Event> typed) {
    return std::make_unique<RealHost>(settings, std::move(opened), std::move(typed));
}

}  // namespace pc
