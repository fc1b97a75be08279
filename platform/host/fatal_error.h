// A fatal error is told on standard error.  Where nobody reads that (a game
// started from the desktop's menu), it is shown as well, by what the
// start-up code gives: a message box of the window's library.
#pragma once

#include <string>

namespace pc {

// "pelixorn: WORDS" on standard error, and the same words shown.
void tell_fatal(const std::string& words);
// What shows a fatal error besides standard error; nullptr: nothing (a
// text screen in the terminal is in use, where standard error is read).
void show_fatal_errors_with(void (*show)(const std::string& words));

}  // namespace pc
