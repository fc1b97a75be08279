// An SDL2 window, the screen of the window's host (real_host.cpp): the 320 x
// 200 picture scaled into it, its keys into the keyboard buffer, and the
// window's own keys (fullscreen, screenshot).
//
// The picture goes to a window surface (no renderer: under a software GL a
// renderer costs a good part of a core), scaled by our own code, and only
// what the program drew since the last frame is scaled and sent to the
// display: a box around each drawing (the ball, a paddle, a line of text).
#pragma once

#include <SDL.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/screen.h"
#include "platform/host/window/view.h"
#include "platform/pc/clock.h"

namespace pc {

struct WindowSettings {
    bool fullscreen = false;
    int scale = 0;  // a multiple of 320 x 240; 0: fit the desktop
};

class WindowScreen final {
public:
    // Opens the window; nullptr, with why, when no display can be had.
    static std::unique_ptr<WindowScreen> open(const WindowSettings& settings, std::string& why);
    ~WindowScreen();
    WindowScreen(const WindowScreen&) = delete;
    WindowScreen& operator=(const WindowScreen&) = delete;

    void key_wait_begins(Machine& m, int64_t now_us);
    void frame(Machine& m, int64_t now_us) { present(m, now_us, repaint_); }
    void serve(Machine& m, int64_t now_us, bool refresh, std::vector<uint8_t>& keys);
    bool pause(int64_t us, std::vector<uint8_t>& keys);
    bool closed() const { return closed_; }
    // A card's line that starts with this is drawn twice as large.
    static constexpr char kLargeLine = '\x01';
    void show_card(const std::vector<std::string>& lines);
    void show_message(const std::string& text);
    void set_title(const char* title) { SDL_SetWindowTitle(window_, title); }
    // The card's line at a point of the window (a mouse's), -1 for none.
    int card_line_at(int x, int y) const;
    // Fullscreen, and the window's size in multiples of 320 x 240 (the
    // menu's): fullscreen() says which, scale() what the window is now.
    void toggle_fullscreen();
    bool fullscreen() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0; }
    int scale() const;
    void set_scale(int s);
    // Where F12's pictures go ("": the current directory), and who is told
    // what became of each: "Screenshot saved: FILE", or why not.
    void take_screenshots(std::string folder, std::function<void(const std::string&)> told) {
        pictures_ = std::move(folder);
        told_ = std::move(told);
    }
    // Before there is a machine (a network game being set up): the layer
    // alone on black, when it changed or the window asks; and the window's
    // own events then (closing it, fullscreen).
    void present_layer_alone();
    void handle_alone(const SDL_Event& e);

    // An SDL event for the window (the others pass it by): keys typed are
    // appended to keys.
    void handle(Machine& m, int64_t now_us, const SDL_Event& e, std::vector<uint8_t>& keys);

private:
    explicit WindowScreen(SDL_Window* w);
    void present(Machine& m, int64_t now_us, bool full, bool layer = true);
    // The host's layer drawn over the picture; the rectangles it covers.
    void draw_layer(SDL_Surface* s);
    void draw_text(SDL_Surface* s, int x, int y, int scale, const std::string& text, Uint32 colour);
    // Columns [x0, x1) of picture row y into the window surface.
    void draw_span(SDL_Surface* s, const VideoMemory& v, int y, int x0, int x1);
    void screenshot(Machine& m, int64_t now_us);

    SDL_Window* window_;
    bool closed_ = false;
    int surface_w_ = -1, surface_h_ = -1;
    Uint32 surface_format_ = 0;
    bool direct_ = true;  // a 32-bit surface, written as it is
    ViewRect view_;
    Scaler scaler_;
    std::vector<uint32_t> line_;
    std::vector<PictureBox> boxes_;
    std::vector<SDL_Rect> rects_;
    bool repaint_ = true;
    // The host's layer: a card of lines and a message.
    std::vector<std::string> card_;
    std::string message_;
    std::vector<SDL_Rect> layer_rects_;
    SDL_Rect card_box_{};  // where the card was drawn, and its text's size
    int card_scale_ = 1;
    std::string pictures_;
    std::function<void(const std::string&)> told_;
    int64_t last_present_us_ = -kFrameUs;
};

}  // namespace pc
