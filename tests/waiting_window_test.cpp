// The keys typed in a network game's window before its machine is built:
// which of them it keeps for the game, and how many, on SDL's dummy screen.
#include "platform/host/window/waiting_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

SDL_Event key(Uint32 type, SDL_Keycode sym, SDL_Scancode code, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    return e;
}
SDL_Event down(SDL_Keycode sym, SDL_Scancode code, Uint16 mod = KMOD_NONE) { return key(SDL_KEYDOWN, sym, code, mod); }
SDL_Event up(SDL_Keycode sym, SDL_Scancode code) { return key(SDL_KEYUP, sym, code); }
SDL_Event text(const char* t) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, t, sizeof e.text.text - 1);
    return e;
}

// What an event is, to compare: "down 40", "up 40", "text x".
std::string said(const SDL_Event& e) {
    if (e.type == SDL_TEXTINPUT) return std::string("text ") + e.text.text;
    return std::string(e.type == SDL_KEYDOWN ? "down " : "up ") + std::to_string(e.key.keysym.scancode);
}
std::vector<std::string> said(const std::vector<SDL_Event>& events) {
    std::vector<std::string> out;
    for (const SDL_Event& e : events) out.push_back(said(e));
    return out;
}

class WaitingWindowKeys : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        std::string why;
        window_ = pc::WaitingWindow::open({false, 1}, why);
        if (!window_) GTEST_SKIP() << "no dummy screen: " << why;
    }
    void TearDown() override { window_.reset(); }
    // The events come to the window while it shows a card.
    void typed(const std::vector<SDL_Event>& events) {
        for (SDL_Event e : events) SDL_PushEvent(&e);
        window_->show({"PELIXORN: joining a network game", "", "Measuring the link"});
    }
    std::unique_ptr<pc::WaitingWindow> window_;
};

// The game's keys and their text are kept in their order; Esc (which gives
// up), the window's own keys (fullscreen, a screenshot) and the host's (the
// card of keys, pause) are not.
TEST_F(WaitingWindowKeys, TheGamesKeysAreKeptInTheirOrder) {
    typed({down(SDLK_x, SDL_SCANCODE_X), text("x"), up(SDLK_x, SDL_SCANCODE_X), down(SDLK_F11, SDL_SCANCODE_F11),
           down(SDLK_F12, SDL_SCANCODE_F12), down(SDLK_F1, SDL_SCANCODE_F1, KMOD_LCTRL),
           down(SDLK_PAUSE, SDL_SCANCODE_PAUSE), down(SDLK_RETURN, SDL_SCANCODE_RETURN),
           down(SDLK_UP, SDL_SCANCODE_UP)});
    EXPECT_EQ(said(window_->take_typed()),
              (std::vector<std::string>{"down 27", "text x", "up 27", "down 40", "down 82"}));
}

// Far more than a few dozen keys keep a few dozen; a key held among them
// is still let go (a keyboard stick's key stays pushed no longer than it
// is), other keys let go are not kept past the bound.
TEST_F(WaitingWindowKeys, AFloodKeepsAFewDozenAndNoKeyStaysHeld) {
    std::vector<SDL_Event> flood{down(SDLK_UP, SDL_SCANCODE_UP)};
    for (int i = 0; i < 500; ++i) {
        flood.push_back(down(SDLK_a, SDL_SCANCODE_A));
        flood.push_back(text("a"));
    }
    flood.push_back(up(SDLK_UP, SDL_SCANCODE_UP));
    flood.push_back(up(SDLK_b, SDL_SCANCODE_B));
    typed(flood);
    const std::vector<std::string> kept = said(window_->take_typed());
    ASSERT_LE(kept.size(), 65u);
    ASSERT_GE(kept.size(), 32u);
    EXPECT_EQ(kept.front(), "down 82");
    EXPECT_EQ(kept.back(), "up 82");
}

// What is typed into an address asked for is the address, not the game's.
TEST_F(WaitingWindowKeys, AnAddressTypedIsNoKeyForTheGame) {
    for (SDL_Event e : {down(SDLK_1, SDL_SCANCODE_1), text("1"), down(SDLK_RETURN, SDL_SCANCODE_RETURN)})
        SDL_PushEvent(&e);
    std::string answer;
    ASSERT_TRUE(window_->ask({"PELIXORN: joining a network game"}, 100, answer, nullptr));
    EXPECT_EQ(answer, "1");
    EXPECT_TRUE(window_->take_typed().empty());
}

}  // namespace
