// The game in a browser page: the whole PC (the game on its own stack, the
// chips, the robot) and its session, run by the page a frame at a time.
// The page calls frame() from its animation frames with the wall clock;
// the machine runs to the machine time that stands for, at 70 Hz by machine
// time whatever the display's rate.  Keys, pads and the sound go through
// here; nothing here knows the browser (the page's glue does).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/script.h"
#include "platform/host/web/page_keys.h"
#include "platform/host/web/page_sticks.h"
#include "platform/pc/chips/gameport_adapter.h"
#include "platform/pc/chips/socket_watch.h"
#include "platform/pc/chips/tone_synth.h"
#include "platform/pc/machine.h"
#include "platform/wiring/build_pc.h"
#include "platform/wiring/settings.h"

namespace pc {

// A recording given to the page to watch: the file called name, of
// file_size bytes (0: as many as text has), its bytes as they are (NUL bytes
// and all) in text, read as the native program reads one, with its words.
// Nothing, with why, for what the page cannot play: a file the native program
// would not read (larger than a script may be: the page then reads none of
// it) or whose lines it refuses, and one of text mode.
std::optional<Script> page_recording_script(const std::string& text, std::string& why,
                                            const std::string& name = "the recording",
                                            uint64_t file_size = 0);

// The most of a second of wall clock a late animation frame is caught up;
// beyond that (a page in a tab hidden for a while) machine time slips.
constexpr int64_t kPageMostBehindUs = 250'000;

class PagePlay {
public:
    // A game on the page, its BIOS clock starting at the player's time of
    // day; or, given a recording, that game watched (its keys and sticks are
    // the recording's).
    // Its files (the recording as it is written, the trace: options'
    // trace_path, as parse_page_options names it) go in folder.
    PagePlay(const Options& options, int64_t time_of_day_us, const Script* replay = nullptr,
             const std::string& folder = "/");
    ~PagePlay();
    PagePlay(const PagePlay&) = delete;
    PagePlay& operator=(const PagePlay&) = delete;

    // An animation frame at wall_ms (the page's clock, milliseconds).
    void frame(double wall_ms);
    // A key going down (the DOM's key and code, the modifiers): what it
    // asks of the page (the game's keys enter the machine here).
    PageKey::Kind key_down(std::string_view key, std::string_view code, bool ctrl, bool alt, bool shift);
    void key_up(std::string_view code);
    void pads(std::span<const PadState> pads);
    // The stick on the touch screen of socket s (PageSticks::touch): false
    // where there is none (a replay's, the robot's).
    bool touch(int s, bool held, double x, double y) { return sticks_ && sticks_->touch(s, held, x, y); }
    bool takes_touch(int s) const { return sticks_ && sticks_->takes_touch(s); }
    // The page lost the keyboard (its window left, its tab hidden): what was
    // held is let go, as no key-up nor pad will tell.
    void let_go();
    void set_paused(bool paused);
    bool paused() const { return paused_; }

    // The picture as the last frame showed it: 320 x 200 RGBA bytes.
    const uint8_t* picture() const { return reinterpret_cast<const uint8_t*>(picture_.data()); }
    // Whether it changed since the last ask.
    bool picture_changed();

    // The sound: the samples (48 kHz, mono) up to the machine's now, at most
    // max; with the sound off they are skipped.
    size_t audio(int16_t* out, size_t max);
    void set_sound(bool on) { sound_on_ = on; }

    // The game so far as a recording file that the native program replays
    // (--replay, --headless --script), ending at the machine's now.
    std::string recording();
    // The machine's trace so far ("" unless asked for).
    std::string trace();
    bool replaying() const { return replay_; }
    bool ended() const { return pc_.machine->ended(); }
    // Why a watched recording ended before its end ("" when it did not).
    const std::string& said() const { return said_; }
    int status() const { return pc_.machine->status(); }
    int64_t machine_us() const { return pc_.machine->now_us(); }
    // Whether the program waits for a key (nothing moves until one comes).
    bool waiting_for_key() const { return pc_.machine->waiting_for_key(); }
    // The text on the screen, as the program last wrote it at its rows and
    // columns (what it asks, when it waits for a key).
    const Machine& machine() const { return *pc_.machine; }
    // The frames the program has shown (its waits for the retrace).
    int64_t frames() const { return frames_; }

private:
    struct Sound : SpeakerListener {
        ToneSynth synth;
        bool gone = false;
        void tone(const ToneEvent& e) override { synth.push(e); }
        void speaker_gone() override { gone = true; }
    };
    void show();
    void take_sticks();
    static std::string read_back(std::FILE* f, const std::string& path);

    std::array<uint32_t, kScreenW * kScreenH> picture_{};
    bool changed_ = true;
    Sound sound_;
    bool sound_on_ = false;
    bool replay_ = false;
    bool paused_ = false;
    bool based_ = false;
    double base_wall_ms_ = 0;
    int64_t base_machine_us_ = 0;
    int64_t frames_ = 0;
    std::string said_;
    std::string recording_path_, trace_path_;
    std::FILE* trace_file_ = nullptr;
    Recording* recording_ = nullptr;
    // The sticks sit in a socket of their own, off the bus: what they do
    // enters the machine as inputs between its runs.
    int64_t own_port_clock_ = 0;
    GamePort own_port_{own_port_clock_};
    std::unique_ptr<PageSticks> sticks_;
    std::array<SocketWatch, 2> watch_;
    std::vector<Input> moved_;
    Pc pc_;
};

}  // namespace pc
