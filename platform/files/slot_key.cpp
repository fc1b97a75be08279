#include "platform/files/slot_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {

namespace {

std::string octal(mode_t mode) {
    char s[8];
    std::snprintf(s, sizeof s, "%04o", static_cast<unsigned>(mode & 07777));
    return s;
}

std::string folder_of(const std::string& path) {
    const size_t cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// The system's random source, whole: getrandom waits for the pool to be
// ready once at boot, and is never short after for 32 bytes but for a
// signal.
bool draw(SlotKey& key, std::string& why) {
    size_t got = 0;
    while (got < key.bytes.size()) {
        const ssize_t n = ::getrandom(key.bytes.data() + got, key.bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = std::string("the system gave no random bytes: ") + std::strerror(errno);
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

bool write_whole(int fd, const uint8_t* p, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The folder the key lies in: made with mode 0700, or narrowed to it when
// others may look in or change it; this user's own, and no folder for all.
bool keep_folder(const std::string& folder, std::string& why) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "its folder " + folder + " cannot be made: " + std::strerror(errno);
        return false;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        why = "its folder " + folder + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    bool ok = true;
    if (st.st_uid != ::geteuid())
        why = "its folder " + folder + " belongs to another user", ok = false;
    else if ((st.st_mode & S_ISVTX) != 0)  // a folder for all, /tmp and the like, is nobody's to narrow
        why = "its folder " + folder + " is one shared by all users", ok = false;
    else if ((st.st_mode & 0777) != 0700 && ::fchmod(fd, (st.st_mode & 07000) | 0700) != 0)
        why = "its folder " + folder + " cannot be kept to its owner: " + std::strerror(errno), ok = false;
    ::close(fd);
    return ok;
}

void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

SlotKey::~SlotKey() { sodium_memzero(bytes.data(), bytes.size()); }

std::string slot_key_path(const std::string& slot_path) { return folder_of(slot_path) + "/slot.key"; }

bool read_slot_key(const std::string& path, SlotKey& key, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = errno == ENOENT ? "there is none"
              : errno == ELOOP ? "it is a symbolic link"
                               : std::strerror(errno);
        return false;
    }
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "it is no regular file", ok = false;
    else if (st.st_uid != ::geteuid())
        why = "it belongs to another user", ok = false;
    else if ((st.st_mode & 077) != 0)
        why = "others may read or change it (its mode is " + octal(st.st_mode) + ", not 0600)", ok = false;
    else if (st.st_size != static_cast<off_t>(kSlotKeySize))
        why = "it holds " + std::to_string(st.st_size) + " bytes, not " + std::to_string(kSlotKeySize), ok = false;
    if (ok) {
        // One byte more than a key, to see a file that grew meanwhile.
        uint8_t buffer[kSlotKeySize + 1];
        size_t got = 0;
        while (got < sizeof buffer) {
            const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) why = std::strerror(errno), ok = false;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (ok && got != kSlotKeySize)
            why = "it holds " + std::to_string(got) + " bytes, not " + std::to_string(kSlotKeySize), ok = false;
        if (ok) std::memcpy(key.bytes.data(), buffer, kSlotKeySize);
        sodium_memzero(buffer, sizeof buffer);
    }
    ::close(fd);
    return ok;
}

bool slot_key_for_saving(const std::string& path, SlotKey& key, std::string& note, std::string& why) {
    note.clear();
    const std::string folder = folder_of(path);
    std::string problem;
    if (!keep_folder(folder, why)) return false;
    if (read_slot_key(path, key, problem)) return true;
    const bool none = problem == "there is none";

    // A new key, written whole to a file created for it alone, then given
    // the key's name: linked where there was none (so that a key another
    // run made meanwhile is kept), renamed over one not to be trusted.
    SlotKey fresh;
    if (!draw(fresh, why)) return false;
    std::string temporary = path + ".new-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        why = "it cannot be made in " + folder + ": " + std::strerror(errno);
        return false;
    }
    const bool written = ::fchmod(fd, 0600) == 0 && write_whole(fd, fresh.bytes.data(), fresh.bytes.size()) &&
                         ::fsync(fd) == 0;
    const int write_errno = errno;
    if (::close(fd) != 0 || !written) {
        why = std::string("it cannot be written: ") + std::strerror(written ? errno : write_errno);
        ::unlink(temporary.c_str());
        return false;
    }
    bool placed = false;
    if (none) {
        placed = ::link(temporary.c_str(), path.c_str()) == 0;
        if (!placed && errno == EEXIST && read_slot_key(path, key, problem)) {
            // Another run made one first: that one it is.
            ::unlink(temporary.c_str());
            return true;
        }
        if (placed) ::unlink(temporary.c_str());
    }
    if (!placed && ::rename(temporary.c_str(), path.c_str()) != 0) {
        why = "it cannot be put in its place: " + std::string(std::strerror(errno));
        ::unlink(temporary.c_str());
        return false;
    }
    sync_folder(folder);
    // What the file holds now is the key, whoever wrote it last.
    if (!read_slot_key(path, key, why)) {
        why = "the new one is not there to read back (" + why + ")";
        return false;
    }
    note = none ? "a key for saved games made in " + path
                : "a new key for saved games made in " + path + ", in place of the one there (" + problem +
                      "): games saved before under that one load no more";
    return true;
}

}  // namespace pc
