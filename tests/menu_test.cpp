// The window's menu: a setting it changed written into the player's
// settings file with every other line as it was, and its card.
#include "platform/host/window/menu.h"

#include <gtest/gtest.h>

namespace {

// Each row is a whole settings file before and after the same change. A line counts as the
// setting's own only when its first word is exactly the name, so "keys-ab" and "# keys-a" stay and
// a new line goes at the end.
TEST(MenuSettings, ASettingIsWrittenAndTheRestStays) {
    const struct {
        const char* what;
        const char* text;
        // Compared as the whole text, so a lost blank line or a "\r\n" turned into "\n" fails too.
        const char* want;
    } cases[] = {
        {"no file yet", "", "keys-a I J K L\n"},
        {"added after the rest", "# mine\nscale 2\n", "# mine\nscale 2\nkeys-a I J K L\n"},
        {"added after a last line without its newline", "scale 2", "scale 2\nkeys-a I J K L\n"},
        {"its line replaced", "scale 2\nkeys-a W A S D\nvolume 60\n", "scale 2\nkeys-a I J K L\nvolume 60\n"},
        {"its comment kept in its column", "keys-a W A S D                # mine\n",
         "keys-a I J K L                # mine\n"},
        {"a comment pushed on by a longer value", "keys-a W A S D # mine\n",
         "keys-a I J K L # mine\n"},
        {"indented", "  keys-a W A S D\n", "keys-a I J K L\n"},
        {"the other stick's line untouched", "keys-b I J K L\n", "keys-b I J K L\nkeys-a I J K L\n"},
        {"a longer name that begins alike untouched", "keys-ab x\n", "keys-ab x\nkeys-a I J K L\n"},
        {"a commented-out line untouched", "# keys-a W A S D\n", "# keys-a W A S D\nkeys-a I J K L\n"},
        {"Windows line ends kept", "scale 2\r\nkeys-a W A S D\r\n", "scale 2\r\nkeys-a I J K L\r\n"},
        {"blank lines kept", "\n\nkeys-a W A S D\n\n", "\n\nkeys-a I J K L\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::with_setting(c.text, "keys-a", "I J K L"), c.want) << c.what;
}

TEST(MenuCard, TheChosenItemIsMarkedAndARefusedOneSaysWhy) {
    // The 1 counts from zero and picks the second item; an empty reason marks an item that is not
    // refused.
    const std::vector<std::string> card =
        pc::menu_card({{"Go on", ""}, {"Save the game in slot 1", "not in a replay"}}, 1);
    // Stops the test here if the card is short, since the lines below index up to kMenuFirstLine +
    // 1.
    ASSERT_GE(card.size(), static_cast<size_t>(pc::kMenuFirstLine + 2));
    // Two spaces stand where the chosen item has "> ", keeping the labels in one column.
    EXPECT_EQ(card[pc::kMenuFirstLine], "  Go on");
    EXPECT_EQ(card[pc::kMenuFirstLine + 1], "> Save the game in slot 1 (not in a replay)");
    EXPECT_NE(card.back().find("Esc or Ctrl+F1: close"), std::string::npos);
}

}  // namespace
