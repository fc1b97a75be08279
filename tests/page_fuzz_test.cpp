// The page's recording loader under files of every shape: recordings cut,
// mixed up, bit-flipped and grown with lines of every command, read and,
// where the page takes them, watched for a while.  Seeded: the same files
// every run.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/script.h"
#include "platform/host/web/page_play.h"
#include "platform/pc/asan.h"

namespace {

// Splits at newlines and drops them. Text that ends in a newline gives no empty line after it, and
// a last line without one still counts.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Puts a newline after each line, the last too, so a text that ended mid-line comes back one byte
// longer.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// What a recording or a hand-written script may hold, and what it must not.
class Files {
public:
    explicit Files(uint32_t seed) : rng_(seed) {}

    std::string time() {
        switch (pick(6)) {
        case 0: return std::to_string(pick(4000)) + "ms";
        case 1: return std::to_string(pick(3)) + "." + std::to_string(pick(1000)) + "s";
        case 2: return std::to_string(pick(4'000'000)) + "us";
        case 3: return "frame " + std::to_string(pick(300));
        case 4: return "1e9s";
        default: return pick_of({"-1s", "s", "1e10s", "nan", "0x10s", "frame -1", "1.5.5s"});
        }
    }
    std::string line() {
        const std::string at = "at " + time() + " ";
        // Drawn for every line, even one that names no socket, so a change here shifts all the
        // files that follow from the seed.
        const std::string socket = pick(2) ? "A" : "B";
        switch (pick(16)) {
        case 0: return at + "key " + pick_of({"Enter", "Space", "n", "y", "x", "Escape", "F1", "Up", "code 0 72"});
        // Runs from 0 to 299, so some codes are larger than a byte holds.
        case 1: return at + "key code " + std::to_string(pick(300));
        case 2: return at + "stick " + socket + (pick(2) ? " x " : " y ") + pick_of({"-1", "0", "1", "0.5"});
        case 3: return at + "stick " + socket + " y " + std::to_string(pick(120'000)) + "ohm";
        case 4: return at + (pick(2) ? "plug " : "unplug ") + socket;
        case 5: return at + "end";
        case 6: return at + (pick(2) ? "save " : "load ") + pick_of({"a", "b", "title"});
        case 7: return at + "shot x.png";
        case 8: return "clock " + pick_of({"10:00:00", "23:59:59", "24:00:00", "1:2:3"});
        case 9: return "robot seed " + std::to_string(pick(1000));
        case 10: return "display text";
        case 11: return "# a comment";
        case 12: return "";
        case 13: return std::string(pick(1200), 'k');
        case 14: return at + pick_of({"stick C x 0", "key", "stick A z 0", "fly", "key code 1 2 3"});
        // Raw bytes, up to 39 of them. A newline may be among them, so one such line can become
        // several once joined.
        default: {
            std::string b(pick(40), ' ');
            for (char& c : b) c = static_cast<char>(pick(256));
            return b;
        }
        }
    }
    // A recording bent one of many ways.
    std::string bent(const std::string& recording) {
        std::vector<std::string> l = lines_of(recording);
        switch (pick(7)) {
        // The + 1 lets the cut keep everything as well as nothing: of 10 lines, 0 to 10 stay.
        case 0: l.resize(pick(static_cast<uint32_t>(l.size()) + 1)); break;
        case 1:
            // The size is read again at each turn, and the empty check comes first because erasing
            // at the end of an empty vector is undefined.
            for (int i = 0; i < 4 && !l.empty(); ++i) l.erase(l.begin() + pick(static_cast<uint32_t>(l.size())));
            break;
        case 2:
            if (!l.empty()) std::swap(l[pick(static_cast<uint32_t>(l.size()))], l[pick(static_cast<uint32_t>(l.size()))]);
            break;
        case 3: {
            std::string t = joined(l);
            // Flips one bit in each of up to three bytes. A flip can hit a newline and run two
            // lines together, which the line-wise cases cannot do.
            for (int i = 0; i < 3 && !t.empty(); ++i) t[pick(static_cast<uint32_t>(t.size()))] ^= static_cast<char>(1 << pick(8));
            return t;
        }
        case 4:
            for (int i = 0; i < 5; ++i) l.insert(l.begin() + pick(static_cast<uint32_t>(l.size()) + 1), line());
            break;
        case 5: {
            // Between 0 and 29 lines with nothing of the recording in them; 0 gives an empty file.
            std::vector<std::string> mine(pick(30));
            for (std::string& m : mine) m = line();
            return joined(mine);
        }
        default: {
            std::string t = joined(l);
            return t.substr(0, pick(static_cast<uint32_t>(t.size()) + 1));  // cut mid-line
        }
        }
        return joined(l);
    }

private:
    // A number from 0 to n - 1. For n = 0 it gives 0 without a division by zero, so callers that
    // index with it must rule out an empty container themselves.
    uint32_t pick(uint32_t n) { return n ? static_cast<uint32_t>(rng_() % n) : 0; }
    std::string pick_of(std::initializer_list<const char*> of) { return *(of.begin() + pick(static_cast<uint32_t>(of.size()))); }
    std::mt19937 rng_;
};

// Records a short game, bends it thousands of ways under one fixed seed and gives each result to
// the loader. A refusal must carry a printable reason; a file taken is played for up to four
// seconds of page time.
TEST(PageRecordings, AnyFileIsWatchedOrRefusedWithTheReason) {
    const std::string folder = ::testing::TempDir() + "page_fuzz_" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    std::string why;
    const auto options = pc::parse_page_options("", why);
    ASSERT_TRUE(options) << why;

    // A real recording of the page's own to bend: the title, a game begun,
    // a stick pushed and let go.
    std::string recording;
    {
        // No script is passed, so this is a game of the player's own and gets recorded. The block
        // ends it before the files made from it are played in the same folder.
        pc::PagePlay p(*options, 10LL * 3600 * 1'000'000, nullptr, folder);
        double t = 0;
        auto run_to = [&](double ms) {
            for (; t <= ms; t += 1000.0 / 60) p.frame(t);
        };
        run_to(800);
        p.key_down("Enter", "Enter", false, false, false);
        run_to(1500);
        p.key_down(" ", "Space", false, false, false);
        run_to(1800);
        // W drives the keyboard stick of socket A, so this enters the recording as stick lines and
        // not as a typed key.
        p.key_down("w", "KeyW", false, false, false);
        run_to(2300);
        p.key_up("KeyW");
        run_to(3000);
        recording = p.recording();
    }
    // 32 is the space bar. Stopping here keeps the loop from bending a recording in which the game
    // was never begun.
    ASSERT_NE(recording.find("key code 32"), std::string::npos) << recording;

    constexpr int kFiles = PELIXORN_ASAN ? 500 : 2500;
    Files files(20261231);
    int watched = 0, refused = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string text = files.bent(recording);
        SCOPED_TRACE("file " + std::to_string(i) + ":\n" + text.substr(0, 2000));
        why.clear();
        auto script = pc::page_recording_script(text, why);
        if (!script) {
            ++refused;
            EXPECT_FALSE(why.empty());
            // Read as unsigned, bytes from 0x80 up pass, while control characters, newline among
            // them, and 0x7F fail.
            for (unsigned char c : why) ASSERT_TRUE(c >= 0x20 && c != 0x7F) << "the reason is not one printable line";
            continue;
        }
        ++watched;
        // The script is declared before the player that gets a pointer to it, so it outlives the
        // player.
        pc::PagePlay p(*options, 0, &*script, folder);
        // The time limit ends files that have no end line or one set far ahead.
        for (double t = 0; t < 4000 && !p.ended(); t += 1000.0 / 60) p.frame(t);
        EXPECT_EQ(p.recording(), "") << "a recording watched records nothing";
    }
    // The bending leaves both kinds, many of each.
    EXPECT_GT(watched, kFiles / 10);
    // With 2500 files each kind must pass 250, with 500 it must pass 50, so a loader that took or
    // refused nearly everything would fail here.
    EXPECT_GT(refused, kFiles / 10);

    // Past the size a script may be, whatever it holds.
    std::string huge = recording;
    while (huge.size() <= pc::kMaxScriptBytes) huge += "# padding to past the limit\n";
    // The native program's words, whether the page read the file or not.
    EXPECT_FALSE(pc::page_recording_script(huge, why));
    EXPECT_EQ(why, "the recording: cannot read the script: larger than 1024 KiB");
    // The text is empty, so only the size passed beside it can cause the refusal. The name given
    // takes the place of "the recording" in the message.
    EXPECT_FALSE(pc::page_recording_script("", why, "big.rec", pc::kMaxScriptBytes + 1));
    EXPECT_EQ(why, "big.rec: cannot read the script: larger than 1024 KiB");
    // A file that saves and loads the machine is watched, as natively.
    EXPECT_TRUE(pc::page_recording_script("at 1s save a\nat 2s load a\n", why)) << why;
    std::filesystem::remove_all(folder);
}

}  // namespace
