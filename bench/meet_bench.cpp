// The meeting server's relay under load: GAMES games relayed at once on the
// loopback, each side sending 70 datagrams a second to the other through
// pelixorn-meet (its own process, one thread), and the same load sent
// directly between the two sides for the floor under it.  Prints the delay
// from send to receive (p50, p99, p99.9), the server's CPU and memory, and
// then how many rooms a server holds in a megabyte.
//   meet_bench [GAMES] [SECONDS] [apart]     (default 1000 games, 10 s)
// Every datagram goes to 127.0.0.1 or from one loopback address to another
// (127.1.x.y the hosts, 127.2.x.y the guests); the load stops by itself.
//
// On the loopback the server's sendmmsg also runs the receive path of each
// datagram it sends, down to its receiver's socket: the server pays for the
// other machines' work too.  `apart` (root, iproute2 and ethtool) puts the
// server and the load in two network namespaces of the run's own, joined by
// a veth pair whose receiving ends run their receive path in a kernel
// thread of their own (GRO and threaded NAPI, as a network card hands it to
// its interrupt's CPU): the server's CPU is then its own work, as on a real
// network.  There the hosts are 10.78.x.y, the guests 10.79.x.y, the server
// 10.77.0.1, all inside the namespaces, which are gone at the end.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "meet/protocol.h"
#include "relay_load.h"

namespace {

using namespace meet;
using namespace relay_load;

constexpr int kMaxUs = 100'000;

// Where the load's sides and the server are: the loopback, or the two
// namespaces (`apart`).
struct Places {
    bool apart = false;
    std::string load_ns, server_ns;             // namespace names when apart
    int server_cpu = -1;                        // the server's own core, when apart
    sockaddr_in side(int which, int g) const {  // which: 0 host, 1 guest
        const auto hi = static_cast<uint8_t>(g >> 8), lo = static_cast<uint8_t>(g & 255);
        if (!apart) return loopback(static_cast<uint8_t>(1 + which), hi, lo, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(uint32_t{10} << 24 | uint32_t(78 + which) << 16 | uint32_t{hi} << 8 | lo);
        return a;
    }
    const char* listen() const { return apart ? "10.77.0.1:0" : "127.0.0.1:0"; }
};
Places g_places;

// Into the namespace NAME (made by `ip netns add`).
void enter(const std::string& name) {
    const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
        std::perror(("meet_bench: into the namespace " + name).c_str());
        std::exit(1);
    }
    close(fd);
}

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void namespaces_gone() {
    if (!g_places.apart) return;
    shell("ip netns del " + g_places.load_ns + " 2>/dev/null; ip netns del " + g_places.server_ns + " 2>/dev/null");
}

// The two namespaces and their cable; false when they cannot be made.
bool make_apart() {
    const std::string id = std::to_string(getpid());
    g_places.load_ns = "pxmb" + id + "load";
    g_places.server_ns = "pxmb" + id + "srv";
    if (shell("ip netns add " + g_places.load_ns) != 0) return false;
    g_places.apart = true;
    std::atexit(namespaces_gone);
    const std::string L = "ip -n " + g_places.load_ns + " ", S = "ip -n " + g_places.server_ns + " ";
    const std::string in_l = "ip netns exec " + g_places.load_ns + " ",
                      in_s = "ip netns exec " + g_places.server_ns + " ";
    const std::string steps[] = {
        "ip netns add " + g_places.server_ns,
        "ip link add load0 netns " + g_places.load_ns + " type veth peer name srv0 netns " + g_places.server_ns,
        L + "link set lo up",
        S + "link set lo up",
        L + "link set load0 up",
        S + "link set srv0 up",
        L + "addr add 10.77.0.2/24 dev load0",
        S + "addr add 10.77.0.1/24 dev srv0",
        // Every address of 10.78.0.0/15 is the load's own, to bind to.
        L + "route add local 10.78.0.0/15 dev lo",
        S + "route add 10.78.0.0/15 via 10.77.0.2",
        in_l + "ethtool -K load0 gro on rx-udp-gro-forwarding on >/dev/null",
        in_s + "ethtool -K srv0 gro on rx-udp-gro-forwarding on >/dev/null",
        in_l + "sh -c 'echo 1 >/sys/class/net/load0/threaded'",
        in_s + "sh -c 'echo 1 >/sys/class/net/srv0/threaded'",
    };
    for (const std::string& step : steps)
        if (shell(step) != 0) {
            std::fprintf(stderr, "meet_bench: apart: '%s' failed\n", step.c_str());
            return false;
        }
    // The server has a core to itself, as on a machine of its own: the
    // load and the cable's threads run on the others.
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus < 3) return true;
    g_places.server_cpu = static_cast<int>(cpus - 1);
    cpu_set_t others;
    CPU_ZERO(&others);
    for (int c = 0; c < g_places.server_cpu; ++c) CPU_SET(c, &others);
    sched_setaffinity(0, sizeof others, &others);
    char mask[32];
    std::snprintf(mask, sizeof mask, "%llx", (1ULL << std::min(g_places.server_cpu, 63)) - 1);
    for (const char* cable : {"srv0", "load0"})
        shell(std::string("for p in $(pgrep '^napi/") + cable + "-'); do taskset -p " + mask +
              " \"$p\" >/dev/null; done");
    return true;
}

