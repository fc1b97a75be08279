// Scripts thrown at the headless machine by seeded chance: good lines of
// every kind (keys, sticks, plugs, save and load of a few names, the end,
// the clock, the robot's seed, text mode), broken ones (a word lost or
// changed, numbers out of range, names too long, bytes that are no text,
// lines too long) and garbage, in any order.  A script refused says where
// and why on one safe line; a script accepted runs to its end, every load
// of a state it saved holding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/files/script.h"
#include "platform/pc/asan.h"
#include "platform/pc/utf8.h"

namespace {

class Scripts {
public:
    explicit Scripts(uint32_t seed) : rng_(seed) {}

    // A script of a few lines up to 12 s, most with an end within a minute.
    std::string script() {
        std::vector<std::string> lines;
        for (size_t i = 0, n = 1 + pick(20); i < n; ++i) lines.push_back(good());
        // Half of them spoilt by a line or two.
        if (pick(2) == 0)
            for (size_t i = 0, n = 1 + pick(2); i < n; ++i) lines[pick(lines.size())] = broken();
        if (pick(4) != 0)
            lines.insert(lines.begin() + static_cast<long>(pick(lines.size() + 1)), "at " + time(60) + " end");
        std::string s;
        for (const std::string& l : lines) s += l + (pick(20) == 0 ? "\r\n" : "\n");
        return s;
    }

private:
    size_t pick(size_t n) { return rng_() % n; }
    template <class T>
    const T& one(const std::vector<T>& v) {
        return v[pick(v.size())];
    }

