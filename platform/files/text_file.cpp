#include "platform/files/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace pc {

std::string larger_than(size_t max_bytes) { return "larger than " + std::to_string(max_bytes / 1024) + " KiB"; }

bool read_text_file(const std::string& path, size_t max_bytes, std::string& text, std::string& why, bool* missing) {
    if (missing) *missing = false;
    text.clear();
    auto fail = [&](const std::string& reason) {
        why = reason;
        text.clear();
        return false;
    };
    // Not blocking on a FIFO: it is refused below as no regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (missing && (errno == ENOENT || errno == ENOTDIR)) *missing = true;
        return fail(std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail("it is a folder");
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    const std::string too_big = larger_than(max_bytes);
    if (st.st_size > static_cast<off_t>(max_bytes)) return fail(too_big);
    // Read to the end, which may come later than fstat said (a file still
    // being written), but never past the limit.
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) break;
        if (text.size() + static_cast<size_t>(n) > max_bytes) return fail(too_big);
        text.append(buf, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace pc
