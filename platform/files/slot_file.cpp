/*
 * Writes a saved machine state to a file and reads it back, accepting it only from the same build,
 * under the same player's key and, unless the state is marked for every run, from the same run.
 * write_slot gets the key, has encode_slot lay out the whole file in memory and commits it last;
 * read_slot reads a file of bounded size and leaves every judgement of its contents to
 * decode_slot. The layout is a header, the state, a seal over both and a checksum over all three,
 * so encode_slot and decode_slot have to change together. decode_slot fills its output only after
 * every check has passed.
 */
#include "platform/files/slot_file.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/files/output_files.h"
#include "platform/pc/state_bytes.h"

namespace pc {

namespace {

constexpr char kMagic[8] = {'P', 'X', 'S', 'L', 'O', 'T', '\x1a', '\n'};
// Goes up whenever the layout changes. It stands right behind the magic so that decode_slot can
// tell another format before it reads anything that depends on the layout.
constexpr uint32_t kFormat = 2;
// magic, format, build, run, machine time, the state's size.
constexpr size_t kHeader = sizeof kMagic + 4 + 20 + 8 + 8 + 8;
constexpr size_t kSeal = crypto_auth_BYTES;  // the seal of all before it
constexpr size_t kSum = 4;                   // and the checksum of all before that
// With a header of 56 bytes and a trailer of 32 + 4 = 36, a state of 1000 bytes makes a file of
// 1092.
constexpr size_t kTrailer = kSeal + kSum;
// crypto_auth is given no key length and reads this many bytes, so the key type must have exactly
// that size.
static_assert(kSlotKeySize == crypto_auth_KEYBYTES);

// libsodium chooses its code for this processor once; its own random
// source, which alone could fail it, is not used here.
void sodium_ready() { [[maybe_unused]] static const int ready = sodium_init(); }

// The seal: HMAC-SHA-512-256 under the player's key.
std::array<uint8_t, kSeal> seal(std::span<const uint8_t> bytes, const SlotKey& key) {
    sodium_ready();
    std::array<uint8_t, kSeal> mac{};
    crypto_auth(mac.data(), bytes.data(), bytes.size(), key.bytes.data());
    return mac;
}
bool seal_holds(std::span<const uint8_t> bytes, const uint8_t* mac, const SlotKey& key) {
    sodium_ready();
    return crypto_auth_verify(mac, bytes.data(), bytes.size(), key.bytes.data()) == 0;  // in constant time
}

// A CRC-32, which finds accidental damage only; who wrote the file is for the seal to show.
uint32_t checksum(std::span<const uint8_t> bytes) {
    uLong crc = crc32(0, nullptr, 0);
    for (size_t at = 0; at < bytes.size();) {  // zlib takes lengths as uInt
        const size_t n = std::min<size_t>(bytes.size() - at, 1u << 30);
        crc = crc32(crc, bytes.data() + at, static_cast<uInt>(n));
        at += n;
    }
    return static_cast<uint32_t>(crc);
}

// The GNU build id of the program's own binary (the first object the
// dynamic linker lists), zero-padded or cut to 20 bytes.
std::array<uint8_t, 20> build_id() {
    // Stays all zeros when the program carries no build id.
    std::array<uint8_t, 20> id{};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            // The callback is a plain C function pointer and cannot capture, so the array comes in
            // through data.
            auto& out = *static_cast<std::array<uint8_t, 20>*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_NOTE) continue;
                // p_vaddr is relative to where the object was loaded; dlpi_addr adds that place.
                const auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
                const uint8_t* end = p + ph.p_memsz;
                while (end - p >= static_cast<ptrdiff_t>(sizeof(ElfW(Nhdr)))) {
                    ElfW(Nhdr) n;
                    std::memcpy(&n, p, sizeof n);
                    // Name and descriptor are each padded to a multiple of 4: a length of 5 takes
                    // up 8 bytes, 20 stays 20.
                    const size_t name = (n.n_namesz + 3) & ~size_t{3}, desc = (n.n_descsz + 3) & ~size_t{3};
                    const uint8_t* d = p + sizeof n + name;
                    // The lengths come from the note itself, so they are held against what is left
                    // of the segment before the name or descriptor is read.
                    if (static_cast<size_t>(end - p) < sizeof n + name + desc) break;
                    // The name's length of 4 counts the zero byte after "GNU", and memcmp compares
                    // that byte too.
                    if (n.n_type == NT_GNU_BUILD_ID && n.n_namesz == 4 && std::memcmp(p + sizeof n, "GNU", 4) == 0) {
                        std::memcpy(out.data(), d, std::min<size_t>(n.n_descsz, out.size()));
                        return 1;
                    }
                    p = d + desc;
                }
            }
            return 1;  // the program itself comes first: no note, no id
        },
        &id);
    return id;
}

}  // namespace

