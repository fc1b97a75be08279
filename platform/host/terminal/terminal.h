// The terminal as the PC's text screen when no display can be had: the
// 40 x 25 grid drawn with ANSI sequences, the keyboard read in raw mode.
//
// Where standard output is not a terminal, or TERM says "dumb" or nothing,
// the texts come out as plain lines instead, one a text, with no sequences.
//
// Whatever way the program ends (normally, by a fatal signal, by SIGTERM,
// SIGHUP or Ctrl+C), the terminal is given back as it was found: line input,
// echo, the cursor shown, the colours reset, the user's screen back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/utf8.h"
#include "platform/pc/video.h"

namespace pc {

// Turns the bytes a terminal sends for keys into keyboard buffer codes.
class TerminalKeys {
public:
    // Bytes as read; the codes they complete are appended to out.
    void feed(std::string_view bytes, std::vector<uint8_t>& out);
    // No byte came for a while: an ESC still waiting for the rest of a
    // sequence was the Esc key (and what followed it was typed).
    void timeout(std::vector<uint8_t>& out);
    // An ESC (or the start of a sequence) waits for the next byte.
    bool pending() const { return state_ != State::Ground || utf8_.pending(); }

    // How long a lone ESC waits for the rest of a sequence.
    static constexpr int kEscTimeoutMs = 40;

private:
    enum class State { Ground, Esc, Csi, Ss3, LinuxFn, Skip };
    void byte(uint8_t b, std::vector<uint8_t>& out);
    void ground(uint8_t b, std::vector<uint8_t>& out);
    void csi_done(uint8_t final_byte, std::vector<uint8_t>& out);

    State state_ = State::Ground;
    std::string seq_;  // the bytes after ESC so far
    Utf8Decoder utf8_;
    bool after_cr_ = false;
};

// The ANSI text for a run of code page 437 text at a cell (row and column
// from 1) in one of the 16 colours.  Code 0 shows as a blank.
std::string ansi_text(int row, int col, int colour, std::string_view cp437);
// SGR colour number of the PC's colour 0-15 (30-37 and 90-97).
int ansi_colour(int colour);

// Whether the terminal can be drawn on with ANSI sequences: standard output
// is a terminal and TERM names one that is not "dumb".
bool terminal_takes_ansi(bool stdout_is_terminal, const char* term);
// A run of code page 437 text as a plain line, for output that cannot be
// drawn on: its characters in UTF-8 up to the last that is not a blank, and
// a newline; "" when it is all blank.
std::string plain_line(std::string_view cp437);

// The 40 x 25 grid on a terminal of a given size: the rows and columns of it
// that show (from row 1 and column 1), and where the line goes that says the
// terminal is too small.  Nothing is ever drawn outside the terminal, so it
// neither wraps a line nor scrolls.
class GridView {
public:
    // A terminal of cols x rows; 0 for either when its size is not known,
    // taken as large enough.
    GridView(int cols = 0, int rows = 0);

    bool whole() const { return warning_row_ == 0; }
    int rows_shown() const { return rows_shown_; }
    int cols_shown() const { return cols_shown_; }
    // The warning's cell (0, 0 when the grid fits) and the columns it has:
    // on the row below the grid, or beside it on the terminal's last row
    // when there is room there, or else on the terminal's last row.
    int warning_row() const { return warning_row_; }
    int warning_col() const { return warning_col_; }
    // Its words, as many as fit (UTF-8); "" when the grid fits.
    std::string warning_words() const;
    // The warning as ANSI text at its place; "" when the grid fits.
    std::string warning() const;
    // ansi_text cut to the part of the grid that shows: "" when none of it
    // does.  An empty text (a cursor move) stands only where a cell shows.
    std::string text(int row, int col, int colour, std::string_view cp437) const;

private:
    int cols_ = 0, rows_ = 0;  // the terminal's
    int rows_shown_ = kTextRows, cols_shown_ = kTextCols;
    int warning_row_ = 0, warning_col_ = 0, warning_width_ = 0;
};

// Sets up, once, the handlers that give the terminal back on every way out:
// atexit, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL (put the terminal
// back and die of the signal) and SIGINT, SIGTERM, SIGHUP (they ask the
// program to end, see platform/host/end_signals.h; a second Ctrl+C puts the
// terminal back and ends it at once); and SIGTSTP (the terminal back while
// stopped, taken again on SIGCONT) and SIGWINCH (the size read again and the
// screen drawn again).
void install_terminal_guards();

class Terminal {
public:
    Terminal() = default;
    ~Terminal() { release(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Takes the terminal: raw keyboard (when standard input is a terminal),
    // the alternate screen, a cleared grid (plain lines: neither).
    void take();
    // Texts come as plain lines (see terminal_takes_ansi); known once taken.
    bool plain() const { return plain_; }
    // Gives it back as it was; also done by the guards on any way out.
    void release();
    bool taken() const { return taken_; }

    void text(int row, int col, int colour, std::string_view cp437);
    void clear();
    void cursor(bool shown);
    bool cursor_shown() const { return cursor_shown_; }
    // The screen wants drawing again (after a stop, or a resize); once.
    bool repaint_wanted();
    // What of the grid the terminal shows, at its size as last read.
    const GridView& view() const { return view_; }

    // Waits up to timeout_ms (0: not at all) for keys and appends their
    // codes.  False once standard input has ended (and nothing is pending).
    bool read_keys(int timeout_ms, std::vector<uint8_t>& out);
    bool ended() const { return eof_; }

private:
    void put(std::string_view s);
    // Reads the terminal's size again when it may have changed.
    void update_size();
    bool taken_ = false;
    bool plain_ = false;
    bool eof_ = false;
    bool cursor_shown_ = true;
    TerminalKeys keys_;
    int64_t last_byte_ms_ = 0;
    GridView view_;
};

}  // namespace pc
