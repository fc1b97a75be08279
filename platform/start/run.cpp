#include "platform/start/run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/output_files.h"
#include "platform/files/png.h"
#include "platform/files/recording.h"
#include "platform/files/speaker_wav.h"
#include "platform/host/end_signals.h"
#include "platform/host/fatal_error.h"
#include "platform/host/headless/headless_host.h"
#include "platform/host/terminal/terminal_host.h"
#include "platform/host/window/error_box.h"
#include "platform/host/window/pictures.h"
#include "platform/host/window/real_host.h"
#include "platform/host/window/waiting_window.h"
#include "platform/host/window/x11_watch.h"
#include "platform/pc/clock.h"
#include "platform/pc/machine.h"
#include "platform/pc/utf8.h"
#include "platform/session/rollback.h"
#include "platform/session/session.h"
#include "platform/start/meeting.h"
#include "platform/start/net_game.h"
#include "platform/start/options.h"
#include "platform/start/outputs.h"
#include "platform/start/standard_streams.h"
#include "platform/wiring/build_pc.h"

namespace pc {

namespace {

// Whether the command line asks for the headless machine (as getopt takes
// it, abbreviated too), whatever else is wrong with it: a run that shows
// nothing, not even its errors, which are for whoever ran it.
bool asks_headless(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        const std::string_view name = arg.substr(0, arg.find('='));
        if (name.size() >= 5 && std::string_view("--headless").starts_with(name)) return true;
    }
    return false;
}

// This side's input delay as a player reads it: "input delay 43 ms".
std::string input_delay_words(int frames) {
    return "input delay " + std::to_string((frames * 1000 + kFramesPerSecond / 2) / kFramesPerSecond) + " ms";
}

// What the window's title says after who plays where: this side's input
// delay as it is now, and how many watch.
struct TitleNote {
    std::string delay;
    int watching = 0;
    std::string text() const {
        return (delay.empty() ? "" : ", " + delay) +
               (watching == 0 ? "" : ", " + std::to_string(watching) + " watching");
    }
};

// One run of the program, a step at a time.  A step that ends the run
// gives the status the program ends with.
class Run {
public:
    std::optional<int> read_options(int argc, char** argv);
    std::optional<int> read_addresses();
    std::optional<int> read_script();
    std::optional<int> check_outputs();
    // The rest: the other machine met, the host chosen, the PC built and
    // run to its end.
    int play();

private:
    void open_waiting();
    std::optional<int> meet_the_other_machine(int64_t& time_of_day);
    std::unique_ptr<RunningHost> choose_host();
    Partner partner(RunningHost& host);
    int run_pc(std::unique_ptr<RunningHost> host, int64_t time_of_day);

    Options o_;
    bool ask_address_ = false;
    std::string addr_;  // the network game's address and port
    uint16_t port_ = 0;
    Script script_;
    std::optional<RunOutputs> outputs_;
    // A network game's window opens before the machine is built: it tells
    // how the game is being set up (and asks a guest for the host's
    // address), then goes on to the real host.
    std::unique_ptr<WaitingWindow> waiting_;
    // Met through a meeting server: its relay outlives the link.
    std::unique_ptr<net::MeetBridge> relay_;
    bool by_code_ = false;  // --host or --join CODE through the meeting server
    std::unique_ptr<net::Link> link_;
    // What the settings file had that was passed over, for the layer.
    std::string settings_note_;
};

std::optional<int> Run::read_options(int argc, char** argv) {
    ParseNote note;
    auto options =
        parse_options(argc, argv, default_settings_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")), note);
    if (note.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelpMore, stdout);
        return 0;
    }
    // What was passed over is said whether or not the rest is good.
    for (const std::string& w : note.warnings) std::fprintf(stderr, "pelixorn: %s\n", w.c_str());
    if (!options) {
        tell_fatal(note.error);
        if (note.usage) std::fputs(kUsage, stderr);
        return 2;
    }
    if (options->version) {
        std::printf("pelixorn %s\n", PELIXORN_VERSION);
        return 0;
    }
    o_ = std::move(*options);
    if (!note.warnings.empty()) {
        // On the layer the first, its file by its name alone and in two
        // lines, for the window's width.
        std::string first = note.warnings[0];
        const std::string path = printable(
            o_.config_path.empty() ? default_settings_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))
                                   : o_.config_path);
        if (const size_t slash = path.rfind('/'); slash != std::string::npos && first.starts_with(path + ":"))
            first.erase(0, slash + 1);
        if (const size_t cut = first.rfind(", passed over"); cut != std::string::npos) first.replace(cut, 2, ",\n");
        settings_note_ = first + (note.warnings.size() > 1 ? ", and more" : "");
    }
    return std::nullopt;
}

