// A fatal error in SDL's message box, for a player whom standard error
// does not reach (see fatal_error.h).
#pragma once

#include <string>

namespace pc {

// Shows the words until the player closes the box; nothing where no
// display can be had.
void show_error_box(const std::string& words);

}  // namespace pc
