// pelixorn-meet: the meeting server's program.  Its options, the socket,
// then datagrams served until SIGTERM or SIGINT, a status line a minute on
// standard error.
#include <getopt.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "meet/server.h"

namespace {

// The defaults and bounds are written out by hand here, so a change to kDefaultPort or to the room
// limit checked in main needs one here too.
constexpr const char* kUsage =
    "pelixorn-meet [options]: the meeting server of PELIXORN's network games\n"
    "  --listen ADDR:PORT  the UDP address to serve (default [::]:7668, IPv4 and IPv6;\n"
    "                      0.0.0.0:PORT IPv4 alone, [ADDR]:PORT one IPv6 address),\n"
    "                      and the same on TCP for pages' WebSocket connections\n"
    "  --websocket ADDR:PORT|off\n"
    "                      pages' WebSocket connections there instead, or none\n"
    "  --websocket-proxy ADDR\n"
    "                      connections from ADDR (a reverse proxy: TLS, wss) are the\n"
    "                      page's its X-Forwarded-For header names\n"
    "  --turn URL          tell pages of this TURN server (turn:HOST:PORT), with\n"
    "  --turn-secret-file FILE\n"
    "                      the secret it shares (coturn's static-auth-secret) in FILE:\n"
    "                      each page is given a password of 12 hours made from it\n"
    "  --max-rooms N       rooms held at once, 1 to 1000000 (default 10000)\n"
    "  --directory redis://HOST:PORT\n"
    "                      share the rooms with the other servers of this Redis\n"
    "                      (default: the rooms are this server's own)\n"
    "  --public ADDR:PORT  where players reach this server, told to the others\n"
    "                      (default the --listen address; needed when that is every address)\n"
    "  --version           the name and version\n"
    "  --help              this text\n"
    "A host is given a game code (K7QF-M2XA) for its room, the other player joins\n"
    "by it; the server tells each the other's address and relays their datagrams.\n"
    "SIGTERM or SIGINT ends it (status 0); a bad option ends it with status 2.\n";

// A volatile sig_atomic_t is what a signal handler may portably write while the main loop reads
// it, so the handler does this and nothing more.
volatile sig_atomic_t g_end = 0;
void on_end(int) { g_end = 1; }

// Returns the exit status so that main can print and leave in one statement.
int bad_option(const std::string& what) {
    std::fprintf(stderr, "pelixorn-meet: %s (pelixorn-meet --help lists the options)\n", what.c_str());
    return 2;
}

}  // namespace

