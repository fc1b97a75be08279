/*
 * Goes through descriptors 0 to 2 in rising order and fills each unusable one from /dev/null.
 */
#include "platform/start/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/output_files.h"

namespace pc {

void keep_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        const int flags = ::fcntl(fd, F_GETFL);
        const bool closed = flags == -1 && errno == EBADF;
        const bool unreadable = fd == STDIN_FILENO && !closed && (flags & O_ACCMODE) == O_WRONLY;
        if (!closed && !unreadable) continue;
        if (closed) standard_stream_was_closed(fd);
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // open gives the lowest free descriptor, so a closed fd is normally filled by open itself
        // and null equals fd. An unreadable standard input is still open, so null lands elsewhere
        // and is copied over it.
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

}  // namespace pc
