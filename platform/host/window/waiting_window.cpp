#include "platform/host/window/waiting_window.h"

#include <SDL.h>

#include <chrono>

#include "platform/host/window/keys.h"

namespace pc {

std::unique_ptr<WaitingWindow> WaitingWindow::open(const WindowSettings& settings, std::string& why) {
    // As the real host has it: Ctrl+C and SIGTERM are ours, not SDL's.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Has SDL keep the window's surface in plain memory instead of behind a texture; set before
    // the first surface is made.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_EVENTS) != 0) {
        why = SDL_GetError();
        return nullptr;
    }
    auto s = WindowScreen::open(settings, why);
    if (!s) {
        SDL_Quit();
        return nullptr;
    }
    return std::unique_ptr<WaitingWindow>(new WaitingWindow(std::move(s)));
}

WaitingWindow::~WaitingWindow() {
    // A window handed on lives on with SDL; otherwise SDL ends with it.
    if (screen_) {
        // The screen's destructor still calls SDL, so it has to run before SDL_Quit().
        screen_.reset();
        SDL_Quit();
    }
}

bool WaitingWindow::serve(std::string* typed) {
    bool esc = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        screen_->handle_alone(e);
        if (e.type == SDL_KEYDOWN) {
            key_down_ = true;
            const SDL_Keycode k = e.key.keysym.sym;
            if (k == SDLK_ESCAPE) esc = true;
            if (typed && (k == SDLK_RETURN || k == SDLK_KP_ENTER)) typed->push_back('\r');
            if (typed && k == SDLK_BACKSPACE) typed->push_back('\b');
        }
        if (e.type == SDL_TEXTINPUT && typed)
            for (const char* c = e.text.text; *c; ++c)
                if (*c > ' ' && *c <= '~') typed->push_back(*c);
        if (!typed) keep(e);
    }
    screen_->present_layer_alone();
    return esc;
}

namespace {
// As many of the keys' events as make a few dozen keys typed: more than the
// game takes before its first key read.
constexpr size_t kTypedMost = 64;
}  // namespace

void WaitingWindow::keep(const SDL_Event& e) {
    if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP && e.type != SDL_TEXTINPUT) return;
    if (e.type == SDL_KEYDOWN) {
        const KeyAction a = key_action(e.key.keysym.sym, e.key.keysym.mod);
        if (e.key.keysym.sym == SDLK_ESCAPE || (a.kind != KeyAction::None && a.kind != KeyAction::Codes)) return;
    }
    // Past the most, a key let go still goes with its press (a keyboard
    // stick's key must not stay held).
    const bool up = e.type == SDL_KEYUP;
    const auto code = static_cast<size_t>(e.type == SDL_TEXTINPUT ? SDL_SCANCODE_UNKNOWN : e.key.keysym.scancode);
    if (code >= held_.size() || (typed_.size() >= kTypedMost && !(up && held_[code]))) return;
    if (e.type != SDL_TEXTINPUT) held_[code] = !up;
    typed_.push_back(e);
}

bool WaitingWindow::show(const std::vector<std::string>& lines) {
    screen_->show_card(lines);
    return !serve(nullptr) && !screen_->closed();
}

bool WaitingWindow::ask(const std::vector<std::string>& lines, size_t max_chars, std::string& answer,
                        bool (*give_up)()) {
    answer.clear();
    for (;;) {
        std::vector<std::string> card = lines;
        card.push_back("> " + answer + "_");
        screen_->show_card(card);
        std::string typed;
        if (serve(&typed) || screen_->closed() || (give_up && give_up())) return false;
        for (char c : typed) {
            // Enter on an empty answer matches none of the three tests and is dropped. Characters
            // behind an accepted Enter in the same batch are lost.
            if (c == '\r' && !answer.empty()) return true;
            if (c == '\b' && !answer.empty()) answer.pop_back();
            if (c > ' ' && c <= '~' && answer.size() < max_chars) answer.push_back(c);
        }
        SDL_Delay(15);
    }
}

void WaitingWindow::show_until_key(const std::vector<std::string>& lines, int ms) {
    screen_->show_card(lines);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // serve() sets this and does not clear it, so a key pressed during an earlier card would end
    // this one at once.
    key_down_ = false;
    while (std::chrono::steady_clock::now() < until && !screen_->closed()) {
        if (serve(nullptr) || key_down_) return;
        SDL_Delay(15);
    }
}

}  // namespace pc
