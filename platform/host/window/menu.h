// The window's menu (Ctrl+F1, a right click, a pad's Start): its lines as a
// card on the host's layer, which line is chosen, and writing a setting the
// menu changed (a stick's keys) into the player's settings file.
#pragma once

#include <string>
#include <vector>

namespace pc {

struct MenuItem {
    std::string label;    // what it is, and how it stands ("Volume 60%")
    std::string refused;  // why it cannot be had here ("": it can)
};

// The card: a head, the items (the chosen one marked, a refused one with
// its reason), and how the menu is worked.  Its item lines are the card's
// lines from kMenuFirstLine on.
constexpr int kMenuFirstLine = 2;
std::vector<std::string> menu_card(const std::vector<MenuItem>& items, int chosen);

// The settings file's text with the setting `name` given `value`: its line
// replaced (a comment after it kept), or one added at the end; every other
// line, comments and blank lines too, as it was.
std::string with_setting(const std::string& text, const std::string& name, const std::string& value);

}  // namespace pc
