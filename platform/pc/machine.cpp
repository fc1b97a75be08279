#include "platform/pc/machine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/pc/asan.h"
#include "platform/pc/clock.h"
#include "platform/pc/cp437.h"
#include "platform/pc/state_bytes.h"

namespace pc {

const std::array<uint32_t, 16> kPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

namespace {
// The BIOS timer runs at 1193180 / 65536 ticks a second.
constexpr int64_t kUsPerDay = 86'400'000'000LL;
constexpr int64_t kTicksNum = 1'193'180;
constexpr int64_t kTicksDen = 65'536'000'000LL;  // 65536 * 1e6 us

// Our image layout: width and height as 16-bit little-endian, then one
// colour byte a pixel, row by row.
constexpr int kImageHeader = 4;
}  // namespace

namespace {
// The program's stack: the game's frames are small; what the host does on
// it (opening a window, writing the terminal) needs more.
constexpr size_t kProgramStack = 1024 * 1024;
}  // namespace

Machine::Machine(std::unique_ptr<Host> host, int (*entry)())
    : host_(std::move(host)), program_(entry), fiber_(kProgramStack, [this] { this->program(); }) {
    start_tod_us_ = 12LL * 3600 * 1'000'000;  // noon
    host_->attach(*this);
}

Machine::~Machine() {
    // A program stopped on the way unwinds on its stack first.
    if (fiber_.started() && !fiber_.finished() && !fiber_.running()) end_program(0);
    if (g_current_machine == this) g_current_machine = nullptr;
    // The host goes first, while the chips it drives or listens to are
    // still plugged in: it may unhook itself from them.
    host_.reset();
}

void Machine::start_at(int64_t tod) { start_tod_us_ = ((tod % kUsPerDay) + kUsPerDay) % kUsPerDay; }

// ---- running the program on its stack

void Machine::program() {
    set_current(this);
#if defined(__EMSCRIPTEN__)
    program_ended(program_());
#else
    try {
        program_ended(program_());
    } catch (const ProgramExit& e) {
        program_ended(e.status);
    }
#endif
}

void Machine::program_ended(int status) {
    status_ = status;
    std::fflush(stdout);
    ended_ = true;
    stop_ = Stop::Ended;
}

Stop Machine::run(const RunTo& to) {
    if (ended_) return Stop::Ended;
    run_ = to;
    until_ = std::min(to.until_us, to.fine_until_us);
    // What is due by now enters before the program goes on.
    while (!inputs_.empty() && inputs_.front().t_us <= now_) {
        Input in = inputs_.front();
        inputs_.pop_front();
        enter(in);
    }
    if (until_ <= now_) return Stop::Deadline;
    update_next_stop();
    Machine* was = g_current_machine;
    set_current(this);
    fiber_.resume();
    g_current_machine = was ? was : this;
    return stop_;
}

void Machine::yield(Stop why) {
    // Called from outside the program's stack (a test driving the machine
    // call by call), the machine runs through its waits; only a key that
    // will never come ends it.
    if (!fiber_.running()) {
        if (why == Stop::Starved) exit(kStatusScriptStarved);
        return;
    }
    stop_ = why;
    fiber_.yield();
    if (quit_) exit(quit_status_);
    update_next_stop();
}

void Machine::end_program(int status) {
    if (ended_ || !fiber_.started() || fiber_.running()) {
        if (!ended_ && !fiber_.started()) {
            ended_ = true;
            status_ = status;
        }
        return;
    }
    quit_ = true;
    quit_status_ = status;
    Machine* was = g_current_machine;
    set_current(this);
    fiber_.resume();
    g_current_machine = was ? was : this;
    quit_ = false;
}

void Machine::schedule(const Input& in) {
    auto at =
        std::upper_bound(inputs_.begin(), inputs_.end(), in.t_us, [](int64_t t, const Input& e) { return t < e.t_us; });
    inputs_.insert(at, in);
    update_next_stop();
}

int64_t Machine::next_tick() const {
    int64_t k = now_ * kFramesPerSecond / 1'000'000 + 1;
    while (frame_time_us(k) <= now_) ++k;
    while (k > 1 && frame_time_us(k - 1) > now_) --k;
    return frame_time_us(k);
}

void Machine::advance_slow(int64_t t) {
    for (;;) {
        const int64_t next_in = next_input_time();
        // A deadline goes before the inputs scheduled at its time: whoever
        // runs the machine may add some there.
        if (until_ > now_ && until_ <= t && until_ <= next_in) {
            now_ = until_;
            yield(Stop::Deadline);
        } else if (next_in <= t) {
            Input in = inputs_.front();
            inputs_.pop_front();
            if (in.t_us > now_) now_ = in.t_us;
            enter(in);
        } else {
            break;
        }
    }
    if (t > now_) now_ = t;
    update_next_stop();
}

void Machine::enter(const Input& in) {
    switch (in.kind) {
    case Input::Kind::Key:
        for (uint8_t c : in.key_codes()) push_key(c);
        break;
    case Input::Kind::Stick:
        if (sticks_) sticks_->set_ohms(in.socket, in.axis, in.ohms);
        break;
    case Input::Kind::Plug:
    case Input::Kind::Unplug:
        if (sticks_) sticks_->plug(in.socket, in.kind == Input::Kind::Plug);
        break;
    }
    if (on_input) on_input(in);
}

void Machine::wait_key() {
    if (!keys_.empty()) return;
    waiting_key_ = true;
    if (run_.key_waits) yield(Stop::KeyWait);
    while (keys_.empty()) {
        // Machine time goes on to the next input, or as far as the run goes.
        const int64_t next = std::min(next_input_time(), until_ > now_ ? until_ : INT64_MAX);
        if (next == INT64_MAX) {
            yield(Stop::Starved);
            continue;
        }
        advance_to(std::max(now_, next));
    }
    waiting_key_ = false;
}

int Machine::take_key() {
    if (keys_.empty()) wait_key();
    int code = keys_.front();
    keys_.pop_front();
    if (trace_) trace_->key(now_, code);
    return code;
}

void Machine::plug(uint16_t port, PortDevice* device) {
    ports_.at(port) = device;
    held_port_ = kNoPort;
}

uint8_t Machine::port_in_from_chip(uint16_t port) {
    ++io_time_;
    bus_cycle();
    PortDevice* d = port < ports_.size() ? ports_[port] : nullptr;
    uint8_t v = 0xFF;
    held_port_ = kNoPort;
    if (d) {
        v = d->read(port);
        if (int64_t until = d->reading_holds_until(port); !trace_ && until > io_time_ + 1) {
            held_port_ = port;
            held_value_ = v;
            held_until_ = until;
        }
    }
    if (trace_) trace_->port_read(now_us(), port, v);
    return v;
}

void Machine::port_out(uint16_t port, uint8_t value) {
    held_port_ = kNoPort;  // a write may change what any chip reads
    ++io_time_;
    bus_cycle();
    if (trace_) trace_->port_write(now_us(), port, value);
    if (PortDevice* d = port < ports_.size() ? ports_[port] : nullptr) d->write(port, value);
}

int32_t Machine::clock_ms() {
    bus_cycle();
    // A program that did nothing since its last reads a microsecond apart,
    // and reads the same value again, has gone round a loop that only polls the
    // clock: it will go round it again, reading the same, until the
    // millisecond turns.  It goes on from the last of those reads.
    // (Three reads in a row: the first may have been the one the deadline
    // was worked out from.)
    if (last_clock_read_ == now_ - 1 && ops_ == ops_at_clock_read_ && last_clock_read_ / 1000 == now_ / 1000)
        ++same_reads_;
    else
        same_reads_ = 0;
    if (skip_polling_ && same_reads_ >= 2) {
        const int64_t last_same = (now_ / 1000 + 1) * 1000 - 1;
        if (last_same > now_) advance_to(last_same);
    }
    last_clock_read_ = now_;
    ops_at_clock_read_ = ops_;
    return static_cast<int32_t>(now_ / 1000);
}

void Machine::int86(int number, const dos::REGS& in, dos::REGS& out) {
    out = in;
    if (number >= 0 && number < 256 && hooks_[static_cast<size_t>(number)]) {
        hooks_[static_cast<size_t>(number)](in, out);
    } else if (number == 0x1A && in.h.ah == 0) {
        // Time of day: CX:DX ticks since midnight, AL the midnight flag.
        int64_t t = start_tod_us_ + now_us();
        int64_t day = t / kUsPerDay;
        int64_t ticks = (t % kUsPerDay) * kTicksNum / kTicksDen;
        out.x.cx = static_cast<uint16_t>(ticks >> 16);
        out.x.dx = static_cast<uint16_t>(ticks & 0xFFFF);
        out.h.al = day > last_bios_day_ ? 1 : 0;
        last_bios_day_ = day;
        out.x.cflag = 0;
    } else if (number == 0x15 && in.h.ah == 0x86) {
        // Wait CX:DX microseconds.
        delay_us((int64_t{in.x.cx} << 16) | in.x.dx);
        out.x.cflag = 0;
    } else {
        out.x.cflag = 1;  // no such service
    }
}

// ---- screen ------------------------------------------------------------------

int16_t Machine::set_video_mode(int16_t mode) {
    if (mode == dos::_MRES16COLOR) {
        if (!graphics_ && !host_->open_screen()) return 0;
        graphics_ = true;
        video_.pixels.fill(0);
        video_.mark_all();
    } else if (mode == dos::_DEFAULTMODE) {
        if (graphics_) host_->close_screen();
        graphics_ = false;
        cursor_ = true;
        host_->text_cursor(true);
    } else {
        return 0;
    }
    colour_ = 15;
    text_colour_ = 15;
    text_row_ = text_col_ = 1;
    cells_.fill(0);
    cell_colours_.fill(0);
    return kTextRows;
}

void Machine::clear_screen() {
    if (graphics_) {
        video_.pixels.fill(0);
        video_.mark_all();
    } else {
        host_->text_clear();
    }
    cells_.fill(0);
    cell_colours_.fill(0);
    text_row_ = text_col_ = 1;
}

int16_t Machine::set_colour(int16_t c) {
    int16_t old = colour_;
    colour_ = static_cast<int16_t>(c & 15);
    return old;
}

int16_t Machine::set_text_colour(int16_t c) {
    int16_t old = text_colour_;
    text_colour_ = static_cast<int16_t>(c & 15);
    return old;
}

bool Machine::plot(int x, int y, uint8_t c) {
    if (x < 0 || x >= kScreenW || y < 0 || y >= kScreenH) return false;
    video_.set(x, y, c);
    return true;
}

int16_t Machine::rectangle(int16_t control, int x1, int y1, int x2, int y2) {
    if (!graphics_) return 0;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (x2 < 0 || y2 < 0 || x1 >= kScreenW || y1 >= kScreenH) return 0;
    auto c = static_cast<uint8_t>(colour_);
    if (control == dos::_GFILLINTERIOR) {
        const int left = std::max(x1, 0), right = std::min(x2, kScreenW - 1);
        for (int y = std::max(y1, 0); y <= std::min(y2, kScreenH - 1); ++y) {
            std::memset(&video_.pixels[y * kScreenW + left], c, static_cast<size_t>(right - left + 1));
            video_.mark(y, left, right + 1);
        }
    } else if (control == dos::_GBORDER) {
        bool drawn = false;
        for (int x = std::max(x1, 0); x <= std::min(x2, kScreenW - 1); ++x) {
            drawn |= plot(x, y1, c);
            drawn |= plot(x, y2, c);
        }
        for (int y = std::max(y1, 0); y <= std::min(y2, kScreenH - 1); ++y) {
            drawn |= plot(x1, y, c);
            drawn |= plot(x2, y, c);
        }
        return drawn ? 1 : 0;
    } else {
        return 0;
    }
    return 1;
}

int16_t Machine::ellipse(int16_t control, int x1, int y1, int x2, int y2) {
    if (!graphics_) return 0;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    auto c = static_cast<uint8_t>(colour_);
    // Outline of the ellipse inscribed in the box, walked one quadrant at a
    // time with an integer error term; the four mirrored points are plotted
    // together, so the outline is closed and a fill from inside stays inside.
    int64_t a = x2 - x1, b = y2 - y1, b1 = b & 1;
    int64_t dx = 4 * (1 - a) * b * b, dy = 4 * (b1 + 1) * a * a;
    int64_t err = dx + dy + b1 * a * a;
    int64_t l = x1, r = x2;
    int64_t lo = y1 + (b + 1) / 2, hi = lo - b1;
    int64_t a8 = 8 * a * a, b8 = 8 * b * b;
    std::vector<std::pair<int64_t, int64_t>> pts;
    do {
        pts.push_back({r, lo});
        pts.push_back({l, lo});
        pts.push_back({l, hi});
        pts.push_back({r, hi});
        int64_t e2 = 2 * err;
        if (e2 <= dy) {
            ++lo;
            --hi;
            err += dy += a8;
        }
        if (e2 >= dx || 2 * err > dy) {
            ++l;
            --r;
            err += dx += b8;
        }
    } while (l <= r);
    while (lo - hi <= b) {  // a very flat ellipse: finish its tips
        pts.push_back({l - 1, lo});
        pts.push_back({r + 1, lo++});
        pts.push_back({l - 1, hi});
        pts.push_back({r + 1, hi--});
    }
    bool drawn = false;
    for (auto [x, y] : pts) {
        if (x >= 0 && x < kScreenW && y >= 0 && y < kScreenH) {
            video_.set(static_cast<int>(x), static_cast<int>(y), c);
            drawn = true;
        }
    }
    if (control == dos::_GFILLINTERIOR) {
        // Fill each row between its outermost outline points.
        std::array<int, kScreenH> minx, maxx;
        minx.fill(kScreenW);
        maxx.fill(-1);
        for (auto [x, y] : pts) {
            if (y < 0 || y >= kScreenH) continue;
            minx[y] = std::min<int>(minx[y], static_cast<int>(x));
            maxx[y] = std::max<int>(maxx[y], static_cast<int>(x));
        }
        for (int y = 0; y < kScreenH; ++y)
            for (int x = std::max(minx[y], 0); x <= std::min(maxx[y], kScreenW - 1); ++x) {
                video_.set(x, y, c);
                drawn = true;
            }
    }
    return drawn ? 1 : 0;
}

int16_t Machine::flood_fill(int x, int y, int boundary) {
    if (!graphics_) return 0;
    if (x < 0 || x >= kScreenW || y < 0 || y >= kScreenH) return 0;
    auto b = static_cast<uint8_t>(boundary & 15);
    auto c = static_cast<uint8_t>(colour_);
    if (video_.at(x, y) == b) return 0;
    // Span fill, four-connected, with a seen-map so that filling with a
    // colour already present cannot loop.
    std::vector<bool> seen(kScreenW * kScreenH, false);
    std::vector<std::pair<int, int>> stack{{x, y}};
    while (!stack.empty()) {
        auto [sx, sy] = stack.back();
        stack.pop_back();
        if (seen[sy * kScreenW + sx] || video_.at(sx, sy) == b) continue;
        int l = sx, r = sx;
        while (l > 0 && video_.at(l - 1, sy) != b && !seen[sy * kScreenW + l - 1]) --l;
        while (r < kScreenW - 1 && video_.at(r + 1, sy) != b && !seen[sy * kScreenW + r + 1]) ++r;
        for (int i = l; i <= r; ++i) {
            video_.set(i, sy, c);
            seen[sy * kScreenW + i] = true;
        }
        for (int ny : {sy - 1, sy + 1}) {
            if (ny < 0 || ny >= kScreenH) continue;
            for (int i = l; i <= r; ++i)
                if (!seen[ny * kScreenW + i] && video_.at(i, ny) != b) stack.push_back({i, ny});
        }
    }
    return 1;
}

int32_t Machine::image_size(int x1, int y1, int x2, int y2) const {
    if (!graphics_) return 0;
    int w = std::abs(x2 - x1) + 1, h = std::abs(y2 - y1) + 1;
    return kImageHeader + w * h;
}

void Machine::get_image(int x1, int y1, int x2, int y2, void* buffer) const {
    if (!graphics_ || !buffer) return;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    int w = x2 - x1 + 1, h = y2 - y1 + 1;
    auto* p = static_cast<uint8_t*>(buffer);
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(h);
    p[3] = static_cast<uint8_t>(h >> 8);
    p += kImageHeader;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) *p++ = (x >= 0 && x < kScreenW && y >= 0 && y < kScreenH) ? video_.at(x, y) : 0;
}

