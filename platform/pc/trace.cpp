/*
 * Turns machine events into text lines, written straight to the file or, while holding, appended
 * to a buffer. Repeated reads are only counted at first, so the other event methods call
 * flush_reads() before their own line to keep events in order. Marks are byte positions counted
 * across all held output, which lets rewind() and release() find their place after earlier bytes
 * have gone out.
 */
#include "platform/pc/trace.h"

#include <algorithm>
#include <cstdarg>

namespace pc {

Trace::~Trace() { flush(); }

void Trace::put(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    if (!holding_) {
        std::vfprintf(out_, fmt, args);
        va_end(args);
        return;
    }
    char buf[256];
    va_list again;
    // The first vsnprintf uses up args, so a second pass for a long line needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
        held_.append(buf, static_cast<size_t>(n));
    } else if (n > 0) {
        const size_t at = held_.size();
        // One byte more than the text, for the terminating null vsnprintf writes; the resize after
        // it cuts that off again.
        held_.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(held_.data() + at, static_cast<size_t>(n) + 1, fmt, again);
        held_.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
    va_end(args);
}

void Trace::stamp(int64_t t) {
    // Microseconds as seconds with six decimals: 2000045 gives "2.000045 ".
    put("%lld.%06lld ", static_cast<long long>(t / 1'000'000), static_cast<long long>(t % 1'000'000));
}

void Trace::flush_reads() {
    if (run_count_ == 0) return;
    stamp(run_start_);
    if (run_count_ == 1)
        put("in %03X %02X\n", run_port_, run_value_);
    else
        put("in %03X %02X x%lld\n", run_port_, run_value_, static_cast<long long>(run_count_));
    run_count_ = 0;
}

void Trace::flush() {
    flush_reads();
    if (!held_.empty()) std::fwrite(held_.data(), 1, held_.size(), out_);
    // Moves on with the bytes written, so marks taken earlier still compare correctly.
    held_from_ += held_.size();
    held_.clear();
    std::fflush(out_);
}

void Trace::hold() { holding_ = true; }

void Trace::rewind(const Mark& m) {
    if (m.at < held_from_) return;  // released already: it stands
    held_.resize(static_cast<size_t>(m.at - held_from_));
    // The run goes back too, since its reads were counted but not yet in the held bytes.
    run_port_ = m.run_port;
    run_value_ = m.run_value;
    run_start_ = m.run_start;
    run_count_ = m.run_count;
}

void Trace::release(const Mark& m) {
    if (m.at <= held_from_) return;
    // With 100 bytes already released, 50 held and a mark at 130, 30 go out and 20 stay.
    const size_t n = std::min(held_.size(), static_cast<size_t>(m.at - held_from_));
    std::fwrite(held_.data(), 1, n, out_);
    held_.erase(0, n);
    held_from_ += n;
}

void Trace::port_read(int64_t t, uint16_t port, uint8_t value) {
    if (run_count_ > 0 && port == run_port_ && value == run_value_) {
        ++run_count_;
        return;
    }
    flush_reads();
    run_port_ = port;
    run_value_ = value;
    run_start_ = t;
    run_count_ = 1;
}

void Trace::port_write(int64_t t, uint16_t port, uint8_t value) {
    flush_reads();
    stamp(t);
    put("out %03X %02X\n", port, value);
}

void Trace::text(int64_t t, int row, int col, int colour, const std::string& s) {
    flush_reads();
    stamp(t);
    put("text %d %d %d \"", row, col, colour);
    std::string line;
    // Unsigned, so that bytes from 0x80 up compare and print as 80 to FF, not as negative numbers.
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            line += '\\';
            line += static_cast<char>(ch);
        } else if (ch >= 0x20 && ch < 0x7F) {
            line += static_cast<char>(ch);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", ch);
            line += hex;
        }
    }
    line += "\"\n";
    put("%s", line.c_str());
}

void Trace::key(int64_t t, int code) {
    flush_reads();
    stamp(t);
    put("key %d\n", code);
}

void Trace::frame(int64_t t, int64_t n) {
    flush_reads();
    stamp(t);
    put("frame %lld\n", static_cast<long long>(n));
}

void Trace::note(int64_t t, const std::string& what) {
    flush_reads();
    stamp(t);
    put("%s\n", what.c_str());
}

}  // namespace pc
