// A saved game's slot file: what was written reads back as it was, in any
// run of the build when its state is of every run, and a file that is not
// one for this run (damaged, cut, of another version or build, of another
// run when its state keeps to its run, too large) or not this player's
// (its seal not holding under the player's key: changed and its checksum
// made again, sealed under another key, no key to check it with) is
// refused with the reason, nothing read.  The key file: made on the first
// save, kept to its owner, never made by a load, one not to be trusted
// counted as none and replaced by a save alone.
#include "platform/files/slot_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Where the fields stand in a slot file.
constexpr size_t kFormatAt = 8, kBuildAt = 12, kRunAt = 32, kTimeAt = 40, kSizeAt = 48, kStateAt = 56;
constexpr size_t kSealFromEnd = 36;  // the seal, then the checksum

pc::SlotOwner owner() {
    pc::SlotOwner o;
    for (size_t i = 0; i < o.build.size(); ++i) o.build[i] = static_cast<uint8_t>(i * 7 + 1);
    o.run = 0x1234'5678'9abc'def0;
    return o;
}

pc::SlotKey key(uint8_t seed = 0) {
    pc::SlotKey k;
    for (size_t i = 0; i < k.bytes.size(); ++i) k.bytes[i] = static_cast<uint8_t>(seed + i * 13 + 5);
    return k;
}

pc::SaveState state() {
    pc::SaveState s;
    s.t_us = 12'345'678;
    for (int i = 0; i < 5000; ++i) s.bytes.push_back(static_cast<uint8_t>(i * 31));
    return s;
}

template <class T>
void set(std::vector<uint8_t>& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

// The checksum made again, as one would who changed the file on purpose.
std::vector<uint8_t> summed_again(std::vector<uint8_t> b) {
    const uint32_t sum = static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size() - 4)));
    std::memcpy(b.data() + b.size() - 4, &sum, sizeof sum);
    return b;
}

TEST(SlotFile, ReadsBackWhatWasWritten) {
    const std::vector<uint8_t> bytes = pc::encode_slot(owner(), key(), state());
    pc::SaveState got;
    std::string why;
    ASSERT_TRUE(pc::decode_slot(bytes, owner(), key(), got, why)) << why;
    EXPECT_EQ(got.t_us, state().t_us);
    EXPECT_EQ(got.bytes, state().bytes);
}

// A state of every run (its machine at its place) names no run: it reads
// back in another run of the same build, and says it is of every run; a
// state of one run names that run.
TEST(SlotFile, AStateOfEveryRunReadsInAnyRun) {
    pc::SaveState every = state();
    every.every_run = true;
    const std::vector<uint8_t> bytes = pc::encode_slot(owner(), key(), every);
    uint64_t run = 1;
    std::memcpy(&run, bytes.data() + kRunAt, sizeof run);
    EXPECT_EQ(run, pc::kEveryRun);
    pc::SlotOwner later = owner();
    later.run = 0x0fed'cba9'8765'4321;
    pc::SaveState got;
    std::string why;
    ASSERT_TRUE(pc::decode_slot(bytes, later, key(), got, why)) << why;
    EXPECT_TRUE(got.every_run);
    EXPECT_EQ(got.bytes, every.bytes);
    EXPECT_EQ(got.t_us, every.t_us);

    const std::vector<uint8_t> own = pc::encode_slot(owner(), key(), state());
    std::memcpy(&run, own.data() + kRunAt, sizeof run);
    EXPECT_EQ(run, owner().run);
    ASSERT_TRUE(pc::decode_slot(own, owner(), key(), got, why)) << why;
    EXPECT_FALSE(got.every_run);
    // Another build's is refused all the same.
    pc::SlotOwner other = later;
    other.build[0] ^= 0x40;
    EXPECT_FALSE(pc::decode_slot(bytes, other, key(), got, why));
    EXPECT_EQ(why, "it was saved by another build of PELIXORN (it loads only into the program that saved it)");
}

constexpr const char* kNotThisPlayers =
    "it was not saved by this player's game (its seal does not hold under this player's key)";

