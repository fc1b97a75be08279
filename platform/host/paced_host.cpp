#include "platform/host/paced_host.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/host/end_signals.h"
#include "platform/host/fatal_error.h"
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
// While it catches up its screen is served this often, by the wall clock.
constexpr int64_t kCatchUpServeNs = 40'000'000;
// While the session is held (the other machine awaited), the screen is
// served between waits on the link of so long.
constexpr int kHeldWaitMs = 10;

// Words of a status line as a sentence on their own: its first letter a
// capital.
std::string sentence(std::string words) {
    if (!words.empty()) words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
    return words;
}

}  // namespace

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

PacedHost::PacedHost(const PacedSettings& settings, std::unique_ptr<Peripherals> peripherals,
                     std::unique_ptr<Screen> screen, FallbackScreen fallback)
    : settings_(settings),
      peripherals_(std::move(peripherals)),
      screen_(std::move(screen)),
      fallback_(std::move(fallback)),
      volume_(std::clamp(settings.volume, 0, 100)) {
    if (!peripherals_) peripherals_ = std::make_unique<Peripherals>();
    base_wall_ns_ = monotonic_ns();
}

PacedHost::~PacedHost() { teardown(); }

void PacedHost::connect(const Devices& d) {
    Host::connect(d);
    // The game looks for its joystick at start-up, before any screen.  A
    // replay's sticks are the recording's.  The sticks sit in a socket of
    // their own, off the bus: what they do enters the machine as inputs, at
    // the stops where the host serves.
    if (!d.game_port || settings_.replay) return;
    own_port_ = std::make_unique<GamePort>(own_port_clock_);
    peripherals_->plug_sticks(*own_port_);
}

int PacedHost::run(Session& s) {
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
        if (!to_load_what_.empty()) put_back_asked();
        follow_the_game();
        // Time sync: the wall clock goes on without machine time, once the
        // start-up's own waits (the screen opening, the sound device) are
        // behind, which start the pace afresh.
        if (sound_tried_ || !devices_.speaker)
            if (const int frames = s.take_frames_to_wait()) base_wall_ns_ += frames * kFrameUs * 1000;
        const int64_t now = machine_->now_us();
        // Busy waits paced every millisecond of machine time, served every
        // frame's worth; a frame wait and a key wait go on a tick at a time.
        RunTo to{machine_->next_tick(), true, true};
        if (!machine_->waiting_for_key() && !catching_up_) to.fine_until_us = (now / 1000 + 1) * 1000;
        const Stop stop = s.run(to);
        // Held, the screen is served while the session waits on the link;
        // what it said goes once the game goes on.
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
            screen_->frame(*machine_, machine_->now_us());
            show_replay_time(false);
            break;
        case Stop::KeyWait:
            screen_->program_waits();
            screen_->key_wait_begins(*machine_, machine_->now_us());
            open_sound_once();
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
    // A watcher's game ends with status 0 when the host ends it, and says
    // why; a guest's with the other player gone.
    const bool host_ended_watching = settings_.onlooker && !s.why().empty();
    if (screen_open_ && s.linked() &&
        (s.status() == kStatusPeerGone || s.status() == kStatusWentApart || host_ended_watching))
        network_end_card();
    session_ = nullptr;
    return s.status();
}

void PacedHost::shutdown(int /*status*/) {
    if (settings_.report_pace)
        std::fprintf(stderr, "pelixorn: pace: %lld slips, machine time %lld us, furthest behind %lld us\n",
                     static_cast<long long>(slips_), static_cast<long long>(machine_->now_us()),
                     static_cast<long long>(worst_lag_us_));
    teardown();
}