const SlotOwner& this_run() {
    // Made at the first call and the same until the process ends, so what this run saves it can
    // also load.
    static const SlotOwner owner = [] {
        SlotOwner o;
        o.build = build_id();
        std::random_device random;
        // Two draws fill the 64 bits. kEveryRun is drawn again, because in a file it means that
        // any run may load the state.
        do o.run = (uint64_t{random()} << 32) ^ random();
        while (o.run == kEveryRun);
        return o;
    }();
    return owner;
}

std::vector<uint8_t> encode_slot(const SlotOwner& owner, const SlotKey& key, const SaveState& state) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    out.reserve(kHeader + state.bytes.size() + kTrailer);
    put(out, kFormat);
    out.insert(out.end(), owner.build.begin(), owner.build.end());
    // A state good for every run is stored under kEveryRun in place of this run's number;
    // decode_slot turns that back into every_run.
    put(out, state.every_run ? kEveryRun : owner.run);
    put(out, state.t_us);
    put(out, static_cast<uint64_t>(state.bytes.size()));
    out.insert(out.end(), state.bytes.begin(), state.bytes.end());
    // The seal is taken while out holds just the header and the state; the checksum is added last
    // and covers the seal as well.
    const std::array<uint8_t, kSeal> mac = seal(out, key);
    out.insert(out.end(), mac.begin(), mac.end());
    put(out, checksum(out));
    return out;
}

bool decode_slot(std::span<const uint8_t> bytes, const SlotOwner& owner, const SlotKey& key, SaveState& out,
                 std::string& why) {
    // Wraps a key already at hand as a source that always succeeds, so both forms share one set of
    // checks.
    return decode_slot(
        bytes, owner,
        [&](SlotKey& k, std::string&) {
            k = key;
            return true;
        },
        out, why);
}

bool decode_slot(std::span<const uint8_t> bytes, const SlotOwner& owner, const SlotKeySource& key, SaveState& out,
                 std::string& why) {
    const uint8_t* p = bytes.data();
    const uint8_t* end = p + bytes.size();
    if (bytes.size() < sizeof kMagic || std::memcmp(p, kMagic, sizeof kMagic) != 0) {
        why = "it is no saved game of PELIXORN";
        return false;
    }
    p += sizeof kMagic;
    uint32_t format = 0;
    // The format is judged before length and checksum, so a file of another format is reported as
    // that and not as damaged. A file too short to hold one falls through to the length check
    // below.
    if (take(p, end, format) && format != kFormat) {
        why = "it was saved by another version of PELIXORN (slot format " + std::to_string(format) +
              ", this one reads " + std::to_string(kFormat) + ")";
        return false;
    }
    SlotOwner saved;
    int64_t t_us = 0;
    uint64_t size = 0;
    // From here on the whole header is known to be there, which is why the results of the calls to
    // take below are not looked at.
    if (bytes.size() < kHeader) {
        why = "it is damaged (cut short)";
        return false;
    }
    std::memcpy(saved.build.data(), p, saved.build.size());
    p += saved.build.size();
    take(p, end, saved.run);
    take(p, end, t_us);
    take(p, end, size);
    // This has to come before size + kTrailer is formed: with size bounded, the sum cannot wrap
    // round.
    if (size > kMaxSlotState) {
        why = "it is damaged (it says it holds " + std::to_string(size) + " bytes, more than a saved game can)";
        return false;
    }
    if (static_cast<uint64_t>(end - p) != size + kTrailer) {
        why = static_cast<uint64_t>(end - p) < size + kTrailer ? "it is damaged (cut short)"
                                                                : "it is damaged (there is more after its end)";
        return false;
    }
    uint32_t sum = 0;
    std::memcpy(&sum, end - kSum, sizeof sum);
    // Comes before the build and run checks, so that a flipped bit in those fields is reported as
    // damage and not as a foreign file.
    if (sum != checksum(bytes.first(bytes.size() - kSum))) {
        why = "it is damaged (its checksum does not match)";
        return false;
    }
    if (saved.build != owner.build) {
        why = "it was saved by another build of PELIXORN (it loads only into the program that saved it)";
        return false;
    }
    if (saved.run != kEveryRun && saved.run != owner.run) {
        why = "it was saved by an earlier run of PELIXORN whose machine had not its place in memory (it loads only "
              "into the run that saved it)";
        return false;
    }
    // Nothing past the header is believed before the seal holds.
    {
        // The key is asked for only now, so a file refused by the checks above never needs one.
        SlotKey k;
        std::string none;
        if (!key(k, none)) {
            why = "there is no key of this player's to check it with (" + none + ")";
            return false;
        }
        // The seal covers all that stands before it: in a file of 1092 bytes the first 1056, with
        // the seal at 1056 and the checksum at 1088.
        const size_t sealed = bytes.size() - kTrailer;
        if (!seal_holds(bytes.first(sealed), bytes.data() + sealed, k)) {
            why = "it was not saved by this player's game (its seal does not hold under this player's key)";
            return false;
        }
    }
    if (t_us < 0) {
        why = "it is damaged (its machine time is before power-on)";
        return false;
    }
    out.t_us = t_us;
    out.every_run = saved.run == kEveryRun;
    // The calls to take have moved p to the first byte of the state, and the exact length check
    // has shown that size bytes follow.
    out.bytes.assign(p, p + size);
    return true;
}