TEST(SlotFile, RefusesWhatIsNotThisRunsSavedGame) {
    const std::vector<uint8_t> good = pc::encode_slot(owner(), key(), state());
    const struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> file;
        const char* why;
    } cases[] = {
        {"empty", [] { return std::vector<uint8_t>{}; }, "it is no saved game of PELIXORN"},
        {"a PNG",
         [] {
             return std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
         },
         "it is no saved game of PELIXORN"},
        {"the magic alone", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 8); },
         "it is damaged (cut short)"},
        {"another version",
         [&] {
             auto b = good;
             set<uint32_t>(b, kFormatAt, 3);
             return b;
         },
         "it was saved by another version of PELIXORN (slot format 3, this one reads 2)"},
        {"of the format before the seal",
         [&] {
             auto b = good;
             set<uint32_t>(b, kFormatAt, 1);
             return summed_again(b);
         },
         "it was saved by another version of PELIXORN (slot format 1, this one reads 2)"},
        {"cut in its header", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + kSizeAt); },
         "it is damaged (cut short)"},
        {"a size past the bound",
         [&] {
             auto b = good;
             set<uint64_t>(b, kSizeAt, pc::kMaxSlotState + 1);
             return b;
         },
         "it is damaged (it says it holds 16777217 bytes, more than a saved game can)"},
        {"a size of all 64 bits",
         [&] {
             auto b = good;
             set<uint64_t>(b, kSizeAt, ~uint64_t{0});
             return b;
         },
         "it is damaged (it says it holds 18446744073709551615 bytes, more than a saved game can)"},
        {"its last byte cut", [&] { return std::vector<uint8_t>(good.begin(), good.end() - 1); },
         "it is damaged (cut short)"},
        {"cut in its state", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + kStateAt + 100); },
         "it is damaged (cut short)"},
        {"a byte more",
         [&] {
             auto b = good;
             b.push_back(0);
             return b;
         },
         "it is damaged (there is more after its end)"},
        {"a byte of the state changed",
         [&] {
             auto b = good;
             b[kStateAt + 2500] ^= 0x10;
             return b;
         },
         "it is damaged (its checksum does not match)"},
        {"its machine time changed",
         [&] {
             auto b = good;
             b[kTimeAt] ^= 1;
             return b;
         },
         "it is damaged (its checksum does not match)"},
        {"its checksum changed",
         [&] {
             auto b = good;
             b.back() ^= 0x80;
             return b;
         },
         "it is damaged (its checksum does not match)"},
        {"its seal changed",
         [&] {
             auto b = good;
             b[b.size() - kSealFromEnd] ^= 1;
             return b;
         },
         "it is damaged (its checksum does not match)"},
        // Changed on purpose, the checksum made again: the seal tells.
        {"a byte of the state changed, summed again",
         [&] {
             auto b = good;
             b[kStateAt + 2500] ^= 0x10;
             return summed_again(b);
         },
         kNotThisPlayers},
        {"its last byte of state changed, summed again",
         [&] {
             auto b = good;
             b[b.size() - kSealFromEnd - 1] ^= 0x01;
             return summed_again(b);
         },
         kNotThisPlayers},
        {"its machine time changed, summed again",
         [&] {
             auto b = good;
             b[kTimeAt] ^= 1;
             return summed_again(b);
         },
         kNotThisPlayers},
        {"its run made every run, summed again",
         [&] {
             auto b = good;
             set<uint64_t>(b, kRunAt, pc::kEveryRun);
             return summed_again(b);
         },
         kNotThisPlayers},
        {"its seal changed, summed again",
         [&] {
             auto b = good;
             b[b.size() - kSealFromEnd + 31] ^= 0x80;
             return summed_again(b);
         },
         kNotThisPlayers},
        {"its seal zeroed, summed again",
         [&] {
             auto b = good;
             std::memset(b.data() + b.size() - kSealFromEnd, 0, 32);
             return summed_again(b);
         },
         kNotThisPlayers},
        {"sealed under another key", [] { return pc::encode_slot(owner(), key(1), state()); }, kNotThisPlayers},
        // Another build or run is said first, whatever the key.
        {"another build, under another key",
         [] {
             pc::SlotOwner o = owner();
             o.build[0] ^= 1;
             return pc::encode_slot(o, key(1), state());
         },
         "it was saved by another build of PELIXORN (it loads only into the program that saved it)"},
        {"another build",
         [] {
             pc::SlotOwner o = owner();
             o.build[19] ^= 1;
             return pc::encode_slot(o, key(), state());
         },
         "it was saved by another build of PELIXORN (it loads only into the program that saved it)"},
        {"an earlier run",
         [] {
             pc::SlotOwner o = owner();
             o.run += 1;
             return pc::encode_slot(o, key(), state());
         },
         "it was saved by an earlier run of PELIXORN whose machine had not its place in memory (it loads only "
         "into the run that saved it)"},
        {"a machine time before power-on",
         [] {
             pc::SaveState s = state();
             s.t_us = -1;
             return pc::encode_slot(owner(), key(), s);
         },
         "it is damaged (its machine time is before power-on)"},
    };
    for (const Case& c : cases) {
        pc::SaveState got;
        got.t_us = 99;
        std::string why;
        EXPECT_FALSE(pc::decode_slot(c.file(), owner(), key(), got, why)) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        EXPECT_EQ(got.t_us, 99) << c.what << ": nothing is read from a refused file";
        EXPECT_TRUE(got.bytes.empty()) << c.what;
    }
}

