// The emulated PC behind dos.h: video memory and drawing, text, the keyboard
// buffer, the I/O port bus with its devices, the BIOS services and the clock.
// What differs between a real window, a terminal and a headless run is a Host.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace pc {

constexpr int kScreenW = 320;
constexpr int kScreenH = 200;
constexpr int kTextCols = 40;
constexpr int kTextRows = 25;

// The default EGA palette, as 0xRRGGBB.
extern const std::array<uint32_t, 16> kPalette;

// Thrown from any depth (a key wait, a frame, a clock read) to end the
// program; the start-up code catches it, tears the machine down and returns
// the status.
struct ProgramExit {
    int status;
};

// A picture of video memory: one colour index 0-15 per pixel.
struct VideoMemory {
    std::array<uint8_t, kScreenW * kScreenH> pixels{};
    std::bitset<kScreenH> dirty;  // rows changed since the host last looked

    uint8_t at(int x, int y) const { return pixels[y * kScreenW + x]; }
    void set(int x, int y, uint8_t c) {
        pixels[y * kScreenW + x] = c;
        dirty.set(y);
    }
};

// Something plugged into the I/O port bus.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t read(uint16_t port) = 0;
    virtual void write(uint16_t port, uint8_t value) = 0;
};

// One observable event a line: the --trace file.
class Trace {
public:
    explicit Trace(std::FILE* out) : out_(out) {}
    ~Trace();
    void port_write(int64_t t_us, uint16_t port, uint8_t value);
    void port_read(int64_t t_us, uint16_t port, uint8_t value);
    void text(int64_t t_us, int row, int col, int colour, const std::string& s);
    void key(int64_t t_us, int code);
    void frame(int64_t t_us, int64_t n);
    void note(int64_t t_us, const std::string& what);
    void flush();

private:
    void flush_reads();
    std::FILE* out_;
    // A run of reads of one port giving one value is written as one line.
    uint16_t run_port_ = 0;
    uint8_t run_value_ = 0;
    int64_t run_start_ = 0;
    int64_t run_count_ = 0;
};

class Machine;
class GamePort;
class Speaker;

// The devices of the machine that a host drives or listens to.
struct Devices {
    GamePort* game_port = nullptr;
    Speaker* speaker = nullptr;
};

// The host side of the machine.
class Host {
public:
    virtual ~Host() = default;
    virtual void attach(Machine& m) { machine_ = &m; }
    // Called once the devices are plugged in, before the program starts.
    virtual void connect(const Devices& d) { devices_ = d; }

    // Machine time in microseconds since the program started.
    virtual int64_t now_us() = 0;
    // One access of the ISA bus (a port read or write, a clock read): 1 us.
    virtual void bus_cycle() {}
    // The program read the clock (after its bus cycle): a busy wait on the
    // clock is a place to serve the host, and to yield when it reads the
    // same millisecond again.
    virtual void clock_polled() {}
    // A BIOS wait of that many microseconds.
    virtual void delay_us(int64_t us) = 0;
    // The frame pace: waits for the next tick of the steady 70 Hz pace and
    // shows video memory as it is then.
    virtual void wait_frame() = 0;
    // Waits until the keyboard buffer holds a code.
    virtual void wait_key() = 0;
    // Serves the host (window events, terminal input) without waiting.
    virtual void poll() {}
    // Opens the 320 x 200 screen; false when no display can be had.
    virtual bool open_screen() = 0;
    virtual void close_screen() = 0;
    // Text mode (no graphics): text at a cell in a colour, and clearing.
    virtual void text_out(int /*row*/, int /*col*/, int /*colour*/, const std::string& /*cp437*/) {}
    virtual void text_clear() {}
    virtual void text_cursor(bool /*shown*/) {}
    // Local time of day at start-up, microseconds since midnight.
    virtual int64_t start_time_of_day_us() = 0;
    // Called once when the program ends, before the host is destroyed.
    virtual void shutdown(int /*status*/) {}

protected:
    Machine* machine_ = nullptr;
    Devices devices_;
};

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
    void set_trace(std::unique_ptr<Trace> t) { trace_ = std::move(t); }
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
    uint8_t port_in(uint16_t port);
    void port_out(uint16_t port, uint8_t value);
    // Port accesses so far: 1 us each of I/O time, on every host.
    int64_t io_time_us() const { return io_time_; }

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
    // Character cells as last written (code page 437 codes, 0 = never
    // written since the last clear) and their colours.
    uint8_t cell_char(int row, int col) const { return cells_[(row - 1) * kTextCols + col - 1]; }
    uint8_t cell_colour(int row, int col) const { return cell_colours_[(row - 1) * kTextCols + col - 1]; }

    // ---- memory: the far heap, freed when the machine goes
    void* far_alloc(size_t size);
    void set_far_heap_limit(size_t bytes) { heap_limit_ = bytes; }

    // Ends the program with a status (throws ProgramExit).
    [[noreturn]] void exit(int status);

private:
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
    std::vector<std::unique_ptr<uint8_t[]>> heap_;
    size_t heap_used_ = 0;
    size_t heap_limit_ = 512 * 1024;  // what 640 KB leaves a program
};

// The machine the dos.h calls go to.
Machine& current();
void set_current(Machine* m);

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

// Code page 437 to Unicode, and the font the machine draws text with.
extern const std::array<uint16_t, 256> kCp437ToUnicode;
int unicode_to_cp437(uint32_t codepoint);  // -1 when the page has no such character
extern const uint8_t kFont8x8[256][8];     // generated at build time; bit 7 is the left pixel

// PNG of video memory, unscaled (320 x 200).  False on failure.
bool write_png(const std::string& path, const VideoMemory& v);
bool write_png_rgb(const std::string& path, int w, int h, const std::vector<uint32_t>& rgb);

}  // namespace pc
