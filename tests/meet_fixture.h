// What the meeting server's tests share: a UDP caller of the server's on
// its own address of the loopback, and the fixture of a server run in the
// test's thread on a clock of the test's.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meet/server.h"

namespace meet::testing_meet {

// A caller of the server's, bound to its own address on the loopback.
class Client {
public:
    Client(Server& server, const std::string& self, const std::string& to = "") : server_(&server) {
        const bool v6 = self.find(':') != std::string::npos;
        fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_storage sa{};
        socklen_t len = 0;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&sa);
            a->sin6_family = AF_INET6;
            inet_pton(AF_INET6, self.c_str(), &a->sin6_addr);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&sa);
            a->sin_family = AF_INET;
            inet_pton(AF_INET, self.c_str(), &a->sin_addr);
            len = sizeof *a;
        }
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), len), 0) << self;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        self_ = from_sockaddr(reinterpret_cast<sockaddr*>(&sa));
        const std::string server_ip = !to.empty() ? to : v6 ? "::1" : "127.0.0.1";
        server_at_ = self_;
        server_at_.family = v6 ? 6 : 4;
        server_at_.bytes = {};
        inet_pton(v6 ? AF_INET6 : AF_INET, server_ip.c_str(), server_at_.bytes.data());
        server_at_.port = server.port();
    }
    ~Client() { close(fd_); }
    Client(const Client&) = delete;

    const Address& self() const { return self_; }
    // From now on it asks `server`, at `at`.
    void go_to(Server& server, const Address& at) {
        server_ = &server;
        server_at_ = at;
    }

    void send_bytes(std::span<const uint8_t> bytes) {
        sockaddr_storage sa;
        socklen_t len;
        to_sockaddr(server_at_, server_at_.family == 6 ? AF_INET6 : AF_INET, sa, len);
        ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), len),
                  static_cast<ssize_t>(bytes.size()));
        // The server takes what came (the loopback has it at once).
        server_->serve(0);
    }
    void send(const Message& m) {
        std::vector<uint8_t> bytes;
        encode(m, bytes);
        send_bytes(bytes);
    }
    // The next datagram for this client, decoded; nullopt when none comes
    // while the server is served a few times.
    std::optional<Message> receive() {
        for (int i = 0; i < 20; ++i) {
            buffer_.resize(70000);
            const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (n >= 0) {
                buffer_.resize(static_cast<size_t>(n));
                Message m;
                std::string error;
                EXPECT_EQ(decode(buffer_, m, error), Decoded::Ok) << error;
                return m;
            }
            server_->serve(i < 10 ? 0 : 5);
        }
        return std::nullopt;
    }
    template <class T>
    T expect() {
        const auto m = receive();
        EXPECT_TRUE(m && std::holds_alternative<T>(*m)) << (m ? "another message" : "nothing came");
        return m && std::holds_alternative<T>(*m) ? std::get<T>(*m) : T{};
    }
    std::string refusal() {
        const auto m = receive();
        if (!m) return "nothing";
        if (const auto* r = std::get_if<Refused>(&*m)) return r->word;
        return "an answer";
    }
    // Nothing more has come.
    bool quiet() {
        server_->serve(5);
        uint8_t b;
        return recv(fd_, &b, 1, MSG_PEEK) < 0;
    }
    std::vector<uint8_t> payload(const Relayed& r) const { return {r.payload.begin(), r.payload.end()}; }

private:
    Server* server_;
    int fd_ = -1;
    Address self_;
    Address server_at_;
    std::vector<uint8_t> buffer_;
};

inline Address local(const char* ip, uint16_t port) {
    Address a;
    a.family = std::string(ip).find(':') != std::string::npos ? 6 : 4;
    inet_pton(a.family == 6 ? AF_INET6 : AF_INET, ip, a.bytes.data());
    a.port = port;
    return a;
}

inline bool have_ipv6() {
    const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

class Meet : public testing::Test {
protected:
    void start(Limits limits = {}, const char* where = "127.0.0.1:0") {
        server = std::make_unique<Server>(limits, [this] { return now; });
        std::string error;
        ASSERT_TRUE(server->listen(where, error)) << error;
    }
    // A host's room: its Opened.
    Opened open(Client& host, uint64_t nonce = 7) {
        host.send(Open{nonce, {local("192.168.1.20", 7667)}});
        return host.expect<Opened>();
    }
    void later(int64_t ms) {
        now += ms;
        server->sweep();
    }
    int64_t now = 1'000'000;
    std::unique_ptr<Server> server;
};

}  // namespace meet::testing_meet