void Machine::put_image(int x, int y, const void* buffer, int16_t action) {
    if (!graphics_ || !buffer || action != dos::_GPSET) return;
    const auto* p = static_cast<const uint8_t*>(buffer);
    int w = p[0] | (p[1] << 8), h = p[2] | (p[3] << 8);
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > kScreenW || y + h > kScreenH) return;
    p += kImageHeader;
    for (int j = 0; j < h; ++j) {
        std::memcpy(&video_.pixels[(y + j) * kScreenW + x], p + j * w, static_cast<size_t>(w));
        video_.mark(y + j, x, x + w);
    }
}

int16_t Machine::display_cursor(int16_t toggle) {
    int16_t old = cursor_ ? 1 : 0;
    cursor_ = toggle != dos::_GCURSOROFF;
    if (!graphics_) host_->text_cursor(cursor_);
    return old;
}

void Machine::set_text_position(int row, int col) {
    text_row_ = std::clamp(row, 1, kTextRows);
    text_col_ = std::clamp(col, 1, kTextCols);
}

void Machine::draw_glyph(int row, int col, uint8_t code, uint8_t colour) {
    int x0 = (col - 1) * 8, y0 = (row - 1) * 8;
    for (int j = 0; j < 8; ++j) {
        uint8_t bits = kFont8x8[code][j];
        uint8_t* line = &video_.pixels[(y0 + j) * kScreenW + x0];
        for (int i = 0; i < 8; ++i) line[i] = (bits & (0x80 >> i)) ? colour : 0;
        video_.mark(y0 + j, x0, x0 + 8);
    }
}

