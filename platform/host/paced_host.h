// A real machine's host, whatever shows it: the machine clock paced to the
// wall clock, the screen served at the stops (a window, the terminal), what
// the player typed and the sticks did given to the session, a replay steered
// by its keys, a watcher that came late catching up unpaced and silent, then
// playing along a few ticks behind.  The window's host and the terminal's
// are this with their own screen; a window that cannot open hands over to
// the screen it falls back to, and the run goes on there.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/running_host.h"
#include "platform/host/screen.h"
#include "platform/pc/chips/gameport_adapter.h"
#include "platform/pc/chips/socket_watch.h"
#include "platform/pc/machine.h"

namespace pc {

// What the player has beside the screen: sticks in the game port's sockets
// and the speaker's sound, through whatever library drives them.
class Peripherals {
public:
    virtual ~Peripherals() = default;
    // Puts the player's sticks in the sockets of port (before the program
    // starts); what they do enters the machine at the stops.
    virtual void plug_sticks(GamePort& /*port*/) {}
    // Takes what came from the devices (and from the screen's library: a
    // window's events) since the last look, without waiting.
    virtual void serve() {}
    // The speaker through the sound device, in step with the machine clock
    // now_us; how loud (0 to 100); silent while paused, going on from
    // machine_us.
    virtual void open_sound(Speaker& /*speaker*/, std::function<int64_t()> /*now_us*/) {}
    virtual void set_volume(int /*percent*/) {}
    virtual void pause_sound(bool /*paused*/, int64_t /*machine_us*/) {}
};

struct PacedSettings {
    // A recording to play back: the keyboard and the sticks do not reach
    // the game then; Esc ends, Space pauses, F doubles the speed, Left and
    // Right go 5 s back and on.
    bool replay = false;
    std::string replay_path;
    // Someone looking on (a watcher of a network game): the keyboard does
    // not reach the game; Esc ends the run.
    bool onlooker = false;
    // What the screen's title says ("PELIXORN" unless told).
    std::string title;
    // How loud the sound is, 0 to 100.
    int volume = 100;
    // Said on the layer for a few seconds once the screen is open (a
    // network game: who plays where).
    std::string greeting;
    // At the end, standard error says how machine time kept to the wall
    // clock: its slips, and how far behind it ever was.
    bool report_pace = false;
};

// Makes the screen a host falls back to when its own cannot open.
using FallbackScreen = std::function<std::unique_ptr<Screen>()>;

class PacedHost final : public RunningHost {
public:
    // screen: the host's own; fallback: where the game goes when it cannot
    // open (none: the screen's text mode is all there is).
    PacedHost(const PacedSettings& settings, std::unique_ptr<Peripherals> peripherals, std::unique_ptr<Screen> screen,
              FallbackScreen fallback = nullptr);
    ~PacedHost() override;

    void connect(const Devices& d) override;
    int run(Session& s) override;
    void shutdown(int status) override;
    bool refused() const override { return refused_; }
    // The game looks for a key during play: what the last serving queued
    // is all there is.
    void poll() override { screen_->take_keyboard(); }
    bool open_screen() override;
    void close_screen() override;
    void text_out(int row, int col, int colour, const std::string& cp437) override;
    void text_clear() override;
    void text_cursor(bool shown) override;
    void set_title_note(const std::string& note) override;

    // What the screen's own keys ask of the host (the window's Pause, its
    // volume keys, its focus, its closing).
    void toggle_pause();
    void pause_for_focus(bool lost);
    // The window's menu stops the machine while it is open (a pause of the
    // player's own stays after it).
    void pause_for_menu(bool open);
    int volume() const { return muted_ ? 0 : volume_; }
    // The robot's level moved by `by` (the menu's); 0 where no robot plays.
    int robot_level(int by);
    void change_volume(int by);
    void toggle_mute();
    void ask_end(int status);
    // Saving and loading the whole machine (the window's slots): why it may
    // not be done in this run ("" where it may); the machine as it stands;
    // a state to put back at the next stop, what: its name for the layer,
    // which says it was loaded, or why not.
    std::string why_no_saving() const;
    void save_machine(SaveState& out) const;
    void load_machine(SaveState state, const std::string& what);
    // A note on the layer for a few seconds (a screenshot saved).
    void note(const std::string& text) { say(text, 3'000'000'000); }

private:
    void put_back_asked();
    void key_wait_goes_on();
    std::string title_now() const;
    void show_title();
    void set_paused(bool paused);
    void set_volume(int percent);
    void say(const std::string& text, int64_t for_ns = 2'000'000'000);
    void messages_due();
    void seek();
    void show_replay_time(bool now);
    void hold_status(const std::string& what);
    void network_end_card();
    void open_sound_once();
    void teardown();
    void follow_the_game();
    void catch_up_stop(Stop stop);
    int64_t wall_machine_us() const;
    void rebase(int64_t machine_us);
    bool pace(int64_t t, int64_t slack);
    void serve_if_due();
    void serve(bool refresh);
    void take_keys();
    void take_sticks();

    PacedSettings settings_;
    std::unique_ptr<Peripherals> peripherals_;
    std::unique_ptr<Screen> screen_;
    FallbackScreen fallback_;
    Session* session_ = nullptr;
    int end_asked_ = -1;
    std::string title_note_;
    // A replay: how far to move, and the second the title says.
    int64_t seek_us_ = 0;
    int64_t title_second_ = -1;
    int64_t base_wall_ns_ = 0;
    int64_t base_machine_us_ = 0;
    int64_t speed_ = 1;
    bool paused_ = false;
    bool paused_by_focus_ = false;
    bool paused_by_menu_ = false;
    int64_t slips_ = 0;
    int64_t worst_lag_us_ = 0;
    int64_t last_serve_us_ = 0;
    int64_t last_serve_ns_ = 0;
    bool catching_up_ = false;  // a watcher running the game's ticks it holds unpaced
    int64_t catch_up_began_ns_ = 0;
    bool screen_open_ = false;
    bool refused_ = false;  // a replay that needs its screen, where none opens
    int volume_ = 100;
    bool muted_ = false;
    int64_t message_until_ns_ = 0;
    bool sound_tried_ = false;
    bool torn_down_ = false;
    std::vector<uint8_t> keys_;
    // The sticks' own socket, and what the machine was last given of it.
    int64_t own_port_clock_ = 0;
    std::unique_ptr<GamePort> own_port_;
    std::array<SocketWatch, 2> watch_;
    std::vector<Input> moved_;
    std::string held_for_;
    // A state to put back at the next stop, and its name ("": none).
    SaveState to_load_;
    std::string to_load_what_;
};

// This machine's monotonic clock, in nanoseconds.
int64_t monotonic_ns();

}  // namespace pc