// Once nothing is refused.
void Run::open_waiting() {
    if (waiting_ || o_.headless) return;
    std::string why;  // the real host says it when it finds no display either
    waiting_ = WaitingWindow::open({o_.fullscreen, o_.scale}, why);
    if (waiting_)
        waiting_->set_title(o_.net_watch  ? "PELIXORN: watching a network game"
                            : o_.net_host ? "PELIXORN: hosting a network game"
                                          : "PELIXORN: joining a network game");
}

std::optional<int> Run::read_addresses() {
    std::string error;
    // A guest given no address asks for it in the window, once the rest
    // of the command line is known to be good.
    ask_address_ = o_.net_join && o_.join_address.empty();
    if ((o_.networked() || o_.net_watch) && !o_.meet_server.empty() && !net::read_meet_server(o_.meet_server, error)) {
        tell_fatal("--meet: " + error);
        return 2;
    }
    if (ask_address_) {
        open_waiting();
        if (!waiting_) {
            tell_fatal(o_.meet_server.empty()
                           ? "--join: give the host's address (there is no window to ask in)"
                           : "--join: give the game code or the host's address (there is no window to ask in)");
            return 2;
        }
    } else if (!o_.meet_server.empty() && (o_.net_host ? o_.host_address.empty()
                                                       : !looks_like_address(o_.net_watch ? o_.watch_address
                                                                                          : o_.join_address))) {
        // By a game code; one that is no code is refused before the server
        // is asked.
        by_code_ = true;
        const std::string& code = o_.net_watch ? o_.watch_address : o_.join_address;
        if ((o_.net_join || o_.net_watch) && !net::read_code(code, error)) {
            tell_fatal(std::string(o_.net_watch ? "--watch: " : "--join: ") + error);
            return 2;
        }
        if (!o_.net_host) addr_ = code;
        return std::nullopt;
    } else if (o_.networked() &&
               !parse_address(o_.net_host ? o_.host_address : o_.join_address,
                              o_.net_host ? AddressUse::Listen : AddressUse::Reach, addr_, port_, error)) {
        tell_fatal(std::string(o_.net_host ? "--host: " : "--join: ") + error);
        return 2;
    }
    if (o_.net_watch && !parse_address(o_.watch_address, AddressUse::Reach, addr_, port_, error)) {
        tell_fatal("--watch: " + error);
        return 2;
    }
    return std::nullopt;
}

std::optional<int> Run::read_script() {
    std::string error;
    const std::string& path = o_.replay_path.empty() ? o_.script_path : o_.replay_path;
    if (!path.empty() && (!load_script(path, script_, error) ||
                          ((o_.networked() || o_.net_watch) && !check_network_script(script_, path, error)))) {
        tell_fatal(error);
        return 2;
    }
    if (o_.headless) o_.robot_seed = script_.robot_seed;
    return std::nullopt;
}

// Every file the run writes is checked now: a bad one is refused before
// anything starts, and nothing is written over.
std::optional<int> Run::check_outputs() {
    std::string error;
    outputs_.emplace(o_);
    if (!outputs_->prepare(script_, error)) {
        tell_fatal(error);
        return 2;
    }
    return std::nullopt;
}

