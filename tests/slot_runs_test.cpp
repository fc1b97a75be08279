// A saved game outlives the run that saved it: one run of this program
// saves the machine in a slot file and plays on; a second run of the same
// program (a process of its own, its heap, its libraries and its stack
// wherever the system put them this time, some memory taken first to move
// its heap further) loads the slot and plays the same game from there,
// line for line of the trace, to the same picture and scores.  Where the
// machine could not have its place in memory the slot is refused with the
// reason, and nothing changes.  The program is linked as pelixorn is, at
// fixed addresses.
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "game/game.h"
#include "harness.h"
#include "platform/files/slot_file.h"
#include "platform/host/sockets.h"
#include "platform/pc/place.h"

extern char** environ;

namespace {

// A game cut at a moment: what the script says before it, what after.
struct Case {
    const char* what;
    const char* sticks;  // nullptr: the script's own sticks
    int64_t save_us;
    std::string head, tail;
};

const Case kCases[] = {
    {"two robots in a rally", "robot,robot", 10'000'000, "at 1s key Enter\nat 2s key Space\n", "at 90s end\n"},
    {"sticks from the script, moved after the save", nullptr, 3'000'000,
     "at 1s key Enter\nat 2s key Space\nat 2.5s stick A y -1\n",
     "at 3.5s stick A y 0\nat 4s stick B x 1\nat 5s stick B x 0\nat 60s key n\nat 61s key Enter\n"},
    {"in the winner's tune, which polls the clock", nullptr, 52'500'000,
     "at 1s key Enter\nat 2s key Space\nat 2.5s stick A y -1\nat 3.5s stick A y 0\nat 4s stick B x 1\n"
     "at 5s stick B x 0\n",
     "at 60s key n\nat 61s key Enter\n"},
};

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

int64_t stamp(const std::string& line) {
    long long s = 0, us = 0;
    return std::sscanf(line.c_str(), "%lld.%lld", &s, &us) == 2 ? s * 1'000'000 + us : -1;
}

pc::Options options(const Case& c) {
    pc::Options o;
    if (c.sticks) {
        o.sticks = pc::parse_sockets(c.sticks).value();
        o.robot_levels = {3, 4};
    }
    return o;
}

// The end of a run: status, scores, picture; its trace is beside it.
void write_end(const std::string& out, int status, const pc::Machine& m) {
    std::ofstream f(out + ".end", std::ios::binary);
    f << status << ' ' << left_score << ' ' << right_score << ' ' << (m.at_place() ? "placed" : "unplaced") << '\n';
    f.write(reinterpret_cast<const char*>(m.video().pixels.data()),
            static_cast<std::streamsize>(m.video().pixels.size()));
}

// The first run: the whole game, the machine saved in the slot at the
// moment, played on to the end.
int save_run(const Case& c, const std::string& slot, const std::string& out) {
    pctest::Pc pc(c.head + c.tail, options(c));
    std::FILE* trace = std::fopen((out + ".trace").c_str(), "w");
    pc.machine->set_trace(std::make_unique<pc::Trace>(trace));
    while (pc.machine->now_us() < c.save_us && !pc.session->ended()) pc.session->run({c.save_us});
    pc::SaveState state;
    pc.machine->save(state);
    if (std::string note, why; !pc::write_slot(slot, state, note, why)) {
        std::fprintf(stderr, "not saved: %s\n", why.c_str());
        return 90;
    }
    const int status = pc.run();
    pc.machine->set_trace(nullptr);
    std::fclose(trace);
    write_end(out, status, *pc.machine);
    return 0;
}

// A later run: the slot loaded into a machine built the same way, with
// only what the script says after the moment, played to the end.
// shift: bytes taken from the heap first, kept for the run.
int load_run(const Case& c, const std::string& slot, const std::string& out, size_t shift, bool place_taken) {
    std::vector<std::unique_ptr<char[]>> taken;
    for (size_t n = shift; n > 0; n /= 3) taken.emplace_back(new char[n]);
    if (place_taken)
        ::mmap(reinterpret_cast<void*>(pc::place::kAt), 4096, PROT_READ,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    pctest::Pc pc(c.tail, options(c));
    std::FILE* trace = std::fopen((out + ".trace").c_str(), "w");
    pc.machine->set_trace(std::make_unique<pc::Trace>(trace));
    pc::SaveState state;
    std::string why;
    if (!pc::read_slot(slot, state, why) || !pc.machine->fits(state, why)) {
        std::ofstream(out + ".refused") << why;
        std::fclose(trace);
        return 0;
    }
    if (!pc.session->put_back(state, "the slot")) return 91;
    const int status = pc.run();
    pc.machine->set_trace(nullptr);
    std::fclose(trace);
    write_end(out, status, *pc.machine);
    return 0;
}

// This program again, in a process of its own.
int run_again(const std::vector<std::string>& args) {
    std::vector<std::string> all{"/proc/self/exe"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A folder of the test's own for the slots and the key they are sealed
// under, as the player's state folder is; gone with the test.
struct SlotFolder {
    std::string path = testing::TempDir() + "/pelixorn-slot-runs-" + std::to_string(getpid()) + "-" +
                       testing::UnitTest::GetInstance()->current_test_info()->name();
    SlotFolder() { ::mkdir(path.c_str(), 0700); }
    ~SlotFolder() { std::filesystem::remove_all(path); }
};

TEST(SlotRuns, ASlotSavedInOneRunLoadsInALaterOne) {
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.what);
        const SlotFolder folder;
        const std::string base = folder.path + "/" + std::to_string(i);
        const std::string slot = base + ".save";
        ASSERT_EQ(run_again({"--save", std::to_string(i), slot, base + "-first"}), 0);
        struct stat key{};
        ASSERT_EQ(::stat((folder.path + "/slot.key").c_str(), &key), 0) << "the first run made the player's key";
        EXPECT_EQ(key.st_mode & 07777, 0600u);
        ASSERT_EQ(run_again({"--load", std::to_string(i), slot, base + "-later", std::to_string(40'000 + 4099 * i)}),
                  0);
        const std::string first_end = read_file(base + "-first.end");
        const std::vector<std::string> first = lines_of(read_file(base + "-first.trace"));
        std::vector<std::string> tail;
        for (const std::string& l : first)
            if (stamp(l) >= c.save_us) tail.push_back(l);
        EXPECT_EQ(read_file(base + "-later.refused"), "");
        const std::vector<std::string> later = lines_of(read_file(base + "-later.trace"));
        ASSERT_FALSE(later.empty());
        EXPECT_EQ(stamp(later[0]), c.save_us) << later[0];
        EXPECT_NE(later[0].find("load the slot"), std::string::npos) << later[0];
        EXPECT_EQ(std::vector<std::string>(later.begin() + 1, later.end()), tail);
        EXPECT_GT(tail.size(), 20u) << "a game goes on after the save";
        // Status, scores, that the machine lay at its place, the picture.
        EXPECT_EQ(read_file(base + "-later.end"), first_end);
        EXPECT_EQ(first_end.find("0 "), 0u) << first_end.substr(0, 20);
        EXPECT_NE(first_end.find(" placed\n"), std::string::npos) << first_end.substr(0, 20);
    }
}

// A run whose machine cannot have its place (the memory there taken by
// something else) refuses a slot of every run with the reason, and its
// machine stays as it was.
TEST(SlotRuns, ARunWithoutThePlaceRefusesTheSlot) {
    const SlotFolder folder;
    const std::string base = folder.path + "/0";
    ASSERT_EQ(run_again({"--save", "0", base + ".save", base + "-first"}), 0);
    ASSERT_EQ(run_again({"--load-without-place", "0", base + ".save", base + "-later", "0"}), 0);
    EXPECT_EQ(read_file(base + "-later.refused"),
              "this run has not the memory it lies in (the memory at 0x5e1c00000000 is taken)");
    EXPECT_EQ(read_file(base + "-later.end"), "") << "nothing was played";
}

// One machine at a time has the place: the second made while the first
// lives lies elsewhere, and says why a slot of every run does not fit it;
// once the first is gone the place is free again.
TEST(SlotRuns, OneMachineAtATimeHasThePlace) {
    auto first = std::make_unique<pc::Machine>(std::make_unique<pc::HeadlessHost>());
    ASSERT_TRUE(first->at_place()) << pc::place::why_not();
    pc::SaveState state;
    first->save(state);
    EXPECT_TRUE(state.every_run);
    auto second = std::make_unique<pc::Machine>(std::make_unique<pc::HeadlessHost>());
    EXPECT_FALSE(second->at_place());
    std::string why;
    EXPECT_FALSE(second->fits(state, why));
    EXPECT_EQ(why, "this run has not the memory it lies in (another machine of this run lies there)");
    EXPECT_FALSE(second->load(state));
    pc::SaveState own;
    second->save(own);
    EXPECT_FALSE(own.every_run);
    EXPECT_FALSE(first->fits(own, why));
    EXPECT_EQ(why, "it was saved by another machine, whose memory lay elsewhere");
    first.reset();
    auto third = std::make_unique<pc::Machine>(std::make_unique<pc::HeadlessHost>());
    EXPECT_TRUE(third->at_place());
    EXPECT_TRUE(third->fits(state, why)) << why;
}

// A slot of a game set up otherwise (the robot in the other socket) is
// refused, the machine as it was; one of the same set-up loads.
TEST(SlotRuns, AGameSetUpOtherwiseRefusesTheSlot) {
    const std::string game = "at 1s key Enter\nat 2s key Space\n";
    pc::SaveState state;
    {
        pc::Options o;
        o.sticks = pc::parse_sockets("robot,none").value();
        pctest::Pc pc(game, o);
        while (pc.machine->now_us() < 6'000'000) pc.session->run({6'000'000});
        pc.machine->save(state);
        ASSERT_TRUE(state.every_run);
    }
    const struct {
        const char* sticks;
        bool loads;
    } cases[] = {{"none,robot", false}, {"robot,robot", false}, {"robot,none", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sticks);
        pc::Options o;
        o.sticks = pc::parse_sockets(c.sticks).value();
        pctest::Pc pc(game, o);
        while (pc.machine->now_us() < 1'500'000) pc.session->run({1'500'000});
        std::string why;
        EXPECT_TRUE(pc.machine->fits(state, why)) << why;
        EXPECT_EQ(pc.session->put_back(state, "the slot"), c.loads);
        EXPECT_EQ(pc.machine->now_us(), c.loads ? 6'000'000 : 1'500'000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--save" && argc == 5) return save_run(kCases[std::stoul(argv[2])], argv[3], argv[4]);
    if ((mode == "--load" || mode == "--load-without-place") && argc == 6)
        return load_run(kCases[std::stoul(argv[2])], argv[3], argv[4], std::stoul(argv[5]),
                        mode == "--load-without-place");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
