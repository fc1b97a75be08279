#include "platform/start/run.h"

#include <cstdio>
#include <exception>

#include "platform/files/output_files.h"
#include "platform/files/png.h"
#include "platform/files/recording.h"
#include "platform/files/speaker_wav.h"
#include "platform/host/headless/headless_host.h"
#include "platform/host/window/real_host.h"
#include "platform/host/window/x11_watch.h"
#include "platform/pc/machine.h"
#include "platform/start/build_pc.h"
#include "platform/start/net_game.h"
#include "platform/start/options.h"
#include "platform/start/outputs.h"
#include "platform/start/standard_streams.h"
#include "platform/host/terminal/terminal.h"

namespace pc {

int run_pelixorn(int argc, char** argv) {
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
    if (options->version) {
        std::printf("pelixorn %s\n", PELIXORN_VERSION);
        return 0;
    }
    const bool networked = options->net_host || !options->join_address.empty();
    std::string net_addr;
    uint16_t net_port = 0;
    if (networked) {
        const std::string& where = options->net_host ? options->host_address : options->join_address;
        if (!parse_address(where, net_addr, net_port, error) ||
            (!options->net_host && (net_addr.empty() || net_port == 0))) {
            if (error.empty()) error = "'" + printable(where) + "' is no host and port to join";
            std::fprintf(stderr, "pelixorn: %s %s\n", options->net_host ? "--host:" : "--join:", error.c_str());
            return 2;
        }
    }
    Script script;
    const std::string& script_path = options->replay_path.empty() ? options->script_path : options->replay_path;
    if (!script_path.empty() && !load_script(script_path, script, error)) {
        std::fprintf(stderr, "pelixorn: %s\n", error.c_str());
        return 2;
    }
    if (options->headless) options->robot_seed = script.robot_seed;
    // Every file the run writes is checked now: a bad one is refused before
    // anything starts, and nothing is written over.
    RunOutputs outputs(*options);
    if (!outputs.prepare(script, error)) {
        std::fprintf(stderr, "pelixorn: %s\n", error.c_str());
        return 2;
    }
    int status = 0;
    try {
        std::unique_ptr<ClockedHost> host;
        if (options->headless)
            host = std::make_unique<HeadlessHost>(std::move(script));
        else
            host = make_real_host({{options->fullscreen, options->scale},
                                   options->sticks,
                                   !options->replay_path.empty(),
                                   std::move(script),
                                   networked ? (options->net_host ? 0 : 1) : -1});
        ClockedHost* clocked = host.get();
        if (networked) {
            // The handshake comes first: it fixes the start time of day and
            // the input delay both machines use.
            net::Self self{PELIXORN_VERSION, "pelixorn game", host->start_time_of_day_us()};
            std::string said;
            const InterruptWhileWaiting ctrl_c(options->headless);
            auto show = [&said, &ctrl_c](const net::Status& s) {
                // The wait's end is said once, below.
                if (s.line != said && s.phase != net::Status::Gone) {
                    said = s.line;
                    if (!said.empty()) std::fprintf(stderr, "pelixorn: %s\n", said.c_str());
                }
                return !interrupt_requested() && !ctrl_c.requested();
            };
            auto link = options->net_host ? net::Link::host(net_addr, net_port, self, {}, show, error)
                                          : net::Link::join(net_addr, net_port, self, {}, show, error);
            if (!link) {
                std::fprintf(stderr, "pelixorn: no network game: %s\n", error.c_str());
                return interrupt_requested() || ctrl_c.requested() ? 0 : kStatusPeerGone;
            }
            const int delay = link->input_delay();
            std::fprintf(stderr, "pelixorn: playing the %s paddle over the network, input delay %d frames\n",
                         options->net_host ? "left" : "right", delay);
            host->start_at(link->start_time_of_day_us());
            host->set_online_title(std::string("PELIXORN: online, the ") + (options->net_host ? "left" : "right") +
                                   " paddle, input delay " + std::to_string(delay) + " frames");
            host->link_to(peer_link(std::move(link), options->net_host ? 0 : 1), delay, options->net_host);
        }
        if (!options->record_path.empty()) {
            // Written as the game goes (not put in place at the end like the
            // other files): a crash must leave what was played.
            auto recording = std::make_unique<Recording>();
            if (!recording->open(options->record_path)) {
                std::fprintf(stderr, "pelixorn: cannot write the recording %s\n",
                             printable(options->record_path).c_str());
                return 2;
            }
            host->record_to(std::move(recording));
        }
        Machine machine(std::move(host));
        // Over the network both machines start alike, both sockets full;
        // what each player has in theirs comes through the link.
        Options built = *options;
        if (networked) built.sticks = Sockets{};
        Devices devices = install_devices(machine, built);
        std::unique_ptr<SpeakerRecording> recording;
        if (!options->wav_path.empty()) recording = std::make_unique<SpeakerRecording>(*devices.speaker);
        if (std::FILE* t = outputs.trace_stream()) machine.set_trace(std::make_unique<Trace>(t));
        // A display that goes away mid-run still leaves what the run has.
        on_display_gone([&] {
            clocked->finish_recording(kStatusDisplayGone);
            return outputs.finish(kStatusDisplayGone, machine, recording.get());
        });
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

}  // namespace pc
