// The emulated PC behind dos.h: video memory and drawing, text, the keyboard
// buffer, the I/O port bus with its chips, the BIOS services, and the
// machine's own clock with the inputs scheduled on it.  What differs between
// a real window, a terminal and a headless run is the Host it shows on
// (host.h) and how whoever runs it paces it; the chips on the bus are in
// chips/.
//
// The program runs on a stack of its own (fiber.h).  Whoever runs the
// machine asks it to run to a machine time (run()); the program then goes
// on until machine time reaches it, or it shows a frame, or it waits for a
// key, as asked, and gives control back there.  Machine time advances 1 us
// for every bus access and clock read, jumps to the next 1/70 s tick at a
// frame wait, and by the asked time at a BIOS wait.  Inputs enter when
// machine time reaches theirs; the same inputs at the same machine times
// give the same run, byte for byte, however the machine is run.
//
// A stopped machine can be saved whole and put back (save(), load()).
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
#include "platform/pc/fiber.h"
#include "platform/pc/host.h"
#include "platform/pc/input.h"
#include "platform/pc/port_device.h"
#include "platform/pc/trace.h"
#include "platform/pc/video.h"

namespace pc {

// The status of a run that waits for a key its script no longer gives
// (nothing at all is scheduled after that moment).
constexpr int kStatusScriptStarved = 3;

// Why the machine gave control back.
enum class Stop {
    Deadline,  // machine time reached what was asked
    Frame,     // a frame was shown (asked for)
    KeyWait,   // the program began to wait for a key (asked for)
    Starved,   // the program waits for a key, and no input is to come
    Ended,     // the program has ended (status())
    Held,      // never the machine's own: its session holds it until
               // something outside it comes (the other machine of a
               // network game)
};

// How far to run.
struct RunTo {
    int64_t until_us = INT64_MAX;
    bool frames = false;     // stop once each frame is shown
    bool key_waits = false;  // stop as a key wait begins with the keyboard buffer empty
    // Stop here too, unless machine time gets here in a frame wait (which
    // goes to its tick in one step): the grain a host paces busy waits by.
    int64_t fine_until_us = INT64_MAX;
};

// Something beside the machine whose state is the machine's too (a robot's
// hand on a stick): saved and put back with it.
class StatePart {
public:
    virtual ~StatePart() = default;
    virtual void save(std::vector<uint8_t>& out) const = 0;
    // False when the bytes are not such a state.
    virtual bool load(const uint8_t*& p, const uint8_t* end) = 0;
};

// A whole machine as it stood: what save() gives and load() takes.
struct SaveState {
    std::vector<uint8_t> bytes;
    int64_t t_us = 0;
    // Saved by a machine at its place (place.h): what it holds lies at the
    // same addresses in every run of the program, and it loads into any
    // later run's machine at its place.  Otherwise it loads only into the
    // machine that saved it, in the run that saved it.
    bool every_run = false;
};

class Machine {
public:
    // entry: the program (the game, unless a test says).
    explicit Machine(std::unique_ptr<Host> host, int (*entry)() = &game_main);
    ~Machine();
#if !defined(__EMSCRIPTEN__)
    // A machine made with new lies at its place (place.h) when the place is
    // free and the program may have it, else where the allocator puts it.
    static void* operator new(size_t bytes);
    static void operator delete(void* p);
#endif
    // Whether this machine lies at its place.
    bool at_place() const { return at_place_; }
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

