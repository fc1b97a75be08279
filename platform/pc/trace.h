// The --trace file: one observable event of the machine a line, each stamped
// with machine time.
//
// Lines may be held back in memory (hold()): then they go out only when
// released up to a mark, and the ones after a mark can be dropped (a
// stretch of a network game played again with the other player's inputs as
// they really came: only the timeline both machines agree on is written).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pc {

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
    // Writes out everything, held lines too.
    void flush();

    // A point between two lines (and in a run of reads).
    struct Mark {
        uint64_t at = 0;  // bytes since the first held one
        uint16_t run_port = 0;
        uint8_t run_value = 0;
        int64_t run_start = 0;
        int64_t run_count = 0;
    };
    // From now on lines are kept until released.
    void hold();
    bool holding() const { return holding_; }
    Mark mark() const { return {held_from_ + held_.size(), run_port_, run_value_, run_start_, run_count_}; }
    // The lines after the mark are dropped, as if never made (a mark not
    // yet released).
    void rewind(const Mark& m);
    // The lines before the mark go out.
    void release(const Mark& m);

private:
    void flush_reads();
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void stamp(int64_t t);
    std::FILE* out_;
    // A run of reads of one port giving one value is written as one line.
    uint16_t run_port_ = 0;
    uint8_t run_value_ = 0;
    int64_t run_start_ = 0;
    int64_t run_count_ = 0;
    bool holding_ = false;
    std::string held_;
    uint64_t held_from_ = 0;  // the bytes already released
};

}  // namespace pc
