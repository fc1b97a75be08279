/*
 * Joins a running machine to one Terminal: text and key polling go through it, and the text screen
 * is rebuilt from the machine's cells when the terminal wants repainting. Text output or a wait
 * for a key takes the terminal; until then serve does nothing and pause only sleeps.
 */
#include "platform/host/terminal/terminal_screen.h"

#include "platform/pc/machine.h"

namespace pc {

void TerminalScreen::serve(Machine& m, int64_t, bool, std::vector<uint8_t>& keys) {
    if (!terminal_.taken()) return;
    if (terminal_.repaint_wanted()) repaint(m);
    terminal_.read_keys(0, keys);
}

// The wait is kept a millisecond short and rounded down: 16500 us polls for 15 ms. At 2000 us or
// less, or once input has ended, it sleeps instead.
bool TerminalScreen::pause(int64_t us, std::vector<uint8_t>& keys) {
    // A key wakes the wait.
    if (terminal_.taken() && !terminal_.ended() && us > 2000)
        return terminal_.read_keys(static_cast<int>((us - 1000) / 1000), keys);
    sleep_us(us);
    return !terminal_.ended();
}

void TerminalScreen::text_out(int row, int col, int colour, const std::string& cp437) {
    terminal_.take();
    terminal_.text(row, col, colour, cp437);
}

void TerminalScreen::text_clear() {
    terminal_.take();
    terminal_.clear();
}

void TerminalScreen::text_cursor(bool shown) {
    if (!shown) terminal_.take();
    if (terminal_.taken()) terminal_.cursor(shown);
}

void TerminalScreen::repaint(const Machine& m) {
    terminal_.clear();
    for (int row = 1; row <= kTextRows; ++row) {
        std::string run;
        int run_col = 0, run_colour = -1;
        // One column past the edge reads as code 0, which flushes a run reaching the last cell.
        for (int col = 1; col <= kTextCols + 1; ++col) {
            const uint8_t ch = col <= kTextCols ? m.cell_char(row, col) : 0;
            const int colour = col <= kTextCols ? m.cell_colour(row, col) : -1;
            if (!run.empty() && (ch == 0 || colour != run_colour)) {
                terminal_.text(row, run_col, run_colour, run);
                run.clear();
            }
            if (ch == 0) continue;
            if (run.empty()) run_col = col, run_colour = colour;
            run.push_back(static_cast<char>(ch));
        }
    }
    terminal_.text(m.text_row(), m.text_col(), 7, "");  // the cursor where the program left it
    terminal_.cursor(terminal_.cursor_shown());
}

}  // namespace pc