void Machine::out_text(const char* s) {
    auto colour = static_cast<uint8_t>(text_colour_);
    std::string run;  // text mode: the bytes of the current row
    int run_row = text_row_, run_col = text_col_;
    auto flush_run = [&] {
        if (!run.empty()) {
            if (!graphics_) host_->text_out(run_row, run_col, colour, run);
            if (trace_) trace_->text(now_us(), run_row, run_col, colour, run);
        }
        run.clear();
        run_row = text_row_;
        run_col = text_col_;
    };
    for (const char* p = s; *p; ++p) {
        auto code = static_cast<uint8_t>(*p);
        if (graphics_) draw_glyph(text_row_, text_col_, code, colour);
        cells_[(text_row_ - 1) * kTextCols + text_col_ - 1] = code;
        cell_colours_[(text_row_ - 1) * kTextCols + text_col_ - 1] = colour;
        run.push_back(static_cast<char>(code));
        if (++text_col_ > kTextCols) {
            // After column 40 the text goes on in column 1 of the next row;
            // past the last row it stays on the last row.
            text_col_ = 1;
            if (text_row_ < kTextRows) ++text_row_;
            flush_run();
        }
    }
    flush_run();
}

void Machine::wait_retrace() {
    // The wait goes to its tick in one step: only the run's own end stops
    // it on the way.
    until_ = run_.until_us;
    update_next_stop();
    advance_to(next_tick());
    until_ = std::min(run_.until_us, run_.fine_until_us);
    update_next_stop();
    ++frames_;
    if (trace_) trace_->frame(now_, frames_);
    for (const auto& listener : frame_listeners_) listener(video_);
    if (run_.frames) yield(Stop::Frame);
}

