// The machine's start-up code, like a C run-time's: reads the options, builds
// the machine, runs the game's entry point and takes the machine down again.
#include <cstdio>
#include <exception>

#include "platform/files/output_files.h"
#include "platform/files/speaker_wav.h"
#include "platform/host/headless/headless_host.h"
#include "platform/host/window/real_host.h"
#include "platform/host/window/x11_watch.h"
#include "platform/pc/machine.h"
#include "platform/start/build_pc.h"
#include "platform/start/options.h"
#include "platform/start/outputs.h"
#include "platform/start/standard_streams.h"

int main(int argc, char** argv) {
    using namespace pc;
    keep_standard_streams();
    remove_unfinished_outputs_on_signals();
    std::string error;
    bool help = false;
    auto options = parse_options(argc, argv, error, help);
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!options) {
        std::fprintf(stderr, "pelixorn: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    Script script;
    if (!options->script_path.empty() && !load_script(options->script_path, script, error)) {
        std::fprintf(stderr, "pelixorn: %s\n", error.c_str());
        return 2;
    }
    // Every file the run writes is checked now: a bad one is refused before
    // anything starts, and nothing is written over.
    RunOutputs outputs(*options);
    if (!outputs.prepare(script, error)) {
        std::fprintf(stderr, "pelixorn: %s\n", error.c_str());
        return 2;
    }
    int status = 0;
    try {
        std::unique_ptr<Host> host;
        if (options->headless)
            host = std::make_unique<HeadlessHost>(std::move(script));
        else
            host = make_real_host({{options->fullscreen, options->scale}, options->sticks});
        Machine machine(std::move(host));
        Devices devices = install_devices(machine, *options);
        std::unique_ptr<SpeakerRecording> recording;
        if (!options->wav_path.empty()) recording = std::make_unique<SpeakerRecording>(*devices.speaker);
        if (std::FILE* t = outputs.trace_stream()) machine.set_trace(std::make_unique<Trace>(t));
        // A display that goes away mid-run still leaves what the run has.
        on_display_gone([&] { return outputs.finish(kStatusDisplayGone, machine, recording.get()); });
        struct Forget {
            ~Forget() { on_display_gone(nullptr); }
        } forget;
        status = run_program(machine);
        status = outputs.finish(status, machine, recording.get());
        machine.host().shutdown(status);
    } catch (const ProgramExit& e) {
        status = e.status;  // the window closed while the machine was being taken down
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelixorn: %s\n", e.what());
        status = 1;
    }
    if (status == 0 && output_failures() > 0) status = kStatusOutputLost;
    return status;
}