int Run::play() {
    try {
        // The time of day the BIOS clock starts at: the script's, the
        // recording's, this machine's own, or, over the network, the host's.
        int64_t time_of_day = script_.start_time_of_day_us;
        if (!o_.headless && o_.replay_path.empty()) time_of_day = local_time_of_day_us();
        if (auto ended = meet_the_other_machine(time_of_day)) return *ended;
        const int status = run_pc(choose_host(), time_of_day);
        if (relay_) {
            // How the game went, for whoever looks into a path.
            const auto c = relay_->counts();
            std::fprintf(stderr,
                         "pelixorn: the game's datagrams: %llu sent and %llu received directly, %llu and %llu "
                         "through the meeting server\n",
                         static_cast<unsigned long long>(c.direct_sent), static_cast<unsigned long long>(c.direct_received),
                         static_cast<unsigned long long>(c.relayed_sent),
                         static_cast<unsigned long long>(c.relayed_received));
        }
        return status;
    } catch (const std::exception& e) {
        tell_fatal(e.what());
        return 1;
    }
}

// The handshake comes first: it fixes the start time of day and the input
// delay both machines use.  A watcher's game comes as the machine runs.
std::optional<int> Run::meet_the_other_machine(int64_t& time_of_day) {
    if (!o_.networked() && !o_.net_watch) return std::nullopt;
    open_waiting();
    const Meeting::Role role = o_.net_watch  ? Meeting::Role::Watcher
                               : o_.net_host ? Meeting::Role::Host
                                             : Meeting::Role::Guest;
    int status = 0;
    // Asking in the window, a code or an address may be typed.
    const std::string server = by_code_ || ask_address_ ? o_.meet_server : "";
    link_ = meet({role, addr_, port_, ask_address_, time_of_day, server}, waiting_.get(), status, relay_);
    if (!link_) return status;
    if (o_.networked())
        std::fprintf(stderr, "pelixorn: playing the %s paddle over the network, %s%s\n", o_.net_host ? "left" : "right",
                     input_delay_words(o_.input_delay.value_or(first_own_delay(link_->input_delay()))).c_str(),
                     o_.input_delay || o_.headless ? "" : " (following the round trip)");
    time_of_day = link_->start_time_of_day_us();
    return std::nullopt;
}

std::unique_ptr<RunningHost> Run::choose_host() {
    if (o_.headless) return std::make_unique<HeadlessHost>(script_.text_display);
    const char* own = o_.net_host ? "left" : "right";
    const char* other = o_.net_host ? "right" : "left";
    RealHostSettings settings;
    settings.window = {o_.fullscreen, o_.scale};
    settings.sticks = o_.sticks;
    // Over the network this side's sticks hold this side's socket only;
    // the other's comes through the link.
    if (o_.networked()) settings.sticks.use[1 - own_socket(o_.net_host)] = SocketUse::None;
    // A watcher's keys and sticks never reach the game.
    if (o_.net_watch) settings.sticks.use = {SocketUse::None, SocketUse::None};
    if (o_.net_watch)
        settings.title = std::string("PELIXORN: watching a network game") + (relay_ ? ", " + relay_->way_words() : "");
    if (o_.networked()) {
        settings.title = std::string("PELIXORN: online, the ") + own + " paddle";
        if (relay_) settings.title += ", " + relay_->way_words();
        settings.greeting = std::string("You play the ") + own + " paddle, the other player the " + other;
    }
    if (!settings_note_.empty())
        settings.greeting = settings_note_ + (settings.greeting.empty() ? "" : "\n" + settings.greeting);
    settings.pictures = pictures_folder(::isatty(STDERR_FILENO), std::getenv("XDG_PICTURES_DIR"),
                                        std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    settings.replay = !o_.replay_path.empty();
    settings.replay_path = o_.replay_path;
    settings.onlooker = o_.net_watch;
    settings.help_seen_path = default_help_seen_path();
    settings.settings_path = o_.config_path.empty()
                                 ? default_settings_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))
                                 : o_.config_path;
    settings.volume = o_.volume;
    settings.pause_unfocused = o_.pause_unfocused;
    settings.report_pace = o_.report_pace;
    // A replay has the screen its recording had: text mode stays text
    // mode, in the terminal, display or not.  Else the window, or the
    // terminal where none opens.
    if (settings.replay && script_.text_display)
        return make_terminal_host(settings, make_sdl_peripherals(settings.sticks));
    std::vector<SDL_Event> typed;
    if (waiting_) typed = waiting_->take_typed();
    return make_real_host(settings, waiting_ ? waiting_->release() : nullptr, std::move(typed), terminal_fallback());
}

