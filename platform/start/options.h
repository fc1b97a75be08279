// The machine's options as the program reads them: from the command line,
// and from the player's settings file under it, with the window's names of
// keys; their words for --help.
#pragma once

#include <optional>
#include <string>

#include "platform/wiring/settings.h"

namespace pc {

// read_command_line with the keyboard sticks' keys by the window's names.
std::optional<Options> parse_options(int argc, char** argv, const std::string& default_settings, ParseNote& note);

// Where the settings file is when --config names none, from XDG_CONFIG_HOME
// and HOME: $XDG_CONFIG_HOME/pelixorn/pelixorn.conf, or with that unset,
// empty or not absolute ~/.config/pelixorn/pelixorn.conf; empty (none) when
// HOME is not absolute either.
std::string default_settings_path(const char* xdg_config_home, const char* home);

extern const char* const kUsage;
// --help's further lines: the keys, and the settings file.
extern const char* const kHelpMore;

}  // namespace pc
