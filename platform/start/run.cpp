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
#include "platform/host/window/waiting_window.h"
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
    const bool networked = options->net_host || options->net_join;
    const bool watching = options->net_watch;
    // A network game's window opens before the machine is built: it tells
    // how the game is being set up (and asks a guest for the host's
    // address), then goes on to the real host.  Once nothing is refused.
    std::unique_ptr<WaitingWindow> waiting;
    auto open_waiting = [&] {
        if (waiting || options->headless) return;
        std::string why;  // the real host says it when it finds no display either
        waiting = WaitingWindow::open({options->fullscreen, options->scale}, why);
        if (waiting)
            waiting->set_title(watching            ? "PELIXORN: watching a network game"
                               : options->net_host ? "PELIXORN: hosting a network game"
                                                   : "PELIXORN: joining a network game");
    };
    std::string net_addr;
    uint16_t net_port = 0;
    // A guest given no address asks for it in the window, once the rest
    // of the command line is known to be good.
    const bool ask_address = options->net_join && options->join_address.empty();
    if (ask_address) {
        open_waiting();
        if (!waiting) {
            std::fprintf(stderr, "pelixorn: --join: give the host's address (there is no window to ask in)\n");
            return 2;
        }
    } else if (networked &&
               !parse_address(options->net_host ? options->host_address : options->join_address,
                              options->net_host ? AddressUse::Listen : AddressUse::Reach, net_addr, net_port, error)) {
        std::fprintf(stderr, "pelixorn: %s %s\n", options->net_host ? "--host:" : "--join:", error.c_str());
        return 2;
    }
    if (watching && !parse_address(options->watch_address, AddressUse::Reach, net_addr, net_port, error)) {
        std::fprintf(stderr, "pelixorn: --watch: %s\n", error.c_str());
        return 2;
    }
    Script script;
    const std::string& script_path = options->replay_path.empty() ? options->script_path : options->replay_path;
    if (!script_path.empty() && (!load_script(script_path, script, error) ||
                                 ((networked || watching) && !check_network_script(script, script_path, error)))) {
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
        if (watching) {
            // The host's start time of day comes first; the game's inputs
            // come as the machine runs.
            open_waiting();
            net::Self self{PELIXORN_VERSION, "pelixorn game", time_of_day};
            std::string said;
            bool gave_up = false;
            auto show = [&](const net::Status& s) {
                if (s.line != said && s.phase != net::Status::Gone) {
                    said = s.line;
                    if (!said.empty()) std::fprintf(stderr, "pelixorn: %s\n", said.c_str());
                }
                if (waiting && s.phase != net::Status::Gone) {
                    auto card = setting_up_card(s, false, 0, {});
                    card[0] = "PELIXORN: watching a network game";
                    if (!waiting->show(card)) gave_up = true;
                }
                return !end_requested() && !gave_up;
            };
            link = net::Link::watch(net_addr, net_port, self, {}, error);
            if (link && !link->wait_ready(show)) {
                error = link->status().line;
                link.reset();
            }
            if (!link) {
                std::fprintf(stderr, "pelixorn: no game to watch: %s\n", error.c_str());
                if (end_requested() || gave_up) return 0;
                if (waiting) waiting->show_until_key(no_game_card("PELIXORN: no game to watch", error), 8000);
                return kStatusPeerGone;
            }
            time_of_day = link->start_time_of_day_us();
        }
        if (networked) {
            // The handshake comes first: it fixes the start time of day and
            // the input delay both machines use.
            open_waiting();
            net::Self self{PELIXORN_VERSION, "pelixorn game", time_of_day};
            std::string said;
            bool gave_up = false;
            // Where the other player finds this host: the address it listens
            // on, or any of this machine's.
            std::vector<std::string> addresses;
            net::Link* setting_up = nullptr;
            auto show = [&](const net::Status& s) {
                // The wait's end is said once, below.
                if (s.line != said && s.phase != net::Status::Gone) {
                    said = s.line;
                    if (!said.empty()) std::fprintf(stderr, "pelixorn: %s\n", said.c_str());
                }
                if (waiting && s.phase != net::Status::Gone &&
                    !waiting->show(
                        setting_up_card(s, options->net_host, setting_up ? setting_up->port() : 0, addresses)))
                    gave_up = true;
                return !end_requested() && !gave_up;
            };
            // An address typed in the window that gives no game is asked
            // for again, with the reason.
            std::string why_not;
            for (;;) {
                if (ask_address) {
                    std::string typed;
                    for (;;) {
                        if (!waiting->ask(address_card(why_not), 100, typed, [] { return end_requested(); })) return 0;
                        if (parse_address(typed, AddressUse::Reach, net_addr, net_port, why_not)) break;
                        std::fprintf(stderr, "pelixorn: %s\n", why_not.c_str());
                    }
                    std::fprintf(stderr, "pelixorn: joining %s\n", printable(typed).c_str());
                    said.clear();
                }
                error.clear();
                link = options->net_host ? net::Link::listen(net_addr, net_port, self, {}, error)
                                         : net::Link::connect(net_addr, net_port, self, {}, error);
                setting_up = link.get();
                if (link && options->net_host) {
                    // Of the families it listens on.
                    addresses = net_addr.empty() || net_addr == "*" ? net::local_addresses(link->ipv4(), link->ipv6())
                                                                    : std::vector<std::string>{net_addr};
                    if (!link->notice().empty()) std::fprintf(stderr, "pelixorn: %s\n", link->notice().c_str());
                }
                if (link && !link->wait_ready(show)) {
                    error = link->status().line;
                    link.reset();
                }
                if (link) break;
                std::fprintf(stderr, "pelixorn: no network game: %s\n", error.c_str());
                if (end_requested() || gave_up) return 0;
                if (!ask_address) {
                    if (waiting) waiting->show_until_key(no_game_card("PELIXORN: no network game", error), 8000);
                    return kStatusPeerGone;
                }
                why_not = error;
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
            // A watcher's keys and sticks never reach the game.
            if (watching) sticks.use = {SocketUse::None, SocketUse::None};
            std::string title;
            if (watching) title = "PELIXORN: watching a network game";
            if (networked)
                title = std::string("PELIXORN: online, the ") + (options->net_host ? "left" : "right") +
                        " paddle, input delay " + std::to_string(delay) + " frames";
            RealHostSettings settings;
            settings.window = {options->fullscreen, options->scale};
            settings.sticks = sticks;
            settings.replay = !options->replay_path.empty();
            settings.replay_path = options->replay_path;
            settings.onlooker = watching;
            settings.replay_text_display = script.text_display;
            settings.title = std::move(title);
            settings.help_seen_path = default_help_seen_path();
            settings.volume = options->volume;
            settings.pause_unfocused = options->pause_unfocused;
            settings.report_pace = options->report_pace;
            if (networked)
                settings.greeting = std::string("You play the ") + (options->net_host ? "left" : "right") +
                                    " paddle, the other player the " + (options->net_host ? "right" : "left");
            std::vector<SDL_Event> typed;
            if (waiting) typed = waiting->take_typed();
            host = make_real_host(settings, waiting ? waiting->release() : nullptr, std::move(typed));
        }
        RunningHost* running = host.get();
        Machine machine(std::move(host));
        Session session(machine, script);
        machine.start_at(time_of_day);
        // The window says how many watch.
        auto watchers = [running](int n) {
            running->set_title_note(n == 0 ? "" : ", " + std::to_string(n) + " watching");
        };
        if (link && watching) {
            session.watch(std::make_unique<Watching>(machine, watch_feed(std::move(link), watchers)));
        } else if (link) {
            const int link_delay = link->input_delay();
            session.play_ahead(peer_link(std::move(link), watchers), link_delay, delay, options->net_host);
        }
        if (options->check_rollback > 0) session.check_rollback(options->check_rollback);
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
        if (networked || watching) built.sticks = Sockets{};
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
