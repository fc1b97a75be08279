#include "platform/net/meet_bridge.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "meet/protocol.h"

namespace pc::net {

namespace {

using Clock = std::chrono::steady_clock;
// A server that has not answered in this long is taken for none.
constexpr auto kAnswerWithin = std::chrono::seconds(5);
constexpr auto kAskEvery = std::chrono::milliseconds(500);
// A host says it is there this often while it waits (its router's mapping
// to the server stays open, and a lost Peer comes again).
constexpr auto kOpenEvery = std::chrono::seconds(15);

int udp_socket(int family) { return socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A socket on 127.0.0.1 at any port; its port in `port`.
int loopback_socket(uint16_t& port) {
    int fd = udp_socket(AF_INET);
    if (fd < 0) return -1;
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// "HOST[:PORT]", "[V6]:PORT", a bare IPv6 address: the host and the port.
bool split_server(const std::string& s, std::string& host, std::string& port, std::string& error) {
    port = std::to_string(meet::kDefaultPort);
    if (!s.empty() && s[0] == '[') {
        const size_t close = s.find(']');
        if (close == std::string::npos) {
            error = "the meeting server's address has a bracket left open";
            return false;
        }
        host = s.substr(1, close - 1);
        if (close + 1 < s.size()) {
            if (s[close + 1] != ':') {
                error = "the meeting server's address goes on after its bracket";
                return false;
            }
            port = s.substr(close + 2);
        }
    } else if (const size_t colon = s.find(':'); colon != std::string::npos && s.find(':', colon + 1) == std::string::npos) {
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
    } else {
        host = s;
    }
    const bool numeric = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (host.empty() || host.size() > 253 || !numeric || std::stoi(port) < 1 || std::stoi(port) > 65535) {
        error = "the meeting server is HOST[:PORT], a port from 1 to 65535";
        return false;
    }
    for (const char c : host)
        if (c <= ' ' || c >= 127) {
            error = "the meeting server's name holds what no host name does";
            return false;
        }
    return true;
}

uint64_t random64() {
    uint64_t n = 0;
    while (getrandom(&n, sizeof n, 0) != sizeof n) {
    }
    return n;
}

}  // namespace

bool read_code(const std::string& text, std::string& error) { return meet::parse_code(text, error).has_value(); }

struct MeetBridge::Impl {
    Role role = Role::Host;
    int server_fd = -1;  // connected to the server
    uint64_t room = 0;
    std::vector<uint8_t> open_request;  // the host's Open, said again while it waits
    Clock::time_point opened_at;
    // Joining: the stand-in, and ENet's socket once it has sent.
    int stand_in_fd = -1;
    sockaddr_in enet{};
    bool enet_known = false;
    // Hosting: ENet's port, and the loopback socket of each slot.
    uint16_t enet_port = 0;
    std::array<int, meet::kMaxMembers> slot_fd{};
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(meet::kMaxDatagram + 1);

    Impl() { slot_fd.fill(-1); }
    ~Impl() {
        for (const int fd : slot_fd)
            if (fd >= 0) ::close(fd);
        if (stand_in_fd >= 0) ::close(stand_in_fd);
        if (server_fd >= 0) ::close(server_fd);
    }

    void relay(uint8_t to, const uint8_t* bytes, size_t n) {
        if (n > meet::kMaxPayload) return;  // more than ENet ever sends
        meet::encode(meet::Relay{room, to, {bytes, n}}, out);
        (void)::send(server_fd, out.data(), out.size(), MSG_DONTWAIT);
    }

    // A member's loopback socket, made as its first datagram comes.
    int slot_socket(uint8_t slot) {
        if (slot_fd[slot] >= 0) return slot_fd[slot];
        uint16_t port = 0;
        int fd = loopback_socket(port);
        if (fd < 0) return -1;
        const sockaddr_in to = loopback(enet_port);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        return slot_fd[slot] = fd;
    }

    void from_server() {
        for (int i = 0; i < 256; ++i) {
            const ssize_t n = ::recv(server_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0) return;
            meet::Message m;
            std::string error;
            if (meet::decode({buffer.data(), static_cast<size_t>(n)}, m, error) != meet::Decoded::Ok) continue;
            const auto* r = std::get_if<meet::Relayed>(&m);
            if (!r || r->room != room || r->from >= meet::kMaxMembers) continue;
            if (role == Role::Host) {
                if (r->from == meet::kHostSlot) continue;
                if (const int fd = slot_socket(r->from); fd >= 0)
                    (void)::send(fd, r->payload.data(), r->payload.size(), MSG_DONTWAIT);
            } else if (r->from == meet::kHostSlot && enet_known) {
                (void)::sendto(stand_in_fd, r->payload.data(), r->payload.size(), MSG_DONTWAIT,
                               reinterpret_cast<const sockaddr*>(&enet), sizeof enet);
            }
        }
    }

    void from_enet(int fd, uint8_t to) {
        for (int i = 0; i < 256; ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) return;
            // A guest's stand-in hears its own machine's loopback alone.
            if (role != Role::Host) {
                if (from.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
                enet = from;
                enet_known = true;
            }
            relay(to, buffer.data(), static_cast<size_t>(n));
        }
    }
};

MeetBridge::MeetBridge() : impl_(std::make_unique<Impl>()) {}

MeetBridge::~MeetBridge() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        // An eventfd takes 8 bytes at once, or nothing.
        if (::write(wake_, &one, sizeof one) != sizeof one) std::abort();
        thread_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    if (impl_->room != 0) {
        std::vector<uint8_t> leave;
        meet::encode(meet::Leave{impl_->room}, leave);
        (void)::send(impl_->server_fd, leave.data(), leave.size(), MSG_DONTWAIT);
    }
}

std::unique_ptr<MeetBridge> MeetBridge::open(const std::string& server, Role role, const std::string& code,
                                             const KeepOn& keep_on, std::string& error, bool& gave_up) {
    gave_up = false;
    uint64_t code_number = 0;
    if (role != Role::Host) {
        const auto c = meet::parse_code(code, error);
        if (!c) return nullptr;
        code_number = *c;
    }
    std::string host, port;
    if (!split_server(server, host, port, error)) return nullptr;
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (const int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0) {
        error = "the meeting server " + server + " cannot be found: " + gai_strerror(e);
        return nullptr;
    }
    std::unique_ptr<MeetBridge> b(new MeetBridge());
    Impl& im = *b->impl_;
    im.role = role;
    for (addrinfo* a = found; a && im.server_fd < 0; a = a->ai_next) {
        im.server_fd = udp_socket(a->ai_family);
        if (im.server_fd >= 0 && connect(im.server_fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(im.server_fd);
            im.server_fd = -1;
        }
    }
    freeaddrinfo(found);
    if (im.server_fd < 0) {
        error = "the meeting server " + server + " cannot be reached: " + std::strerror(errno);
        return nullptr;
    }
    b->server_text_ = server;
    if (role != Role::Host) {
        im.stand_in_fd = loopback_socket(b->stand_in_);
        if (im.stand_in_fd < 0) {
            error = std::string("no loopback socket for the meeting server's relay: ") + std::strerror(errno);
            return nullptr;
        }
    }

    const uint64_t nonce = random64();
    std::vector<uint8_t> request;
    if (role == Role::Host)
        meet::encode(meet::Open{nonce, {}}, request);
    else
        meet::encode(meet::Join{nonce, code_number, role == Role::Guest ? meet::Role::Guest : meet::Role::Watcher, {}},
                     request);
    const auto given_up_at = Clock::now() + kAnswerWithin;
    auto next_ask = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        if (now >= given_up_at) {
            error = "the meeting server " + server + " does not answer";
            return nullptr;
        }
        if (now >= next_ask) {
            (void)::send(im.server_fd, request.data(), request.size(), MSG_DONTWAIT);
            next_ask = now + kAskEvery;
        }
        pollfd p{im.server_fd, POLLIN, 0};
        (void)::poll(&p, 1, 100);
        if (!keep_on()) {
            gave_up = true;
            return nullptr;
        }
        const ssize_t n = ::recv(im.server_fd, im.buffer.data(), im.buffer.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == ECONNREFUSED) {
                error = "no meeting server at " + server;
                return nullptr;
            }
            continue;
        }
        meet::Message m;
        std::string why;
        const meet::Decoded d = meet::decode({im.buffer.data(), static_cast<size_t>(n)}, m, why);
        if (d == meet::Decoded::OtherVersion && !std::holds_alternative<meet::Refused>(m)) {
            error = "the meeting server " + server + " speaks another version of its protocol";
            return nullptr;
        }
        if (d != meet::Decoded::Ok && d != meet::Decoded::OtherVersion) continue;
        if (const auto* r = std::get_if<meet::Refused>(&m); r && r->nonce == nonce) {
            error = "the meeting server says: " + r->word;
            return nullptr;
        }
        // Where a server sends the room on to another (a shared directory
        // of servers), its answer is taken here.
        if (const auto* o = std::get_if<meet::Opened>(&m); o && o->nonce == nonce && role == Role::Host) {
            im.room = o->room;
            b->code_text_ = meet::code_text(o->code);
            im.open_request = request;
            im.opened_at = Clock::now();
            return b;
        }
        if (const auto* j = std::get_if<meet::Joined>(&m); j && j->nonce == nonce && role != Role::Host) {
            im.room = j->room;
            b->code_text_ = meet::code_text(code_number);
            return b;
        }
    }
}

void MeetBridge::carry(uint16_t enet_port) {
    impl_->enet_port = enet_port;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

void MeetBridge::run() {
    Impl& im = *impl_;
    std::vector<pollfd> fds;
    auto next_open = im.opened_at + kOpenEvery;
    for (;;) {
        fds.assign({{wake_, POLLIN, 0}, {im.server_fd, POLLIN, 0}});
        if (im.stand_in_fd >= 0) fds.push_back({im.stand_in_fd, POLLIN, 0});
        for (const int fd : im.slot_fd)
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        (void)::poll(fds.data(), fds.size(), 1000);
        if (fds[0].revents) return;
        im.from_server();
        if (im.stand_in_fd >= 0) im.from_enet(im.stand_in_fd, meet::kHostSlot);
        for (size_t s = 0; s < im.slot_fd.size(); ++s)
            if (im.slot_fd[s] >= 0) im.from_enet(im.slot_fd[s], static_cast<uint8_t>(s));
        if (im.role == Role::Host && Clock::now() >= next_open) {
            (void)::send(im.server_fd, im.open_request.data(), im.open_request.size(), MSG_DONTWAIT);
            next_open = Clock::now() + kOpenEvery;
        }
    }
}

}  // namespace pc::net
