// What the meeting server's WebSocket side adds to the relay's delay: GAMES
// games through pelixorn-meet (its own process) on the loopback, each side
// sending 70 datagrams a second of 48 bytes to the other, first both sides
// UDP, then a page (WebSocket over TCP) with a UDP guest, then two pages.
// Prints the delay from send to receive (p50, p99, p99.9) of each kind.
//   meet_pages_bench [GAMES] [SECONDS]     (default 200 games, 5 s each)
// Every connection and datagram goes from one loopback address to another
// (127.3.x.y the hosts, 127.4.x.y the guests) and 127.0.0.1; the load
// stops by itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <vector>

#include "meet/protocol.h"
#include "relay_load.h"

namespace {

using namespace meet;
using namespace relay_load;


// errno must still be that of the failed call, so this is called straight after it.
[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

// One side of a game: a UDP socket, or a page's WebSocket connection.
struct Side {
    int fd = -1;
    bool page = false;
    // Holds at most the start of one unfinished frame between calls to receive().
    std::vector<uint8_t> in;  // a page's bytes not yet framed

    // Both kinds bind to their own address, with the port left to the kernel, and connect to the
    // server; on UDP that fixes the peer, so plain send and recv do. The upgrade needs blocking
    // reads, which is why O_NONBLOCK is set last.
    Side(bool is_page, const sockaddr_in& self, uint16_t port) : page(is_page) {
        fd = socket(AF_INET, (page ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0)
            die("meet_pages_bench: socket");
        const sockaddr_in server = loopback(0, 0, 1, port);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
            die("meet_pages_bench: connect");
        if (page) {
            const int on = 1;
            // Otherwise Nagle's algorithm could hold a small frame back until earlier bytes are
            // acknowledged, and that wait would count as relay delay.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            const std::string hello =
                "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
            if (write(fd, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size()))
                die("meet_pages_bench: write");
            std::string answer;
            // One byte at a time, so that nothing after the blank line is swallowed: those bytes
            // would belong to the first frame.
            char c;
            while (answer.find("\r\n\r\n") == std::string::npos && read(fd, &c, 1) == 1) answer += c;
            if (answer.rfind("HTTP/1.1 101", 0) != 0) {
                std::fprintf(stderr, "meet_pages_bench: the server answered '%s'\n", answer.c_str());
                std::exit(1);
            }
        }
        // receive() reads until recv has nothing more, which on a blocking socket would hang.
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    // A UDP side sends the encoded message as one datagram, a page as one masked binary frame.
    // Results are ignored: measure() counts the send anyway, so a datagram that fails to go out
    // shows up as lost.
    void send(const Message& m) {
        std::vector<uint8_t> bytes;
        encode(m, bytes);
        if (!page) {
            (void)::send(fd, bytes.data(), bytes.size(), 0);
            return;
        }
        // 0x82 is a final frame with the binary opcode.
        std::vector<uint8_t> f = {0x82};
        if (bytes.size() < 126) {
            f.push_back(static_cast<uint8_t>(0x80 | bytes.size()));
        } else {
            // 126 says that a 16-bit length follows, high byte first: 300 bytes give 0xFE 0x01
            // 0x2C. A message must therefore stay below 65536 bytes.
            f.push_back(0x80 | 126);
            f.push_back(static_cast<uint8_t>(bytes.size() >> 8));
            f.push_back(static_cast<uint8_t>(bytes.size()));
        }
        // WebSocket clients have to mask: the key goes ahead of the payload, and each payload byte
        // is XORed with the key byte at its index modulo 4.
        const uint8_t mask[4] = {1, 2, 3, 4};
        f.insert(f.end(), mask, mask + 4);
        for (size_t i = 0; i < bytes.size(); ++i) f.push_back(bytes[i] ^ mask[i & 3]);
        (void)::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
    }
    // Every datagram waiting, to `take`.
    template <class F>
    void receive(F take) {
        uint8_t buf[4096];
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            // Covers both nothing waiting and a closed connection.
            if (n <= 0) break;
            if (!page) {
                // The span points into a buffer that is reused, so `take` must copy what it wants
                // to keep.
                take(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
                continue;
            }
            in.insert(in.end(), buf, buf + n);
            size_t at = 0;
            // TCP keeps no frame borders, so a read may end inside a frame. With 70 bytes held and
            // frames of 2 + 60, the first is taken, and the 8 bytes left wait for the next read.
            while (in.size() - at >= 2) {
                size_t header = 2, length = in[at + 1] & 0x7f;
                if (length == 126) {
                    if (in.size() - at < 4) break;
                    length = size_t{in[at + 2]} << 8 | in[at + 3];
                    header = 4;
                }
                if (in.size() - at < header + length) break;
                take(std::span<const uint8_t>(in.data() + at + header, length));
                at += header + length;
            }
            // Erased once after the loop, since `at` counts from the front of `in` while frames
            // are being taken.
            in.erase(in.begin(), in.begin() + static_cast<ptrdiff_t>(at));
        }
    }
    // The next message, waiting at most a second.
    Message expect() {
        Message m;
        std::vector<uint8_t> got;
        const int64_t until = now_ns() + 1'000'000'000;
        while (got.empty() && now_ns() < until) {
            pollfd p{fd, POLLIN, 0};
            // Short waits, so that the deadline is checked again even if nothing comes.
            poll(&p, 1, 10);
            // Only the first message is kept; others drained in the same call are dropped, so the
            // caller must expect one answer at a time.
            receive([&](std::span<const uint8_t> d) {
                if (got.empty()) got.assign(d.begin(), d.end());
            });
        }
        std::string error;
        if (got.empty() || decode(got, m, error) != Decoded::Ok) {
            std::fprintf(stderr, "meet_pages_bench: no answer from the server\n");
            std::exit(1);
        }
        return m;
    }
};

// Runs the server as a child for the object's lifetime. Port 0 lets the kernel choose, and the
// number is read back from what the server prints on stderr.
struct ServerProcess {
    pid_t pid = -1;
    uint16_t port = 0;
    ServerProcess() {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) std::exit(1);
        pid = fork();
        if (pid == 0) {
            dup2(p[1], 2);
            execl(PELIXORN_MEET_BIN, "pelixorn-meet", "--listen", "127.0.0.1:0", static_cast<char*>(nullptr));
            // Not exit(), which would run the parent's exit handlers and flush its copied stdio
            // buffers here. The pipe then closes, and the parent reports the failed start.
            _exit(127);
        }
        // While the parent held this end open, its read would never see the end of the pipe if the
        // server died.
        close(p[1]);
        std::string text;
        char c;
        // Reads to the end of the line naming the TCP port; the number taken below serves UDP
        // sides and pages alike.
        while (text.find("TCP port") == std::string::npos || text.back() != '\n') {
            if (read(p[0], &c, 1) != 1) {
                std::fprintf(stderr, "meet_pages_bench: the server said: %s\n", text.c_str());
                std::exit(1);
            }
            text += c;
        }
        const size_t at = text.find("127.0.0.1:");
        port = static_cast<uint16_t>(std::stoi(text.substr(at + 10)));
        close(p[0]);
    }
    ~ServerProcess() {
        kill(pid, SIGTERM);
        // Waits until the server is gone, so the next kind is not measured beside it.
        waitpid(pid, nullptr, 0);
    }
};

struct Game {
    std::unique_ptr<Side> host, guest;
    uint64_t room = 0;
};

// Sets up all the games, then sends and receives in this one thread, so each delay is the
// difference of two readings of one clock.
void measure(const char* what, bool host_page, bool guest_page, int games, int seconds, uint16_t port) {
    std::vector<Game> all(static_cast<size_t>(games));
    for (int g = 0; g < games; ++g) {
        Game& game = all[static_cast<size_t>(g)];
        const uint8_t b = static_cast<uint8_t>(g >> 8), c = static_cast<uint8_t>(g);
        game.host = std::make_unique<Side>(host_page, loopback(3, b, c, 0), port);
        game.guest = std::make_unique<Side>(guest_page, loopback(4, b, c, 0), port);
        // The order matters: the guest needs the code from Opened, and the host's Peer comes once
        // the guest has joined. std::get throws if another message arrives instead.
        game.host->send(Open{1, {}});
        const Opened opened = std::get<Opened>(game.host->expect());
        game.room = opened.room;
        game.guest->send(Join{2, opened.code, Role::Guest, {}});
        (void)std::get<Joined>(game.guest->expect());
        (void)std::get<Peer>(game.host->expect());
    }
    const int epfd = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < all.size(); ++i)
        for (Side* s : {all[i].host.get(), all[i].guest.get()}) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.ptr = s;
            epoll_ctl(epfd, EPOLL_CTL_ADD, s->fd, &ev);
        }
    std::vector<int64_t> delays;
    const int64_t period = 1'000'000'000LL / kRate, start = now_ns(), warm = start + 1'000'000'000LL,
                  end = warm + seconds * 1'000'000'000LL;
    // Every side of every game once a tick, the sends spread over it.
    const int64_t sides = 2 * static_cast<int64_t>(all.size());
    int64_t k = 0;  // sends made
    uint64_t sent = 0;
    std::vector<uint8_t> payload(kPayload);
    epoll_event events[256];
    // Runs 200 ms past the last send, for datagrams still on their way.
    while (now_ns() < end + 200'000'000LL) {
        // Send k is due at start + k * period / sides: with 200 games at 70 a second, one every
        // 35.7 us or so. Multiplying first keeps rounding from adding up. A late loop catches up,
        // and t is the actual time of sending, not the due time.
        for (int64_t t = now_ns(); t < end && t >= start + k * period / sides; t = now_ns(), ++k) {
            // Even k is a host and odd k its guest: with 400 sides, k = 401 is game 0's guest.
            Game& game = all[static_cast<size_t>((k % sides) / 2)];
            const bool from_host = k % 2 == 0;
            std::memcpy(payload.data(), &t, sizeof t);
            (from_host ? game.host : game.guest)->send(Relay{game.room, from_host ? kGuestSlot : kHostSlot, payload});
            // The same test as on the stamp at arrival, so sent and received cover the same
            // datagrams.
            sent += t >= warm;
        }
        // A timeout of 0 never sleeps, which would delay both the sends and the arrival times.
        const int n = epoll_wait(epfd, events, 256, 0);
        for (int i = 0; i < n; ++i) {
            static_cast<Side*>(events[i].data.ptr)->receive([&](std::span<const uint8_t> d) {
                if (d.size() != kRelayHeaderBytes + kPayload) return;
                int64_t stamp;
                std::memcpy(&stamp, d.data() + kRelayHeaderBytes, sizeof stamp);
                if (stamp >= warm) delays.push_back(now_ns() - stamp);
            });
        }
    }
    close(epfd);
    std::sort(delays.begin(), delays.end());
    auto at = [&](double q) {
        // Index into the sorted delays, rounded down, then ns to us: of 1001 delays, p50 is number
        // 500 counting from 0.
        return delays.empty() ? 0 : delays[static_cast<size_t>(q * static_cast<double>(delays.size() - 1))] / 1000;
    };
    std::printf(
        "%-22s %5d games: %8zu datagrams measured, %llu lost, delay p50 %4lld us, p99 %5lld us, p99.9 %5lld us\n", what,
        games, delays.size(), static_cast<unsigned long long>(sent - std::min<uint64_t>(sent, delays.size())),
        static_cast<long long>(at(0.5)), static_cast<long long>(at(0.99)), static_cast<long long>(at(0.999)));
}

}  // namespace

int main(int argc, char** argv) {
    const int games = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 4000) : 200;
    const int seconds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 600) : 5;
    // A write to a closed connection then returns an error for die() to report. Ignored signals
    // stay ignored across exec, so the server starts that way too.
    signal(SIGPIPE, SIG_IGN);
    // A fresh server for each kind, so that none inherits another's rooms.
    {
        ServerProcess server;
        measure("UDP to UDP", false, false, games, seconds, server.port);
    }
    {
        ServerProcess server;
        // Both directions go into the same percentiles.
        measure("page to UDP and back", true, false, games, seconds, server.port);
    }
    {
        ServerProcess server;
        measure("page to page", true, true, games, seconds, server.port);
    }
    return 0;
}
