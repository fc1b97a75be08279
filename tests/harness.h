// A headless PC for the tests: the game on a virtual clock, driven by a
// script, with its screen and text cells to look at.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/script.h"
#include "platform/host/headless/headless_host.h"
#include "platform/pc/machine.h"
#include "platform/session/session.h"
#include "platform/wiring/build_pc.h"
#include "platform/start/options.h"

namespace pctest {

// The headless host, with a look at every frame (before the frame's work)
// and a count of the times the screen was opened.
class TestHost : public pc::HeadlessHost {
public:
    using HeadlessHost::HeadlessHost;
    bool open_screen() override {
        ++screens_opened;
        return HeadlessHost::open_screen();
    }
    int64_t now_us() const { return machine_->now_us(); }
    void delay_us(int64_t us) { machine_->delay_us(us); }
    std::function<void()> on_frame;
    int frames = 0;
    int screens_opened = 0;
};

// A host with no display: the machine stays in text mode, and what the
// terminal would show is kept, a line a text ("row col colour text") or
// "clear".
class NoDisplayHost : public TestHost {
public:
    using TestHost::TestHost;
    bool open_screen() override {
        ++screens_opened;
        return false;
    }
    void text_out(int row, int col, int colour, const std::string& s) override {
        lines.push_back(std::to_string(row) + " " + std::to_string(col) + " " + std::to_string(colour) + " " + s);
    }
    void text_clear() override { lines.push_back("clear"); }
    std::vector<std::string> lines;
};

// Counts the writes to one port (and keeps their values), plugged over
// whatever the port had.
struct PortRecorder : pc::PortDevice {
    uint8_t read(uint16_t) override { return 0xFF; }
    void write(uint16_t, uint8_t v) override { values.push_back(v); }
    std::vector<uint8_t> values;
};

struct Pc {
    explicit Pc(const std::string& script_text = "", pc::Options options = {}) {
        pc::Script script;
        std::string error;
        if (!pc::parse_script(script_text, "test", script, error)) ADD_FAILURE() << error;
        // As the start-up code does on the headless machine.
        if (!options.robot_seed) options.robot_seed = script.robot_seed;
        auto h = std::make_unique<TestHost>(script.text_display);
        host = h.get();
        machine = std::make_unique<pc::Machine>(std::move(h));
        session = std::make_unique<pc::Session>(*machine, script);
        machine->add_frame_listener([this](const pc::VideoMemory&) {
            ++host->frames;
            if (host->on_frame) host->on_frame();
        });
        devices = pc::install_devices(*machine, options);
        pc::set_current(machine.get());
    }
    ~Pc() {
        session.reset();
        machine.reset();
        pc::set_current(nullptr);
    }

    int run() { return host->run(*session); }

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
    std::unique_ptr<pc::Session> session;
    TestHost* host = nullptr;
    pc::Devices devices;
};

}  // namespace pctest
