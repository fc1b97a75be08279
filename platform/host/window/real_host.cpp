#include "platform/host/window/real_host.h"

#include <SDL.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "platform/files/output_files.h"
#include "platform/files/png.h"
#include "platform/files/slot_file.h"
#include "platform/pc/place.h"
#include "platform/host/end_signals.h"
#include "platform/host/window/audio.h"
#include "platform/files/text_file.h"
#include "platform/host/window/keys.h"
#include "platform/host/window/menu.h"
#include "platform/host/window/sticks.h"
#include "platform/pc/machine.h"

namespace pc {

namespace {

// Whether the help card was seen on this machine, and noting it: an empty
// file where the user's state is kept.
bool help_seen(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
// The folders on the way to a file, those made kept to the user (the
// user's state is nobody else's to read).
void make_folders(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0700);
}
void note_help_seen(const std::string& path) {
    make_folders(path);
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
    void set_stick_keys(int socket, const StickKeys& keys) {
        if (sticks_) sticks_->set_keys(socket, keys);
    }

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
        if (window_)
            window_->take_screenshots(settings_.pictures, [this](const std::string& said) { host_->note(said); });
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
        // The menu takes what works it, and everything typed while open.
        if (window_ && menu_event(m, e)) return;
        // The host's own keys, and the text they type, never reach the game.
        if (e.type == SDL_KEYDOWN) {
            const KeyAction a = key_action(e.key.keysym.sym, e.key.keysym.mod);
            swallow_text_ = host_key(a);
            if (swallow_text_) {
                if (!e.key.repeat) host_action(a, m);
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

    void host_action(const KeyAction& a, const Machine& m) {
        switch (a.kind) {
        case KeyAction::Pause: host_->toggle_pause(); break;
        case KeyAction::Help:
            if (window_) open_menu(true);
            break;
        case KeyAction::Softer: host_->change_volume(-10); break;
        case KeyAction::Louder: host_->change_volume(10); break;
        case KeyAction::Mute: host_->toggle_mute(); break;
        case KeyAction::Save: save_slot(m); break;
        case KeyAction::Load: load_slot(m); break;
        case KeyAction::Slot:
            slot_ = a.codes.at(0);
            host_->note("Slot " + std::to_string(slot_) + ": Ctrl+S saves the game there, Ctrl+L loads it");
            break;
        default: break;
        }
    }

    // The slots, beside the note of the help card: slot-N.save, and a small
    // picture of the screen as it was saved, slot-N.png.
    std::string slot_path(const char* ending) const {
        const size_t cut = settings_.help_seen_path.rfind('/');
        if (cut == std::string::npos) return "";
        return settings_.help_seen_path.substr(0, cut + 1) + "slot-" + std::to_string(slot_) + ending;
    }
    std::string slot_name() const { return "slot " + std::to_string(slot_); }

    void save_slot(const Machine& m) {
        if (const std::string why = host_->why_no_saving(); !why.empty()) return host_->note("No saving: " + why);
        const std::string path = slot_path(".save");
        if (path.empty()) return host_->note("No saving: there is no folder for saved games (HOME is not set)");
        make_folders(path);
        SaveState state;
        host_->save_machine(state);
        std::string key_note, problem;
        const bool saved = write_slot(path, state, key_note, problem);
        if (!key_note.empty()) std::fprintf(stderr, "pelixorn: %s\n", key_note.c_str());
        if (!saved) {
            std::fprintf(stderr, "pelixorn: the game is not saved in %s: %s\n", path.c_str(), problem.c_str());
            return host_->note("Not saved in " + slot_name() + ": " + problem);
        }
        // Half the picture's size, every other pixel of every other row.
        std::vector<uint32_t> small(static_cast<size_t>(kScreenW / 2) * (kScreenH / 2));
        for (int y = 0; y < kScreenH / 2; ++y)
            for (int x = 0; x < kScreenW / 2; ++x)
                small[static_cast<size_t>(y) * (kScreenW / 2) + x] =
                    kPalette[m.video().pixels[static_cast<size_t>(2 * y) * kScreenW + 2 * x] & 15];
        if (std::string why; !write_png_rgb(slot_path(".png"), kScreenW / 2, kScreenH / 2, small, &why))
            std::fprintf(stderr, "pelixorn: no picture of %s: %s\n", slot_name().c_str(), why.c_str());
        if (!state.every_run) {
            // A machine away from its place: the slot holds addresses of this run's alone.
            const std::string why = place::why_not().empty() ? "the machine lies away from its place in memory"
                                                             : place::why_not();
            std::fprintf(stderr, "pelixorn: the game saved in %s, for this run only: %s\n", path.c_str(), why.c_str());
            return host_->note("Saved in " + slot_name() + " for this run only (" + why + ")");
        }
        std::fprintf(stderr, "pelixorn: the game saved in %s\n", path.c_str());
        host_->note("Saved in " + slot_name() + ": Ctrl+L loads it");
    }

    void load_slot(const Machine& m) {
        if (const std::string why = host_->why_no_saving(); !why.empty()) return host_->note("No loading: " + why);
        const std::string path = slot_path(".save");
        SaveState state;
        std::string why = path.empty() ? "there is no folder for saved games (HOME is not set)" : "";
        if (path.empty() || !read_slot(path, state, why) || !m.fits(state, why)) {
            std::fprintf(stderr, "pelixorn: %s is not loaded: %s\n", path.empty() ? "the slot" : path.c_str(),
                         why.c_str());
            return host_->note("Slot " + std::to_string(slot_) + " not loaded: " + why);
        }
        host_->load_machine(std::move(state), slot_name());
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
            "Ctrl+S Ctrl+L  save the game, load it",
            "Ctrl+1 2 3     the slot it is saved in",
            "Ctrl+F1        the menu (a right click)",
            "",
            "Any key closes this card.",
        };
    }

    // ---- the menu

    enum Item { GoOn, Alone, KeysA, KeysB, Volume, Fullscreen, Scale, Save, Load, Help, Leave, kItems };

    std::vector<MenuItem> menu_items() const {
        // What cannot be had here, in a few words.
        const std::string here = settings_.replay                                            ? "not in a replay"
                                 : settings_.onlooker || !host_->why_no_saving().empty() ? "not in a network game"
                                                                                         : "";
        const std::string slot = std::to_string(slot_);
        const std::string sticks = settings_.replay || settings_.onlooker ? here : "";
        const int robot = host_->robot_level(0);
        return {
            {"Go on", ""},
            robot > 0 ? MenuItem{"The robot's level " + std::to_string(robot) + " (Left, Right)", ""}
                      : MenuItem{"Play alone", here.empty() ? "set at the start: --solo" : here},
            {"Left paddle's keys: " + stick_keys(0), sticks},
            {"Right paddle's keys: " + stick_keys(1), sticks},
            {"Volume " + std::to_string(host_->volume()) + "% (Left, Right)", ""},
            {std::string("Fullscreen ") + (window_->fullscreen() ? "on" : "off"), ""},
            {"Window size " + std::to_string(window_->scale()) + " (Left, Right)",
             window_->fullscreen() ? "fullscreen" : ""},
            {"Save the game in slot " + slot + " (Left, Right)", here},
            {"Load the game from slot " + slot, here},
            {"Help: the keys", ""},
            {"Leave PELIXORN", ""},
        };
    }

    void open_menu(bool open) {
        if (open && menu_open_) open = false;  // Ctrl+F1 again closes it
        if (open == menu_open_) return;
        menu_open_ = open;
        chosen_ = 0;  // it opens at Go on
        binding_ = -1;
        help_until_ns_ = 0;
        help_shown_ = false;
        host_->pause_for_menu(open);
        show_menu();
    }

    void show_menu() {
        if (!menu_open_) return show_card({});
        if (binding_ < 0) return show_card(menu_card(menu_items(), chosen_));
        static const char* const kWays[] = {"up", "left", "down", "right"};
        std::string so_far;
        for (int i = 0; i < bound_n_; ++i) so_far += (i ? " " : "") + stick_key_name(bound_[static_cast<size_t>(i)]);
        std::vector<std::string> card{std::string("PELIXORN: the keys of the ") + (binding_ == 0 ? "left" : "right") +
                                          " paddle",
                                      "", std::string("Press the key for ") + kWays[bound_n_],
                                      so_far.empty() ? "" : "So far: " + so_far};
        if (!bind_note_.empty()) card.push_back(bind_note_);
        card.insert(card.end(), {"", "Esc leaves them as they were."});
        show_card(card);
    }

    void choose(int by) {
        chosen_ = (chosen_ + by + kItems) % kItems;
        show_menu();
    }

    // An item taken (Enter, a click, a pad's A), or changed (Left, Right:
    // by -1 or 1).
    void take(Machine& m, int by) {
        const MenuItem item = menu_items()[static_cast<size_t>(chosen_)];
        if (!item.refused.empty()) return;
        switch (chosen_) {
        case GoOn: return open_menu(false);
        case Alone: {
            const int level = host_->robot_level(0);  // Enter: the next, round from 5 to 1
            host_->robot_level(by != 0 ? by : level % 5 + 1 - level);
            break;
        }
        case KeysA:
        case KeysB:
            if (by != 0) return;
            binding_ = chosen_ == KeysA ? 0 : 1;
            bound_n_ = 0;
            bind_note_.clear();
            break;
        case Volume:
            if (by == 0) host_->toggle_mute();
            else host_->change_volume(10 * by);
            break;
        case Fullscreen: window_->toggle_fullscreen(); break;
        case Scale: window_->set_scale(window_->scale() + (by == 0 ? 1 : by)); break;
        case Save:
        case Load:
            if (by != 0) {
                slot_ = (slot_ - 1 + by + 3) % 3 + 1;
                break;
            }
            open_menu(false);
            return chosen_ == Save ? save_slot(m) : load_slot(m);
        case Help:
            open_menu(false);
            show_help(true);
            help_until_ns_ = monotonic_ns() + 60'000'000'000;  // gone at the next key
            return;
        case Leave: return host_->ask_end(0);
        default: break;
        }
        show_menu();
    }

    // A key pressed while a stick's keys are bound.
    void bind(SDL_Scancode sc) {
        if (sc == SDL_SCANCODE_ESCAPE) {
            binding_ = -1;
            return show_menu();
        }
        bound_[static_cast<size_t>(bound_n_++)] = sc;
        bind_note_.clear();
        if (bound_n_ < 4) return show_menu();
        const int s = binding_;
        bound_n_ = 0;
        StickKeys keys{};
        std::string why;
        const StickKeys& other = settings_.sticks.keys[static_cast<size_t>(1 - s)];
        if (!parse_stick_keys(stick_keys_names(bound_), keys, why)) {
            bind_note_ = why;
        } else if (std::find_first_of(keys.begin(), keys.end(), other.begin(), other.end()) != keys.end()) {
            bind_note_ = "Those are the other paddle's keys: once more.";
        } else {
            settings_.sticks.keys[static_cast<size_t>(s)] = keys;
            sdl_.set_stick_keys(s, keys);
            binding_ = -1;
            host_->note(std::string("The ") + (s == 0 ? "left" : "right") + " paddle's keys: " + stick_keys(s) + " (" +
                        write_keys(s == 0 ? "keys-a" : "keys-b", stick_keys_names(keys)) + ")");
        }
        if (bind_note_.size() > 48) bind_note_ = bind_note_.substr(0, 45) + "...";
        show_menu();
    }

    // The keys into the settings file, its other lines as they were.
    std::string write_keys(const std::string& name, const std::string& value) {
        const std::string& path = settings_.settings_path;
        std::string text, why;
        bool missing = false;
        if (path.empty()) return "for this run: no settings file";
        if (!read_text_file(path, 64 * 1024, text, why, &missing) && !missing) {
            std::fprintf(stderr, "pelixorn: the keys are not written to %s: %s\n", path.c_str(), why.c_str());
            return "not written: " + why;
        }
        make_folders(path);
        OutputFile f;
        const std::string out = with_setting(missing ? "" : text, name, value);
        if (!f.open(path) || std::fwrite(out.data(), 1, out.size(), f.stream()) != out.size() || !f.commit()) {
            std::fprintf(stderr, "pelixorn: the keys are not written to %s: %s\n", path.c_str(), f.error().c_str());
            return "not written: " + f.error();
        }
        std::fprintf(stderr, "pelixorn: %s %s written to %s\n", name.c_str(), value.c_str(), path.c_str());
        return "written to the settings file";
    }

    // What works the menu: true when the event was the menu's.
    bool menu_event(Machine& m, const SDL_Event& e) {
        if (!menu_open_) {
            const bool right_click = e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_RIGHT;
            const bool start = e.type == SDL_CONTROLLERBUTTONDOWN && e.cbutton.button == SDL_CONTROLLER_BUTTON_START;
            if (right_click || start) open_menu(true);
            return right_click || start;
        }
        switch (e.type) {
        case SDL_KEYDOWN: {
            const SDL_Keycode k = e.key.keysym.sym;
            if (binding_ >= 0) {
                if (!e.key.repeat) bind(e.key.keysym.scancode);
                return true;
            }
            const KeyAction a = key_action(k, e.key.keysym.mod);
            if (k == SDLK_ESCAPE || a.kind == KeyAction::Help) open_menu(false);
            else if (k == SDLK_UP || k == SDLK_KP_8) choose(-1);
            else if (k == SDLK_DOWN || k == SDLK_KP_2) choose(1);
            else if (k == SDLK_LEFT || k == SDLK_KP_4) take(m, -1);
            else if (k == SDLK_RIGHT || k == SDLK_KP_6) take(m, 1);
            else if (k == SDLK_RETURN || k == SDLK_KP_ENTER || k == SDLK_SPACE) {
                if (a.kind == KeyAction::ToggleFullscreen) return false;
                take(m, 0);
            } else if (a.kind == KeyAction::ToggleFullscreen || a.kind == KeyAction::Screenshot) {
                return false;  // the window's own, menu or not
            }
            return true;
        }
        case SDL_KEYUP:
        case SDL_TEXTINPUT: return true;
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN: {
            const int x = e.type == SDL_MOUSEMOTION ? e.motion.x : e.button.x;
            const int y = e.type == SDL_MOUSEMOTION ? e.motion.y : e.button.y;
            const int item = binding_ < 0 ? window_->card_line_at(x, y) - kMenuFirstLine : -1;
            if (item >= 0 && item < kItems && item != chosen_) choose(item - chosen_);
            if (e.type == SDL_MOUSEBUTTONDOWN) {
                if (e.button.button == SDL_BUTTON_RIGHT) open_menu(false);
                else if (e.button.button == SDL_BUTTON_LEFT && item >= 0 && item < kItems) take(m, 0);
            }
            return true;
        }
        case SDL_CONTROLLERBUTTONDOWN:
            switch (e.cbutton.button) {
            case SDL_CONTROLLER_BUTTON_DPAD_UP: choose(-1); break;
            case SDL_CONTROLLER_BUTTON_DPAD_DOWN: choose(1); break;
            case SDL_CONTROLLER_BUTTON_DPAD_LEFT: take(m, -1); break;
            case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: take(m, 1); break;
            case SDL_CONTROLLER_BUTTON_A: take(m, 0); break;
            case SDL_CONTROLLER_BUTTON_B:
            case SDL_CONTROLLER_BUTTON_START: open_menu(false); break;
            default: break;
            }
            return true;
        case SDL_CONTROLLERBUTTONUP: return true;
        default: return false;
        }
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
    int slot_ = 1;  // where Ctrl+S saves and Ctrl+L loads
    bool menu_open_ = false;
    int chosen_ = 0;
    int binding_ = -1;  // the socket whose keys are being bound, or -1
    StickKeys bound_{};
    int bound_n_ = 0;
    std::string bind_note_;  // why the keys pressed cannot be the stick's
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