// The key is asked for only of a slot that is otherwise one for this run:
// a file damaged, of another version, build or run says so, with a key or
// without; one that is this run's is refused without a key.
TEST(SlotFile, TheKeyIsAskedForLast) {
    pc::SlotOwner other_build = owner();
    other_build.build[3] ^= 8;
    auto damaged = pc::encode_slot(owner(), key(), state());
    damaged[kStateAt] ^= 4;
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        const char* why;
    } cases[] = {
        {"this run's", pc::encode_slot(owner(), key(), state()),
         "there is no key of this player's to check it with (none here)"},
        {"damaged", damaged, "it is damaged (its checksum does not match)"},
        {"another build's", pc::encode_slot(other_build, key(), state()),
         "it was saved by another build of PELIXORN (it loads only into the program that saved it)"},
    };
    for (const auto& c : cases) {
        bool asked = false;
        const pc::SlotKeySource none = [&](pc::SlotKey&, std::string& why) {
            asked = true;
            why = "none here";
            return false;
        };
        pc::SaveState got;
        std::string why;
        EXPECT_FALSE(pc::decode_slot(c.file, owner(), none, got, why)) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        EXPECT_EQ(asked, c.what == std::string("this run's")) << c.what;
        EXPECT_TRUE(got.bytes.empty()) << c.what;
    }
}

// A folder of the test's own, standing for the player's state folder's
// parent; gone with the test.
struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/pelixorn-slot-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~Folder() {
        if (!path.empty()) fs::remove_all(path);
    }
};

unsigned mode_of(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// All a load could change of a file: its kind, owner, mode and bytes (a
// link's target).
std::string as_it_is(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return "none";
    std::string s = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
    if (S_ISLNK(st.st_mode)) return s + fs::read_symlink(path).string();
    if (!S_ISREG(st.st_mode)) return s;
    std::ifstream f(path, std::ios::binary);
    return s + std::string(std::istreambuf_iterator<char>(f), {});
}

// What is left in a folder but the slot and the key: nothing (no new key
// half made).
std::vector<std::string> strays(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != "slot-1.save" && e.path().filename() != "slot.key")
            out.push_back(e.path().filename());
    return out;
}

