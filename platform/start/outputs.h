// The files a run is asked to write (--trace, --wav, --shot-at-end and the
// script's shots): every one checked before anything starts, so that a bad
// name is refused with nothing started and nothing written over, and the
// ones made at the end written there.
#pragma once

#include <string>

#include "platform/files/output_files.h"
#include "platform/files/script.h"
#include "platform/start/options.h"

namespace pc {

class Machine;
class SpeakerRecording;

class RunOutputs {
public:
    explicit RunOutputs(const Options& o) : options_(o) {}

    // Checks every file the run will write (its folder there and taking new
    // files, no file named twice, none of them the script) and opens the
    // trace.  False, with a message, when the run must not start.
    bool prepare(const Script& script, std::string& error);
    // The trace's stream, or nullptr without --trace.
    std::FILE* trace_stream() const { return trace_.stream(); }

    // Writes the sound and the end's picture and puts the trace in place
    // (the machine's trace is taken off it).  Gives the status the run ends
    // with: status, or kStatusOutputLost when it is 0 and a file could not
    // be written whole.  Only the first call writes anything.
    int finish(int status, Machine& m, const SpeakerRecording* recording);

private:
    const Options& options_;
    OutputFile trace_;
    bool finished_ = false;
};

}  // namespace pc