bool PacedHost::open_screen() {
    if (screen_open_) return true;
    if (refused_) return false;
    std::string why;
    screen_open_ = screen_->open_picture(why);
    if (!screen_open_ && fallback_ && settings_.replay) {
        // A replay has the screen its recording had (a recording of text
        // mode plays on the terminal's host, which falls back to nothing),
        // and a game played with a picture is not the same game without
        // one.  Refused before anything is shown: the program goes on to
        // its first stop in a text mode nobody sees, and ends there.
        const std::string file = printable(settings_.replay_path);
        tell_fatal("no display (" + why + "): " + file + " was played in the window and replays only in one; " +
                   "pelixorn --headless --script " + file + " plays it without a display");
        refused_ = true;
        ask_end(1);
        return false;
    }
    if (!screen_open_) {
        if (fallback_) {
            std::fprintf(stderr, "pelixorn: no display (%s): playing in text mode\n", why.c_str());
            screen_ = std::exchange(fallback_, nullptr)();
        }
        open_sound_once();  // what it has to say comes before the terminal is the screen
        // Text mode is what the run was: its recording says so, for a
        // replay to play the same game.
        if (session_) session_->text_display();
    }
    if (screen_open_) {
        show_title();
        if (!settings_.greeting.empty()) say(settings_.greeting, 5'000'000'000);
    }
    rebase(machine_->now_us());  // the time the screen took to open is no slip
    return screen_open_;
}

void PacedHost::close_screen() {
    screen_->close_picture();
    screen_open_ = false;
}

void PacedHost::text_out(int row, int col, int colour, const std::string& cp437) {
    if (!refused_) screen_->text_out(row, col, colour, cp437);
}
void PacedHost::text_clear() {
    if (!refused_) screen_->text_clear();
}
void PacedHost::text_cursor(bool shown) {
    if (!refused_) screen_->text_cursor(shown);
}

// A key wait: machine time goes on with the wall clock, a tick at a time
// (or to the recording's next input, if that comes first).
void PacedHost::key_wait_goes_on() {
    if (settings_.replay && session_->script_done()) {
        std::fprintf(stderr, "pelixorn: %s\n", recording_run_out(machine_->now_us()).c_str());
        end_asked_ = 3;
        return;
    }
    // A replay's keys are the recording's: the keyboard ending is no end of
    // them.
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

// What the title says: where the replay is and its keys, or what the game
// is held for, or what the start-up code asked.
std::string PacedHost::title_now() const {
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

void PacedHost::show_title() {
    if (screen_open_) screen_->set_title(title_now());
}

void PacedHost::set_title_note(const std::string& note) {
    title_note_ = note;
    show_title();
}

// ---- what the screen's own keys ask

void PacedHost::toggle_pause() {
    paused_by_focus_ = false;
    paused_by_menu_ = false;
    set_paused(!paused_);
}

void PacedHost::pause_for_focus(bool lost) {
    if (lost && !paused_) {
        paused_by_focus_ = true;
        set_paused(true);
    } else if (!lost && paused_by_focus_) {
        paused_by_focus_ = false;
        set_paused(false);
    }
}

void PacedHost::pause_for_menu(bool open) {
    if (open && !paused_) {
        paused_by_menu_ = true;
        set_paused(true);
        say("");
    } else if (!open && paused_by_menu_) {
        paused_by_menu_ = false;
        set_paused(false);
    }
}

int PacedHost::robot_level(int by) {
    if (!devices_.robot_level) return 0;
    const int level = devices_.robot_level(by);
    if (by != 0) std::fprintf(stderr, "pelixorn: the robot plays at level %d\n", level);
    return level;
}

void PacedHost::change_volume(int by) { set_volume(volume_ + by); }

void PacedHost::toggle_mute() {
    muted_ = !muted_;
    set_volume(volume_);
}

void PacedHost::ask_end(int status) {
    if (end_asked_ < 0) end_asked_ = status;
}

std::string PacedHost::why_no_saving() const {
    if (settings_.replay) return "a replay plays its recording";
    if (settings_.onlooker || (session_ && session_->linked())) return "both machines of a network game play one game";
    return "";
}

void PacedHost::save_machine(SaveState& out) const { machine_->save(out); }

void PacedHost::load_machine(SaveState state, const std::string& what) {
    to_load_ = std::move(state);
    to_load_what_ = what;
}

// At a stop of the run: the machine put back, the pace and the sticks going
// on from there (the sticks as they stand now enter the machine as it was
// saved).
void PacedHost::put_back_asked() {
    const std::string what = std::exchange(to_load_what_, "");
    const std::string name = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])))) +
                             what.substr(1);
    const std::string why = why_no_saving();
    if (!why.empty() || !session_->put_back(to_load_, what)) {
        say(name + " not loaded: " + (why.empty() ? "it was saved in a game set up otherwise" : why), 4'000'000'000);
        to_load_ = {};
        return;
    }
    to_load_ = {};
    if (devices_.game_port) {
        moved_.clear();
        for (int s = 0; s < 2; ++s) watch_[s].changes(*devices_.game_port, s, machine_->now_us(), moved_);
        take_sticks();
    }
    rebase(machine_->now_us());
    say(name + " loaded", 3'000'000'000);
}

// The machine stands still while paused: machine time, the sound.
void PacedHost::set_paused(bool paused) {
    paused_ = paused;
    peripherals_->pause_sound(paused || catching_up_, machine_->now_us());
    rebase(machine_->now_us());
    say(paused ? "Paused: Pause goes on" : "");
}

void PacedHost::set_volume(int percent) {
    volume_ = std::clamp(percent, 0, 100);
    peripherals_->set_volume(muted_ ? 0 : volume_);
    say(muted_ ? "Sound off: Ctrl+0 turns it on" : "Volume " + std::to_string(volume_) + "%");
}

// A short message on the layer, for two seconds or as long as asked (while
// paused, for as long as the pause).
void PacedHost::say(const std::string& text, int64_t for_ns) {
    screen_->show_message(text);
    message_until_ns_ = text.empty() ? 0 : monotonic_ns() + for_ns;
}

void PacedHost::messages_due() {
    if (message_until_ns_ && !paused_ && monotonic_ns() > message_until_ns_) say("");
}

// A replay moves 5 s back (from the states it keeps) or on (at full speed),
// and the pace goes on from there.
void PacedHost::seek() {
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

void PacedHost::show_replay_time(bool now) {
    if (!settings_.replay || !screen_open_) return;
    const int64_t second = machine_->now_us() / 1'000'000;
    if (!now && second == title_second_) return;
    title_second_ = second;
    show_title();
}

// The game is held (the session waits for something outside the machine):
// the player is told, in the title, and the screen stays alive.
void PacedHost::hold_status(const std::string& what) {
    if (what != held_for_) {
        held_for_ = what;
        show_title();
        // On the picture too, where fullscreen shows no title: a sentence
        // of its own there.
        screen_->show_message(sentence(what));
        message_until_ns_ = 0;
    }
    serve(false);
}

// A network game that ended by the other side (gone, or the machines gone
// apart): the screen stays with the reason until a key, or a few seconds.
void PacedHost::network_end_card() {
    std::vector<std::string> card{"PELIXORN: the network game is over", ""};
    std::string rest = sentence(held_for_.empty() ? "the other player has gone" : held_for_);
    while (!rest.empty()) {
        size_t cut = rest.size() <= 40 ? rest.size() : rest.rfind(' ', 40);
        if (cut == std::string::npos || cut == 0) cut = std::min<size_t>(rest.size(), 40);
        card.push_back(rest.substr(0, cut));
        rest.erase(0, std::min(rest.size(), cut + 1));
    }
    card.insert(card.end(), {"", "Any key closes the window."});
    screen_->show_message("");
    screen_->hold_card(*machine_, card, 6'000'000'000);
}

// The sound device opens once the first key wait is on the screen (the
// title): opening it may take a tenth of a second, which the player spends
// reading, and no sound comes before the first key.
void PacedHost::open_sound_once() {
    if (!devices_.speaker || sound_tried_) return;
    sound_tried_ = true;
    peripherals_->open_sound(*devices_.speaker, [this] { return machine_->now_us(); });
    if (volume_ != 100 || muted_) peripherals_->set_volume(muted_ ? 0 : volume_);
    if (catching_up_) peripherals_->pause_sound(true, machine_->now_us());
    rebase(machine_->now_us());  // nor the time the sound device took
}

void PacedHost::teardown() {
    if (torn_down_) return;
    torn_down_ = true;
    // The screen first: a window lives on its library, which the
    // peripherals close.
    screen_.reset();
    peripherals_.reset();
}

// ---- a watcher behind the game

// A watcher that holds many ticks of the game catches up, and plays along
// once it holds few; the title and the layer say which.
void PacedHost::follow_the_game() {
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
    peripherals_->pause_sound(paused_ || catching_up_, machine_->now_us());
    show_title();
    say(catching_up_ ? "Catching up with the game" : "", 3'600'000'000'000);
}

// A stop while catching up: no pace, and the screen served now and then
// (its events, the picture), so that it stays alive and Esc and closing it
// work.
void PacedHost::catch_up_stop(Stop stop) {
    if (stop == Stop::KeyWait) {
        screen_->program_waits();
        open_sound_once();
    }
    if (paused_)
        pace(machine_->now_us(), 0);
    else if (monotonic_ns() - last_serve_ns_ >= kCatchUpServeNs)
        serve(true);
}

// ---- the pace

// Machine time that the wall clock stands at now.
int64_t PacedHost::wall_machine_us() const {
    return base_machine_us_ + (monotonic_ns() - base_wall_ns_) * speed_ / 1000;
}

void PacedHost::rebase(int64_t machine_us) {
    base_wall_ns_ = monotonic_ns();
    base_machine_us_ = machine_us;
}

// Holds machine time t back until the wall clock reaches it (give or take
// slack), taking what the keyboard gives meanwhile.  A machine that has
// fallen behind does not race to catch up: it slips.  False when the
// keyboard's input has ended.
bool PacedHost::pace(int64_t t, int64_t slack) {
    bool input = true;
    for (;;) {
        // A load asked for is done at the next stop, paused or not.
        if (end_asked_ >= 0 || !to_load_what_.empty()) return input;
        if (paused_) {
            input = screen_->pause(kFrameUs, keys_) && input;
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
        input = screen_->pause(std::max<int64_t>((t - wall) / speed_, 1), keys_) && input;
        if (!keys_.empty()) serve(true);
    }
}

// ---- serving: the peripherals' events (a window's too), then the screen

void PacedHost::serve_if_due() {
    if (machine_->now_us() - last_serve_us_ >= kFrameUs) serve(true);
}

void PacedHost::serve(bool refresh) {
    last_serve_us_ = machine_->now_us();
    last_serve_ns_ = monotonic_ns();
    if (end_requested()) ask_end(0);
    peripherals_->serve();
    screen_->serve(*machine_, machine_->now_us(), refresh, keys_);
    if (screen_->closed()) ask_end(0);
    messages_due();
    take_keys();
    take_sticks();
}

// The keys typed since the last serving enter the machine now, at a stop;
// in a replay they steer the replay instead.
void PacedHost::take_keys() {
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
void PacedHost::take_sticks() {
    if (!own_port_ || !session_) return;
    moved_.clear();
    for (int s = 0; s < 2; ++s) watch_[s].changes(*own_port_, s, machine_->now_us(), moved_);
    for (const Input& in : moved_) session_->input(in);
}

}  // namespace pc
