/*
 * Picks the screenshot folder by trying one source after another, going on when a source is unset,
 * relative or unreadable. The environment's values come in as arguments; the only file read is the
 * desktop's list of folders, which user_dirs_pictures parses. The result is a path without
 * needless end slashes or an empty string, and the folder itself is neither checked nor made.
 */
#include "platform/host/window/pictures.h"

#include <algorithm>
#include <sstream>
#include <string_view>

#include "platform/files/text_file.h"

namespace pc {

namespace {

bool absolute(const char* path) { return path && path[0] == '/'; }

// A lone "/" is kept, since the root would otherwise become an empty path.
std::string without_end_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The desktop's file of its folders is small; one larger is none of its.
constexpr size_t kMostUserDirsBytes = 16 * 1024;

}  // namespace

std::string user_dirs_pictures(const std::string& text, const std::string& home) {
    constexpr std::string_view kName = "XDG_PICTURES_DIR";
    std::istringstream lines(text);
    std::string line, found;
    while (std::getline(lines, line)) {
        std::string_view rest = line;
        // On a blank line the search gives npos; the min turns that into the whole length, as
        // remove_prefix must not go past the end.
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        if (!rest.starts_with(kName)) continue;
        rest.remove_prefix(kName.size());
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        // Also turns away longer names that merely begin with kName.
        if (!rest.starts_with('=')) continue;
        rest.remove_prefix(1);
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        if (!rest.starts_with('"')) continue;
        // The quoted value, a backslash taking the character after it as it is.
        std::string value;
        bool closed = false;
        for (size_t i = 1; i < rest.size(); ++i) {
            if (rest[i] == '"') {
                closed = true;
                break;
            }
            if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
            value += rest[i];
        }
        if (!closed) continue;
        // The test of the sixth character keeps "$HOMEWORK" from counting as the home folder. With
        // home "/home/u", "$HOME/Shots" gives "/home/u/Shots".
        if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) {
            // Skipping the line leaves a folder found on an earlier line in force.
            if (home.empty()) continue;
            found = without_end_slashes(home + value.substr(5));
        } else if (value.starts_with('/')) {
            found = without_end_slashes(value);
        }
    }
    return found;
}

std::string pictures_folder(bool at_terminal, const char* xdg_pictures_dir, const char* xdg_config_home,
                            const char* home) {
    if (at_terminal) return "";
    if (absolute(xdg_pictures_dir)) return without_end_slashes(xdg_pictures_dir);
    const std::string own = absolute(home) ? without_end_slashes(home) : "";
    const std::string config = absolute(xdg_config_home) ? without_end_slashes(xdg_config_home)
                               : own.empty()             ? ""
                                                         : own + "/.config";
    if (!config.empty()) {
        std::string text, why;
        // A file that cannot be read is no error: the reason is dropped and the choice falls to
        // the home's Pictures folder.
        if (read_text_file(config + "/user-dirs.dirs", kMostUserDirsBytes, text, why)) {
            if (std::string named = user_dirs_pictures(text, own); !named.empty()) return named;
        }
    }
    return own.empty() ? "" : own + "/Pictures";
}

}  // namespace pc
