// The --record file: every input the machine was given, as lines of the
// headless script, each at its machine time in microseconds, so that
// `pelixorn --headless --script FILE` gives the same run again.  Lines go
// out as the game goes; the file is flushed at least once a second of
// machine time, and at least once a second of the wall clock whatever the
// machine is doing (waiting for the other machine of a network game, say),
// so a crash loses a second at most.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/chips/socket_watch.h"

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
    void key(int64_t t_us, std::span<const uint8_t> codes);
    void key(int64_t t_us, std::initializer_list<uint8_t> codes) { key(t_us, {codes.begin(), codes.size()}); }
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
    // Flushes now (for whoever reads the file back while it is written).
    void flush();
    // Flushes and closes; false if any write failed, or what was written
    // reached nothing (a closed standard output, a file or folder removed
    // while it was written).  Held lines go out first.
    bool close();

    // From now on lines are kept until released (as the trace's, see
    // trace.h): marks are byte counts since the first held line.  The end
    // and a cut release everything first.
    void hold() { holding_ = true; }
    uint64_t mark() const { return held_from_ + held_.size(); }
    void rewind(uint64_t mark);
    void release(uint64_t mark);
    void release_all() { release(mark()); }

    const std::string& path() const { return path_; }
    // Why close() failed.
    std::string error() const { return lost_.empty() ? "a write failed" : lost_; }

private:
    void line(int64_t t_us, const std::string& what);
    void write(const std::string& text);
    void flush_locked();
    void flush_each_second();

    std::FILE* f_ = nullptr;
    std::string path_;
    std::string lost_;
    int64_t last_flush_us_ = 0;
    bool ok_ = true;
    bool ended_ = false;
    bool holding_ = false;
    std::string held_;
    uint64_t held_from_ = 0;
    // The wall clock's flushes, from a thread of their own.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool unflushed_ = false;
    bool closing_ = false;
    std::thread flusher_;
};

// Writes what a machine is given to a recording as it enters: keys as they
// enter, the sticks as the game port fires (so that whatever moved them, a
// pad, a robot, the other machine, is recorded exactly).
class Machine;
class Recorder {
public:
    Recorder(Machine& m, GamePort* port, std::unique_ptr<Recording> recording);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    Recording& recording() { return *recording_; }
    // Lines held back (see Recording::hold), and the points between them
    // with what the recorder had seen of the sockets there.
    struct Mark {
        uint64_t at = 0;
        std::array<SocketWatch, 2> recorded;
    };
    void hold() { recording_->hold(); }
    Mark mark() const { return {recording_->mark(), recorded_}; }
    void rewind(const Mark& m) {
        recording_->rewind(m.at);
        recorded_ = m.recorded;
    }
    void release(const Mark& m) { recording_->release(m.at); }
    // The run ends here by its host's will (the window closed, say).
    void end_by_host(int status);
    // The run was cut here by what happened around it (why: "the display
    // went away"), which ends it with status.
    void cut(const std::string& why, int status);
    // The same at machine time t_us (where the machine stood before it was
    // put back elsewhere).
    void cut_at(int64_t t_us, const std::string& why, int status);
    // The run has ended with status; the file is closed.  A recording that
    // could not be written whole is told as a lost file.
    void finish(int status);

private:
    void port_fires();
    Machine& machine_;
    GamePort* port_;
    std::unique_ptr<Recording> recording_;
    std::array<SocketWatch, 2> recorded_;
    std::vector<Input> changes_;
    bool ended_by_host_ = false;
    bool done_ = false;
};

}  // namespace pc
