// The terminal as a text screen: what its key bytes give the keyboard
// buffer, and the text it is sent.  (No SDL here: the terminal needs none.)
#include "platform/host/terminal/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Codes = std::vector<uint8_t>;

Codes feed(const std::string& bytes, bool then_timeout = false) {
    pc::TerminalKeys k;
    Codes out;
    k.feed(bytes, out);
    if (then_timeout) k.timeout(out);
    return out;
}

TEST(TerminalKeys, SequencesGiveTheBiosCodes) {
    const struct {
        const char* name;
        std::string bytes;
        Codes want;
    } cases[] = {
        {"Up", "\x1b[A", {0, 72}},
        {"Down", "\x1b[B", {0, 80}},
        {"Right", "\x1b[C", {0, 77}},
        {"Left", "\x1b[D", {0, 75}},
        {"Up, application mode", "\x1bOA", {0, 72}},
        {"Left, application mode", "\x1bOD", {0, 75}},
        {"Ctrl+Up (xterm)", "\x1b[1;5A", {0, 72}},
        {"Home (xterm)", "\x1b[H", {0, 71}},
        {"End (xterm)", "\x1b[F", {0, 79}},
        {"Home, application mode", "\x1bOH", {0, 71}},
        {"Home (VT220)", "\x1b[1~", {0, 71}},
        {"Home (rxvt)", "\x1b[7~", {0, 71}},
        {"End (VT220)", "\x1b[4~", {0, 79}},
        {"End (rxvt)", "\x1b[8~", {0, 79}},
        {"Insert", "\x1b[2~", {0, 82}},
        {"Delete", "\x1b[3~", {0, 83}},
        {"Shift+Delete", "\x1b[3;2~", {0, 83}},
        {"PgUp", "\x1b[5~", {0, 73}},
        {"PgDn", "\x1b[6~", {0, 81}},
        {"F1 (xterm)", "\x1bOP", {0, 59}},
        {"F4 (xterm)", "\x1bOS", {0, 62}},
        {"Shift+F1 (xterm)", "\x1b[1;2P", {0, 59}},
        {"F1 (VT220)", "\x1b[11~", {0, 59}},
        {"F5", "\x1b[15~", {0, 63}},
        {"F6", "\x1b[17~", {0, 64}},
        {"F10", "\x1b[21~", {0, 68}},
        {"F11", "\x1b[23~", {0, 133}},
        {"F12", "\x1b[24~", {0, 134}},
        {"F1 (Linux console)", "\x1b[[A", {0, 59}},
        {"F5 (Linux console)", "\x1b[[E", {0, 63}},
        {"Shift+Tab", "\x1b[Z", {0, 15}},
        {"keypad Enter, application mode", "\x1bOM", {13}},
        {"keypad 7, application mode", "\x1bOw", {'7'}},
        {"unknown key sequence: nothing", "\x1b[99~", {}},
        {"a report the terminal sends: nothing", "\x1b[?1;2c", {}},
        {"an endless sequence is dropped to its end, what follows is typed",
         "\x1b[" + std::string(40, '1') + "~y",
         {'y'}},
        {"two keys in one read", "\x1b[A\x1b[B", {0, 72, 0, 80}},
        {"a key between characters", "a\x1b[Cb", {'a', 0, 77, 'b'}},
        {"Esc then a character: Esc and the character", "\x1bx", {27, 'x'}},
        {"Esc Esc then a sequence", "\x1b\x1b[A", {27, 0, 72}},
    };
    for (const auto& c : cases) EXPECT_EQ(feed(c.bytes), c.want) << c.name;
}