namespace {
// Far blocks start on 16-byte boundaries; the arena has room for the
// padding of so many blocks beyond the limit, and takes no more.
constexpr size_t kFarAlign = 16;
constexpr size_t kMostFarBlocks = 1024;
}  // namespace

void Machine::make_far_heap() {
    if (heap_) return;
    // Its pages are the process's only once written.
    heap_size_ = heap_limit_ + kFarAlign * kMostFarBlocks;
    heap_.reset(new uint8_t[heap_size_]);
#if PELIXORN_ASAN
    ASAN_POISON_MEMORY_REGION(heap_.get(), heap_size_);
#endif
}

void* Machine::far_alloc(size_t size) {
    if (size > heap_limit_ - heap_used_ || heap_blocks_ == kMostFarBlocks) return nullptr;
    make_far_heap();
    const size_t at = (heap_top_ + kFarAlign - 1) / kFarAlign * kFarAlign;
    const size_t n = size ? size : 1;
    if (at > heap_size_ || n > heap_size_ - at) return nullptr;
    uint8_t* block = heap_.get() + at;
#if PELIXORN_ASAN
    ASAN_UNPOISON_MEMORY_REGION(heap_.get() + heap_top_, at + n - heap_top_);
#endif
    std::memset(block, 0, n);
    heap_top_ = at + n;
    heap_used_ += size;
    ++heap_blocks_;
    return block;
}

