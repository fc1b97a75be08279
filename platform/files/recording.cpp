/*
 * Turns a machine's input into a text script that can be replayed. Recorder hooks the machine's
 * input and the game port's firing, stamps what changed with machine time and hands it to
 * Recording, which formats one line per event. Text goes to the file directly or, while holding is
 * on, into a buffer that can be rewound or released up to a mark. A thread flushes the file by
 * real time while tick() does so by recorded time, so the stream is shared under mutex_. One end
 * line closes the script, and finish() then closes the file and reports a failure.
 */
#include "platform/files/recording.h"

#include <charconv>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/files/output_files.h"
#include "platform/pc/machine.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten/emscripten.h>
EM_JS(void, shortest_digits, (double v, char* out, int size), { stringToUTF8(String(v), out, size); });
#endif

namespace pc {

namespace {
constexpr int64_t kFlushEveryUs = 1'000'000;

// The shortest decimal that reads back as the same double: plain digits
// ("47000", "0.5"), or the exponent form for what plain digits would make
// too long ("1e-300").
std::string exact(double v) {
#if defined(__EMSCRIPTEN__)
    // A browser's C++ library writes no floating point with to_chars: the
    // page's JavaScript gives the shortest digits that read back as the
    // same double ("47000", "0.5", "1e-300").
    char buf[32];
    shortest_digits(v, buf, sizeof buf);
    return buf;
#else
    // Plain digits for 1e-300 need some 300 characters and do not fit, so to_chars() fails and the
    // exponent form is taken, whose shortest digits fit for any double. to_chars() writes no
    // terminating zero, hence the string up to r.ptr.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc{}) r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    return std::string(buf, r.ptr);
#endif
}
}  // namespace

Recording::~Recording() { close(); }

bool Recording::open(const std::string& path) {
    path_ = path;
    std::string error;
    f_ = open_in_place(path, error, lost_);
    if (!f_) return false;
    write(
        "# A game recorded by PELIXORN: replay it with --replay FILE, or with\n"
        "# --headless --script FILE for the same trace.\n");
#if !defined(__EMSCRIPTEN__)  // a page has one thread, and its file lives in memory
    flusher_ = std::thread([this] { flush_each_second(); });
#endif
    return ok_;
}

void Recording::flush_each_second() {
    std::unique_lock lock(mutex_);
    while (!closing_) {
        // The wait gives up the lock, so writers get in meanwhile. Waking early does no harm: it
        // only flushes sooner.
        wake_.wait_for(lock, std::chrono::seconds(1));
        if (unflushed_) flush_locked();
    }
}

// The caller holds mutex_ and has f_ open. ok_ is only ever and-ed, so one failure lasts until
// close() returns it.
void Recording::flush_locked() {
    ok_ &= std::fflush(f_) == 0;
    unflushed_ = false;
}

void Recording::write(const std::string& text) {
    if (holding_) {
        held_ += text;
        return;
    }
    std::lock_guard lock(mutex_);
    ok_ &= std::fputs(text.c_str(), f_) >= 0;
    unflushed_ = true;
}

void Recording::clock(int64_t tod) {
    if (!f_) return;
    // Brings any value into one day, negative ones too: -1 becomes 86,399,999,999, written as
    // 23:59:59.999999.
    tod = ((tod % 86'400'000'000LL) + 86'400'000'000LL) % 86'400'000'000LL;
    int64_t s = tod / 1'000'000;
    char text[64];
    std::snprintf(text, sizeof text, "clock %02lld:%02lld:%02lld.%06lld\n", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60),
                  static_cast<long long>(tod % 1'000'000));
    write(text);
}

void Recording::line(int64_t t_us, const std::string& what) {
    if (!f_) return;
    write("at " + std::to_string(t_us) + "us " + what + "\n");
    tick(t_us);
}

void Recording::text_display(int64_t t_us) {
    if (!f_) return;
    write("display text  # at " + std::to_string(t_us) + "us\n");
}

// The codes of one input stay on one line: 224 and 72 give "key code 224 72".
void Recording::key(int64_t t_us, std::span<const uint8_t> codes) {
    std::string s = "key code";
    for (uint8_t c : codes) s += " " + std::to_string(c);
    line(t_us, s);
}

// The resistance is written with exact(), so the replay can read back the same double: 47000 on
// socket 0, axis 0 gives "stick A x 47000ohm".
void Recording::stick(int64_t t_us, int socket, int axis, double ohms) {
    line(t_us, std::string("stick ") + (socket ? "B" : "A") + (axis ? " y " : " x ") + exact(ohms) + "ohm");
}

void Recording::plug(int64_t t_us, int socket, bool present) {
    line(t_us, std::string(present ? "plug " : "unplug ") + (socket ? "B" : "A"));
}

// Marks count characters of held text from its start, and held_from_ is the mark of the first one
// still held. With held_from_ 100 and 50 characters held, mark 120 keeps the first 20 and drops
// 30.
void Recording::rewind(uint64_t mark) {
    if (mark < held_from_) return;  // released already: it stands
    held_.resize(std::min(held_.size(), static_cast<size_t>(mark - held_from_)));
}

void Recording::release(uint64_t mark) {
    if (mark <= held_from_) return;
    // With held_from_ 100 and 50 characters held, mark 120 writes out 20, keeps 30 and moves
    // held_from_ to 120, so later marks still fit.
    const size_t n = std::min(held_.size(), static_cast<size_t>(mark - held_from_));
    const std::string out = held_.substr(0, n);
    held_.erase(0, n);
    held_from_ += n;
    // Holding is off during the write, or write() would put the text back into held_.
    const bool holding = holding_;
    holding_ = false;
    if (!out.empty()) write(out);
    holding_ = holding;
}

void Recording::end(int64_t t_us, bool by_program, int status) {
    if (!f_ || ended_) return;
    // What is held goes out first so that the end line comes after it, and holding stops so that
    // this line reaches the file. ended_ lets the first of end() and cut() win.
    release_all();
    holding_ = false;
    ended_ = true;
    if (by_program) {
        // The program ends by itself at this point again; an end a moment
        // later only marks the file as whole.
        write("# the program ended by itself here, status " + std::to_string(status) + "\n");
        line(t_us + 1, "end");
    } else {
        line(t_us, "end");
    }
}

void Recording::cut(int64_t t_us, const std::string& why, int status) {
    if (!f_ || ended_) return;
    release_all();
    holding_ = false;
    ended_ = true;
    write("# " + why + " here, status " + std::to_string(status) + "\n");
    line(t_us, "end");
}

void Recording::tick(int64_t t_us) {
    // Measured in recorded time: after a flush at 2,000,000 a line at 2,999,999 does nothing and
    // one at 3,000,000 flushes.
    if (!f_ || t_us - last_flush_us_ < kFlushEveryUs) return;
    last_flush_us_ = t_us;
    std::lock_guard lock(mutex_);
    flush_locked();
}

void Recording::flush() {
    if (!f_) return;
    std::lock_guard lock(mutex_);
    flush_locked();
}

bool Recording::close() {
    if (flusher_.joinable()) {
        {
            // Set under the lock, or the thread could test closing_, miss the notice and sleep on
            // for up to a second. It must be joined before f_ is closed, because it flushes f_.
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        flusher_.join();
    }
    // A second close, such as the destructor's, gives the first one's result again.
    if (!f_) return ok_;
    if (holding_) {
        release_all();
        holding_ = false;
    }
    ok_ &= std::fflush(f_) == 0;
    ok_ &= std::ferror(f_) == 0;
    // Needs the descriptor, so it comes before fclose(). A reason already known from opening is
    // kept.
    if (lost_.empty()) lost_ = gone_from_its_place(fileno(f_), path_);
    ok_ &= std::fclose(f_) == 0;
    f_ = nullptr;
    ok_ &= lost_.empty();
    return ok_;
}

Recorder::Recorder(Machine& m, GamePort* port, std::unique_ptr<Recording> recording)
    : machine_(m), port_(port), recording_(std::move(recording)) {
    // The clock line is written before the hooks are set, so it precedes the events.
    recording_->clock(m.start_time_of_day_us());
    m.on_input = [this](const Input& in) {
        if (in.kind == Input::Kind::Key) recording_->key(machine_.now_us(), in.key_codes());
    };
    if (port_) port_->on_fire = [this] { port_fires(); };
}

Recorder::~Recorder() {
    // The hooks capture this object, so they must not outlive it.
    machine_.on_input = nullptr;
    if (port_) port_->on_fire = nullptr;
}

// Stick and plug changes are written when the port fires, not when they happen, and both sockets
// are gathered before writing.
void Recorder::port_fires() {
    changes_.clear();
    for (int s = 0; s < 2; ++s) recorded_[s].changes(*port_, s, machine_.now_us(), changes_);
    for (const Input& in : changes_) {
        if (in.kind == Input::Kind::Stick)
            recording_->stick(in.t_us, in.socket, in.axis, in.ohms);
        else
            recording_->plug(in.t_us, in.socket, in.kind == Input::Kind::Plug);
    }
}

void Recorder::end_by_host(int status) {
    if (ended_by_host_ || done_) return;
    // Tells finish() not to record an end by the program as well.
    ended_by_host_ = true;
    recording_->end(machine_.now_us(), false, status);
}

void Recorder::cut(const std::string& why, int status) { cut_at(machine_.now_us(), why, status); }

void Recorder::cut_at(int64_t t_us, const std::string& why, int status) {
    if (ended_by_host_ || done_) return;
    ended_by_host_ = true;
    recording_->cut(t_us, why, status);
}

void Recorder::finish(int status) {
    if (done_) return;
    done_ = true;
    if (!ended_by_host_) recording_->end(machine_.now_us(), true, status);
    // Closing happens after an end by the host too, so a lost recording is still reported, and
    // once, thanks to done_.
    if (!recording_->close()) report_output_failure("recording", recording_->path(), recording_->error());
}

}  // namespace pc
