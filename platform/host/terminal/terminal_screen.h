// The terminal as a real machine's screen: the PC's text mode drawn on it,
// its keys into the keyboard buffer.
#pragma once

#include <string>
#include <vector>

#include "platform/host/screen.h"
#include "platform/host/terminal/terminal.h"

namespace pc {

class TerminalScreen final : public Screen {
public:
    // Text mode is all it shows: no picture.
    bool open_picture(std::string& /*why*/) override { return false; }
    void take_keyboard() override { terminal_.take(); }
    void key_wait_begins(Machine&, int64_t) override { terminal_.take(); }
    void serve(Machine& m, int64_t now_us, bool refresh, std::vector<uint8_t>& keys) override;
    bool pause(int64_t us, std::vector<uint8_t>& keys) override;

    void text_out(int row, int col, int colour, const std::string& cp437) override;
    void text_clear() override;
    void text_cursor(bool shown) override;

    // Gives the terminal back as it was.
    void release() { terminal_.release(); }

private:
    // The text screen again from the machine's character cells.
    void repaint(const Machine& m);
    Terminal terminal_;
};

}  // namespace pc
