// The window on an X display, when another client takes it away: destroyed
// (xdotool windowclose) or its connection killed (xkill).  The X library's
// way with either is a message and exit status 1 from deep inside it; ours
// is to end the program as a closed window does.
#pragma once

#include <SDL.h>

namespace pc {

// Watches the window (nothing happens on other video drivers).
void watch_x11_window(SDL_Window* window);
// True once the watched window has gone from the display.
bool x11_window_gone();

}  // namespace pc