void Machine::exit(int status) {
#if defined(__EMSCRIPTEN__)
    // No exceptions in a browser: the program's frames stay where they are
    // on its stack, which is never switched to again.
    if (fiber_.running()) {
        program_ended(status);
        fiber_.abandon();
    }
    std::fprintf(stderr, "pelixorn: the program ended off its stack, status %d\n", status);
    std::abort();
#else
    throw ProgramExit{status};
#endif
}

uint64_t Machine::state_hash() const {
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
    auto mix = [&h](const void* p, size_t n) {
        for (const auto* b = static_cast<const uint8_t*>(p); n--; ++b) h = (h ^ *b) * 0x100000001B3ull;
    };
    auto mix_value = [&mix](auto v) { mix(&v, sizeof v); };
    mix(video_.pixels.data(), video_.pixels.size());
    mix(cells_.data(), cells_.size());
    mix(cell_colours_.data(), cell_colours_.size());
    for (uint8_t k : keys_) mix_value(k);
    mix_value(keys_.size());
    mix_value(io_time_);
    mix_value(now_);
    mix_value(frames_);
    mix_value(colour_);
    mix_value(text_colour_);
    mix_value(text_row_);
    mix_value(text_col_);
    mix_value(graphics_);
    return h;
}

// ---- save states

