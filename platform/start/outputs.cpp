/*
 * Settles which files a run may write and completes them when it ends. prepare gathers the named
 * paths into one list, tests each against the run's inputs and the paths before it, and opens the
 * trace last of all. finish takes the sound and picture from the machine and commits the trace.
 * Both read the options through a reference, so the options must outlive this object.
 */
#include "platform/start/outputs.h"

#include <cinttypes>
#include <vector>

#include "platform/files/png.h"
#include "platform/files/speaker_wav.h"
#include "platform/pc/machine.h"
#include "platform/pc/utf8.h"

namespace pc {

namespace {

struct Named {
    std::string who;   // how the message names it: "--trace", "the shot of script line 3"
    std::string what;  // the kind of file: "trace"
    // Points into the options or the script's events, so the list is good only while both stay
    // unchanged.
    const std::string* path;
    bool shot;  // a script's shots may name one file more than once
};

// Cuts to whole milliseconds without rounding: 1234567 gives "1.234 s".
std::string seconds(int64_t us) {
    char s[32];
    std::snprintf(s, sizeof s, "%" PRId64 ".%03" PRId64 " s", us / 1'000'000, us / 1000 % 1000);
    return s;
}

}  // namespace

bool RunOutputs::prepare(const Script& script, std::string& error) {
    std::vector<Named> outs;
    if (!options_.trace_path.empty()) outs.push_back({"--trace", "trace", &options_.trace_path, false});
    if (!options_.wav_path.empty()) outs.push_back({"--wav", "sound", &options_.wav_path, false});
    if (!options_.shot_at_end.empty()) outs.push_back({"--shot-at-end", "screenshot", &options_.shot_at_end, false});
    if (!options_.record_path.empty()) outs.push_back({"--record", "recording", &options_.record_path, false});
    // Shots go in after the options' files, so a shot that shares a file with an option is
    // compared with the option first and refused.
    for (const ScriptEvent& e : script.events)
        if (e.kind == ScriptEvent::Shot)
            outs.push_back({"the shot of script line " + std::to_string(e.line), "screenshot", &e.path, true});

    for (size_t i = 0; i < outs.size(); ++i) {
        const std::string& path = *outs[i].path;
        for (const std::string* input : {&options_.script_path, &options_.replay_path})
            if (!input->empty() && same_file(path, *input)) {
                error = outs[i].who + " would write over the script " + printable(*input);
                return false;
            }
        bool seen = false;
        // Only earlier entries are compared, so each pair is met once: with --trace a --wav a, the
        // second entry finds the first and the message names --trace, then --wav.
        for (size_t j = 0; j < i && !seen; ++j) {
            if (!same_file(path, *outs[j].path)) continue;
            if (outs[i].shot && outs[j].shot) {
                seen = true;  // a later shot takes the place of an earlier one
                continue;
            }
            error = outs[j].who + " and " + outs[i].who + " name the same file " + printable(path);
            return false;
        }
        // The earlier shot of this file has already passed output_problem.
        if (seen) continue;
        if (std::string why = output_problem(path); !why.empty()) {
            error = "cannot write the " + outs[i].what + " " + printable(path) + " (" + outs[i].who + "): " + why;
            return false;
        }
    }
    if (!options_.trace_path.empty() && !trace_.open(options_.trace_path)) {
        error = "cannot write the trace " + printable(options_.trace_path) + ": " + trace_.error();
        return false;
    }
    return true;
}

int RunOutputs::finish(int status, Machine& m, const SpeakerRecording* recording) {
    if (finished_) return status;
    // Set before any writing, so a call that comes in while this one is at work writes nothing and
    // gets its own status back.
    finished_ = true;
    if (recording) {
        SpeakerRecording::Written how;
        if (!recording->write_wav(options_.wav_path, m.now_us(), &how))
            report_output_failure("sound", options_.wav_path, how.error);
        else if (how.cut_at_us >= 0)
            report_output_failure("sound", options_.wav_path,
                                  "only its first " + seconds(how.cut_at_us) + " are in it, all a WAV file holds");
    }
    if (!options_.shot_at_end.empty()) {
        if (std::string why; !write_png(options_.shot_at_end, m.video(), &why))
            report_output_failure("screenshot", options_.shot_at_end, why);
    }
    if (trace_.is_open()) {
        // What the machine's trace still holds must reach the stream before the commit, and the
        // machine must let go of the stream first.
        if (m.trace()) m.trace()->flush();
        m.set_trace(nullptr);
        if (!trace_.commit()) report_output_failure("trace", options_.trace_path, trace_.error());
    }
    // A status that is already nonzero is kept, as it tells why the run ended.
    return status == 0 && output_failures() > 0 ? kStatusOutputLost : status;
}

}  // namespace pc
