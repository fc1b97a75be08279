// Where the window's screenshots (F12) go.
#pragma once

#include <string>

namespace pc {

// For a player at a terminal, the current directory (""), as the game has
// always done.  Else (a game started from the desktop's menu, whose
// current directory is anybody's guess) the desktop's folder of pictures:
// $XDG_PICTURES_DIR when it is an absolute path, else the one the
// desktop's user-dirs.dirs names ($XDG_CONFIG_HOME/user-dirs.dirs, or
// ~/.config/user-dirs.dirs), else ~/Pictures; "" without a home either.
std::string pictures_folder(bool at_terminal, const char* xdg_pictures_dir, const char* xdg_config_home,
                            const char* home);

// The picture folder a user-dirs.dirs text names (XDG_PICTURES_DIR="$HOME/Shots"
// or an absolute path, in double quotes; the last such line counts); ""
// when it names none.
std::string user_dirs_pictures(const std::string& text, const std::string& home);

}  // namespace pc
