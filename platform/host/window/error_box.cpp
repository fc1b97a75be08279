/*
 * Shows the words through SDL's blocking message box, with no parent window.
 */
#include "platform/host/window/error_box.h"

#include <SDL.h>

namespace pc {

void show_error_box(const std::string& words) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "PELIXORN", words.c_str(), nullptr);
}

}  // namespace pc
