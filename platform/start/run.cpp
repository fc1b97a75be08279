#include "platform/start/run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/files/output_files.h"
#include "platform/files/png.h"
#include "platform/files/recording.h"
#include "platform/files/speaker_wav.h"
#include "platform/host/end_signals.h"
#include "platform/host/headless/headless_host.h"
#include "platform/host/window/real_host.h"
#include "platform/host/window/x11_watch.h"
#include "platform/pc/machine.h"
#include "platform/pc/utf8.h"
#include "platform/session/session.h"
#include "platform/start/build_pc.h"
#include "platform/start/net_game.h"
#include "platform/start/options.h"
#include "platform/start/outputs.h"
#include "platform/start/standard_streams.h"

namespace pc {

int run_pelixorn(int argc, char** argv) {
    keep_standard_streams();
    remove_unfinished_outputs_on_signals();
    take_end_signals();
    ParseNote note;
    auto options =
        parse_options(argc, argv, default_settings_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")), note);
    if (note.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelpMore, stdout);
        return 0;
    }
    if (!options) {
        std::fprintf(stderr, "pelixorn: %s\n%s", note.error.c_str(), note.usage ? kUsage : "");
        return 2;
    }
    std::string error;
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
        // The time of day the BIOS clock starts at: the script's, the
        // recording's, this machine's own, or, over the network, the host's.
        int64_t time_of_day = script.start_time_of_day_us;
        if (!options->headless && options->replay_path.empty()) time_of_day = local_time_of_day_us();
        std::unique_ptr<net::Link> link;
        int delay = 0;
        const int own = own_socket(options->net_host);
        if (networked) {
            // The handshake comes first: it fixes the start time of day and
            // the input delay both machines use.
            net::Self self{PELIXORN_VERSION, "pelixorn game", time_of_day};
            std::string said;
            auto show = [&said](const net::Status& s) {
                // The wait's end is said once, below.
                if (s.line != said && s.phase != net::Status::Gone) {
                    said = s.line;
                    if (!said.empty()) std::fprintf(stderr, "pelixorn: %s\n", said.c_str());
                }
                return !end_requested();
            };
            link = options->net_host ? net::Link::host(net_addr, net_port, self, {}, show, error)
                                     : net::Link::join(net_addr, net_port, self, {}, show, error);
            if (!link) {
                std::fprintf(stderr, "pelixorn: no network game: %s\n", error.c_str());
                return end_requested() ? 0 : kStatusPeerGone;
            }
            delay = options->input_delay;
            std::fprintf(stderr, "pelixorn: playing the %s paddle over the network, input delay %d frames\n",
                         options->net_host ? "left" : "right", delay);
            time_of_day = link->start_time_of_day_us();
        }
        std::unique_ptr<RunningHost> host;
        if (options->headless) {
            host = std::make_unique<HeadlessHost>(script.text_display);
        } else {
            // Over the network this side's sticks hold this side's socket
            // only; the other's comes through the link.
            Sockets sticks = options->sticks;
            if (networked) sticks.use[1 - own] = SocketUse::None;
            std::string title;
            if (networked)
                title = std::string("PELIXORN: online, the ") + (options->net_host ? "left" : "right") +
                        " paddle, input delay " + std::to_string(delay) + " frames";
            RealHostSettings settings;
            settings.window = {options->fullscreen, options->scale};
            settings.sticks = sticks;
            settings.replay = !options->replay_path.empty();
            settings.replay_path = options->replay_path;
            settings.replay_text_display = script.text_display;
            settings.title = std::move(title);
            settings.help_seen_path = default_help_seen_path();
            settings.volume = options->volume;
            settings.pause_unfocused = options->pause_unfocused;
            host = make_real_host(settings);
        }
        RunningHost* running = host.get();
        Machine machine(std::move(host));
        Session session(machine, script);
        machine.start_at(time_of_day);
        if (link) {
            const int link_delay = link->input_delay();
            session.play_ahead(peer_link(std::move(link)), link_delay, delay, options->net_host);
        }
        std::unique_ptr<Recording> recording;
        if (!options->record_path.empty()) {
            // Written as the game goes (not put in place at the end like the
            // other files): a crash must leave what was played.
            recording = std::make_unique<Recording>();
            if (!recording->open(options->record_path)) {
                std::fprintf(stderr, "pelixorn: cannot write the recording %s\n",
                             printable(options->record_path).c_str());
                return 2;
            }
        }
        // Over the network both machines start alike, both sockets full;
        // what each player has in theirs comes through the link.
        Options built = *options;
        if (networked) built.sticks = Sockets{};
        Devices devices = install_devices(machine, built);
        if (recording) session.record_to(std::move(recording), devices.game_port);
        std::unique_ptr<SpeakerRecording> wav;
        if (!options->wav_path.empty()) wav = std::make_unique<SpeakerRecording>(*devices.speaker);
        if (std::FILE* t = outputs.trace_stream()) machine.set_trace(std::make_unique<Trace>(t));
        // A display that goes away mid-run still leaves what the run has.
        on_display_gone([&] {
            session.cut_recording("the display went away", kStatusDisplayGone);
            return outputs.finish(kStatusDisplayGone, machine, wav.get());
        });
        struct Forget {
            ~Forget() { on_display_gone(nullptr); }
        } forget;
        status = running->run(session);
        std::fflush(stdout);
        if (running->refused()) {
            machine.set_trace(nullptr);
            running->shutdown(status);
            return status;
        }
        status = outputs.finish(status, machine, wav.get());
        session.finish(status);
        running->shutdown(status);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelixorn: %s\n", e.what());
        status = 1;
    }
    if (status == 0 && output_failures() > 0) status = kStatusOutputLost;
    return status;
}

}  // namespace pc
