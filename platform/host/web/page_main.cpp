// The page's program: what its glue (page.js) calls.  A call that runs the
// machine (page_frame, page_stop) switches to the game's stack and back, and
// gives nothing back: what it did is asked for by the calls after it.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/host/web/page_play.h"

namespace {
std::unique_ptr<pc::PagePlay> g_play;
std::string g_text;  // the last text handed to the page
std::array<pc::PadState, 4> g_pads;
std::array<int16_t, 9600> g_sound;

const char* hand(std::string text) {
    g_text = std::move(text);
    return g_text.c_str();
}
}  // namespace

extern "C" {

// A game on the page: its settings (the address's query, see
// parse_page_options), the player's time of day, and a recording to watch
// (nullptr to play): the file's name, its bytes and how many it has (bytes
// nullptr when the page did not read a file too large to be one).  Strings
// and bytes come in the page's memory (large ones would not fit on the
// stack).  "" when it started, else why not.
EMSCRIPTEN_KEEPALIVE const char* page_start(const char* settings, double time_of_day_us, const char* name,
                                            const char* bytes, double size) {
    if (g_play) return hand("a game is on already");
    std::string why;
    auto options = pc::parse_page_options(settings, why);
    if (!options) return hand(why);
    if (!name) {
        g_play = std::make_unique<pc::PagePlay>(*options, static_cast<int64_t>(time_of_day_us));
        return hand("");
    }
    const uint64_t file_size = size > 0 ? static_cast<uint64_t>(std::min(size, 1e15)) : 0;
    const bool read = bytes && file_size <= pc::kMaxScriptBytes;
    const std::string text = read ? std::string(bytes, file_size) : std::string();
    auto script = pc::page_recording_script(text, why, name, file_size);
    if (!script) return hand(why);
    g_play = std::make_unique<pc::PagePlay>(*options, 0, &*script);
    return hand("");
}

// The game goes (its program ends on its stack).
EMSCRIPTEN_KEEPALIVE void page_stop() { g_play.reset(); }

EMSCRIPTEN_KEEPALIVE void page_frame(double wall_ms) {
    if (g_play) g_play->frame(wall_ms);
}

EMSCRIPTEN_KEEPALIVE int page_key_down(const char* key, const char* code, int mods) {
    if (!g_play) return 0;
    return g_play->key_down(key, code, mods & 1, mods & 2, mods & 4);
}

EMSCRIPTEN_KEEPALIVE void page_key_up(const char* code) {
    if (g_play) g_play->key_up(code);
}

// A pad at a frame, by the browser's index (0-3), then page_pads_read.
EMSCRIPTEN_KEEPALIVE void page_pad(int index, int connected, double x, double y, int dpad_x, int dpad_y) {
    if (index < 0 || index >= static_cast<int>(g_pads.size())) return;
    g_pads[static_cast<size_t>(index)] = {connected != 0, x, y, dpad_x, dpad_y};
}
EMSCRIPTEN_KEEPALIVE void page_pads_read() {
    if (g_play) g_play->pads(g_pads);
}

// A finger on the stick on the screen of socket s (0 A, 1 B) at x, y (-1 to
// 1 each way, as a pad's stick), or lifted; whether the socket takes it.
EMSCRIPTEN_KEEPALIVE int page_touch(int s, int held, double x, double y) {
    return g_play && g_play->touch(s, held != 0, x, y);
}
// The sockets with a stick on the screen: bit 0 for A, bit 1 for B.
EMSCRIPTEN_KEEPALIVE int page_touch_sockets() {
    return g_play ? (g_play->takes_touch(0) ? 1 : 0) | (g_play->takes_touch(1) ? 2 : 0) : 0;
}

// The text on the screen, 25 lines of 40 characters as last written (code
// page 437's ASCII; a cell never written, or anything else, a blank).
EMSCRIPTEN_KEEPALIVE const char* page_screen_text() {
    std::string text;
    if (g_play) {
        const pc::Machine& m = g_play->machine();
        for (int row = 1; row <= pc::kTextRows; ++row) {
            for (int col = 1; col <= pc::kTextCols; ++col) {
                const uint8_t c = m.cell_char(row, col);
                text += c >= 32 && c < 127 ? static_cast<char>(c) : ' ';
            }
            text += '\n';
        }
    }
    return hand(std::move(text));
}

EMSCRIPTEN_KEEPALIVE void page_let_go() {
    if (g_play) g_play->let_go();
}

EMSCRIPTEN_KEEPALIVE void page_pause(int paused) {
    if (g_play) g_play->set_paused(paused != 0);
}
EMSCRIPTEN_KEEPALIVE int page_paused() { return g_play && g_play->paused(); }

EMSCRIPTEN_KEEPALIVE const uint8_t* page_picture() { return g_play ? g_play->picture() : nullptr; }
EMSCRIPTEN_KEEPALIVE int page_picture_changed() { return g_play && g_play->picture_changed(); }

EMSCRIPTEN_KEEPALIVE void page_sound(int on) {
    if (g_play) g_play->set_sound(on != 0);
}
// The samples up to now, in page_sound_samples(); how many.
EMSCRIPTEN_KEEPALIVE int page_audio() {
    return g_play ? static_cast<int>(g_play->audio(g_sound.data(), g_sound.size())) : 0;
}
EMSCRIPTEN_KEEPALIVE const int16_t* page_sound_samples() { return g_sound.data(); }

EMSCRIPTEN_KEEPALIVE const char* page_recording() { return hand(g_play ? g_play->recording() : ""); }
EMSCRIPTEN_KEEPALIVE const char* page_trace() { return hand(g_play ? g_play->trace() : ""); }
EMSCRIPTEN_KEEPALIVE int page_ended() { return g_play && g_play->ended(); }
EMSCRIPTEN_KEEPALIVE const char* page_said() { return hand(g_play ? g_play->said() : ""); }
EMSCRIPTEN_KEEPALIVE int page_status() { return g_play ? g_play->status() : 0; }
EMSCRIPTEN_KEEPALIVE int page_waiting() { return g_play && g_play->waiting_for_key(); }
EMSCRIPTEN_KEEPALIVE int page_replaying() { return g_play && g_play->replaying(); }
EMSCRIPTEN_KEEPALIVE double page_machine_us() { return g_play ? static_cast<double>(g_play->machine_us()) : 0; }
EMSCRIPTEN_KEEPALIVE double page_frames() { return g_play ? static_cast<double>(g_play->frames()) : 0; }

}  // extern "C"

int main() { return 0; }
