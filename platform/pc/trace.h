// The --trace file: one observable event of the machine a line, each stamped
// with machine time.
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

}  // namespace pc
