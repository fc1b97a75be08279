#include "platform/files/recording.h"

#include <charconv>
#include <cmath>

#include "platform/files/output_files.h"

namespace pc {

namespace {
constexpr int64_t kFlushEveryUs = 1'000'000;

// The shortest decimal that reads back as the same double.
std::string exact(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}
}  // namespace

Recording::~Recording() { close(); }

bool Recording::open(const std::string& path) {
    path_ = path;
    std::string error;
    f_ = open_in_place(path, error, lost_);
    if (!f_) return false;
    ok_ = std::fputs("# A game recorded by PELIXORN: replay it with --replay FILE, or with\n"
                     "# --headless --script FILE for the same trace.\n",
                     f_) >= 0;
    return ok_;
}

void Recording::clock(int64_t tod) {
    if (!f_) return;
    tod = ((tod % 86'400'000'000LL) + 86'400'000'000LL) % 86'400'000'000LL;
    int64_t s = tod / 1'000'000;
    ok_ &= std::fprintf(f_, "clock %02lld:%02lld:%02lld.%06lld\n", static_cast<long long>(s / 3600),
                        static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60),
                        static_cast<long long>(tod % 1'000'000)) > 0;
}

void Recording::line(int64_t t_us, const std::string& what) {
    if (!f_) return;
    ok_ &= std::fprintf(f_, "at %lldus %s\n", static_cast<long long>(t_us), what.c_str()) > 0;
    tick(t_us);
}

void Recording::text_display(int64_t t_us) {
    if (!f_) return;
    ok_ &= std::fprintf(f_, "display text  # at %lldus\n", static_cast<long long>(t_us)) > 0;
}

void Recording::key(int64_t t_us, const std::vector<uint8_t>& codes) {
    std::string s = "key code";
    for (uint8_t c : codes) s += " " + std::to_string(c);
    line(t_us, s);
}

void Recording::stick(int64_t t_us, int socket, int axis, double ohms) {
    line(t_us, std::string("stick ") + (socket ? "B" : "A") + (axis ? " y " : " x ") + exact(ohms) + "ohm");
}

void Recording::plug(int64_t t_us, int socket, bool present) {
    line(t_us, std::string(present ? "plug " : "unplug ") + (socket ? "B" : "A"));
}

void Recording::end(int64_t t_us, bool by_program, int status) {
    if (!f_ || ended_) return;
    ended_ = true;
    if (by_program) {
        // The program ends by itself at this point again; an end a moment
        // later only marks the file as whole.
        ok_ &= std::fprintf(f_, "# the program ended by itself here, status %d\n", status) > 0;
        line(t_us + 1, "end");
    } else {
        line(t_us, "end");
    }
}

void Recording::cut(int64_t t_us, const std::string& why, int status) {
    if (!f_ || ended_) return;
    ended_ = true;
    ok_ &= std::fprintf(f_, "# %s here, status %d\n", why.c_str(), status) > 0;
    line(t_us, "end");
}

void Recording::tick(int64_t t_us) {
    if (!f_ || t_us - last_flush_us_ < kFlushEveryUs) return;
    last_flush_us_ = t_us;
    ok_ &= std::fflush(f_) == 0;
}

bool Recording::close() {
    if (!f_) return ok_;
    ok_ &= std::fflush(f_) == 0;
    ok_ &= std::ferror(f_) == 0;
    ok_ &= std::fclose(f_) == 0;
    f_ = nullptr;
    ok_ &= lost_.empty();
    return ok_;
}

}  // namespace pc
