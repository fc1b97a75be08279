// The sticks in the game port's sockets on the real machine.  A socket holds
// a gamepad (its left stick, the D-pad as full deflection), a keyboard stick
// (W/A/S/D for A and the arrow keys for B, or the keys the player chose),
// nothing, or the robot player (whose stick only the robot moves), as
// --sticks says.  With "auto" the pads come first and a socket without one
// falls back to its keyboard stick; pads come and go while the game runs,
// and a socket a pad leaves goes back to its keyboard stick, centred, so the
// resting position the game took at start-up still holds.
#include "platform/host/window/sticks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "platform/pc/chips/gameport_adapter.h"
#include "platform/pc/utf8.h"

namespace pc {
namespace {

constexpr int kSockets = 2;
constexpr int kAxisX = 0;
constexpr int kAxisY = 1;

// The keys are places on the keyboard, so that W/A/S/D are where a player's
// left hand is on any layout.
static_assert(kStickKeysA == StickKeys{SDL_SCANCODE_W, SDL_SCANCODE_A, SDL_SCANCODE_S, SDL_SCANCODE_D});
static_assert(kStickKeysB == StickKeys{SDL_SCANCODE_UP, SDL_SCANCODE_LEFT, SDL_SCANCODE_DOWN, SDL_SCANCODE_RIGHT});

// The keys the window keeps for itself, with what they do.
struct WindowKey {
    SDL_Scancode key;
    const char* does;
};
constexpr WindowKey kWindowKeys[] = {
    {SDL_SCANCODE_F11, "fullscreen"},
    {SDL_SCANCODE_F12, "a screenshot"},
    {SDL_SCANCODE_PAUSE, "a pause"},
};

// A pad's axis, -32768 to 32767, as -1 to 1 with both ends reached.
double axis_fraction(Sint16 v) { return v < 0 ? v / 32768.0 : v / 32767.0; }

// What a socket may hold.
struct Accepts {
    bool pad = false;
    bool keys = false;
};

struct Socket {
    Accepts accepts;
    bool robot = false;  // the robot's: its stick is none of ours to set
    SDL_GameController* pad = nullptr;
    SDL_JoystickID pad_id = -1;
    bool had_pad = false;  // once a pad has been in, a stick at rest stays when it goes
    StickKeys keys{};      // of its keyboard stick: up, left, down, right
    KeyAxis x, y;

    bool keyboard_driven() const { return accepts.keys && !pad; }
};

class Sticks : public StickInput {
public:
    Sticks(GamePort& port, const Sockets& setting) : port_(port) {
        for (int s = 0; s < kSockets; ++s) {
            sockets_[s].accepts = {setting.takes_pad(s), setting.takes_keys(s)};
            sockets_[s].robot = setting.robot(s);
            sockets_[s].keys = setting.keys[s];
        }
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) {
            have_pads_ = true;
            // The pads there at power-on go in before the game looks for
            // its sticks.
            SDL_GameControllerUpdate();
            fill_free_sockets();
        }
        for (int s = 0; s < kSockets; ++s) update(s);
    }

    ~Sticks() override {
        // After an SDL_Quit the pads are closed already.
        if (!have_pads_ || !SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return;
        for (auto& s : sockets_)
            if (s.pad) SDL_GameControllerClose(s.pad);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    Sticks(const Sticks&) = delete;
    Sticks& operator=(const Sticks&) = delete;

    void set_keys(int socket, const StickKeys& keys) override {
        Socket& sock = sockets_[socket];
        sock.keys = keys;
        sock.x = {};
        sock.y = {};
        update(socket);
    }

    bool handle_event(const SDL_Event& e) override {
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: return key(e.key);
        case SDL_TEXTINPUT: {
            // The text a swallowed key press types goes with it.
            bool typed_by_stick_key = text_pending_ || typed_by_keyboard_stick(e.text.text);
            text_pending_ = false;
            return typed_by_stick_key;
        }
        case SDL_CONTROLLERDEVICEADDED:
            if (!have_pads_) return false;
            fill_free_sockets();
            return true;
        case SDL_CONTROLLERDEVICEREMOVED: {
            if (!have_pads_) return false;
            int s = socket_of(e.cdevice.which);
            if (s >= 0) {
                SDL_GameControllerClose(sockets_[s].pad);
                sockets_[s].pad = nullptr;
                sockets_[s].pad_id = -1;
                sockets_[s].x = sockets_[s].y = KeyAxis{};
                // A spare pad, if there is one, takes the socket over.
                fill_free_sockets();
                update(s);
            }
            return true;
        }
        case SDL_CONTROLLERAXISMOTION: return pad_moved(e.caxis.which);
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: return pad_moved(e.cbutton.which);
        default: return false;
        }
    }

private:
    int socket_of(SDL_JoystickID id) const {
        for (int s = 0; s < kSockets; ++s)
            if (sockets_[s].pad && sockets_[s].pad_id == id) return s;
        return -1;
    }

    // Every attached pad not yet in a socket goes into the first socket
    // that takes pads and has none, in the order SDL lists them.
    void fill_free_sockets() {
        int n = SDL_NumJoysticks();
        for (int i = 0; i < n; ++i) {
            if (!SDL_IsGameController(i)) continue;
            SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
            if (id < 0 || socket_of(id) >= 0) continue;
            auto free =
                std::find_if(sockets_.begin(), sockets_.end(), [](const Socket& s) { return s.accepts.pad && !s.pad; });
            if (free == sockets_.end()) return;
            SDL_GameController* pad = SDL_GameControllerOpen(i);
            if (!pad) continue;
            free->pad = pad;
            free->pad_id = id;
            free->had_pad = true;
            update(static_cast<int>(free - sockets_.begin()));
        }
    }

    bool pad_moved(SDL_JoystickID id) {
        int s = socket_of(id);
        if (s < 0) return false;
        update(s);
        return true;
    }

    bool key(const SDL_KeyboardEvent& k) {
        text_pending_ = false;
        for (int s = 0; s < kSockets; ++s) {
            const StickKeys& keys = sockets_[s].keys;
            auto it = std::find(keys.begin(), keys.end(), k.keysym.scancode);
            if (it == keys.end()) continue;
            Socket& sock = sockets_[s];
            if (!sock.keyboard_driven()) return false;
            // Up, left, down, right.
            auto i = it - keys.begin();
            KeyAxis& axis = i % 2 == 0 ? sock.y : sock.x;
            int dir = i < 2 ? -1 : 1;
            if (k.type == SDL_KEYDOWN) {
                axis.press(dir);
                text_pending_ = true;
            } else {
                axis.release(dir);
            }
            update(s);
            return true;
        }
        return false;
    }

    // One character whose key, on the layout in use, drives a keyboard
    // stick (for text that comes late, as from an input method).
    bool typed_by_keyboard_stick(const char* text) const {
        if (!text[0] || text[1]) return false;
        auto c = static_cast<unsigned char>(text[0]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c < ' ' || c > '~') return false;
        SDL_Scancode sc = SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(c));
        if (sc == SDL_SCANCODE_UNKNOWN) return false;
        for (int s = 0; s < kSockets; ++s) {
            const StickKeys& keys = sockets_[s].keys;
            if (sockets_[s].keyboard_driven() && std::find(keys.begin(), keys.end(), sc) != keys.end()) return true;
        }
        return false;
    }