TEST(TerminalKeys, BytesGiveTheirCodes) {
    const struct {
        const char* name;
        std::string bytes;
        Codes want;
    } cases[] = {
        {"Enter (CR)", "\r", {13}},
        {"Enter from a pipe (LF)", "\n", {13}},
        {"CR LF is one Enter", "\r\n", {13}},
        {"two Enters", "\r\r", {13, 13}},
        {"LF LF is two", "\n\n", {13, 13}},
        {"Backspace (DEL)", "\x7f", {8}},
        {"Backspace (BS)", "\x08", {8}},
        {"Tab", "\t", {9}},
        {"Ctrl+A", "\x01", {1}},
        {"Ctrl+Z", "\x1a", {26}},
        {"Ctrl+Space gives nothing", std::string(1, '\0'), {}},
        {"letters and digits", "yN5", {'y', 'N', '5'}},
        {"UTF-8 to code page 437", "\xC3\xA9\xC3\xBC", {0x82, 0x81}},
        {"a character the page lacks",
         "\xE2\x82\xAC"
         "a",
         {'a'}},
        {"a broken character, then a letter",
         "\xC3"
         "a",
         {'a'}},
        {"a broken character, then Esc", "\xC3\x1b[A", {0, 72}},
    };
    for (const auto& c : cases) EXPECT_EQ(feed(c.bytes), c.want) << c.name;
}

TEST(TerminalKeys, ALoneEscWaitsAndIsEscWhenNothingFollows) {
    pc::TerminalKeys k;
    Codes out;
    k.feed("\x1b", out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(k.pending());
    k.timeout(out);
    EXPECT_EQ(out, Codes({27}));
    EXPECT_FALSE(k.pending());

    // A sequence cut off by the wait: Esc, and the rest as typed.
    const struct {
        std::string bytes;
        Codes want;
    } cut[] = {
        {"\x1b[", {27, '['}},
        {"\x1bO", {27, 'O'}},
        {"\x1b[1;", {27, '[', '1', ';'}},
        {"\x1b[[", {27, '[', '['}},
    };
    for (const auto& c : cut) EXPECT_EQ(feed(c.bytes, true), c.want) << c.bytes.substr(1);

    // A sequence split between two reads is still one key.
    out.clear();
    k.feed("\x1b[", out);
    k.feed("2", out);
    k.feed("4~", out);
    EXPECT_EQ(out, Codes({0, 134}));
    // So is a character.
    out.clear();
    k.feed("\xE2\x98", out);
    EXPECT_TRUE(k.pending());
    k.feed("\xBA", out);
    EXPECT_EQ(out, Codes({1}));
    // Nothing pending: a timeout gives nothing.
    out.clear();
    k.timeout(out);
    EXPECT_TRUE(out.empty());
}

TEST(TerminalKeys, NoByteSequenceBreaksTheDecoder) {
    // Any three bytes after an ESC, then the wait: nothing is left
    // waiting, and the next key is read as it is.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; b += 3) {
            for (int c : {0, int{'1'}, int{';'}, int{'A'}, int{'~'}, 0x1b, 0x9b, 0xC3, 0xFF}) {
                std::string s = {'\x1b', static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
                pc::TerminalKeys k;
                Codes out;
                k.feed(s, out);
                k.timeout(out);
                ASSERT_FALSE(k.pending()) << a << " " << b << " " << c;
                out.clear();
                k.feed("q\x1b[B", out);
                ASSERT_EQ(out, Codes({'q', 0, 80})) << a << " " << b << " " << c;
            }
        }
    }
}

// ---- the terminal's text --------------------------------------------------------

