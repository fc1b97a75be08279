// A headless PC for the tests: the game on a virtual clock, driven by a
// script, with its screen and text cells to look at.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/headless.h"
#include "platform/machine.h"
#include "platform/options.h"
#include "platform/pc.h"
#include "platform/script.h"

namespace pctest {

struct Pc {
    explicit Pc(const std::string& script_text = "", pc::Options options = {}) {
        pc::Script script;
        std::string error;
        if (!pc::parse_script(script_text, "test", script, error)) ADD_FAILURE() << error;
        auto h = std::make_unique<pc::HeadlessHost>(std::move(script));
        host = h.get();
        machine = std::make_unique<pc::Machine>(std::move(h));
        devices = pc::install_devices(*machine, options);
        pc::set_current(machine.get());
    }
    ~Pc() { pc::set_current(nullptr); }

    int run() { return pc::run_program(*machine); }

    // The text of a row of cells as written (blanks for cells never written).
    std::string row_text(int row) const {
        std::string s;
        for (int c = 1; c <= pc::kTextCols; ++c) {
            uint8_t ch = machine->cell_char(row, c);
            s.push_back(ch ? static_cast<char>(ch) : ' ');
        }
        return s;
    }
    uint8_t pixel(int x, int y) const { return machine->video().at(x, y); }
    // How many pixels of colour c in the box (corners included).
    int count(int x1, int y1, int x2, int y2, uint8_t c) const {
        int n = 0;
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) n += pixel(x, y) == c;
        return n;
    }

    std::unique_ptr<pc::Machine> machine;
    pc::HeadlessHost* host = nullptr;
    pc::Devices devices;
};

}  // namespace pctest
