#include "platform/pc/place.h"

#include <link.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/mman.h>

#include "platform/pc/asan.h"
#if PELIXORN_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace pc::place {

namespace {

constexpr size_t kGap = size_t{64} << 10;
constexpr size_t kStackAt = kMachineRoom + kGap;
constexpr size_t kHeapAt = kStackAt + kStackRoom + kGap;
constexpr size_t kSize = kHeapAt + kHeapRoom;
static_assert(kAt % (size_t{1} << 20) == 0 && kGap % 4096 == 0 && kMachineRoom % 4096 == 0 && kStackRoom % 4096 == 0);

std::mutex taking;
bool held = false;
std::string why;

uint8_t* base() { return reinterpret_cast<uint8_t*>(kAt); }

// Whether the program lies where it was linked (no position-independent
// executable moved by the loader): the program comes first of the objects
// the dynamic linker lists, and its load bias is nought.
bool program_fixed() {
    uintptr_t bias = 1;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            *static_cast<uintptr_t*>(data) = info->dlpi_addr;
            return 1;
        },
        &bias);
    return bias == 0;
}

std::string address() {
    char s[32];
    std::snprintf(s, sizeof s, "%#llx", static_cast<unsigned long long>(kAt));
    return s;
}

bool map() {
    if (!program_fixed()) {
        why = "the program was built to lie anywhere in memory";
        return false;
    }
    void* got =
        ::mmap(base(), kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) {
        why = errno == EEXIST ? "the memory at " + address() + " is taken"
                              : "the memory at " + address() + " cannot be had: " + std::strerror(errno);
        return false;
    }
    if (got != base()) {  // a kernel that knows no MAP_FIXED_NOREPLACE took it as a hint
        ::munmap(got, kSize);
        why = "the memory at " + address() + " is taken";
        return false;
    }
    const int rw = PROT_READ | PROT_WRITE;
    if (::mprotect(base(), kMachineRoom, rw) != 0 || ::mprotect(base() + kStackAt, kStackRoom, rw) != 0 ||
        ::mprotect(base() + kHeapAt, kHeapRoom, rw) != 0) {
        why = "the memory at " + address() + " cannot be written: " + std::strerror(errno);
        ::munmap(base(), kSize);
        return false;
    }
#if PELIXORN_ASAN
    // The leak checker looks for the blocks the machine holds (its host, its
    // chips) in its object, and in what else of it may point at them.
    __lsan_register_root_region(base(), kMachineRoom);
    __lsan_register_root_region(base() + kStackAt, kStackRoom);
    __lsan_register_root_region(base() + kHeapAt, kHeapRoom);
#endif
    why.clear();
    return true;
}

}  // namespace

void* take(size_t n) {
    std::lock_guard lock(taking);
    if (held) {
        why = "another machine of this run lies there";
        return nullptr;
    }
    if (n > kMachineRoom) {
        why = "the machine is larger than its room";
        return nullptr;
    }
    if (!map()) return nullptr;
    held = true;
    return base();
}

bool give_back(void* p) {
    if (p != base()) return false;
    std::lock_guard lock(taking);
#if PELIXORN_ASAN
    // The guards the sanitizer kept for the frames and blocks there go with
    // them: the next machine's memory is fresh to it too.
    __lsan_unregister_root_region(base(), kMachineRoom);
    __lsan_unregister_root_region(base() + kStackAt, kStackRoom);
    __lsan_unregister_root_region(base() + kHeapAt, kHeapRoom);
    ASAN_UNPOISON_MEMORY_REGION(base(), kSize);
#endif
    ::munmap(base(), kSize);  // its pages go: the next machine's are fresh
    held = false;
    return true;
}

bool holds(const void* machine) { return machine == base(); }
uint8_t* stack() { return base() + kStackAt; }
uint8_t* heap() { return base() + kHeapAt; }

const std::string& why_not() { return why; }

}  // namespace pc::place