// The link as the session plays with it; the window says how many watch.
Partner Run::partner(RunningHost& host) {
    Partner p;
    if (!link_) return p;
    auto note = std::make_shared<TitleNote>();
    auto watchers = [&host, note](int n) {
        note->watching = n;
        host.set_title_note(note->text());
    };
    if (o_.net_watch) {
        p.feed = watch_feed(std::move(link_), watchers);
        return p;
    }
    p.link_delay = link_->input_delay();
    // A headless machine runs as fast as the link lets it, its clock let
    // loose: a round trip in wall time says nothing of its ticks, and its
    // own delay stays what the handshake's round trip needs.
    p.input_delay = o_.input_delay.value_or(o_.headless ? first_own_delay(p.link_delay) : kOwnDelayFollows);
    // Told at once, and again whenever it follows the round trip.
    p.own_delay = [&host, note](int ticks) {
        const bool changed = !note->delay.empty();
        note->delay = input_delay_words(ticks);
        if (changed) std::fprintf(stderr, "pelixorn: %s now\n", note->delay.c_str());
        host.set_title_note(note->text());
    };
    p.host = o_.net_host;
    p.player = peer_link(std::move(link_), watchers);
    return p;
}

int Run::run_pc(std::unique_ptr<RunningHost> host, int64_t time_of_day) {
    RunningHost& running = *host;
    std::unique_ptr<Recording> recording;
    if (!o_.record_path.empty()) {
        // Written as the game goes (not put in place at the end like the
        // other files): a crash must leave what was played.
        recording = std::make_unique<Recording>();
        if (!recording->open(o_.record_path)) {
            tell_fatal("cannot write the recording " + printable(o_.record_path));
            return 2;
        }
    }
    PcParts parts(o_, script_, time_of_day);
    parts.partner = partner(running);
    parts.recording = std::move(recording);
    parts.trace = outputs_->trace_stream();
    Pc pc = build_pc(std::move(host), std::move(parts));
    Machine& machine = *pc.machine;
    Session& session = *pc.session;
    std::unique_ptr<SpeakerRecording> wav;
    if (!o_.wav_path.empty()) wav = std::make_unique<SpeakerRecording>(*pc.devices.speaker);
    // A display that goes away mid-run still leaves what the run has.
    on_display_gone([&] {
        session.cut_recording("the display went away", kStatusDisplayGone);
        return outputs_->finish(kStatusDisplayGone, machine, wav.get());
    });
    struct Forget {
        ~Forget() { on_display_gone(nullptr); }
    } forget;
    int status = running.run(session);
    std::fflush(stdout);
    if (running.refused()) {
        machine.set_trace(nullptr);
        running.shutdown(status);
        return status;
    }
    status = outputs_->finish(status, machine, wav.get());
    session.finish(status);
    running.shutdown(status);
    if (status == 0 && output_failures() > 0) status = kStatusOutputLost;
    return status;
}

}  // namespace

int run_pelixorn(int argc, char** argv) {
    keep_standard_streams();
    remove_unfinished_outputs_on_signals();
    take_end_signals();
    // A player with no terminal (a game started from the desktop's menu)
    // sees a fatal error in a box too.
    if (!::isatty(STDERR_FILENO) && !asks_headless(argc, argv)) show_fatal_errors_with(show_error_box);
    Run run;
    if (auto ended = run.read_options(argc, argv)) return *ended;
    if (auto ended = run.read_addresses()) return *ended;
    if (auto ended = run.read_script()) return *ended;
    if (auto ended = run.check_outputs()) return *ended;
    return run.play();
}

}  // namespace pc
