#include "platform/start/run.h"

#include <cstdio>
#include <exception>

#include "platform/files/png.h"
#include "platform/files/recording.h"
#include "platform/files/speaker_wav.h"
#include "platform/host/headless/headless_host.h"
#include "platform/host/window/real_host.h"
#include "platform/pc/machine.h"
#include "platform/start/build_pc.h"
#include "platform/start/net_game.h"
#include "platform/start/options.h"
#include "platform/host/terminal/terminal.h"

namespace pc {

int run_pelixorn(int argc, char** argv) {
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
            if (error.empty()) error = "'" + where + "' is no host and port to join";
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
    std::FILE* trace_file = nullptr;
    if (!options->trace_path.empty() && !(trace_file = std::fopen(options->trace_path.c_str(), "w"))) {
        std::fprintf(stderr, "pelixorn: cannot write the trace %s\n", options->trace_path.c_str());
        return 2;
    }
    // Files to be written at the end are tried now, so that a bad path is
    // refused before anything starts ("a" leaves an existing file whole).
    for (const std::string* out : {&options->wav_path, &options->shot_at_end, &options->record_path}) {
        if (out->empty()) continue;
        std::FILE* f = std::fopen(out->c_str(), "a");
        if (!f) {
            std::fprintf(stderr, "pelixorn: cannot write %s\n", out->c_str());
            if (trace_file) std::fclose(trace_file);
            return 2;
        }
        std::fclose(f);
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
            auto show = [&said](const net::Status& s) {
                if (s.line != said) {
                    said = s.line;
                    if (!said.empty()) std::fprintf(stderr, "pelixorn: %s\n", said.c_str());
                }
                return !interrupt_requested();
            };
            auto link = options->net_host ? net::Link::host(net_addr, net_port, self, {}, show, error)
                                          : net::Link::join(net_addr, net_port, self, {}, show, error);
            if (!link) {
                std::fprintf(stderr, "pelixorn: no network game: %s\n", error.c_str());
                if (trace_file) std::fclose(trace_file);
                return interrupt_requested() ? 0 : kStatusPeerGone;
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
            auto recording = std::make_unique<Recording>();
            if (!recording->open(options->record_path)) {
                std::fprintf(stderr, "pelixorn: cannot write the recording %s\n", options->record_path.c_str());
                if (trace_file) std::fclose(trace_file);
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
        if (trace_file) machine.set_trace(std::make_unique<Trace>(trace_file));
        status = run_program(machine);
        if (recording && !recording->write_wav(options->wav_path, machine.now_us())) {
            std::fprintf(stderr, "pelixorn: cannot write the sound %s\n", options->wav_path.c_str());
            if (status == 0) status = 1;
        }
        if (!options->shot_at_end.empty() && !write_png(options->shot_at_end, machine.video())) {
            std::fprintf(stderr, "pelixorn: cannot write the screenshot %s\n", options->shot_at_end.c_str());
            if (status == 0) status = 1;
        }
        if (machine.trace()) machine.trace()->flush();
        machine.host().shutdown(status);
        if (!clocked->recording_ok() && status == 0) status = 1;
    } catch (const ProgramExit& e) {
        status = e.status;  // the window closed while the machine was being taken down
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelixorn: %s\n", e.what());
        status = 1;
    }
    if (trace_file) std::fclose(trace_file);
    return status;
}

}  // namespace pc
