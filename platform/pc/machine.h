// The emulated PC behind dos.h: video memory and drawing, text, the keyboard
// buffer, the I/O port bus with its chips, the BIOS services and the clock.
// What differs between a real window, a terminal and a headless run is the
// Host it runs on (host.h); the chips on the bus are in chips/.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/pc/host.h"
#include "platform/pc/port_device.h"
#include "platform/pc/trace.h"
#include "platform/pc/video.h"

namespace pc {

class Machine {
public:
    explicit Machine(std::unique_ptr<Host> host);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Host& host() { return *host_; }
    VideoMemory& video() { return video_; }
    const VideoMemory& video() const { return video_; }
    bool graphics() const { return graphics_; }
    void set_trace(std::unique_ptr<Trace> t) {
        trace_ = std::move(t);
        held_port_ = kNoPort;
    }
    Trace* trace() { return trace_.get(); }

    // ---- keyboard buffer: filled by the host, taken only by key reads
    void push_key(uint8_t code) { keys_.push_back(code); }
    bool key_waiting() const { return !keys_.empty(); }
    int take_key();

    // ---- port bus
    void plug(uint16_t port, PortDevice* device);
    // Plugs a device the machine then owns into ports first to last.
    template <class D>
    D* install(uint16_t first, uint16_t last, std::unique_ptr<D> device) {
        D* d = device.get();
        for (uint32_t p = first; p <= last; ++p) plug(static_cast<uint16_t>(p), d);
        devices_.push_back(std::move(device));
        return d;
    }
    uint8_t port_in(uint16_t port) {
        // A poll loop on a port whose chip said how long its reading holds
        // (the joystick read) is answered here, without asking the chip.
        // (Never while tracing: each read is then written down.)
        if (port == held_port_ && io_time_ + 1 < held_until_) [[likely]] {
            const uint8_t v = held_value_;
            ++io_time_;
            host_->bus_cycle();
            return v;
        }
        return port_in_from_chip(port);
    }
    void port_out(uint16_t port, uint8_t value);
    // Port accesses so far: 1 us each of I/O time, on every host.
    int64_t io_time_us() const { return io_time_; }
    // The same count, for the chips that time themselves by it.
    const int64_t& io_clock() const { return io_time_; }

    // ---- time
    int64_t now_us() { return host_->now_us(); }
    int32_t clock_ms();

    // ---- BIOS
    void int86(int number, const dos::REGS& in, dos::REGS& out);
    // Replaces a BIOS service by another (a test's, say).
    using Interrupt = std::function<void(const dos::REGS& in, dos::REGS& out)>;
    void hook_interrupt(int number, Interrupt handler) { hooks_.at(static_cast<size_t>(number)) = std::move(handler); }

    // ---- screen
    int16_t set_video_mode(int16_t mode);
    void clear_screen();
    int16_t set_colour(int16_t c);
    int16_t set_text_colour(int16_t c);
    int16_t text_colour() const { return text_colour_; }
    int16_t rectangle(int16_t control, int x1, int y1, int x2, int y2);
    int16_t ellipse(int16_t control, int x1, int y1, int x2, int y2);
    int16_t flood_fill(int x, int y, int boundary);
    int32_t image_size(int x1, int y1, int x2, int y2) const;
    void get_image(int x1, int y1, int x2, int y2, void* buffer) const;
    void put_image(int x, int y, const void* buffer, int16_t action);
    int16_t display_cursor(int16_t toggle);
    void set_text_position(int row, int col);
    int text_row() const { return text_row_; }
    int text_col() const { return text_col_; }
    void out_text(const char* s);
    void wait_retrace();
    // Called at every retrace, once the host's wait is over and before the
    // program goes on, with video memory as the screen shows it then: for
    // what watches the screen as a player does.
    using FrameListener = std::function<void(const VideoMemory&)>;
    void add_frame_listener(FrameListener listener) { frame_listeners_.push_back(std::move(listener)); }
    // Character cells as last written (code page 437 codes, 0 = never
    // written since the last clear) and their colours.
    uint8_t cell_char(int row, int col) const { return cells_[(row - 1) * kTextCols + col - 1]; }
    uint8_t cell_colour(int row, int col) const { return cell_colours_[(row - 1) * kTextCols + col - 1]; }

    // ---- memory: the far heap, freed when the machine goes
    void* far_alloc(size_t size);
    void set_far_heap_limit(size_t bytes) { heap_limit_ = bytes; }

    // A hash of everything the program can see of the machine (video
    // memory, text cells, keyboard buffer, time, colours): two machines
    // that have gone the same way give the same hash.
    uint64_t state_hash() const;

    // Ends the program with a status (throws ProgramExit).
    [[noreturn]] void exit(int status);

private:
    uint8_t port_in_from_chip(uint16_t port);
    bool plot(int x, int y, uint8_t c);  // false when off the screen
    void draw_glyph(int row, int col, uint8_t code, uint8_t colour);

    std::unique_ptr<Host> host_;
    std::unique_ptr<Trace> trace_;
    VideoMemory video_;
    std::deque<uint8_t> keys_;
    std::array<PortDevice*, 0x400> ports_{};
    std::vector<std::unique_ptr<PortDevice>> devices_;
    std::array<Interrupt, 256> hooks_;
    int64_t io_time_ = 0;
    // The last reading a chip said holds, and until when; no port when none.
    static constexpr uint32_t kNoPort = 0x10000;
    uint32_t held_port_ = kNoPort;
    uint8_t held_value_ = 0;
    int64_t held_until_ = 0;
    int64_t start_tod_us_ = 0;
    int64_t last_bios_day_ = 0;
    bool graphics_ = false;
    bool cursor_ = true;
    int16_t colour_ = 15;
    int16_t text_colour_ = 15;
    int text_row_ = 1;
    int text_col_ = 1;
    std::array<uint8_t, kTextCols * kTextRows> cells_{};
    std::array<uint8_t, kTextCols * kTextRows> cell_colours_{};
    int64_t frames_ = 0;
    std::vector<FrameListener> frame_listeners_;
    std::vector<std::unique_ptr<uint8_t[]>> heap_;
    size_t heap_used_ = 0;
    size_t heap_limit_ = 512 * 1024;  // what 640 KB leaves a program
};

// The machine the dos.h calls go to.
inline Machine* g_current_machine = nullptr;
inline Machine& current() { return *g_current_machine; }
inline void set_current(Machine* m) { g_current_machine = m; }

// Runs the game's entry point on a machine; gives the program's status.
inline int run_program(Machine& m) {
    set_current(&m);
    int status;
    try {
        status = game_main();
    } catch (const ProgramExit& e) {
        status = e.status;
    }
    std::fflush(stdout);
    return status;
}

}  // namespace pc
