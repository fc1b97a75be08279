// A saved game's slot file: what was written reads back as it was, and a
// file that is not one for this run (damaged, cut, of another version,
// build or run, too large) is refused with the reason, nothing read.
#include "platform/files/slot_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Where the fields stand in a slot file.
constexpr size_t kFormatAt = 8, kBuildAt = 12, kRunAt = 32, kTimeAt = 40, kSizeAt = 48, kStateAt = 56;

pc::SlotOwner owner() {
    pc::SlotOwner o;
    for (size_t i = 0; i < o.build.size(); ++i) o.build[i] = static_cast<uint8_t>(i * 7 + 1);
    o.run = 0x1234'5678'9abc'def0;
    return o;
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

TEST(SlotFile, ReadsBackWhatWasWritten) {
    const std::vector<uint8_t> bytes = pc::encode_slot(owner(), state());
    pc::SaveState got;
    std::string why;
    ASSERT_TRUE(pc::decode_slot(bytes, owner(), got, why)) << why;
    EXPECT_EQ(got.t_us, state().t_us);
    EXPECT_EQ(got.bytes, state().bytes);
}

TEST(SlotFile, RefusesWhatIsNotThisRunsSavedGame) {
    const std::vector<uint8_t> good = pc::encode_slot(owner(), state());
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
             set<uint32_t>(b, kFormatAt, 2);
             return b;
         },
         "it was saved by another version of PELIXORN (slot format 2, this one reads 1)"},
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
        {"another build",
         [] {
             pc::SlotOwner o = owner();
             o.build[19] ^= 1;
             return pc::encode_slot(o, state());
         },
         "it was saved by another build of PELIXORN (it loads only into the program that saved it)"},
        {"an earlier run",
         [] {
             pc::SlotOwner o = owner();
             o.run += 1;
             return pc::encode_slot(o, state());
         },
         "it was saved by an earlier run of PELIXORN (it loads only into the run that saved it)"},
        {"a machine time before power-on",
         [] {
             pc::SaveState s = state();
             s.t_us = -1;
             return pc::encode_slot(owner(), s);
         },
         "it is damaged (its machine time is before power-on)"},
    };
    for (const Case& c : cases) {
        pc::SaveState got;
        got.t_us = 99;
        std::string why;
        EXPECT_FALSE(pc::decode_slot(c.file(), owner(), got, why)) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        EXPECT_EQ(got.t_us, 99) << c.what << ": nothing is read from a refused file";
        EXPECT_TRUE(got.bytes.empty()) << c.what;
    }
}

// The file on disk: this run's reads back; what is no file of a bounded
// size is refused before it is read.
TEST(SlotFile, TheFileOnDisk) {
    char name[] = "/tmp/pelixorn-slot-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    std::string why;
    ASSERT_TRUE(pc::write_slot(dir + "/slot-1.save", state(), why)) << why;
    pc::SaveState got;
    ASSERT_TRUE(pc::read_slot(dir + "/slot-1.save", got, why)) << why;
    EXPECT_EQ(got.bytes, state().bytes);
    EXPECT_EQ(got.t_us, state().t_us);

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
    fs::remove_all(dir);
}

}  // namespace