    // ---- keyboard buffer: filled by key inputs, taken only by key reads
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
            bus_cycle();
            return v;
        }
        return port_in_from_chip(port);
    }
    void port_out(uint16_t port, uint8_t value);
    // Port accesses so far: 1 us each of I/O time, on every host.
    int64_t io_time_us() const { return io_time_; }
    // The same count, for the chips that time themselves by it.
    const int64_t& io_clock() const { return io_time_; }

    // ---- time and inputs
    int64_t now_us() const { return now_; }
    int32_t clock_ms();
    // The time of day the BIOS clock starts at, microseconds since midnight
    // (noon unless told; before the program starts).
    void start_at(int64_t time_of_day_us);
    int64_t start_time_of_day_us() const { return start_tod_us_; }
    // The next tick of the 70 Hz pace after now.
    int64_t next_tick() const;
    // An input enters when machine time reaches its time (at once if that
    // has passed), after the inputs scheduled before it at that time.
    void schedule(const Input& in);
    // The time of the next scheduled input, INT64_MAX when none is left.
    int64_t next_input_time() const { return inputs_.empty() ? INT64_MAX : inputs_.front().t_us; }
    size_t inputs_to_come() const { return inputs_.size(); }
    // Takes back every input still scheduled.
    std::deque<Input> take_scheduled() {
        std::deque<Input> out;
        out.swap(inputs_);
        update_next_stop();
        return out;
    }
    // Where the stick inputs go (the game port adapter).
    void connect_sticks(StickPort* port) { sticks_ = port; }
    // Told of every input as it enters (the recording).
    std::function<void(const Input&)> on_input;

    // ---- running
    // Runs the program until it stops as asked (see Stop); the program
    // starts at the first call.  Does nothing once it has ended.
    Stop run(const RunTo& to);
    bool ended() const { return ended_; }
    int status() const { return status_; }
    // Ends a stopped program from outside, with a status: it unwinds on its
    // stack as if it had called exit.
    void end_program(int status);
    // Skips the reads of a program that only polls the clock for a
    // deadline: it comes out at the same microsecond with the same values.
    // (On unless told otherwise.)
    void skip_clock_polling(bool on) { skip_polling_ = on; }

    // ---- save states: the program (its variables and its stack) and the
    // machine, whole; only while the program is stopped.
    void save(SaveState& out) const;
    // False when the state is not one of this machine's (nothing changed).
    bool load(const SaveState& in);
    // Whether the state's memory lies where this machine's does (its
    // object, the program's stack, the far heap), the first thing load()
    // checks; false with why, in words for the player, when not.
    bool fits(const SaveState& in, std::string& why) const;
    void add_state_part(StatePart* part) { parts_.push_back(part); }
    // Keeps something for as long as the machine lives.
    void keep(std::shared_ptr<void> thing) { kept_.push_back(std::move(thing)); }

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
    // What the program may take of it (before its first block).
    void set_far_heap_limit(size_t bytes) { heap_limit_ = bytes; }

    // A hash of everything the program can see of the machine (video
    // memory, text cells, keyboard buffer, time, colours): two machines
    // that have gone the same way give the same hash.
    uint64_t state_hash() const;

    // Ends the program with a status (throws ProgramExit; in a browser,
    // leaves its stack for good).
    [[noreturn]] void exit(int status);

    // ---- the program's waits (it runs on its own stack; these give control
    // back where they have to)
    void bus_cycle() { advance_to(now_ + 1); }
    void delay_us(int64_t us) { advance_to(now_ + (us > 0 ? us : 0)); }
    void wait_key();
    // The program waits in a key wait now.
    bool waiting_for_key() const { return waiting_key_; }
    // Every call of the program into the machine but a clock read.
    void count_call() { ++ops_; }

private:
    void advance_to(int64_t t) {
        if (t >= next_stop_) [[unlikely]] {
            advance_slow(t);
            return;
        }
        if (t > now_) now_ = t;
    }
    void advance_slow(int64_t t);
    void update_next_stop() {
        const int64_t in = next_input_time();
        next_stop_ = until_ > now_ && until_ < in ? until_ : in;
    }
    void enter(const Input& in);
    void yield(Stop why);
    void program();
    void program_ended(int status);
    uint8_t port_in_from_chip(uint16_t port);
    void make_far_heap();
    // Where the memory a state's frames and pointers point into lies: the
    // machine, the program's stack, the far heap (0 while none is used).
    struct Where {
        uint64_t machine = 0, stack = 0, heap = 0;
    };
    Where where_now() const;
    bool plot(int x, int y, uint8_t c);  // false when off the screen
    void draw_glyph(int row, int col, uint8_t code, uint8_t colour);

    std::unique_ptr<Host> host_;
    int (*program_)();
    bool at_place_ = false;
    // Machine time and what is scheduled on it.
    int64_t now_ = 0;
    int64_t until_ = INT64_MAX;
    int64_t next_stop_ = INT64_MAX;
    RunTo run_;
    std::deque<Input> inputs_;
    StickPort* sticks_ = nullptr;
    // The program on its stack.
    Fiber fiber_;
    Stop stop_ = Stop::Deadline;
    bool ended_ = false;
    int status_ = 0;
    bool quit_ = false;
    int quit_status_ = 0;
    // The clock's last read, to see a program that does nothing else.
    bool skip_polling_ = true;
    bool waiting_key_ = false;
    int64_t last_clock_read_ = -2;
    uint64_t ops_ = 0;
    uint64_t ops_at_clock_read_ = 0;
    int same_reads_ = 0;
    std::vector<StatePart*> parts_;
    std::vector<std::shared_ptr<void>> kept_;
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
    // The far heap: one arena for the machine's life, made at the first
    // block, the blocks one after another in it (the program frees none).
    // A state holds its used part: the program's pointers into it hold
    // across a load, whatever was taken between.
    uint8_t* heap_ = nullptr;  // at the machine's place, or own_heap_
    std::unique_ptr<uint8_t[]> own_heap_;
    size_t heap_size_ = 0;
    size_t heap_top_ = 0;             // the arena's used part
    size_t heap_used_ = 0;            // what the program asked for, against the limit
    size_t heap_blocks_ = 0;          // blocks taken
    size_t heap_limit_ = 512 * 1024;  // what 640 KB leaves a program
};

// The machine the dos.h calls go to.
inline Machine* g_current_machine = nullptr;
inline Machine& current() {
    g_current_machine->count_call();
    return *g_current_machine;
}
inline void set_current(Machine* m) { g_current_machine = m; }

// Runs the game's entry point on a machine to its end; gives the program's
// status.  (For whoever does not need to stop it on the way.)
inline int run_program(Machine& m) {
    while (!m.ended()) {
        if (m.run({}) == Stop::Starved) break;
    }
    std::fflush(stdout);
    return m.ended() ? m.status() : 3;
}

}  // namespace pc