namespace {
// The program's own variables: the sections the build gathers the game's
// module variables into (none where no game is linked in).
extern "C" {
extern uint8_t __start_pelixorn_game_data[] __attribute__((weak));
extern uint8_t __stop_pelixorn_game_data[] __attribute__((weak));
extern uint8_t __start_pelixorn_game_bss[] __attribute__((weak));
extern uint8_t __stop_pelixorn_game_bss[] __attribute__((weak));
}

struct Section {
    uint8_t* first;
    uint8_t* last;
    size_t size() const { return first && last > first ? static_cast<size_t>(last - first) : 0; }
};
std::array<Section, 2> program_sections() {
    return {Section{__start_pelixorn_game_data, __stop_pelixorn_game_data},
            Section{__start_pelixorn_game_bss, __stop_pelixorn_game_bss}};
}

constexpr uint32_t kStateMagic = 0x50585356;  // "PXSV"

// Bytes go into a state straight from where they are (no room made and
// cleared first): a state saved again into the same buffer writes each once.
template <size_t N>
void put_array(std::vector<uint8_t>& out, const std::array<uint8_t, N>& a) {
    out.insert(out.end(), a.begin(), a.end());
}
template <class T>
bool take_array(const uint8_t*& p, const uint8_t* end, T& a) {
    if (static_cast<size_t>(end - p) < sizeof a) return false;
    std::memcpy(a.data(), p, sizeof a);
    p += sizeof a;
    return true;
}
}  // namespace

