// The files a run writes: the trace, the sound, the screenshots.
//
// A file goes to a temporary file beside its place and is put in its place
// (renamed over it) only once it has been written whole, so a run that fails
// or dies halfway leaves the file that was there before.  A device or a pipe
// (a FIFO) is written as it is, and so is a standard stream (/dev/stdout),
// whatever the shell opened for it.  Every write, flush and close is
// checked; a file that could not be written is said once on standard error
// and counted, and the run then ends with kStatusOutputLost.
#pragma once

#include <cstdio>
#include <string>

namespace pc {

// The status of a run that could not write a file it was asked to write.
constexpr int kStatusOutputLost = 4;

// Why a file cannot be written at path, or "" when it can: not an empty name,
// not a folder, its folder there and taking new files.  Leaves no trace.
std::string output_problem(const std::string& path);

// True when two paths name one file: "x", "./x", "dir/../x" and a symbolic
// link to x are the same, and so are two hard links.
bool same_file(const std::string& a, const std::string& b);

// The program found standard input, output or error (fd 0, 1 or 2) closed
// and put /dev/null in its place: a file that names that stream
// (/dev/stdout, /dev/fd/1, /proc/self/fd/1, a link to one) reaches nothing,
// and is lost.
void standard_stream_was_closed(int fd);
// The standard stream a path names (0, 1 or 2), or -1 for any other file.
int standard_stream_named(const std::string& path);

// Opens a file to be written in place, as the game goes: a standard stream
// through its own descriptor (as the shell opened it: appended to, or a
// pipe), anything else created or emptied.  nullptr, with error, when it
// cannot; lost says why what is written there reaches nothing (a closed
// standard stream), or is "".
std::FILE* open_in_place(const std::string& path, std::string& error, std::string& lost);
// Why the file written through fd, opened at path, is no longer there (it
// was removed, or its folder, or moved away): what is written to it reaches
// nothing; "" while path still names it.  A pipe or a device stays.
std::string gone_from_its_place(int fd, const std::string& path);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens a file to write to in path's place; false, with error(), when it
    // cannot.  Nothing at path changes before commit().
    bool open(const std::string& path);
    std::FILE* stream() const { return f_; }
    bool is_open() const { return f_ != nullptr; }
    // Flushes and closes the file and puts it in its place; false, with
    // error(), when any write before failed or this does (the old file stays).
    bool commit();
    // Throws away what was written; the old file stays as it was.
    void discard();
    const std::string& error() const { return error_; }

private:
    std::FILE* f_ = nullptr;
    std::string target_;  // where the file goes
    std::string temp_;    // where it is written; "" when in place
    std::string lost_;    // why what is written reaches nothing, or ""
    std::string error_;
};

// A signal that ends the program (SIGQUIT; SIGINT, SIGTERM or SIGHUP when
// not taken as a request to end, or asked a second time) takes the
// temporary files away first; set up before any other handler of those,
// which then hands on to this one.
void remove_unfinished_outputs_on_signals();

// Says on standard error that a file could not be written ("pelixorn: cannot
// write the screenshot NAME: why"), and counts it.
void report_output_failure(const std::string& what, const std::string& path, const std::string& why);
// How many files could not be written so far.
int output_failures();

}  // namespace pc