// The file on disk: this run's reads back, sealed under a key made on the
// first save (its folder made too), kept to its owner whatever the umask,
// and the same key used from then on; what is no file of a bounded size is
// refused before it is read.
TEST(SlotFile, TheFileOnDisk) {
    const Folder top;
    ASSERT_FALSE(top.path.empty());
    const std::string dir = top.path + "/pelixorn", slot = dir + "/slot-1.save", key_file = dir + "/slot.key";
    std::string note, why;
    const mode_t umask_was = ::umask(0);
    const bool saved = pc::write_slot(slot, state(), note, why);
    ::umask(umask_was);
    ASSERT_TRUE(saved) << why;
    EXPECT_EQ(note, "a key for saved games made in " + key_file);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(key_file), 0600u);
    EXPECT_EQ(fs::file_size(key_file), pc::kSlotKeySize);
    EXPECT_EQ(strays(dir), std::vector<std::string>{});
    const std::string first_key = as_it_is(key_file);
    pc::SaveState got;
    ASSERT_TRUE(pc::read_slot(slot, got, why)) << why;
    EXPECT_EQ(got.bytes, state().bytes);
    EXPECT_EQ(got.t_us, state().t_us);
    ASSERT_TRUE(pc::write_slot(slot, state(), note, why)) << why;
    EXPECT_EQ(note, "") << "the key there is used";
    EXPECT_EQ(as_it_is(key_file), first_key);
    ASSERT_TRUE(pc::read_slot(slot, got, why)) << why;

    fs::create_directory(dir + "/folder");
    { std::ofstream(dir + "/huge").close(); }
    fs::resize_file(dir + "/huge", pc::kMaxSlotState + 4096);  // sparse: nothing written
    const struct {
        const char* file;
        const char* why;
    } cases[] = {
        {"none", "nothing is saved there"},
        {"folder", "it is no regular file"},
        {"huge", "it is larger than a saved game can be"},
    };
    for (const auto& c : cases) {
        pc::SaveState none;
        EXPECT_FALSE(pc::read_slot(dir + "/" + c.file, none, why)) << c.file;
        EXPECT_EQ(why, c.why) << c.file;
    }
}

// The folder the key lies in is kept to its owner: one open to others is
// narrowed when a key is made there; one shared by all users (sticky, as
// /tmp is) is nobody's to narrow, and nothing is saved there.
TEST(SlotFile, TheKeysFolderIsKeptToItsOwner) {
    const struct {
        mode_t mode;
        bool saves;
        unsigned after;
    } cases[] = {{0755, true, 0700}, {0777, true, 0700}, {0711, true, 0700}, {0700, true, 0700}, {01777, false, 01777}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode));
        const Folder top;
        const std::string dir = top.path + "/pelixorn";
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
        std::string note, why;
        EXPECT_EQ(pc::write_slot(dir + "/slot-1.save", state(), note, why), c.saves) << why;
        EXPECT_EQ(mode_of(dir), c.after);
        if (!c.saves) {
            EXPECT_EQ(why, "there is no key of this player's to seal it with (" + dir + "/slot.key: its folder " + dir +
                               " is one shared by all users)");
            EXPECT_EQ(as_it_is(dir + "/slot.key"), "none");
            EXPECT_EQ(as_it_is(dir + "/slot-1.save"), "none");
        }
    }
}

