#include "platform/pc/trace.h"

namespace pc {

namespace {
void stamp(std::FILE* f, int64_t t) {
    std::fprintf(f, "%lld.%06lld ", static_cast<long long>(t / 1'000'000), static_cast<long long>(t % 1'000'000));
}
}  // namespace

Trace::~Trace() { flush(); }

void Trace::flush_reads() {
    if (run_count_ == 0) return;
    stamp(out_, run_start_);
    if (run_count_ == 1)
        std::fprintf(out_, "in %03X %02X\n", run_port_, run_value_);
    else
        std::fprintf(out_, "in %03X %02X x%lld\n", run_port_, run_value_, static_cast<long long>(run_count_));
    run_count_ = 0;
}

void Trace::flush() {
    flush_reads();
    std::fflush(out_);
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
    stamp(out_, t);
    std::fprintf(out_, "out %03X %02X\n", port, value);
}

void Trace::text(int64_t t, int row, int col, int colour, const std::string& s) {
    flush_reads();
    stamp(out_, t);
    std::fprintf(out_, "text %d %d %d \"", row, col, colour);
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\')
            std::fprintf(out_, "\\%c", ch);
        else if (ch >= 0x20 && ch < 0x7F)
            std::fputc(ch, out_);
        else
            std::fprintf(out_, "\\x%02X", ch);
    }
    std::fprintf(out_, "\"\n");
}

void Trace::key(int64_t t, int code) {
    flush_reads();
    stamp(out_, t);
    std::fprintf(out_, "key %d\n", code);
}

void Trace::frame(int64_t t, int64_t n) {
    flush_reads();
    stamp(out_, t);
    std::fprintf(out_, "frame %lld\n", static_cast<long long>(n));
}

void Trace::note(int64_t t, const std::string& what) {
    flush_reads();
    stamp(out_, t);
    std::fprintf(out_, "%s\n", what.c_str());
}

}  // namespace pc
