#include "platform/host/terminal/terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>

#include "platform/host/end_signals.h"
#include "platform/pc/cp437.h"
#include "platform/pc/scancodes.h"

namespace pc {

// ---- keys -------------------------------------------------------------------

namespace {
void extended(std::vector<uint8_t>& out, uint8_t scan_code) {
    out.push_back(0);
    out.push_back(scan_code);
}

// The key of "ESC [ n ~" (VT220 and xterm), or -1.
int tilde_key(int n) {
    switch (n) {
    case 1:
    case 7: return scan::kHome;
    case 2: return scan::kIns;
    case 3: return scan::kDel;
    case 4:
    case 8: return scan::kEnd;
    case 5: return scan::kPgUp;
    case 6: return scan::kPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return scan::kF1 + (n - 11);  // F1-F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return scan::kF1 + 5 + (n - 17);  // F6-F10
    case 23: return scan::kF11;
    case 24: return scan::kF12;
    default: return -1;
    }
}

// The key of a final byte that names it on its own (after "ESC [" or "ESC O").
int letter_key(uint8_t b) {
    switch (b) {
    case 'A': return scan::kUp;
    case 'B': return scan::kDown;
    case 'C': return scan::kRight;
    case 'D': return scan::kLeft;
    case 'H': return scan::kHome;
    case 'F': return scan::kEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return scan::kF1 + (b - 'P');
    default: return -1;
    }
}

constexpr size_t kMaxSequence = 16;  // longer ones are not keys: dropped
}  // namespace

void TerminalKeys::feed(std::string_view bytes, std::vector<uint8_t>& out) {
    for (char c : bytes) byte(static_cast<uint8_t>(c), out);
}

void TerminalKeys::ground(uint8_t b, std::vector<uint8_t>& out) {
    const bool cr = b == '\r';
    const bool lf_after_cr = b == '\n' && after_cr_;
    after_cr_ = cr;
    if (lf_after_cr) return;  // CR LF is one Enter
    if (utf8_.pending() || b >= 0x80) {
        uint32_t cp;
        if (!utf8_.feed(b, cp)) return;
        if (cp < 0x80) {  // a broken sequence gave way to a plain byte
            ground(static_cast<uint8_t>(cp), out);
            return;
        }
        int code = unicode_to_cp437(cp);
        if (code > 0) out.push_back(static_cast<uint8_t>(code));
        return;
    }
    switch (b) {
    case 0x1B:
        state_ = State::Esc;
        seq_.clear();
        return;
    case '\r':
    case '\n': out.push_back(13); return;
    case 0x7F: out.push_back(8); return;  // the Backspace key of most terminals
    case 0x00: return;                    // Ctrl+Space: no code of its own here
    default: out.push_back(b); return;
    }
}

void TerminalKeys::byte(uint8_t b, std::vector<uint8_t>& out) {
    switch (state_) {
    case State::Ground: ground(b, out); return;
    case State::Esc:
        if (b == '[') {
            state_ = State::Csi;
            seq_ = "[";
        } else if (b == 'O') {
            state_ = State::Ss3;
            seq_ = "O";
        } else {
            // Esc, then a key typed (or Alt and the key): both as typed.
            state_ = State::Ground;
            out.push_back(27);
            ground(b, out);
        }
        return;
    case State::Ss3: {
        state_ = State::Ground;
        int k = letter_key(b);
        if (k >= 0) {
            extended(out, static_cast<uint8_t>(k));
        } else if (b == 'M') {
            out.push_back(13);  // keypad Enter in application mode
        } else if (b >= 'j' && b <= 'y') {
            static constexpr char kKeypad[] = "*+,-./0123456789";  // 'j' to 'y'
            out.push_back(static_cast<uint8_t>(kKeypad[b - 'j']));
        }
        return;
    }
    case State::LinuxFn:
        state_ = State::Ground;
        if (b >= 'A' && b <= 'E') extended(out, static_cast<uint8_t>(scan::kF1 + (b - 'A')));
        return;
    case State::Skip:
        if (b >= 0x20 && b <= 0x3F) return;
        state_ = State::Ground;
        if (b < 0x20 || b > 0x7E) ground(b, out);  // a control byte ends it early
        return;
    case State::Csi:
        if (b == '[' && seq_ == "[") {  // the Linux console's F1-F5: ESC [ [ A-E
            state_ = State::LinuxFn;
            return;
        }
        if (b >= 0x20 && b <= 0x3F) {  // parameters and intermediates
            if (seq_.size() >= kMaxSequence) {
                state_ = State::Skip;  // not a key: drop it all
                return;
            }
            seq_.push_back(static_cast<char>(b));
            return;
        }
        state_ = State::Ground;
        if (b >= 0x40 && b <= 0x7E) {
            csi_done(b, out);
        } else {
            ground(b, out);  // a control byte cuts the sequence short
        }
        return;
    }
}

void TerminalKeys::csi_done(uint8_t final_byte, std::vector<uint8_t>& out) {
    // seq_ is "[" and the parameters: "n" or "n;modifiers".
    int first = 0;
    bool has_first = false;
    for (size_t i = 1; i < seq_.size() && seq_[i] >= '0' && seq_[i] <= '9'; ++i) {
        if (first < 1000) first = first * 10 + (seq_[i] - '0');
        has_first = true;
    }
    int k = -1;
    if (final_byte == '~')
        k = has_first ? tilde_key(first) : -1;
    else if (final_byte == 'Z')
        k = scan::kBackTab;
    else
        k = letter_key(final_byte);  // also "ESC [ 1 ; 5 A": the key with modifiers
    if (k >= 0) extended(out, static_cast<uint8_t>(k));
}

void TerminalKeys::timeout(std::vector<uint8_t>& out) {
    utf8_.reset();
    if (state_ == State::Ground) return;
    if (state_ == State::Skip) {
        state_ = State::Ground;
        return;
    }
    // A lone ESC: the Esc key; what came after it was typed.
    std::string rest = seq_;
    if (state_ == State::LinuxFn) rest = "[[";
    state_ = State::Ground;
    seq_.clear();
    out.push_back(27);
    for (char c : rest) ground(static_cast<uint8_t>(c), out);
}

// ---- text -------------------------------------------------------------------

int ansi_colour(int colour) {
    // The PC's colour bits are blue, green, red, bright; ANSI's are red,
    // green, blue, with bright colours from 90.
    static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    colour &= 15;
    return (colour < 8 ? 30 : 90) + kAnsi[colour & 7];
}

namespace {
void put_utf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
        s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
}  // namespace

std::string ansi_text(int row, int col, int colour, std::string_view cp437) {
    std::string s = "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H\x1b[" +
                    std::to_string(ansi_colour(colour)) + "m";
    for (char c : cp437) {
        uint32_t cp = kCp437ToUnicode[static_cast<uint8_t>(c)];
        put_utf8(s, cp ? cp : ' ');
    }
    return s;
}

bool terminal_takes_ansi(bool stdout_is_terminal, const char* term) {
    return stdout_is_terminal && term && *term && std::strcmp(term, "dumb") != 0;
}

std::string plain_line(std::string_view cp437) {
    std::string s;
    for (char c : cp437) {
        uint32_t cp = kCp437ToUnicode[static_cast<uint8_t>(c)];
        put_utf8(s, cp ? cp : ' ');
    }
    s.erase(s.find_last_not_of(' ') + 1);  // all of it when blank
    return s.empty() ? s : s + "\n";
}

// ---- the grid on a terminal of some size --------------------------------------

namespace {
// Characters (code points) in a UTF-8 string.
int width_of(std::string_view utf8) {
    return static_cast<int>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The first width characters of a UTF-8 string.
std::string_view first_chars(std::string_view utf8, int width) {
    size_t i = 0;
    for (int n = 0; i < utf8.size(); ++i)
        if ((utf8[i] & 0xC0) != 0x80 && n++ == width) break;
    return utf8.substr(0, i);
}

// What the warning says, from the most to the fewest words.
std::vector<std::string> warning_wordings(int cols, int rows) {
    const std::string needs = "needs " + std::to_string(kTextCols) + " \u00d7 " + std::to_string(kTextRows);
    const std::string size = std::to_string(cols) + " \u00d7 " + std::to_string(rows);
    return {
        "the terminal is " + size + ": PELIXORN " + needs + "; showing what fits",
        "the terminal is " + size + ": PELIXORN " + needs,
        "terminal " + size + ": PELIXORN " + needs,
        size + ": PELIXORN " + needs,
        size + ": " + needs,
        needs,
    };
}
}  // namespace

GridView::GridView(int cols, int rows) : cols_(cols), rows_(rows) {
    if (cols <= 0 || rows <= 0 || (cols >= kTextCols && rows >= kTextRows)) return;
    cols_shown_ = std::min(cols, kTextCols);
    const int beside = cols - (kTextCols + 1);  // the columns right of the grid, after a blank one
    if (rows > kTextRows) {
        // Below the grid.
        rows_shown_ = kTextRows;
        warning_row_ = kTextRows + 1, warning_col_ = 1, warning_width_ = cols;
    } else if (beside >= width_of(warning_wordings(cols, rows).back())) {
        // Beside the grid's last row that shows: all its columns, not all its rows.
        rows_shown_ = rows;
        warning_row_ = rows, warning_col_ = kTextCols + 2, warning_width_ = beside;
    } else {
        // On the terminal's last row, the grid's rows above it.
        rows_shown_ = rows - 1;
        warning_row_ = rows, warning_col_ = 1, warning_width_ = cols;
    }
}

std::string GridView::warning_words() const {
    if (whole()) return "";
    const auto wordings = warning_wordings(cols_, rows_);
    for (const auto& w : wordings)
        if (width_of(w) <= warning_width_) return w;
    return std::string(first_chars(wordings.back(), warning_width_));
}

std::string GridView::warning() const {
    if (whole()) return "";
    // In reverse video, to stand apart from the game's texts.
    return "\x1b[" + std::to_string(warning_row_) + ";" + std::to_string(warning_col_) + "H\x1b[0;7m" +
           warning_words() + "\x1b[0m";
}

std::string GridView::text(int row, int col, int colour, std::string_view cp437) const {
    if (row < 1 || row > rows_shown_ || col < 1 || col > cols_shown_) return "";
    return ansi_text(row, col, colour, cp437.substr(0, static_cast<size_t>(cols_shown_ - col + 1)));
}

// ---- giving the terminal back -------------------------------------------------

namespace {
struct termios g_saved_termios;
volatile sig_atomic_t g_have_termios = 0;
volatile sig_atomic_t g_screen_taken = 0;
struct termios g_raw_termios;         // ours, to put back after a stop
volatile sig_atomic_t g_repaint = 0;  // the screen wants drawing again
volatile sig_atomic_t g_resized = 1;  // the terminal's size may have changed
struct sigaction g_old_actions[NSIG];

// Colours reset, cursor shown, the user's screen back.
constexpr char kGiveBack[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char kTake[] = "\x1b[?1049h\x1b[0m\x1b[2J\x1b[H";

// Only async-signal-safe calls: also run from the signal handlers.
void give_back() noexcept {
    if (g_screen_taken) {
        g_screen_taken = 0;
        ssize_t r = ::write(STDOUT_FILENO, kGiveBack, sizeof kGiveBack - 1);
        (void)r;
    }
    if (g_have_termios) {
        g_have_termios = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    }
}

void on_fatal(int sig, siginfo_t* info, void*) {
    const int saved_errno = errno;
    give_back();
    // Die of the signal as if we had not been here: the handler there was
    // before (the default, or a sanitizer's).
    ::sigaction(sig, &g_old_actions[sig], nullptr);
    const bool fault = (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info && info->si_code > 0;
    // A fault comes again when the handler returns; anything else is raised
    // again, and delivered once the handler returns.
    if (!fault) ::raise(sig);
    errno = saved_errno;
}

// Ctrl+C, SIGTERM, SIGHUP ask the program to end; a second Ctrl+C ends it
// now (the terminal given back first).
void on_end_signal(int sig, siginfo_t* info, void* context) {
    if (end_signal_ends_at_once(sig)) on_fatal(sig, info, context);
}

// Stopped (SIGTSTP from outside; Ctrl+Z is a key here): the shell gets its
// terminal back while we are stopped.
void on_stop(int, siginfo_t*, void*) {
    const int saved_errno = errno;
    if (g_screen_taken) {
        ssize_t r = ::write(STDOUT_FILENO, kGiveBack, sizeof kGiveBack - 1);
        (void)r;
    }
    if (g_have_termios) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    ::raise(SIGSTOP);
    errno = saved_errno;  // continued: SIGCONT takes the terminal again
}

void on_continue(int, siginfo_t*, void*) {
    const int saved_errno = errno;
    g_resized = 1;  // perhaps while we were stopped
    if (g_have_termios) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_termios);
    if (g_screen_taken) {
        ssize_t r = ::write(STDOUT_FILENO, kTake, sizeof kTake - 1);
        (void)r;
        g_repaint = 1;
    }
    errno = saved_errno;
}

void on_resize(int, siginfo_t*, void*) {
    g_resized = 1;
    if (g_screen_taken) g_repaint = 1;
}

void at_exit() { give_back(); }

void handle(int sig, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0) return;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) return;  // left ignored, as we were started
    struct sigaction sa {};
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    g_old_actions[sig] = old;
    ::sigaction(sig, &sa, nullptr);
}
}  // namespace

void install_terminal_guards() {
    static bool done = false;
    if (done) return;
    done = true;
    std::atexit(at_exit);
    for (int sig : {SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) handle(sig, on_fatal);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) handle(sig, on_end_signal);
    handle(SIGTSTP, on_stop);
    handle(SIGCONT, on_continue);
    handle(SIGWINCH, on_resize);
}

// ---- the terminal -------------------------------------------------------------

namespace {
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void Terminal::put(std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

void Terminal::take() {
    if (taken_) return;
    install_terminal_guards();
    taken_ = true;
    plain_ = !terminal_takes_ansi(::isatty(STDOUT_FILENO), std::getenv("TERM"));
    struct termios t;
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &t) == 0) {
        g_saved_termios = t;
        g_have_termios = 1;
        // Keys as they are typed, unechoed; Ctrl+C still interrupts, and
        // output still goes through the line discipline (printf's newlines).
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
        t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        t.c_cc[VSUSP] = _POSIX_VDISABLE;  // Ctrl+Z is a key (26), not a stop with the terminal raw
        g_raw_termios = t;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    std::fflush(stdout);
    if (plain_) return;
    g_screen_taken = 1;
    g_resized = 1;
    update_size();
    put(kTake);
    put(view_.warning());
}

void Terminal::release() {
    if (!taken_) return;
    taken_ = false;
    std::fflush(stdout);
    give_back();
}

void Terminal::update_size() {
    if (!g_resized) return;
    g_resized = 0;  // before reading: a resize after the read is read next time
    struct winsize ws {};
    view_ = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 ? GridView(ws.ws_col, ws.ws_row) : GridView();
}

void Terminal::text(int row, int col, int colour, std::string_view cp437) {
    if (plain_) {
        put(plain_line(cp437));
        return;
    }
    update_size();
    put(view_.text(row, col, colour, cp437));
}

void Terminal::clear() {
    if (plain_) return;
    update_size();
    put("\x1b[0m\x1b[2J\x1b[H" + view_.warning());
}

void Terminal::cursor(bool shown) {
    cursor_shown_ = shown;
    if (!plain_) put(shown ? "\x1b[?25h" : "\x1b[?25l");
}

bool Terminal::repaint_wanted() {
    if (!taken_ || !g_repaint) return false;
    g_repaint = 0;
    update_size();
    return true;
}

bool Terminal::read_keys(int timeout_ms, std::vector<uint8_t>& out) {
    if (eof_) return false;
    int wait = timeout_ms;
    if (keys_.pending()) {
        int64_t left = last_byte_ms_ + TerminalKeys::kEscTimeoutMs - now_ms();
        if (left < wait) wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = ::poll(&p, 1, wait);
    if (r > 0) {
        char buf[256];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
            keys_.feed(std::string_view(buf, static_cast<size_t>(n)), out);
            last_byte_ms_ = now_ms();
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            eof_ = true;
            keys_.timeout(out);
            return false;
        }
    }
    if (keys_.pending() && now_ms() - last_byte_ms_ >= TerminalKeys::kEscTimeoutMs) keys_.timeout(out);
    return true;
}

}  // namespace pc