// Options are checked as a whole before a socket is opened, so a bad one ends the program with
// status 2 and no side effects. Failing to listen or to find the directory's host gives 1; --help,
// --version and an ending signal give 0.
int main(int argc, char** argv) {
    static const option options[] = {
        {"listen", required_argument, nullptr, 'l'},
        {"max-rooms", required_argument, nullptr, 'm'},
        {"directory", required_argument, nullptr, 'd'},
        {"public", required_argument, nullptr, 'p'},
        {"websocket", required_argument, nullptr, 'w'},
        {"websocket-proxy", required_argument, nullptr, 'x'},
        {"turn", required_argument, nullptr, 't'},
        {"turn-secret-file", required_argument, nullptr, 's'},
        {"version", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::string listen = "[::]:" + std::to_string(meet::kDefaultPort);
    meet::Limits limits;
    std::string directory, public_at, websocket, proxy, turn, turn_secret_file;
    bool pages = true;
    // Silences getopt's own messages, since bad_option prints them in this program's form.
    opterr = 0;
    int c;
    // The leading colon makes a missing value come back as ':' instead of '?', which gives it its
    // own message. No letters follow it, so there are no short options.
    while ((c = getopt_long(argc, argv, ":", options, nullptr)) != -1) {
        switch (c) {
        case 'l': listen = optarg; break;
        case 'm': {
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(optarg, &end, 10);
            // errno, cleared just before, catches a number too large for long; end == optarg
            // catches an empty or wordy value, and *end a tail as in "12x".
            if (errno || end == optarg || *end || n < 1 || n > 1'000'000)
                return bad_option("--max-rooms takes a number of rooms from 1 to 1000000, not '" + std::string(optarg) +
                                  "'");
            limits.max_rooms = static_cast<size_t>(n);
            break;
        }
        case 'd': directory = optarg; break;
        case 'p': public_at = optarg; break;
        case 'w':
            websocket = optarg;
            // "off" and an option not given both leave websocket empty; pages is what tells them
            // apart later.
            pages = websocket != "off";
            if (!pages) websocket.clear();
            break;
        case 'x': proxy = optarg; break;
        case 't': turn = optarg; break;
        case 's': turn_secret_file = optarg; break;
        case 'v': std::printf("pelixorn-meet %s\n", PELIXORN_VERSION); return 0;
        case 'h': std::fputs(kUsage, stdout); return 0;
        case ':': return bad_option(std::string(argv[optind - 1]) + " needs a value");
        default:
            // optopt holds the letter of an unknown short option, and is 0 for an unknown long
            // one, where the word itself is shown.
            return bad_option(
                "'" +
                std::string(optopt ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1])) +
                "' is no option");
        }
    }
    if (optind < argc) return bad_option("'" + std::string(argv[optind]) + "' is no option");
    meet::DirectoryUrl url;
    std::string error;
    if (!directory.empty() && !meet::parse_directory_url(directory, url, error))
        return bad_option("--directory: " + error);
    sockaddr_storage where;
    socklen_t where_len;
    if (!meet::Server::parse_where(listen, where, where_len, error))
        return bad_option("--listen " + listen + ": " + error);
    if (!public_at.empty() && directory.empty()) return bad_option("--public goes with --directory");
    meet::WebSocketSettings page_settings;
    // Parsed only to refuse a bad address early with status 2: the result is dropped, and
    // listen_websocket is handed the text.
    if (!websocket.empty()) {
        sockaddr_storage w;
        socklen_t w_len;
        if (!meet::Server::parse_where(websocket, w, w_len, error))
            return bad_option("--websocket takes ADDR:PORT or off: " + error);
    }
    if (!proxy.empty()) {
        if (!pages) return bad_option("--websocket-proxy goes with pages' WebSocket connections, not --websocket off");
        sockaddr_storage x;
        socklen_t x_len;
        const std::string as_where = proxy.find(':') != std::string::npos ? "[" + proxy + "]:1" : proxy + ":1";
        if (proxy.find_first_of("[]") != std::string::npos || !meet::Server::parse_where(as_where, x, x_len, error))
            return bad_option("--websocket-proxy takes the proxy's IPv4 or IPv6 address, not '" + proxy + "'");
        meet::Address a = meet::from_sockaddr(reinterpret_cast<const sockaddr*>(&x));
        // Clears the made-up port, leaving the proxy's address alone in the settings.
        a.port = 0;
        page_settings.proxy = a;
    }
    meet::TurnOffer offer;
    if (!turn.empty() || !turn_secret_file.empty()) {
        if (turn.empty() || turn_secret_file.empty()) return bad_option("--turn and --turn-secret-file go together");
        if (!pages) return bad_option("--turn is told to pages, not with --websocket off");
        if (!meet::check_turn_url(turn, error)) return bad_option("--turn " + error);
        // The secret is read, never written anywhere: not in a message, not in a log.
        if (!meet::read_turn_secret(turn_secret_file, offer.secret, error))
            return bad_option("--turn-secret-file: " + error);
        // Set only once every check has passed; a url that is not empty is the sign further down
        // that TURN is on.
        offer.url = turn;
    }
    // The address told to the other servers is the --listen one unless --public replaces it. An
    // address of zeros means every interface and leads nowhere for a player, so with the default
    // [::]:7668 a --directory needs --public as well.
    meet::Address told = meet::from_sockaddr(reinterpret_cast<const sockaddr*>(&where));
    if (!public_at.empty()) {
        sockaddr_storage p;
        socklen_t p_len;
        if (!meet::Server::parse_where(public_at, p, p_len, error))
            return bad_option("--public " + public_at + ": " + error);
        told = meet::from_sockaddr(reinterpret_cast<const sockaddr*>(&p));
        if (told.port == 0) return bad_option("--public " + public_at + ": players reach no port 0");
    } else if (!directory.empty() &&
               std::all_of(told.bytes.begin(), told.bytes.end(), [](uint8_t b) { return b == 0; })) {
        return bad_option(
            "--directory: the other servers send players to this one: say where they reach it, --public ADDR:PORT");
    }

    // The signals wait blocked, and come only inside the server's wait, so
    // that none comes between a look at g_end and the wait.
    sigset_t ends, waiting;
    sigemptyset(&ends);
    sigaddset(&ends, SIGTERM);
    sigaddset(&ends, SIGINT);
    // waiting receives the mask as it was before the block. The two signals are then taken out of
    // it, in case the program was started with them blocked, which would make it deaf to them
    // during the wait.
    sigprocmask(SIG_BLOCK, &ends, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    struct sigaction sa {};
    sa.sa_handler = on_end;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a TCP connection the other end has closed would otherwise kill the process; now
    // the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);

    meet::Server server(limits);
    if (!server.listen(listen, error)) {
        std::fprintf(stderr, "pelixorn-meet: %s\n", error.c_str());
        return 1;
    }
    if (pages && !server.listen_websocket(websocket, page_settings, error)) {
        std::fprintf(stderr, "pelixorn-meet: %s (--websocket off serves UDP alone)\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "pelixorn-meet: listening on %s, at most %zu rooms\n", server.where().c_str(),
                 limits.max_rooms);
    if (pages) {
        const std::string through = proxy.empty() ? "" : ", through the proxy at " + proxy;
        std::fprintf(stderr, "pelixorn-meet: pages' WebSocket connections on TCP port %u%s\n",
                     unsigned{server.websockets()->port()}, through.c_str());
    }
    if (!offer.url.empty()) {
        // Names the url and the hours but not the secret, and comes before the move, after which
        // offer must not be read.
        std::fprintf(stderr,
                     "pelixorn-meet: pages are told of the TURN server %s, each with a password of %lld hours\n",
                     offer.url.c_str(), static_cast<long long>(offer.good_s / 3600));
        // TURN passwords of this kind expire at a Unix time that the TURN server checks by its own
        // clock, so this needs the system clock and not the steady one used below.
        server.offer_turn(std::move(offer), [] {
            return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        });
    }
    const meet::Clock clock = meet::steady_clock_ms();
    if (!directory.empty()) {
        std::string numeric;
        // An unknown host ends the program, while a Redis that merely does not answer is noted by
        // the Directory and tried again.
        if (!meet::resolve_directory_host(url, numeric, error)) {
            std::fprintf(stderr, "pelixorn-meet: %s\n", error.c_str());
            return 1;
        }
        // Only known after listen: with port 0 in --listen the system picks the port, and the
        // other servers must be told the real one.
        if (public_at.empty()) told.port = server.port();
        server.share(std::make_unique<meet::Directory>(
                         url, numeric, clock,
                         [](const std::string& line) { std::fprintf(stderr, "pelixorn-meet: %s\n", line.c_str()); }),
                     told);
    }
    int64_t next_status = clock() + 60'000;
    while (!g_end) {
        // The loop counts on serve coming back about once a second even when idle, because g_end
        // and the status time are looked at only between calls.
        server.serve(1000, &waiting);
        if (clock() >= next_status) {
            // Adding to the due time, not to the present, keeps the lines from drifting: one due
            // at 60000 and printed at 60700 is followed by one due at 120000.
            next_status += 60'000;
            std::fprintf(stderr, "pelixorn-meet: %s in the last minute\n", server.status_line().c_str());
        }
    }
    std::fprintf(stderr, "pelixorn-meet: ending; since the last status line: %s\n", server.status_line().c_str());
    return 0;
}