    // A time up to so many seconds, in any of the ways a script says one.
    std::string time(int64_t seconds) {
        const int64_t us = static_cast<int64_t>(rng_() % (seconds * 1000)) * 1000;
        switch (pick(4)) {
        case 0: return std::to_string(us / 1000) + "ms";
        case 1: return std::to_string(us) + "us";
        case 2: return "frame " + std::to_string(us * 70 / 1'000'000);
        default: return std::to_string(us / 1'000'000) + "." + std::to_string(us / 100'000 % 10) + "s";
        }
    }

    std::string name() { return one<std::string>({"title", "field", "b-1"}); }

    std::string good() {
        const std::string at = "at " + time(12) + " ";
        switch (pick(14)) {
        case 0:
        case 1:
        case 2:
        case 3:
            return at + "key " +
                   one<std::string>(
                       {"Enter", "Enter", "Space", "Space", "Esc", "y", "n", "x", "F1", "Up", "code 0 72", "code 13"});
        case 4:
        case 5:
            return at + "stick " + one<std::string>({"A", "B", "a"}) + " " + one<std::string>({"x", "y"}) + " " +
                   one<std::string>({"-1", "0", "1", "0.5", "25k", "47000ohm", "100k"});
        case 6: return at + one<std::string>({"plug", "unplug"}) + " " + one<std::string>({"A", "B"});
        case 7:
        case 8:
        case 9: return at + "save " + name();
        case 10:
        case 11:
        case 12: return at + "load " + name();
        default:
            return one<std::string>({"clock 23:59:58", "clock 00:00:00.5", "robot seed 7", "robot seed 0x2A",
                                     "display text", "# a comment", "", "   "});
        }
    }

    std::string broken() {
        switch (pick(8)) {
        case 0: {
            // A good line with a word lost, doubled or changed.
            std::istringstream in(good());
            std::vector<std::string> w;
            for (std::string s; in >> s;) w.push_back(s);
            if (w.empty()) return "at";
            const size_t i = pick(w.size());
            switch (pick(3)) {
            case 0: w.erase(w.begin() + static_cast<long>(i)); break;
            case 1: w.insert(w.begin() + static_cast<long>(i), w[i]); break;
            default: w[i] = one<std::string>({"-1", "nan", "inf", "1e99", "0x", "", "Fancy", "at", "\xff"});
            }
            std::string s;
            for (const std::string& x : w) s += x + " ";
            return s;
        }
        case 1:
            return "at " +
                   one<std::string>(
                       {"-1s", "1e99s", "nans", "1.5", "frame -1", "frame 1000000001", "0x10s", "+1s", "1s1"}) +
                   " key Enter";
        case 2: return "at 1s " + one<std::string>({"save", "load"}) + " " + std::string(33, 'n');
        case 3: return "at 1s load a/b";
        case 4: return "at 1s stick C x 0";
        case 5: return std::string(1001 + pick(50), 'x');
        case 6: {
            // Bytes of every kind, control characters and NULs too.
            std::string s;
            for (size_t i = 0, n = 1 + pick(40); i < n; ++i) s.push_back(static_cast<char>(rng_() & 0xFF));
            return s;
        }
        default: return one<std::string>({"at", "at 1s", "clock 24:00:00", "display", "robot seed -1", "load x"});
        }
    }

    std::mt19937 rng_;
};

// A script as it may be shown: a line a line, each made safe.
std::string shown(const std::string& text) {
    std::string out, line;
    for (std::istringstream in(text); std::getline(in, line);) out += pc::printable(line) + "\n";
    return out;
}

// The script being tried, for a sanitizer's report.
std::string current_script;

// A message fit for a terminal: one line, no control characters.
bool safe_line(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

TEST(ScriptFuzz, RefusedWithAReasonOrRunToTheEnd) {
#if PELIXORN_ASAN
    // The sanitizers' reports go where the test's own standard error goes,
    // not into the runs' captured one, and say the script.
    static const int report_fd = dup(2);
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(report_fd)));
    __sanitizer_set_death_callback([] {
        const std::string said = "the script, " + current_script;
        (void)!write(report_fd, said.data(), said.size());
    });
#endif
    // Fewer under the address sanitizer, which runs the machine slower.
    constexpr uint32_t kScripts = PELIXORN_ASAN ? 1000 : 5000;
    constexpr int64_t kHour = 3'600'000'000;
    int refused = 0, run = 0;
    for (uint32_t seed = 1; seed <= kScripts; ++seed) {
        Scripts make(seed);
        const std::string text = make.script();
        current_script = "seed " + std::to_string(seed) + ":\n" + shown(text);
        SCOPED_TRACE(current_script);
        pc::Script script;
        std::string error;
        if (!pc::parse_script(text, "fuzz", script, error)) {
            ++refused;
            // "fuzz:LINE: what", LINE one of the script's.
            int line = 0;
            char colon = 0;
            ASSERT_EQ(std::sscanf(error.c_str(), "fuzz:%d%c", &line, &colon), 2) << error;
            EXPECT_EQ(colon, ':') << error;
            EXPECT_GE(line, 1) << error;
            EXPECT_LE(static_cast<size_t>(line), static_cast<size_t>(std::count(text.begin(), text.end(), '\n')))
                << error;
            EXPECT_GT(error.size(), error.find(": ") + 2) << error;
            EXPECT_TRUE(safe_line(error)) << pc::printable(error);
            continue;
        }
        ++run;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = -1;
        bool ended = false;
        size_t inputs_left = 0;
        {
            // As the headless host runs it (a frame or a key wait at a
            // time), up to an hour of machine time.
            pctest::Pc pc(text);
            while (!pc.session->ended() && pc.machine->now_us() < kHour) pc.session->run({INT64_MAX, true, true});
            status = pc.session->status();
            ended = pc.machine->ended();
            inputs_left = pc.machine->inputs_to_come();
        }
        testing::internal::GetCapturedStdout();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ended);
        // Its end, the program's own (1: the joystick unplugged at the
        // start), or a key wait after the script's last input.
        EXPECT_TRUE(status == 0 || status == 1 || status == pc::kStatusScriptStarved) << status;
        if (status == pc::kStatusScriptStarved) {
            EXPECT_EQ(inputs_left, 0u);
        }
        EXPECT_EQ(said.find("no state"), std::string::npos) << said;
    }
    // Both ways are taken, often.
    EXPECT_GT(refused, static_cast<int>(kScripts / 10));
    EXPECT_GT(run, static_cast<int>(kScripts / 10));
}

}  // namespace