TEST(TerminalText, ColoursAreTheAnsiOnes) {
    // The PC's colour order is black, blue, green, cyan, red, magenta,
    // brown, light grey, then the bright ones.
    const int want[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
    for (int c = 0; c < 16; ++c) EXPECT_EQ(pc::ansi_colour(c), want[c]) << c;
}

TEST(TerminalText, TextGoesToItsCellInItsColourAsUtf8) {
    const struct {
        int row, col, colour;
        std::string cp437;
        std::string want;
    } cases[] = {
        {5, 5, 9, " P", "\x1b[5;5H\x1b[94m P"},
        {24, 10, 14, "Enter", "\x1b[24;10H\x1b[93mEnter"},
        {8, 1, 12, "\x02  \x02", "\x1b[8;1H\x1b[91m\xE2\x98\xBB  \xE2\x98\xBB"},  // ☻
        {1, 40, 7, std::string(1, '\0'), "\x1b[1;40H\x1b[37m "},
        {2, 2, 15, "\x82\xDB", "\x1b[2;2H\x1b[97m\xC3\xA9\xE2\x96\x88"},  // é █
    };
    for (const auto& c : cases) EXPECT_EQ(pc::ansi_text(c.row, c.col, c.colour, c.cp437), c.want) << c.cp437;
}

// Output that cannot be drawn on (a file, a pipe, TERM=dumb) takes plain
// lines: no sequence in them, nothing for a blank.
TEST(TerminalText, PlainLinesWhereNoSequenceIsUnderstood) {
    const struct {
        bool tty;
        const char* term;
        bool ansi;
    } terminals[] = {
        {true, "xterm-256color", true}, {true, "linux", true},   {true, "dumb", false}, {true, "", false},
        {true, nullptr, false},         {false, "xterm", false},
    };
    for (const auto& t : terminals)
        EXPECT_EQ(pc::terminal_takes_ansi(t.tty, t.term), t.ansi) << t.tty << " " << (t.term ? t.term : "(unset)");

    const struct {
        std::string cp437;
        std::string want;
    } lines[] = {
        {"Press Any Key To Start", "Press Any Key To Start\n"},
        {" P E L I X O R N", " P E L I X O R N\n"},
        {"\x82\xDB", "\xC3\xA9\xE2\x96\x88\n"},  // é █
        {"By        ", "By\n"},
        {"     ", ""},
        {std::string(3, '\0'), ""},
        {"", ""},
    };
    for (const auto& l : lines) EXPECT_EQ(pc::plain_line(l.cp437), l.want) << l.cp437;
}

// ---- a terminal smaller than the grid ---------------------------------------------

// What of the 40 x 25 grid shows on a terminal of each size, and where the
// line goes that says it is too small, in as many words as fit.
TEST(TerminalGrid, WhatShowsAtEachSize) {
    const struct {
        int cols, rows;
        int rows_shown, cols_shown, warning_row, warning_col;
        std::string words;
    } sizes[] = {
        {80, 30, 25, 40, 0, 0, ""},
        {40, 25, 25, 40, 0, 0, ""},
        {0, 0, 25, 40, 0, 0, ""},  // the size not known: the grid as it is
        {0, 20, 25, 40, 0, 0, ""},
        {30, 20, 19, 30, 20, 1, "30 \u00d7 20: needs 40 \u00d7 25"},
        {39, 25, 24, 39, 25, 1, "39 \u00d7 25: PELIXORN needs 40 \u00d7 25"},
        {40, 24, 23, 40, 24, 1, "terminal 40 \u00d7 24: PELIXORN needs 40 \u00d7 25"},
        {45, 24, 23, 40, 24, 1, "terminal 45 \u00d7 24: PELIXORN needs 40 \u00d7 25"},
        {53, 24, 23, 40, 24, 1, "the terminal is 53 \u00d7 24: PELIXORN needs 40 \u00d7 25"},
        // Room beside the grid: all its columns, and every row there is.
        {54, 24, 24, 40, 24, 42, "needs 40 \u00d7 25"},
        {80, 24, 24, 40, 24, 42, "80 \u00d7 24: PELIXORN needs 40 \u00d7 25"},
        {120, 10, 10, 40, 10, 42, "the terminal is 120 \u00d7 10: PELIXORN needs 40 \u00d7 25; showing what fits"},
        // Rows to spare: below the grid.
        {30, 26, 25, 30, 26, 1, "30 \u00d7 26: needs 40 \u00d7 25"},
        {39, 40, 25, 39, 26, 1, "39 \u00d7 40: PELIXORN needs 40 \u00d7 25"},
        {39, 26, 25, 39, 26, 1, "39 \u00d7 26: PELIXORN needs 40 \u00d7 25"},
        // Too narrow for any words: as many letters as fit.
        {10, 3, 2, 10, 3, 1, "needs 40 \u00d7"},
        {1, 1, 0, 1, 1, 1, "n"},
    };
    for (const auto& s : sizes) {
        const pc::GridView v(s.cols, s.rows);
        const std::string at = std::to_string(s.cols) + " x " + std::to_string(s.rows);
        EXPECT_EQ(v.whole(), s.warning_row == 0) << at;
        EXPECT_EQ(v.rows_shown(), s.rows_shown) << at;
        EXPECT_EQ(v.cols_shown(), s.cols_shown) << at;
        EXPECT_EQ(v.warning_row(), s.warning_row) << at;
        EXPECT_EQ(v.warning_col(), s.warning_col) << at;
        EXPECT_EQ(v.warning_words(), s.words) << at;
    }
    EXPECT_EQ(pc::GridView(30, 20).warning(), "\x1b[20;1H\x1b[0;7m30 \u00d7 20: needs 40 \u00d7 25\x1b[0m");
    EXPECT_EQ(pc::GridView(80, 30).warning(), "");
}

// The game's texts at their cells, on terminals of some sizes: cut at the
// terminal's edge, left out on rows that do not show or that hold the warning.
TEST(TerminalGrid, TextsAreCutToWhatShows) {
    const std::string title = " P   E   L   I   X   O   R   N";
    const struct {
        int cols, rows, row, col;
        std::string cp437, want;
    } cases[] = {
        {80, 30, 24, 24, "Score = 0", "\x1b[24;24H\x1b[37mScore = 0"},
        {80, 24, 24, 24, "Score = 0", "\x1b[24;24H\x1b[37mScore = 0"},
        {30, 20, 24, 24, "Score = 0", ""},              // below the terminal
        {30, 20, 20, 9, "Press Any Key To Start", ""},  // the warning's row
        {30, 20, 19, 9, "Press Any Key To Start", "\x1b[19;9H\x1b[37mPress Any Key To Start"},
        {30, 26, 24, 24, "Score = 0", "\x1b[24;24H\x1b[37mScore ="},  // cut at the edge
        {30, 26, 24, 30, "Score = 0", "\x1b[24;30H\x1b[37mS"},
        {30, 26, 24, 31, "x", ""},  // right of it
        {30, 20, 5, 5, title, "\x1b[5;5H\x1b[37m" + title.substr(0, 26)},
        {53, 24, 24, 5, "Score = 0", ""},
        // Cut by cells, not by the bytes of UTF-8: é █.
        {10, 3, 1, 9, "\x82\xDB\x82", "\x1b[1;9H\x1b[37m\xC3\xA9\xE2\x96\x88"},
        // The cursor goes only where a cell shows.
        {30, 20, 1, 30, "", "\x1b[1;30H\x1b[37m"},
        {30, 20, 20, 1, "", ""},
        {30, 20, 1, 31, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc::GridView(c.cols, c.rows).text(c.row, c.col, 7, c.cp437), c.want)
            << c.cols << " x " << c.rows << ": " << c.row << "," << c.col << " " << c.cp437;
}

// On every size of terminal, no text reaches past its last column or row
// (where the terminal would wrap the line or scroll) and none overwrites the
// warning, which itself fits.
TEST(TerminalGrid, NothingIsDrawnOutsideTheTerminalOrOverTheWarning) {
    auto chars = [](std::string_view utf8) {
        return static_cast<int>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    for (int cols = 1; cols <= 130; ++cols) {
        for (int rows = 1; rows <= 40; ++rows) {
            const pc::GridView v(cols, rows);
            const std::string at = std::to_string(cols) + " x " + std::to_string(rows);
            ASSERT_EQ(v.whole(), cols >= 40 && rows >= 25) << at;
            const int warning_end = v.warning_col() + chars(v.warning_words()) - 1;
            if (!v.whole()) {
                ASSERT_LE(v.warning_row(), rows) << at;
                ASSERT_LE(warning_end, cols) << at;
                ASSERT_GE(chars(v.warning_words()), std::min(cols, 13)) << at;
            }
            for (int row = 1; row <= 25; ++row) {
                for (int col = 1; col <= 40; ++col) {
                    const std::string out = v.text(row, col, 7, std::string(static_cast<size_t>(41 - col), 'x'));
                    if (out.empty()) continue;
                    int r = 0, c = 0, n = 0;
                    ASSERT_EQ(std::sscanf(out.c_str(), "\x1b[%d;%dH\x1b[37m%n", &r, &c, &n), 2) << at;
                    ASSERT_EQ(r, row);
                    ASSERT_EQ(c, col);
                    const int end = col + chars(std::string_view(out).substr(static_cast<size_t>(n))) - 1;
                    ASSERT_LE(row, rows) << at << ": row " << row;
                    ASSERT_LE(end, cols) << at << ": row " << row << " column " << col;
                    ASSERT_FALSE(row == v.warning_row() && end >= v.warning_col() && col <= warning_end)
                        << at << ": row " << row << " column " << col << " over the warning";
                }
            }
        }
    }
}

}  // namespace
