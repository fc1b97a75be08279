// The window of a network game before its machine is built: the host
// waiting for the other player, the two meeting and measuring the link, a
// guest asked for the host's address.  What it says is a card on a blank
// picture (the layer the real host draws over the game's picture); once
// the game starts the same window goes to the real host (release()).
#pragma once

#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/window/window_screen.h"

namespace pc {

class WaitingWindow {
public:
    // Nullptr, with why, when no display can be had.
    static std::unique_ptr<WaitingWindow> open(const WindowSettings& settings, std::string& why);
    ~WaitingWindow();
    WaitingWindow(const WaitingWindow&) = delete;
    WaitingWindow& operator=(const WaitingWindow&) = delete;

    // Shows the lines (the first a heading) and serves the window: false
    // once the player has closed it or pressed Esc.
    bool show(const std::vector<std::string>& lines);
    // Asks for a line of text, typed in the window: printable ASCII, at
    // most max_chars; Enter gives it (true), closing the window or Esc
    // gives up (false).  give_up() says when to stop waiting otherwise.
    bool ask(const std::vector<std::string>& lines, size_t max_chars, std::string& answer, bool (*give_up)());
    // Shows the lines until a key, closing, or ms have passed.
    void show_until_key(const std::vector<std::string>& lines, int ms);
    void set_title(const std::string& title) { screen_->set_title(title.c_str()); }
    // The window, for the real host to go on in.
    std::unique_ptr<WindowScreen> release() {
        screen_->show_card({});
        return std::move(screen_);
    }
    // The keys typed while the game was being set up (the game's keys, not
    // Esc, the window's own or an address asked for), as SDL's events in
    // their order: they go to the real host, which gives them to the game
    // as keys typed before it started, waiting in the keyboard buffer.
    std::vector<SDL_Event> take_typed() { return std::move(typed_); }

private:
    explicit WaitingWindow(std::unique_ptr<WindowScreen> s) : screen_(std::move(s)) {}
    // The window's events; the characters typed go to typed, Enter and
    // Backspace as '\r' and '\b'; true when Esc was pressed.  Any key
    // sets key_down_.
    bool serve(std::string* typed);
    void keep(const SDL_Event& e);

    std::unique_ptr<WindowScreen> screen_;
    bool key_down_ = false;
    std::vector<SDL_Event> typed_;
    std::bitset<SDL_NUM_SCANCODES> held_;  // keys down among those kept
};

}  // namespace pc