void Machine::save(SaveState& st) const {
    if (fiber_.running()) throw std::logic_error("the machine is saved only while its program is stopped");
    std::vector<uint8_t>& out = st.bytes;
    out.clear();
    out.reserve(96 * 1024);
    st.t_us = now_;
    put(out, kStateMagic);
    // The program: its variables, its stack, how it stands.
    for (const Section& sec : program_sections()) {
        put(out, static_cast<uint64_t>(sec.size()));
        const size_t at = out.size();
        out.resize(at + sec.size());
        copy_unchecked(out.data() + at, sec.first, sec.size());
    }
    fiber_.save(out);
    put(out, stop_);
    put(out, ended_);
    put(out, status_);
    put(out, run_);
    // The machine.
    put(out, now_);
    put(out, io_time_);
    put(out, held_port_);
    put(out, held_value_);
    put(out, held_until_);
    put(out, start_tod_us_);
    put(out, last_bios_day_);
    put(out, graphics_);
    put(out, cursor_);
    put(out, colour_);
    put(out, text_colour_);
    put(out, text_row_);
    put(out, text_col_);
    put(out, frames_);
    put(out, last_clock_read_);
    put(out, ops_);
    put(out, ops_at_clock_read_);
    put(out, same_reads_);
    put(out, waiting_key_);
    put_array(out, video_.pixels);
    put_array(out, cells_);
    put_array(out, cell_colours_);
    put(out, static_cast<uint64_t>(keys_.size()));
    for (uint8_t k : keys_) put(out, k);
    put(out, static_cast<uint64_t>(heap_blocks_));
    put(out, static_cast<uint64_t>(heap_used_));
    put(out, static_cast<uint64_t>(heap_top_));
    out.insert(out.end(), heap_.get(), heap_.get() + heap_top_);
    // The chips, and what else has a part in the machine.
    for (const auto& d : devices_) d->save(out);
    for (const StatePart* part : parts_) part->save(out);
}

bool Machine::load(const SaveState& st) {
    if (fiber_.running()) throw std::logic_error("the machine is put back only while its program is stopped");
    const uint8_t* p = st.bytes.data();
    const uint8_t* end = p + st.bytes.size();
    uint32_t magic = 0;
    if (!take(p, end, magic) || magic != kStateMagic) return false;
    // Checked whole before anything changes: the program's parts first.
    const uint8_t* check = p;
    for (const Section& sec : program_sections()) {
        uint64_t n = 0;
        if (!take(check, end, n) || n != sec.size() || static_cast<uint64_t>(end - check) < n) return false;
        check += n;
    }
    for (const Section& sec : program_sections()) {
        p += sizeof(uint64_t);
        copy_unchecked(sec.first, p, sec.size());
        p += sec.size();
    }
    if (!fiber_.load(p, end)) return false;
    bool ok = take(p, end, stop_) && take(p, end, ended_) && take(p, end, status_) && take(p, end, run_);
    ok = ok && take(p, end, now_) && take(p, end, io_time_) && take(p, end, held_port_) && take(p, end, held_value_) &&
         take(p, end, held_until_) && take(p, end, start_tod_us_) && take(p, end, last_bios_day_) &&
         take(p, end, graphics_) && take(p, end, cursor_) && take(p, end, colour_) && take(p, end, text_colour_) &&
         take(p, end, text_row_) && take(p, end, text_col_) && take(p, end, frames_) &&
         take(p, end, last_clock_read_) && take(p, end, ops_) && take(p, end, ops_at_clock_read_) &&
         take(p, end, same_reads_) && take(p, end, waiting_key_);
    ok = ok && take_array(p, end, video_.pixels) && take_array(p, end, cells_) && take_array(p, end, cell_colours_);
    uint64_t n = 0;
    ok = ok && take(p, end, n) && n <= static_cast<uint64_t>(end - p);
    if (!ok) return false;
    keys_.assign(p, p + n);
    p += n;
    // The far heap's used part comes back where it was: what the program
    // took after the save is free again.
    uint64_t blocks = 0, used = 0, top = 0;
    if (!take(p, end, blocks) || !take(p, end, used) || !take(p, end, top) || blocks > kMostFarBlocks ||
        used > heap_limit_ || top > static_cast<uint64_t>(end - p))
        return false;
    if (top) make_far_heap();
    if (top > heap_size_) return false;
    if (heap_) {
#if PELIXORN_ASAN
        ASAN_UNPOISON_MEMORY_REGION(heap_.get(), top);
        ASAN_POISON_MEMORY_REGION(heap_.get() + top, heap_size_ - top);
#endif
        std::memcpy(heap_.get(), p, top);
    }
    p += top;
    heap_blocks_ = blocks;
    heap_used_ = used;
    heap_top_ = top;
    for (const auto& d : devices_)
        if (!d->load(p, end)) return false;
    for (StatePart* part : parts_)
        if (!part->load(p, end)) return false;
    video_.mark_all();
    update_next_stop();
    return true;
}

}  // namespace pc
