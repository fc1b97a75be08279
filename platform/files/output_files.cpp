/*
 * Writes output files, where it can through a temporary file that then replaces the old one in one
 * step. OutputFile::open() sorts the path: a standard stream, device or pipe is opened in place,
 * while a regular file gets a temporary neighbour, which commit() renames over the real target and
 * discard() removes. The temporary names also stand in a fixed table, from which the signal
 * handler unlinks them before the signal takes its old effect. A closed standard stream has to be
 * announced before a file naming it is opened, because the reason is looked up at that moment and
 * makes commit() fail later.
 */
#include "platform/files/output_files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "platform/pc/utf8.h"

namespace pc {

namespace {

std::atomic<int> g_failures{0};

// The temporary files being written, for a signal that ends the program to
// take away (only async-signal-safe calls on them there).
constexpr int kMaxTemps = 16;
// Fixed arrays, because a signal handler may neither allocate nor wait for a lock. The flag beside
// a slot says whether its name counts.
char g_temps[kMaxTemps][PATH_MAX];
volatile sig_atomic_t g_temp_used[kMaxTemps];
struct sigaction g_old_actions[NSIG];

// The name is copied before the flag is set, so a handler running in between skips the slot
// instead of reading half a name. A path too long for a slot, or one that finds the table full, is
// not remembered.
void remember_temp(const std::string& path) {
    if (path.size() >= PATH_MAX) return;
    for (int i = 0; i < kMaxTemps; ++i) {
        if (g_temp_used[i]) continue;
        std::memcpy(g_temps[i], path.c_str(), path.size() + 1);
        g_temp_used[i] = 1;
        return;
    }
}

void forget_temp(const std::string& path) {
    for (int i = 0; i < kMaxTemps; ++i)
        if (g_temp_used[i] && path == g_temps[i]) g_temp_used[i] = 0;
}

// The old action is put back before raise(). A signal is blocked while its own handler runs, so
// the raised one waits and is delivered under the old action once this function returns. errno is
// restored in case that action lets the program go on.
void on_ending_signal(int sig) {
    const int saved_errno = errno;
    for (int i = 0; i < kMaxTemps; ++i)
        if (g_temp_used[i]) ::unlink(g_temps[i]);
    // Then as if we had not been here.
    ::sigaction(sig, &g_old_actions[sig], nullptr);
    ::raise(sig);
    errno = saved_errno;
}

std::string errno_text(int e) { return std::strerror(e); }

bool g_closed_streams[3] = {false, false, false};
constexpr const char* kStreamNames[3] = {"standard input", "standard output", "standard error"};

// Why what is written to the standard stream fd reaches nothing, or "".
std::string closed_stream(int fd) {
    return fd >= 0 && g_closed_streams[fd] ? std::string(kStreamNames[fd]) + " is closed" : "";
}

// The folder a path is in and its last part ("a/b" -> "a", "b"; "b" -> ".", "b").
void split(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        // For "/b" the part before the slash is empty, so the root is named outright. "a/" leaves
        // an empty name, which names_a_folder() recognises.
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

bool names_a_folder(const std::string& name) { return name.empty() || name == "." || name == ".."; }

// The path of the file itself: symbolic links followed, "." and ".." gone.
// A file that is not there yet is named by its folder's real path (and a
// link to nothing by where it points); "" when the folder is not there.
std::string real_target(const std::string& path, int links = 0) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    std::string folder, name;
    split(path, folder, name);
    struct stat st {};
    // realpath() succeeds for a plain file too, so stat() has to confirm that the folder is one.
    if (names_a_folder(name) || !::realpath(folder.c_str(), buf) || ::stat(buf, &st) != 0 || !S_ISDIR(st.st_mode))
        return "";
    std::string r = buf;
    if (r != "/") r += '/';
    // A link to nothing. A relative one counts from the folder the link is in: /tmp/out leading to
    // sub/x gives /tmp/sub/x when /tmp/sub is there. Links that lead round in a circle would
    // recurse without end, hence the limit.
    if (links < 40 && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
        if (n > 0) {
            std::string to(buf, static_cast<size_t>(n));
            return real_target(to[0] == '/' ? to : r + to, links + 1);
        }
    }
    return r + name;
}

// The umask can be read only by setting it, so it is zeroed and put straight back, once, and the
// result kept. A mask of 022 gives 0644. mkstemp() makes files for their owner alone, so open()
// gives a new file this mode.
mode_t new_file_mode() {
    static const mode_t mode = [] {
        mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

}  // namespace

void standard_stream_was_closed(int fd) {
    if (fd >= 0 && fd <= 2) g_closed_streams[fd] = true;
}

int standard_stream_named(const std::string& path) {
    // Link by link: /dev/stdout leads to /proc/self/fd/1, /dev/fd/1 is in
    // /proc/self/fd already, and what a descriptor there leads to (the file
    // the shell opened) is another name.
    const std::string own_fds = "/proc/" + std::to_string(::getpid()) + "/fd";
    std::string p = path;
    for (int links = 0; links < 40 && !p.empty() && p.size() < PATH_MAX; ++links) {
        std::string folder, name;
        split(p, folder, name);
        char buf[PATH_MAX];
        // Stops at the name inside this process's own descriptor folder without following it:
        // /dev/stdout leads to /proc/self/fd/1, whose folder resolves to own_fds, so the answer is
        // 1. One link further would be the file the shell opened, and opening that by name would
        // empty it.
        if ((name == "0" || name == "1" || name == "2") && ::realpath(folder.c_str(), buf) && own_fds == buf)
            return name[0] - '0';
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
        if (n <= 0) return -1;
        std::string to(buf, static_cast<size_t>(n));
        p = to[0] == '/' ? to : folder + "/" + to;
    }
    return -1;
}

std::FILE* open_in_place(const std::string& path, std::string& error, std::string& lost) {
    error.clear();
    lost.clear();
    std::FILE* f = nullptr;
    if (const int fd = standard_stream_named(path); fd >= 0) {
        lost = closed_stream(fd);
        // A duplicate lets the caller fclose() its stream and leave the standard one open. It
        // shares the original's offset and append mode, and fdopen() with "wb" empties nothing.
        // Asking for 3 or more keeps the copy out of the standard streams' places.
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (copy >= 0 && !(f = ::fdopen(copy, "wb"))) ::close(copy);
    } else {
        f = std::fopen(path.c_str(), "wb");
    }
    if (!f) error = errno_text(errno);
    return f;
}

// An open file outlives its name, so writes go on succeeding after it is removed. Comparing device
// and inode also catches another file put at the same path.
std::string gone_from_its_place(int fd, const std::string& path) {
    struct stat open {
    }, at{};
    if (::fstat(fd, &open) != 0 || !S_ISREG(open.st_mode)) return "";
    if (open.st_nlink > 0 && ::stat(path.c_str(), &at) == 0 && at.st_dev == open.st_dev && at.st_ino == open.st_ino)
        return "";
    return "it was removed or moved away while it was written";
}

std::string output_problem(const std::string& path) {
    if (path.empty()) return "an empty file name";
    if (path.size() >= PATH_MAX) return "the name is too long";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "it is a folder";
        // Asked about, not opened: opening a FIFO for writing can wait for a reader.
        if (!S_ISREG(st.st_mode)) return ::access(path.c_str(), W_OK) == 0 ? "" : errno_text(errno);
    }
    OutputFile probe;
    if (!probe.open(path)) return probe.error();
    probe.discard();
    return "";
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // Two existing files are compared by device and inode, which hard links share. Otherwise the
    // resolved names decide, so x and ./x match before either exists; an empty result matches
    // nothing.
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    const std::string ra = real_target(a), rb = real_target(b);
    return !ra.empty() && ra == rb;
}

bool OutputFile::open(const std::string& path) {
    discard();
    error_.clear();
    lost_.clear();
    if (path.empty()) {
        error_ = "an empty file name";
        return false;
    }
    struct stat st {};
    if (standard_stream_named(path) >= 0 ||
        (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        // A standard stream, a device or a pipe: nothing to keep, nowhere
        // to rename to.
        f_ = open_in_place(path, error_, lost_);
        return f_ != nullptr;
    }
    // The rename must hit the file a link leads to; renaming over the path as given would replace
    // the link itself.
    target_ = real_target(path);
    if (target_.empty()) {
        std::string folder, name;
        split(path, folder, name);
        if (names_a_folder(name))
            error_ = "it is a folder";
        else if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            error_ = printable(folder) + " is not a folder";
        else
            error_ = "there is no folder " + printable(folder);
        return false;
    }
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        error_ = S_ISDIR(st.st_mode) ? "it is a folder" : "not a file to write";
        return false;
    }
    // rename() needs rights on the folder, not on the file, so without this test a read-only file
    // would be replaced.
    if (exists && ::access(target_.c_str(), W_OK) != 0) {
        error_ = errno_text(errno);
        return false;
    }
    std::string folder, name;
    split(target_, folder, name);
    // In the target's own folder, because rename() cannot cross file systems. /tmp/a.png is
    // written as /tmp/.a.png.pelixorn-XXXXXX, with the X's filled in by mkstemp().
    std::string temp = folder + (folder == "/" ? "." : "/.") + name + ".pelixorn-XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        const int e = errno;
        if (!exists) {
            error_ = errno_text(e);
            return false;
        }
        // A folder that takes no new files, a file in it that may be
        // written: in place, then.
        f_ = std::fopen(target_.c_str(), "wb");
        if (!f_) error_ = errno_text(errno);
        return f_ != nullptr;
    }
    (void)::fchmod(fd, exists ? (st.st_mode & 07777) : new_file_mode());
    f_ = ::fdopen(fd, "wb");
    if (!f_) {
        error_ = errno_text(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    temp_ = temp;
    remember_temp(temp_);
    return true;
}

bool OutputFile::commit() {
    if (!f_) {
        if (error_.empty()) error_ = "it was not opened";
        return false;
    }
    bool ok = true;
    errno = 0;
    // A write may have failed earlier even though this flush succeeds; ferror() still knows of it.
    if (std::fflush(f_) != 0) {
        ok = false;
        error_ = errno_text(errno);
    } else if (std::ferror(f_)) {
        ok = false;
        error_ = "a write failed";
    }
    // The stream is closed even after a failed flush, but the first error is kept. errno is
    // cleared so that a close that sets none does not report a stale reason.
    errno = 0;
    if (std::fclose(f_) != 0 && ok) {
        ok = false;
        error_ = errno ? errno_text(errno) : "closing it failed";
    }
    f_ = nullptr;
    // Writes to the /dev/null behind a closed stream succeed, so the loss is turned into a failure
    // here.
    if (ok && !lost_.empty()) {
        ok = false;
        error_ = lost_;
    }
    if (!temp_.empty()) {
        if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) {
            ok = false;
            error_ = errno_text(errno);
        }
        if (!ok) ::unlink(temp_.c_str());
        forget_temp(temp_);
        temp_.clear();
    }
    return ok;
}

void OutputFile::discard() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        forget_temp(temp_);
    }
    temp_.clear();
}

void remove_unfinished_outputs_on_signals() {
    static bool done = false;
    // A second pass would save on_ending_signal as its own old action, and its raise() would then
    // come back to it without end.
    if (done) return;
    done = true;
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        // sa_handler has a meaning only without SA_SIGINFO, hence the flag test. A signal ignored
        // from the start, as under nohup, must not begin to end the program.
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;  // left ignored
        struct sigaction sa {};
        sa.sa_handler = on_ending_signal;
        sigemptyset(&sa.sa_mask);
        // Saved before the handler goes in, since a signal may arrive at once and the handler
        // reads this entry.
        g_old_actions[sig] = old;
        ::sigaction(sig, &sa, nullptr);
    }
}

void report_output_failure(const std::string& what, const std::string& path, const std::string& why) {
    ++g_failures;
    std::fprintf(stderr, "pelixorn: cannot write the %s %s: %s\n", what.c_str(), printable(path).c_str(), why.c_str());
}

int output_failures() { return g_failures.load(); }

}  // namespace pc