    // Sets a socket's resistances from what is in it now.
    void update(int s) {
        Socket& sock = sockets_[s];
        if (sock.robot) return;
        double x = 0, y = 0;
        if (sock.pad) {
            pad_position(sock.pad, x, y);
        } else if (sock.accepts.keys) {
            x = sock.x.position();
            y = sock.y.position();
        }
        // A pad pulled out of a socket only pads go in leaves a stick at
        // rest: an empty socket would read as pushed up and left, and the
        // paddle would run off to its corner.
        port_.plug(s, sock.pad || sock.accepts.keys || sock.had_pad);
        port_.set_position(s, kAxisX, x);
        port_.set_position(s, kAxisY, y);
    }

    // The left stick with the radial dead zone taken out, and the D-pad as
    // full deflection on its axis.
    static void pad_position(SDL_GameController* pad, double& x, double& y) {
        x = axis_fraction(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX));
        y = axis_fraction(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY));
        auto held = [pad](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(pad, b) != 0; };
        pc::pad_position(x, y, held(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) - held(SDL_CONTROLLER_BUTTON_DPAD_LEFT),
                         held(SDL_CONTROLLER_BUTTON_DPAD_DOWN) - held(SDL_CONTROLLER_BUTTON_DPAD_UP));
    }

    GamePort& port_;
    std::array<Socket, kSockets> sockets_;
    bool have_pads_ = false;
    bool text_pending_ = false;  // a swallowed key press, its text still to come
};

}  // namespace

std::unique_ptr<StickInput> open_sticks(GamePort& port, const Sockets& setting) {
    return std::make_unique<Sticks>(port, setting);
}

bool parse_stick_keys(std::string_view names, StickKeys& keys, std::string& why) {
    std::vector<std::string_view> words;
    const std::string_view blanks = " \t\r\v\f";
    for (size_t at = names.find_first_not_of(blanks); at != std::string_view::npos;
         at = names.find_first_not_of(blanks, at)) {
        size_t end = std::min(names.find_first_of(blanks, at), names.size());
        words.push_back(names.substr(at, end - at));
        at = end;
    }
    if (words.size() != 4) {
        why = "'" + printable(names) + "' is not four keys: up, left, down and right, as 'W A S D'";
        return false;
    }
    StickKeys got{};
    for (size_t i = 0; i < words.size(); ++i) {
        std::string name(words[i]);
        std::replace(name.begin(), name.end(), '_', ' ');
        // SDL's names have no control characters: a name with one, or a
        // NUL cutting it short, is no key.
        bool plain = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= ' '; });
        SDL_Scancode sc = plain ? SDL_GetScancodeFromName(name.c_str()) : SDL_SCANCODE_UNKNOWN;
        if (sc == SDL_SCANCODE_UNKNOWN) {
            why =
                "'" + printable(words[i]) + "' is no key's name (names as SDL gives them: I, Up, Keypad_8, Left_Shift)";
            return false;
        }
        for (const WindowKey& w : kWindowKeys)
            if (sc == w.key) {
                why = stick_key_name(sc) + " is the window's own key (" + w.does + "), not a stick's";
                return false;
            }
        if (std::find(got.begin(), got.begin() + static_cast<long>(i), sc) != got.begin() + static_cast<long>(i)) {
            why = stick_key_name(sc) + " is there twice: a stick's four keys are four different keys";
            return false;
        }
        got[i] = sc;
    }
    keys = got;
    return true;
}

std::string stick_key_name(int key) {
    std::string name = SDL_GetScancodeName(static_cast<SDL_Scancode>(key));
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

std::string stick_keys_names(const StickKeys& keys) {
    std::string out;
    for (int k : keys) out += (out.empty() ? "" : " ") + stick_key_name(k);
    return out;
}

}  // namespace pc
