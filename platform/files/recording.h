// The --record file: every input the machine was given, as lines of the
// headless script, each at its machine time in microseconds, so that
// `pelixorn --headless --script FILE` gives the same run again.  Lines go
// out as the game goes; the file is flushed at least once a second of
// machine time (which runs with the wall clock in a window), so a crash
// loses a second at most.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pc {

class Recording {
public:
    Recording() = default;
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Opens (creates or empties) the file; false when it cannot.
    bool open(const std::string& path);

    // The time of day the BIOS clock starts at, microseconds since midnight.
    void clock(int64_t time_of_day_us);
    // The machine runs without a graphics screen (text mode).
    void text_display(int64_t t_us);
    void key(int64_t t_us, const std::vector<uint8_t>& codes);
    void stick(int64_t t_us, int socket, int axis, double ohms);
    void plug(int64_t t_us, int socket, bool present);
    // The run ends here: by the host at t_us (the window closed, say), or
    // by the program itself (its own exit needs no line to happen again).
    // A recording has one end: the first one said stands.
    void end(int64_t t_us, bool by_program, int status);
    // The run was cut at t_us by what happened around it (why: "the display
    // went away"), which ends it with status; a replay stops there.
    void cut(int64_t t_us, const std::string& why, int status);
    // Flushes when a second has passed since the last flush.
    void tick(int64_t t_us);
    // Flushes and closes; false if any write failed, or what was written
    // reached nothing (a closed standard output).
    bool close();

    const std::string& path() const { return path_; }
    // Why close() failed.
    std::string error() const { return lost_.empty() ? "a write failed" : lost_; }

private:
    void line(int64_t t_us, const std::string& what);
    std::FILE* f_ = nullptr;
    std::string path_;
    std::string lost_;
    int64_t last_flush_us_ = 0;
    bool ok_ = true;
    bool ended_ = false;
};

}  // namespace pc
