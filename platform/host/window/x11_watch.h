// The window on an X display, when another client takes it away: destroyed
// (xdotool windowclose) or its connection killed (xkill).  The X library's
// way with either is a message and exit status 1 from deep inside it; ours
// is to end the program as a closed window does.  And the window's size as
// the display has it, which SDL does not always know.
#pragma once

#include <SDL.h>

#include <functional>

struct SDL_SysWMmsg;

namespace pc {

// The status of a run whose display went away under it (the connection
// killed, the X server gone): the player did not end it.
constexpr int kStatusDisplayGone = 5;

// What to do when the display connection is gone, before the program ends:
// write out what the run has (the trace, the sound so far, the last
// picture) and give the status to end with.  No X call can be made then.
// Without one the program ends with kStatusDisplayGone.
void on_display_gone(std::function<int()> finish);

// Watches the window (nothing happens on other video drivers).  The X
// events reach the program as SDL_SYSWMEVENTs from then on.
void watch_x11_window(SDL_Window* window);
// An X event for the watched window (SDL_SYSWMEVENT): true when it tells
// the window's size on the display changed.
bool x11_window_event(const SDL_SysWMmsg& msg);
// The watched window's size on the display, as the X server last told it;
// false when unknown (no X window watched).
bool x11_window_size(int& w, int& h);
// True once the watched window has gone from the display.
bool x11_window_gone();
// The watched window is about to be destroyed (SDL_DestroyWindow): SDL
// waits for no word from a window that may be gone already.
void x11_window_destroying();
// The watched window has just been destroyed (SDL_DestroyWindow): what the
// display says to that is taken in before SDL quits.
void x11_window_destroyed();

}  // namespace pc
