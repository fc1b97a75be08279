// The real machine's pure parts: what keys give the keyboard buffer (from
// the window and from a terminal), the terminal's text, and where the
// picture goes in the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/terminal/terminal.h"
#include "platform/host/window/keys.h"
#include "platform/host/window/view.h"

namespace {

using pc::KeyAction;
using Codes = std::vector<uint8_t>;

// Wraps expected bytes as the action that feeds the keyboard buffer. A plain key is one byte; a
// key with no character is two, a 0 and then its scan code, so Up is {0, 72}.
KeyAction codes(Codes c) { return {KeyAction::Codes, std::move(c)}; }
// The default KeyAction stands for a key press that gives nothing by itself. Printable keys expect
// it because their character arrives as a separate text event, and giving codes here too would
// type it twice.
const KeyAction kNone{};
const KeyAction kFullscreen{KeyAction::ToggleFullscreen, {}};
const KeyAction kShot{KeyAction::Screenshot, {}};

// One key press and what it must give. mod holds SDL's KMOD bits, which a case may combine with |.
struct KeyCase {
    const char* name;
    SDL_Keycode key;
    uint16_t mod;
    KeyAction want;
};

TEST(WindowKeys, KeyDownGivesTheBiosCodesOrLeavesTheCharacterToTheText) {
    // Function keys count up from 59, so F5 is 59 + 4 = 63, and Ctrl with a letter gives its place
    // in the alphabet, so Ctrl+Z is 26. The pairs that differ only in modifiers matter most: Enter
    // is 13 but Alt+Enter is the window's, Ctrl+A is a code but Ctrl+Alt with a letter is text,
    // and a keypad digit is an arrow or editing key only while Num Lock is off.
    const KeyCase cases[] = {
        {"Enter", SDLK_RETURN, KMOD_NONE, codes({13})},
        {"keypad Enter", SDLK_KP_ENTER, KMOD_NUM, codes({13})},
        {"Esc", SDLK_ESCAPE, KMOD_NONE, codes({27})},
        {"Backspace", SDLK_BACKSPACE, KMOD_NONE, codes({8})},
        {"Tab", SDLK_TAB, KMOD_NONE, codes({9})},
        {"Shift+Tab", SDLK_TAB, KMOD_LSHIFT, codes({0, 15})},
        {"Ctrl+A", SDLK_a, KMOD_LCTRL, codes({1})},
        {"Ctrl+Z", SDLK_z, KMOD_RCTRL, codes({26})},
        {"Ctrl+Shift+C", SDLK_c, KMOD_LCTRL | KMOD_LSHIFT, codes({3})},
        {"AltGr (Ctrl+Alt) and a letter types text", SDLK_q, KMOD_LCTRL | KMOD_RALT, kNone},
        {"F1", SDLK_F1, KMOD_NONE, codes({0, 59})},
        {"F5", SDLK_F5, KMOD_NONE, codes({0, 63})},
        {"F10", SDLK_F10, KMOD_NONE, codes({0, 68})},
        {"Up", SDLK_UP, KMOD_NONE, codes({0, 72})},
        {"Down", SDLK_DOWN, KMOD_NONE, codes({0, 80})},
        {"Left", SDLK_LEFT, KMOD_NONE, codes({0, 75})},
        {"Right", SDLK_RIGHT, KMOD_NONE, codes({0, 77})},
        {"Home", SDLK_HOME, KMOD_NONE, codes({0, 71})},
        {"End", SDLK_END, KMOD_NONE, codes({0, 79})},
        {"PgUp", SDLK_PAGEUP, KMOD_NONE, codes({0, 73})},
        {"PgDn", SDLK_PAGEDOWN, KMOD_NONE, codes({0, 81})},
        {"Insert", SDLK_INSERT, KMOD_NONE, codes({0, 82})},
        {"Delete", SDLK_DELETE, KMOD_NONE, codes({0, 83})},
        {"keypad 8, Num Lock off", SDLK_KP_8, KMOD_NONE, codes({0, 72})},
        {"keypad 1, Num Lock off", SDLK_KP_1, KMOD_NONE, codes({0, 79})},
        {"keypad 0, Num Lock off", SDLK_KP_0, KMOD_NONE, codes({0, 82})},
        {"keypad ., Num Lock off", SDLK_KP_PERIOD, KMOD_NONE, codes({0, 83})},
        {"keypad 8, Num Lock on: a digit, as text", SDLK_KP_8, KMOD_NUM, kNone},
        {"a letter comes as text", SDLK_y, KMOD_NONE, kNone},
        {"a shifted letter comes as text", SDLK_y, KMOD_LSHIFT, kNone},
        {"a digit comes as text", SDLK_7, KMOD_NONE, kNone},
        {"space comes as text", SDLK_SPACE, KMOD_NONE, kNone},
        {"a lone modifier", SDLK_LSHIFT, KMOD_LSHIFT, kNone},
        {"F11 is the window's", SDLK_F11, KMOD_NONE, kFullscreen},
        {"Alt+Enter is the window's", SDLK_RETURN, KMOD_LALT, kFullscreen},
        {"Alt+keypad Enter is the window's", SDLK_KP_ENTER, KMOD_RALT, kFullscreen},
        {"F12 is the window's", SDLK_F12, KMOD_NONE, kShot},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::key_action(c.key, c.mod), c.want) << c.name;
}

TEST(WindowKeys, TextGivesCodePage437Codes) {
    // Input is UTF-8, output one byte a character: C3 A9 is U+00E9, which the page holds at 0x82.
    // Whatever is malformed or not on the page is dropped without a substitute, and decoding goes
    // on after it. The "\x80" "a" literal is split because a hex escape takes every hex digit that
    // follows, and 'a' is one.
    const struct {
        const char* text;
        Codes want;
    } cases[] = {
        {"y", {'y'}},
        {"Y", {'Y'}},
        {"7", {'7'}},
        {" ", {' '}},
        {"~", {'~'}},
        {"\xC3\xA9", {0x82}},      // é, as a French layout types it
        {"\xC3\x9F", {0xE1}},      // ß
        {"\xC2\xA3", {0x9C}},      // £
        {"\xE2\x98\xBA", {0x01}},  // ☺
        {"ab", {'a', 'b'}},        // an input method's whole word
        {"\xE2\x82\xAC", {}},      // € is not on the page
        {"\xF0\x9F\x98\x80", {}},  // nor is an emoji
        {"\r", {}},                // control characters come as key presses
        {"\x7F", {}},
        {"\xC3", {}},  // cut short
        {"\x80"
         "a",
         {'a'}},               // a stray continuation byte
        {"\xC0\xA0", {}},      // an overlong space
        {"\xED\xA0\x80", {}},  // a surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(pc::text_codes(c.text), c.want) << c.text;
}

// ---- the terminal's keys --------------------------------------------------------

Codes feed(const std::string& bytes, bool then_timeout = false) {
    // A new decoder for each call, so a sequence left half read by one case can't change the next.
    pc::TerminalKeys k;
    Codes out;
    k.feed(bytes, out);
    // Stands for the wait running out with no further bytes, which is when a held ESC or partial
    // sequence has to be given up as typed keys.
    if (then_timeout) k.timeout(out);
    return out;
}

TEST(TerminalKeys, SequencesGiveTheBiosCodes) {
    // Several spellings lead to one key, as terminals differ. A modifier after the semicolon is
    // dropped: "\x1b[1;5A" is plain Up. The numbers before ~ have gaps, so they can't be turned
    // into scan codes by one subtraction: 15 is F5 (63) but 17 is F6 (64), and F11 and F12 jump to
    // 133 and 134.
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
    // bytes is a std::string because the Ctrl+Space case is a single NUL, which a C string would
    // lose. CR LF needs the decoder to remember the CR so that the LF after it adds no second
    // Enter, while an LF on its own or after another LF still counts. A broken character loses
    // only its own bytes; the byte that interrupts it is read afresh.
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
    // One decoder serves this whole test, unlike the cases that go through feed(), since what it
    // keeps between calls is the point here.
    pc::TerminalKeys k;
    Codes out;
    k.feed("\x1b", out);
    EXPECT_TRUE(out.empty());
    // pending() is how a caller learns that bytes are held back and that timeout() is due if no
    // more arrive.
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
    // substr(1) leaves the ESC out of the failure message, where it would act on the terminal
    // showing it.
    for (const auto& c : cut) EXPECT_EQ(feed(c.bytes, true), c.want) << c.bytes.substr(1);

    // A sequence split between two reads is still one key.
    out.clear();
    // Together the three reads are "\x1b[24~", which is F12. The number itself is split, so the
    // digits read so far must outlast a call.
    k.feed("\x1b[", out);
    k.feed("2", out);
    k.feed("4~", out);
    EXPECT_EQ(out, Codes({0, 134}));
    // So is a character.
    out.clear();
    // E2 98 BA is U+263A, code 1 on the page. Two of its three bytes must count as pending just as
    // an unfinished escape sequence does.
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
        // The second byte goes in steps of 3 and the third takes nine telling values: digits,
        // separators, final bytes, a new ESC, and bytes from the upper half. That makes 256 x 86 x
        // 9 = 198,144 sequences instead of 16.7 million.
        for (int b = 0; b < 256; b += 3) {
            for (int c : {0, int{'1'}, int{';'}, int{'A'}, int{'~'}, 0x1b, 0x9b, 0xC3, 0xFF}) {
                // Built from a list of chars so that a zero byte counts towards the length. The
                // casts are required, as braces refuse to narrow an int to a char.
                std::string s = {'\x1b', static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
                pc::TerminalKeys k;
                Codes out;
                k.feed(s, out);
                // Called whether or not anything is pending, which relies on a timeout with
                // nothing held giving nothing.
                k.timeout(out);
                ASSERT_FALSE(k.pending()) << a << " " << b << " " << c;
                out.clear();
                // The letter shows that the decoder is back to plain characters, and Down that it
                // starts a sequence from the beginning, with no digits left over from the bytes
                // before.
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
    // The PC has blue in bit 0 and red in bit 2, ANSI the other way round, so those two bits
    // change places: 1 becomes 34 and 4 becomes 31. Colours 8 to 15 are the same order from 90, so
    // 9 is 94.
    for (int c = 0; c < 16; ++c) EXPECT_EQ(pc::ansi_colour(c), want[c]) << c;
}

TEST(TerminalText, TextGoesToItsCellInItsColourAsUtf8) {
    // Row and column go into the cursor sequence unchanged, counted from 1 and row first. Colour 9
    // becomes 94 by the table above. Byte 0 must come out as a space, since a raw NUL would not
    // fill its cell.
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

// ---- the picture in the window --------------------------------------------------

TEST(WindowView, ThePictureIsTheLargestWholeMultipleOf320By240Centred) {
    // 1000 x 800 holds 3 x (320 x 240), leaving margins of 40 and 80, halved to 20 and 40. One
    // pixel short of a multiple drops a whole step: 959 x 719 gets 640 x 480, and the odd margin
    // of 319 halves down to 159. Below 320 x 240 the tighter side decides: 300 x 100 gives 133 x
    // 100 at x = 83. A zero or negative size gives an empty rectangle.
    const struct {
        int w, h;
        pc::ViewRect want;
    } cases[] = {
        {960, 720, {0, 0, 960, 720}},
        {1000, 800, {20, 40, 960, 720}},
        {1920, 1080, {320, 60, 1280, 960}},
        {1280, 1024, {0, 32, 1280, 960}},
        {640, 1000, {0, 260, 640, 480}},
        {320, 240, {0, 0, 320, 240}},
        {959, 719, {159, 119, 640, 480}},
        {200, 150, {0, 0, 200, 150}},  // smaller than 320 x 240: 4:3 as large as fits
        {300, 100, {83, 0, 133, 100}},
        {100, 300, {0, 112, 100, 75}},
        {1, 1, {0, 0, 1, 1}},
        {0, 0, {}},
        {-5, 10, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::fit_picture(c.w, c.h), c.want) << c.w << " x " << c.h;
}

TEST(WindowView, TheWindowStartsAt960By720OrWhatTheDesktopTakes) {
    // A request of 0 means choose: the largest scale up to 3 that fits, so a desktop 700 high gets
    // 2 because 3 needs 720. It never falls below 1, even on 200 x 100, and a desktop of 0 x 0
    // counts as unknown and gets 3. Any other request is taken as it is, even if it doesn't fit,
    // as 5 on 1024 x 768.
    const struct {
        int requested, desk_w, desk_h, want;
    } cases[] = {
        {0, 1920, 1080, 3}, {0, 1280, 1024, 3}, {0, 1024, 768, 3},  {0, 1024, 700, 2},
        {0, 800, 600, 2},   {0, 640, 480, 2},   {0, 500, 400, 1},   {0, 200, 100, 1},
        {0, 0, 0, 3},       {5, 1024, 768, 5},  {1, 1920, 1080, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc::window_scale(c.requested, c.desk_w, c.desk_h), c.want)
            << c.requested << " on " << c.desk_w << " x " << c.desk_h;
}

// Scales a picture with a distinct colour on every row and column band and
// checks each destination pixel shows the source pixel under it.
void check_scaling(int w, int h) {
    pc::VideoMemory v;
    // A step right changes the colour by 1 and a step down by 3, modulo 16, so a row or column
    // picked one off shows a wrong colour.
    for (int y = 0; y < pc::kScreenH; ++y)
        for (int x = 0; x < pc::kScreenW; ++x) v.set(x, y, static_cast<uint8_t>((x + 3 * y) & 15));
    std::array<uint32_t, 16> colours;
    for (int i = 0; i < 16; ++i) colours[i] = 0x1000u + static_cast<uint32_t>(i);
    pc::Scaler s;
    s.set_size(w, h);
    s.set_colours(colours);
    // Differs from all sixteen colours, 0x1000 to 0x100F, so a pixel the scaler never wrote is
    // counted as wrong.
    const uint32_t kUnset = 0xDEADBEEF;
    std::vector<uint32_t> out(static_cast<size_t>(w) * h, kUnset);
    // Source row y owns the destination rows from first_row(y) up to, but not including,
    // first_row(y + 1). The entry one past the last source row must therefore be h, or the bottom
    // of the picture would be left out.
    ASSERT_EQ(s.first_row(0), 0);
    ASSERT_EQ(s.first_row(pc::kScreenH), h);
    for (int y = 0; y < pc::kScreenH; ++y) {
        ASSERT_LE(s.first_row(y), s.first_row(y + 1));
        // When the picture shrinks, the last source rows may own nothing and start at h, where
        // &out[...] would index past the buffer. At h = 1 only row 0 is drawn.
        if (s.first_row(y) < h) s.scale_row(v, y, &out[static_cast<size_t>(s.first_row(y)) * w], w);
    }
    // Mismatches are counted and reported once, as an expectation for each pixel could print over
    // a million failures at 1280 x 960.
    int bad = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // The rule is worked out here apart from the Scaler, rounding down: at twice the
            // width, destination columns 2 and 3 both show source column 1.
            int sx = c * pc::kScreenW / w, sy = r * pc::kScreenH / h;
            bad += out[static_cast<size_t>(r) * w + c] != colours[v.at(sx, sy)];
        }
    EXPECT_EQ(bad, 0) << w << " x " << h;
}

TEST(WindowView, EveryDestinationPixelShowsTheSourcePixelUnderIt) {
    // Covers whole multiples, sizes smaller than the source, a size that divides unevenly (333 x
    // 250), and a single pixel. Naming std::pair once is enough for the list's type to be deduced.
    for (auto [w, h] : {std::pair{960, 720}, {320, 240}, {1280, 960}, {640, 480}, {200, 150}, {333, 250}, {1, 1}})
        check_scaling(w, h);
}

TEST(WindowView, AtThreeTimesEachRowIsThreeOrFourRowsAndEachColumnThree) {
    pc::Scaler s;
    s.set_size(960, 720);
    int threes = 0, fours = 0;
    for (int y = 0; y < pc::kScreenH; ++y) {
        // A source row's height on screen is the distance to the start of the next one, which is
        // why the loop reads one entry past the last row.
        int rows = s.first_row(y + 1) - s.first_row(y);
        threes += rows == 3;
        fours += rows == 4;
    }
    // A row of any other height would be in neither count, so this sum proves there are none.
    EXPECT_EQ(threes + fours, pc::kScreenH);
    // The heights must also fill the window exactly, which fixes the mix: 720 - 3 * kScreenH rows
    // are four high.
    EXPECT_EQ(3 * threes + 4 * fours, 720);
}

}  // namespace