bool write_slot(const std::string& path, const SaveState& state, std::string& note, std::string& why) {
    SlotKey key;
    // The key is fetched first, so without one the slot's file is not even opened for writing.
    if (!slot_key_for_saving(slot_key_path(path), key, note, why)) {
        why = "there is no key of this player's to seal it with (" + slot_key_path(path) + ": " + why + ")";
        return false;
    }
    const std::vector<uint8_t> bytes = encode_slot(this_run(), key, state);
    OutputFile f;
    if (!f.open(path)) {
        why = f.error();
        return false;
    }
    // A short write returns before commit.
    if (std::fwrite(bytes.data(), 1, bytes.size(), f.stream()) != bytes.size()) {
        why = std::strerror(errno);
        return false;
    }
    if (!f.commit()) {
        why = f.error();
        return false;
    }
    return true;
}

bool read_slot(const std::string& path, SaveState& out, std::string& why) {
    // Without O_NONBLOCK, opening a named pipe that has no writer would wait; this way it opens at
    // once and is refused below as no regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = errno == ENOENT ? "nothing is saved there" : std::strerror(errno);
        return false;
    }
    struct stat st{};
    std::vector<uint8_t> bytes;
    // Asks about the open descriptor and not the path, so the answer is for the very file that is
    // read, even if the name has been given to another since.
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "it is no regular file", ok = false;
    else if (static_cast<uint64_t>(st.st_size) > kHeader + kMaxSlotState + kTrailer)
        why = "it is larger than a saved game can be", ok = false;
    if (ok) {
        // One more byte than it says it has, to see a file that grew.
        bytes.resize(static_cast<size_t>(st.st_size) + 1);
        size_t got = 0;
        while (ok && got < bytes.size()) {
            // read may give less than was asked for, so the loop goes on until the buffer is full,
            // the file ends or an error other than an interruption comes.
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) why = std::strerror(errno), ok = false;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // For a file said to hold 1092 bytes the buffer has 1093; filling it means the file grew.
        // One that shrank gives fewer bytes and is left to decode_slot's length checks.
        if (got > static_cast<size_t>(st.st_size)) why = "it changed while it was read", ok = false;
        bytes.resize(got);
    }
    ::close(fd);
    const std::string key_path = slot_key_path(path);
    return ok && decode_slot(
                     bytes, this_run(),
                     [&](SlotKey& key, std::string& none) {
                         // Runs only when decode_slot gets as far as the seal. On failure none is
                         // given the key's path and a hint, which decode_slot puts into why.
                         if (read_slot_key(key_path, key, none)) return true;
                         none = key_path + ": " + none + "; saving a game makes a new one";
                         return false;
                     },
                     out, why);
}

}  // namespace pc