// A key file not to be trusted (none, torn or cut short, too long, open to
// others, another user's, a link, a folder) counts as none: a load refuses
// the slot with the reason and leaves the file as it is (and makes none);
// a save replaces it with a new key, kept to its owner, and says so, and
// the slot then reads back.  A key of another player's, trusted as it is,
// refuses this player's slot by its seal; a save seals under it.
TEST(SlotFile, AKeyNotToBeTrusted) {
    const struct Case {
        const char* what;
        std::function<void(const std::string& key, const std::string& top)> make;
        const char* load_why;  // what the key file is, or nullptr: the seal does not hold
        const char* save_why;  // why the save cannot replace it, or nullptr: it can
        bool as_root = false;  // only a superuser can give a file to another user
    } cases[] = {
        {"none", [](const std::string& k, const std::string&) { fs::remove(k); }, "there is none", nullptr},
        {"torn, empty", [](const std::string& k, const std::string&) { fs::resize_file(k, 0); }, "it holds 0 bytes, not 32",
         nullptr},
        {"cut short", [](const std::string& k, const std::string&) { fs::resize_file(k, 31); },
         "it holds 31 bytes, not 32", nullptr},
        {"too long", [](const std::string& k, const std::string&) { fs::resize_file(k, 33); },
         "it holds 33 bytes, not 32", nullptr},
        {"readable by all", [](const std::string& k, const std::string&) { fs::permissions(k, fs::perms(0644)); },
         "others may read or change it (its mode is 0644, not 0600)", nullptr},
        {"writable by the group", [](const std::string& k, const std::string&) { fs::permissions(k, fs::perms(0620)); },
         "others may read or change it (its mode is 0620, not 0600)", nullptr},
        {"a link to a key",
         [](const std::string& k, const std::string& top) {
             fs::rename(k, top + "/elsewhere.key");
             fs::create_symlink(top + "/elsewhere.key", k);
         },
         "it is a symbolic link", nullptr},
        {"a folder",
         [](const std::string& k, const std::string&) {
             fs::remove(k);
             fs::create_directory(k);
         },
         "it is no regular file", "it cannot be put in its place: Is a directory"},
        {"another user's", [](const std::string& k, const std::string&) { ASSERT_EQ(::chown(k.c_str(), 65534, 65534), 0); },
         "it belongs to another user", nullptr, true},
        {"another player's key",
         [](const std::string& k, const std::string&) {
             std::ofstream f(k, std::ios::binary | std::ios::trunc);
             const pc::SlotKey other = key(9);
             f.write(reinterpret_cast<const char*>(other.bytes.data()), other.bytes.size());
         },
         nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.as_root && ::geteuid() != 0) continue;
        const Folder top;
        const std::string dir = top.path + "/pelixorn", slot = dir + "/slot-1.save", key_file = dir + "/slot.key";
        std::string note, why;
        ASSERT_TRUE(pc::write_slot(slot, state(), note, why)) << why;
        c.make(key_file, top.path);
        const std::string key_was = as_it_is(key_file);
        const std::string elsewhere_was = as_it_is(top.path + "/elsewhere.key");

        pc::SaveState got;
        EXPECT_FALSE(pc::read_slot(slot, got, why));
        EXPECT_EQ(why, c.load_why ? "there is no key of this player's to check it with (" + key_file + ": " +
                                        c.load_why + "; saving a game makes a new one)"
                                  : std::string(kNotThisPlayers));
        EXPECT_TRUE(got.bytes.empty());
        EXPECT_EQ(as_it_is(key_file), key_was) << "a load changes no key";

        const std::string slot_was = as_it_is(slot);
        const bool saved = pc::write_slot(slot, state(), note, why);
        EXPECT_EQ(as_it_is(top.path + "/elsewhere.key"), elsewhere_was) << "a link's target is left alone";
        EXPECT_EQ(strays(dir), std::vector<std::string>{});
        if (c.save_why) {
            EXPECT_FALSE(saved);
            EXPECT_EQ(why, "there is no key of this player's to seal it with (" + key_file + ": " + c.save_why + ")");
            EXPECT_EQ(as_it_is(slot), slot_was) << "the slot that was there stays";
            continue;
        }
        ASSERT_TRUE(saved) << why;
        if (!c.load_why)
            EXPECT_EQ(note, "");
        else if (c.load_why == std::string("there is none"))
            EXPECT_EQ(note, "a key for saved games made in " + key_file);
        else
            EXPECT_EQ(note, "a new key for saved games made in " + key_file + ", in place of the one there (" +
                                c.load_why + "): games saved before under that one load no more");
        EXPECT_EQ(mode_of(key_file), 0600u);
        EXPECT_EQ(fs::file_size(key_file), pc::kSlotKeySize);
        EXPECT_EQ(fs::is_symlink(key_file), false);
        EXPECT_EQ(as_it_is(key_file) == key_was, !c.load_why) << "a key not trusted is replaced, a trusted one kept";
        ASSERT_TRUE(pc::read_slot(slot, got, why)) << why;
        EXPECT_EQ(got.bytes, state().bytes);
    }
}

}  // namespace