// Into the server's core, when it has one.
void onto_server_cpu() {
    if (g_places.server_cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(g_places.server_cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
}

int bound_socket(const sockaddr_in& self) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
        std::perror("meet_bench: socket");
        std::exit(1);
    }
    return fd;
}

// The server's process, and the port it said it listens on.
struct ServerProcess {
    pid_t pid = -1;
    uint16_t port = 0;
    int err = -1;

    // In the namespace `apart` when given.
    explicit ServerProcess(const std::string& max_rooms, const std::string& apart = "") {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) std::exit(1);
        pid = fork();
        if (pid == 0) {
            dup2(p[1], 2);
            if (!apart.empty()) {
                enter(apart);
                onto_server_cpu();
            }
            execl(PELIXORN_MEET_BIN, "pelixorn-meet", "--listen", apart.empty() ? "127.0.0.1:0" : "10.77.0.1:0",
                  "--max-rooms", max_rooms.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(p[1]);
        err = p[0];
        std::string line;
        char c;
        while (read(err, &c, 1) == 1 && c != '\n') line += c;
        const std::string where = apart.empty() ? "127.0.0.1:" : "10.77.0.1:";
        const size_t at = line.find(where);
        if (at == std::string::npos) {
            std::fprintf(stderr, "meet_bench: the server said '%s'\n", line.c_str());
            std::exit(1);
        }
        port = static_cast<uint16_t>(std::stoi(line.substr(at + where.size())));
    }
    // The server's CPU in seconds (user and system; system alone), and its memory in kB.
    double cpu_s(bool system_only = false) const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string s((std::istreambuf_iterator<char>(f)), {});
        std::istringstream in(s.substr(s.rfind(')') + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i == 14) utime = std::stod(field);
            if (i == 15) stime = std::stod(field);
        }
        return (system_only ? stime : utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    long kb(const char* what) const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.starts_with(what)) return std::stol(line.substr(std::strlen(what)));
        return 0;
    }
    // Ends it; its last status line.
    std::string end() {
        kill(pid, SIGTERM);
        std::string all;
        char buf[4096];
        ssize_t n;
        while ((n = read(err, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
        waitpid(pid, nullptr, 0);
        close(err);
        const size_t at = all.rfind("ending");
        return at == std::string::npos ? all : all.substr(at, all.find('\n', at) - at);
    }
};

// One request, its answer (a second at most).
bool ask(int fd, const sockaddr_in& server, const Message& m, std::vector<uint8_t>& answer) {
    std::vector<uint8_t> bytes;
    encode(m, bytes);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) return false;
    answer.resize(2048);
    const ssize_t n = recv(fd, answer.data(), answer.size(), 0);
    if (n < 0) return false;
    answer.resize(static_cast<size_t>(n));
    return true;
}

struct Side {
    int fd = -1;
    sockaddr_in to{};  // where its datagrams go: the server, or the other side
    uint64_t room = 0;
    uint8_t slot = 0;                   // the other side's, through the server
    std::vector<uint8_t> relay_header;  // Relay's, for that room and slot
};

struct Histogram {
    std::vector<uint64_t> us = std::vector<uint64_t>(kMaxUs + 1);
    uint64_t n = 0;
    void add(int64_t ns) {
        ++us[static_cast<size_t>(std::clamp<int64_t>(ns / 1000, 0, kMaxUs))];
        ++n;
    }
    void merge(const Histogram& o) {
        for (size_t i = 0; i < us.size(); ++i) us[i] += o.us[i];
        n += o.n;
    }
    double at(double q) const {
        const auto want = static_cast<uint64_t>(q * static_cast<double>(n));
        uint64_t seen = 0;
        for (size_t i = 0; i < us.size(); ++i) {
            seen += us[i];
            if (seen > want) return static_cast<double>(i) + 0.5;
        }
        return kMaxUs;
    }
};

int64_t thread_cpu_ns() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

struct Result {
    Histogram delay;
    uint64_t sent = 0;
    double send_cpu_us = 0;  // the generator's CPU for a datagram it sent
    double server_cpu = 0;
    double server_system = 0;  // of it, in the kernel
};

// Every side sends kRate datagrams a second for warm-up + seconds; the
// delays of those sent after the warm-up are counted.
Result load(std::vector<Side>& sides, bool relayed, int seconds, const ServerProcess* server) {
    constexpr int kThreads = 2;    // senders
    constexpr int kReceivers = 1;  // spinning
    const int64_t period = 1'000'000'000LL / kRate;
    const int64_t start = now_ns() + 100'000'000;
    const int64_t measure_from = start + 2'000'000'000LL;
    const int64_t stop = measure_from + seconds * 1'000'000'000LL;
    std::atomic<bool> sending_done{false};
    std::vector<Histogram> hist(kReceivers);
    std::vector<uint64_t> sent(kThreads);
    std::vector<uint64_t> sent_all(kThreads);
    std::vector<int64_t> send_cpu(kThreads);
    std::vector<std::thread> threads;
    const size_t header = relayed ? kRelayHeaderBytes : 0;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {  // a sender
            std::vector<Side*> mine;
            for (size_t i = t; i < sides.size(); i += kThreads) mine.push_back(&sides[i]);
            std::vector<uint8_t> d(header + kPayload, 0);
            const int64_t cpu0 = thread_cpu_ns();
            for (int64_t round = 0;; ++round) {
                for (size_t k = 0; k < mine.size(); ++k) {
                    const int64_t when =
                        start + round * period +
                        (period * static_cast<int64_t>(k * kThreads + t)) / static_cast<int64_t>(sides.size());
                    if (when >= stop) {
                        send_cpu[t] = thread_cpu_ns() - cpu0;
                        return;
                    }
                    const timespec ts{when / 1'000'000'000, when % 1'000'000'000};
                    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
                    Side& s = *mine[k];
                    if (relayed) std::memcpy(d.data(), s.relay_header.data(), header);
                    const int64_t at = now_ns();
                    std::memcpy(d.data() + header, &at, 8);
                    sendto(s.fd, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&s.to),
                           sizeof s.to);
                    if (at >= measure_from) ++sent[t];
                    ++sent_all[t];
                }
            }
        });
    }
    for (int t = 0; t < kReceivers; ++t) {
        threads.emplace_back([&, t] {  // a receiver
            const int ep = epoll_create1(EPOLL_CLOEXEC);
            for (size_t i = t; i < sides.size(); i += kReceivers) {
                epoll_event e{EPOLLIN, {.ptr = &sides[i]}};
                epoll_ctl(ep, EPOLL_CTL_ADD, sides[i].fd, &e);
            }
            std::vector<epoll_event> ready(256);
            uint8_t buf[2048];
            // The receivers never sleep: a side of a game is another
            // machine, which the server's datagrams do not have to wake.
            int64_t done_at = 0;
            while (true) {
                const int n = epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), 0);
                if (n == 0 && sending_done) {
                    if (done_at == 0) done_at = now_ns();
                    if (now_ns() - done_at > 200'000'000) break;
                }
                for (int i = 0; i < n; ++i) {
                    const Side& s = *static_cast<Side*>(ready[i].data.ptr);
                    ssize_t got;
                    while ((got = recv(s.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                        const int64_t at = now_ns();
                        if (static_cast<size_t>(got) < header + 8) continue;
                        int64_t sent_at;
                        std::memcpy(&sent_at, buf + header, 8);
                        if (sent_at >= measure_from) hist[t].add(at - sent_at);
                    }
                }
            }
            close(ep);
        });
    }
    double cpu_before = 0, system_before = 0;
    if (server) {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(measure_from)));
        cpu_before = server->cpu_s();
        system_before = server->cpu_s(true);
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(stop)));
    }
    Result r;
    if (server) {
        r.server_cpu = (server->cpu_s() - cpu_before) / seconds;
        r.server_system = (server->cpu_s(true) - system_before) / seconds;
    }
    for (int t = 0; t < kThreads; ++t) threads[t].join();
    sending_done = true;
    for (int t = kThreads; t < kThreads + kReceivers; ++t) threads[t].join();
    uint64_t all = 0;
    int64_t cpu = 0;
    for (const Histogram& h : hist) r.delay.merge(h);
    for (int t = 0; t < kThreads; ++t) {
        r.sent += sent[t];
        all += sent_all[t];
        cpu += send_cpu[t];
    }
    r.send_cpu_us = static_cast<double>(cpu) / 1000.0 / static_cast<double>(all);
    return r;
}

