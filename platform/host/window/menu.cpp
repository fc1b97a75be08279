/*
 * Builds the menu card's lines, and rewrites one setting within a settings file's text. Both work
 * on strings alone; showing the card and reading or writing the file are the caller's part. The
 * rewriting goes line by line, finding where the comment starts before it looks for the setting's
 * name.
 */
#include "platform/host/window/menu.h"

#include <string_view>

namespace pc {

std::vector<std::string> menu_card(const std::vector<MenuItem>& items, int chosen) {
    // These two lines before the items must agree with kMenuFirstLine, by which the window's mouse
    // handling turns a card line into an item.
    std::vector<std::string> card{"PELIXORN: the menu (the game waits)", ""};
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuItem& it = items[i];
        std::string line = static_cast<int>(i) == chosen ? "> " : "  ";
        line += it.label;
        if (!it.refused.empty()) line += " (" + it.refused + ")";
        card.push_back(line);
    }
    card.insert(card.end(), {"", "Up, Down: choose   Enter: take", "Esc or Ctrl+F1: close   a pad: A, B"});
    return card;
}

namespace {

constexpr std::string_view kBlanks = " \t";

// Where the line's comment begins (a '#' at its start or after a blank),
// or npos.
size_t comment_at(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || kBlanks.find(line[i - 1]) != std::string_view::npos)) return i;
    return std::string_view::npos;
}

// The name must end at a blank, a carriage return or the line's end, so "keys-a" does not match
// "keys-ab".
bool sets(std::string_view line, std::string_view name) {
    const size_t at = line.find_first_not_of(kBlanks);
    if (at == std::string_view::npos || line.compare(at, name.size(), name) != 0) return false;
    const size_t after = at + name.size();
    return after == line.size() || kBlanks.find(line[after]) != std::string_view::npos || line[after] == '\r';
}

}  // namespace

std::string with_setting(const std::string& text, const std::string& name, const std::string& value) {
    std::string out;
    bool done = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        const size_t comment = comment_at(line);
        // With the comment cut off first, a setting that is commented out is not taken for a live
        // one.
        if (!done && sets(line.substr(0, comment), name)) {
            done = true;
            out += name + " " + value;
            if (comment != std::string_view::npos) {
                // The comment stays where it stood, when the new value leaves room.
                const size_t col = name.size() + 1 + value.size();
                // With a new text 14 long, a comment at column 20 gets 6 blanks and stays put; one
                // at column 10 gets a single blank, without which its '#' would no longer begin a
                // comment.
                out += std::string(comment > col ? comment - col : 1, ' ');
                out += line.substr(comment);
            } else if (!line.empty() && line.back() == '\r') {
                out += '\r';
            }
        } else {
            out += line;
        }
        if (!last) out += '\n';
        // After a last line without a newline this passes the text's size and ends the loop.
        at = end + 1;
    }
    if (!done) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += name + " " + value + "\n";
    }
    return out;
}

}  // namespace pc