void print(const char* what, const Result& r) {
    std::printf(
        "%s: %llu datagrams, %llu lost, delay p50 %.0f us, p99 %.0f us, p99.9 %.0f us; "
        "a sendto took %.1f us of the generator's CPU\n",
        what, static_cast<unsigned long long>(r.delay.n),
        static_cast<unsigned long long>(r.sent > r.delay.n ? r.sent - r.delay.n : 0), r.delay.at(0.5), r.delay.at(0.99),
        r.delay.at(0.999), r.send_cpu_us);
}

}  // namespace

int main(int argc, char** argv) {
    const int games = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 30000) : 1000;
    const int seconds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 600) : 10;
    rlimit files;
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < static_cast<rlim_t>(2 * games + 64)) {
        std::fprintf(stderr, "meet_bench: %d games need %d open files, the limit is %llu\n", games, 2 * games + 64,
                     static_cast<unsigned long long>(files.rlim_cur));
        return 1;
    }

    if (argc > 3 && std::string(argv[3]) == "apart") {
        if (!make_apart()) return 1;
    } else if (argc > 3) {
        std::fprintf(stderr, "meet_bench: '%s' is no option (apart is)\n", argv[3]);
        return 2;
    }
    ServerProcess server("10000", g_places.server_ns);
    if (g_places.apart) enter(g_places.load_ns);
    sockaddr_in at_server = loopback(0, 0, 1, server.port);
    if (g_places.apart) inet_pton(AF_INET, "10.77.0.1", &at_server.sin_addr);
    const long rss_idle = server.kb("VmRSS:");
    std::vector<Side> sides(2 * static_cast<size_t>(games));
    std::vector<uint8_t> answer;
    for (int g = 0; g < games; ++g) {
        Side& host = sides[2 * g];
        Side& guest = sides[2 * g + 1];
        host.fd = bound_socket(g_places.side(0, g));
        guest.fd = bound_socket(g_places.side(1, g));
        Message m;
        std::string error;
        if (!ask(host.fd, at_server, Open{uint64_t(g), {}}, answer) || decode(answer, m, error) != Decoded::Ok ||
            !std::holds_alternative<Opened>(m)) {
            std::fprintf(stderr, "meet_bench: game %d: no room (%s)\n", g, error.c_str());
            return 1;
        }
        const Opened opened = std::get<Opened>(m);
        if (!ask(guest.fd, at_server, Join{uint64_t(g), opened.code, Role::Guest, {}}, answer) ||
            decode(answer, m, error) != Decoded::Ok || !std::holds_alternative<Joined>(m)) {
            std::fprintf(stderr, "meet_bench: game %d: not joined (%s)\n", g, error.c_str());
            return 1;
        }
        pollfd p{host.fd, POLLIN, 0};
        if (poll(&p, 1, 1000) == 1) recv(host.fd, answer.data(), answer.size(), 0);  // its Peer
        host.room = guest.room = opened.room;
        host.slot = kGuestSlot;
        guest.slot = kHostSlot;
        for (Side* s : {&host, &guest}) encode(Relay{s->room, s->slot, {}}, s->relay_header);
    }
    const long rss_rooms = server.kb("VmRSS:");

    // Directly, each side to the other: the loopback and this generator.
    for (int g = 0; g < games; ++g) {
        for (int s = 0; s < 2; ++s) {
            sockaddr_in other;
            socklen_t len = sizeof other;
            getsockname(sides[2 * g + 1 - s].fd, reinterpret_cast<sockaddr*>(&other), &len);
            sides[2 * g + s].to = other;
        }
    }
    const Result direct = load(sides, false, seconds, nullptr);
    for (Side& s : sides) s.to = at_server;
    const Result relayed = load(sides, true, seconds, &server);
    std::printf("%d games, each way %d datagrams a second of %zu bytes, %d s measured after 2 s%s\n", games, kRate,
                kPayload, seconds,
                g_places.apart ? "; the server apart, in a namespace of its own behind a veth pair" : "");
    print("directly", direct);
    print("through the server", relayed);
    std::printf(
        "the server: %.1f %% of a core (%.1f %% in the kernel), %ld kB resident idle, %ld kB with the rooms, "
        "%ld kB at most\n",
        100 * relayed.server_cpu, 100 * relayed.server_system, rss_idle, rss_rooms, server.kb("VmHWM:"));
    std::printf("the server said: %s\n", server.end().c_str());
    for (Side& s : sides) close(s.fd);

    // Rooms a server holds: as many rooms as it takes, one host an address's port.
    const int rooms = 100'000;
    ServerProcess big(std::to_string(rooms));
    const sockaddr_in at_big = loopback(0, 0, 1, big.port);
    const long before = big.kb("VmRSS:");
    int made = 0;
    std::vector<int> group;  // 16 rooms an address, 127.3.x.y, each of its own port
    for (int r = 0; r < rooms; ++r) {
        const int a = r / 16;
        const int fd = bound_socket(loopback(3, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a & 255), 0));
        group.push_back(fd);
        Message m;
        std::string error;
        made += ask(fd, at_big, Open{uint64_t(r), {}}, answer) && decode(answer, m, error) == Decoded::Ok &&
                std::holds_alternative<Opened>(m);
        if (group.size() == 16 || r + 1 == rooms) {
            for (const int f : group) close(f);
            group.clear();
        }
    }
    const long after = big.kb("VmRSS:");
    const double grown_kb = static_cast<double>(after - before);
    std::printf("%d rooms made: %ld kB resident before, %ld kB after: %.0f rooms a MB (%.0f bytes a room)\n", made,
                before, after, made / (grown_kb / 1024.0), grown_kb * 1024.0 / made);
    std::printf("the server said: %s\n", big.end().c_str());
    return 0;
}
