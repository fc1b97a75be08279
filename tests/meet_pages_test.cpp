// The meeting server's side for browser pages, on the loopback: pages over
// WebSocket (a client of the test's own, byte by byte, so that it can break
// every rule) meeting UDP clients and each other, the relay between them,
// hostile callers refused and counted with other rooms untouched; and STUN
// binding requests answered with the caller's address, broken ones not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <vector>

#include "meet/server.h"
#include "meet/stun.h"
#include "meet/turn.h"
#include "tests/meet_fixture.h"

namespace meet {
namespace {

using namespace testing_meet;

// Base64 of 16 bytes, the length WebSocket asks of a key. The answer to it is the fixed text
// s3pPLMBiTxaQ9kYGzzhZRbK+xOo=, so tests compare with a literal; a change here changes both places
// that look for it.
constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";

// `extra` goes in just before the blank line that ends the head, so it must be whole header lines,
// each with its own \r\n. Nothing replaces the lines already there: a Sec-WebSocket-Key given in
// `extra` makes a request with two keys.
std::string upgrade_request(const std::string& extra = "") {
    return std::string(
               "GET /meet HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
               "Sec-WebSocket-Key: ") +
           kKey + "\r\nSec-WebSocket-Version: 13\r\nOrigin: https://example.org\r\n" + extra + "\r\n";
}

// A frame after parsing: the payload stands without its header, and `fin` is false for a fragment
// with more to follow.
struct Frame {
    uint8_t opcode = 0;
    bool fin = true;
    std::vector<uint8_t> payload;
};

// A frame as a page sends it: masked (unless told not to), whole.
std::vector<uint8_t> frame_bytes(uint8_t opcode, std::span<const uint8_t> payload, bool fin = true,
                                 bool masked = true) {
    // Nothing here checks that the frame is a legal one: an unknown opcode, a ping in fragments or
    // a page's frame without a mask is built as asked, which the tests of broken frames rely on.
    std::vector<uint8_t> f;
    // FIN is the top bit and the opcode the low four, so a whole binary message starts 0x82 and a
    // first fragment of one 0x02.
    f.push_back(static_cast<uint8_t>((fin ? 0x80 : 0) | opcode));
    const uint8_t m = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        f.push_back(static_cast<uint8_t>(m | payload.size()));
    } else if (payload.size() < 65536) {
        // 126 in the seven length bits says that two bytes of length follow, the high one first: a
        // payload of 126 bytes is sent as 0xfe 0x00 0x7e when masked.
        f.push_back(m | 126);
        f.push_back(static_cast<uint8_t>(payload.size() >> 8));
        f.push_back(static_cast<uint8_t>(payload.size()));
    } else {
        // 127 says that eight bytes of length follow. With the mask the header is then 2 + 8 + 4 =
        // 14 bytes, the number at which a test cuts a frame to send its header alone.
        f.push_back(m | 127);
        // Widened to 64 bits first, since the shift goes up to 56, more than a 32-bit size_t
        // allows. 70000 comes out as 00 00 00 00 00 01 11 70.
        for (int i = 7; i >= 0; --i) f.push_back(static_cast<uint8_t>(uint64_t{payload.size()} >> (8 * i)));
    }
    // Any four bytes do for a mask; fixed ones make the frames the same at each run. The mask
    // stands between the length and the payload, and its index starts from 0 with the payload, not
    // with the header.
    const uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    if (masked) f.insert(f.end(), mask, mask + 4);
    for (size_t i = 0; i < payload.size(); ++i) f.push_back(masked ? payload[i] ^ mask[i & 3] : payload[i]);
    return f;
}

// A browser page of the test's, over TCP from its own address of the
// loopback; the server is served while it waits.
class Page {
public:
    // Connects but sends no request: the server sees a connection whose handshake is still to come
    // until handshake() or open_socket() is called. If the server has no WebSocket listener, fd_
    // stays -1, which the destructor takes as nothing to close.
    Page(Server& server, const std::string& self = "127.0.0.1", bool small_window = false) : server_(&server) {
        if (!server.websockets()) {
            ADD_FAILURE() << "the server takes no pages";
            return;
        }
        const bool v6 = self.find(':') != std::string::npos;
        fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect(), because the receive window is agreed on as the connection is made.
        // A small one makes the kernel hold little for a page that does not read.
        if (small_window) {
            const int b = 4096;
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &b, sizeof b);
        }
        sockaddr_storage sa{};
        socklen_t len = 0;
        sockaddr_storage to{};
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&sa);
            a->sin6_family = AF_INET6;
            inet_pton(AF_INET6, self.c_str(), &a->sin6_addr);
            len = sizeof *a;
            auto* t = reinterpret_cast<sockaddr_in6*>(&to);
            *t = *a;
            // The copy above brought the family over; the address and port are then made the
            // server's. Both ends are of one family, so the one `len` serves bind() and connect()
            // alike.
            t->sin6_addr = in6addr_loopback;
            t->sin6_port = htons(server.websockets()->port());
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&sa);
            a->sin_family = AF_INET;
            inet_pton(AF_INET, self.c_str(), &a->sin_addr);
            len = sizeof *a;
            auto* t = reinterpret_cast<sockaddr_in*>(&to);
            t->sin_family = AF_INET;
            t->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            t->sin_port = htons(server.websockets()->port());
        }
        // Bound with port 0, so the kernel picks the port, while the IP is the one the test named.
        // The server tells pages apart by that IP when it counts connections per address, so tests
        // give separate pages separate 127.0.0.x.
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), len), 0) << self;
        // The listener's backlog takes it at once; the server accepts at its next serve.
        EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&to), len), 0) << std::strerror(errno);
        // Without this a small frame could wait in the kernel for the acknowledgement of the one
        // before, and the few rounds a test waits might pass first.
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Made non-blocking only now, so that connect() above could finish first. From here on it
        // must not block: the server runs in this same thread, and a recv() that waited would keep
        // it from ever sending.
        fcntl(fd_, F_SETFL, O_NONBLOCK);
        // Asked after connecting, when the port is known. self() is then what the server should
        // report as this page's address.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        self_ = from_sockaddr(reinterpret_cast<sockaddr*>(&sa));
        server_->serve(0);
    }
    ~Page() {
        if (fd_ >= 0) close(fd_);
    }
    // The page owns its descriptor, and a copy would close it a second time. With no move either,
    // a test that holds pages in a vector holds them by unique_ptr.
    Page(const Page&) = delete;
    const Address& self() const { return self_; }

    void send_raw(std::string_view bytes) {
        send_raw(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    // The server is served after every attempt, so that it empties its end and a large frame can
    // go through in parts. Bytes that cannot be sent, as when the server has already ended the
    // connection, are given up after 1000 rounds without a failure here; the test learns of it
    // from what comes back. MSG_NOSIGNAL keeps such a send from killing the process with SIGPIPE.
    void send_raw(std::span<const uint8_t> bytes) {
        size_t at = 0;
        for (int i = 0; at < bytes.size() && i < 1000; ++i) {
            const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n > 0) at += static_cast<size_t>(n);
            server_->serve(0);
        }
        server_->serve(0);
    }
    // The handshake's answer, up to its blank line ("" when none came).
    std::string handshake(const std::string& request = upgrade_request()) {
        send_raw(request);
        // Serves with 0 ten times and then with 5 thirty times before giving up, the same pattern
        // as in frame() and ended(): quick when the answer is there, patient for a while when it
        // is not.
        for (int i = 0; i < 40; ++i) {
            fill();
            const std::string_view text(reinterpret_cast<const char*>(in_.data()), in_.size());
            if (const size_t end = text.find("\r\n\r\n"); end != std::string_view::npos) {
                // Copied out before the erase below, since `text` only looks into in_. The 4 keeps
                // the blank line with the head; whatever follows it stays in in_ as the start of
                // the first frame.
                std::string head(text.substr(0, end + 4));
                in_.erase(in_.begin(), in_.begin() + static_cast<ptrdiff_t>(end + 4));
                return head;
            }
            // Looked at only after the search: a refusal and the end of the connection can arrive
            // in one fill(), and the refusal must still be returned.
            if (closed_) break;
            server_->serve(i < 10 ? 0 : 5);
        }
        return "";
    }
    // 34 is the length of the status line with its \r\n. A failed ASSERT leaves only this method,
    // not the test that called it, so the test's next expectations fail as well.
    void open_socket() {
        const std::string answer = handshake();
        ASSERT_EQ(answer.substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n") << answer;
    }
    void send_frame(uint8_t opcode, std::span<const uint8_t> payload) { send_raw(frame_bytes(opcode, payload)); }
    // The same bytes a UDP client would send as a datagram, carried as one binary frame (opcode
    // 2).
    void send(const Message& m) {
        std::vector<uint8_t> bytes;
        encode(m, bytes);
        send_frame(2, bytes);
    }
    // The next frame from the server; nullopt when none comes (or the
    // connection ended).
    std::optional<Frame> frame() {
        // Takes one frame off the front of in_ at each call. A frame that has come in part stays
        // there while the server is served again, so how TCP split the bytes makes no difference.
        for (int i = 0; i < 40; ++i) {
            fill();
            if (in_.size() >= 2) {
                EXPECT_FALSE(in_[1] & 0x80) << "a server's frames are not masked";
                size_t header = 2, length = in_[1] & 0x7f;
                // A first length of 126 is a marker, not a size, until the two bytes after it are
                // there. For 82 7e 04 b0 the length becomes 0x04b0 = 1200 and the header 4, so the
                // frame is whole at 1204 bytes. With only 82 7e received the header stays 2, and
                // the test below makes it wait.
                if (length == 126 && in_.size() >= 4) {
                    length = size_t{in_[2]} << 8 | in_[3];
                    header = 4;
                }
                if (length != 127 && in_.size() >= header + length && (header == 4 || length < 126)) {
                    Frame f{static_cast<uint8_t>(in_[0] & 0x0f),
                            (in_[0] & 0x80) != 0,
                            {in_.begin() + static_cast<ptrdiff_t>(header),
                             in_.begin() + static_cast<ptrdiff_t>(header + length)}};
                    // Only this frame is taken off; others that came in the same read are left for
                    // the next calls.
                    in_.erase(in_.begin(), in_.begin() + static_cast<ptrdiff_t>(header + length));
                    return f;
                }
            }
            // Checked after the parsing, so frames received before the connection ended are still
            // handed out, one a call. closed_with() needs this to find a close frame that came
            // together with the end.
            if (closed_) break;
            server_->serve(i < 10 ? 0 : 5);
        }
        return std::nullopt;
    }
    template <class T>
    T expect() {
        const auto f = frame();
        // These checks do not stop the test. When nothing came, or another message, the caller
        // gets an empty T and goes on, so the first failure reported is the one to read.
        EXPECT_TRUE(f && f->opcode == 2) << (f ? "another frame" : "nothing came");
        Message m;
        std::string error;
        if (f) {
            // Kept in a member so that the bytes decode() read are still there after this returns.
            // The next expect() replaces them, so a test copies a payload out with payload()
            // before it expects anything more.
            last_ = f->payload;
            EXPECT_EQ(decode(last_, m, error), Decoded::Ok) << error;
        }
        EXPECT_TRUE(std::holds_alternative<T>(m)) << "another message";
        return std::holds_alternative<T>(m) ? std::get<T>(m) : T{};
    }
    // The close frame's code, after which the server ends the connection;
    // 0 when it ended without one, -1 when it did not end.
    int closed_with() {
        // Reads up to ten frames and passes over those that are no close frame, so messages still
        // waiting do not hide it. The code is two bytes, the high one first: 03 e8 gives 3 * 256 +
        // 232 = 1000.
        int code = 0;
        for (int i = 0; i < 10; ++i) {
            const auto f = frame();
            if (!f) break;
            if (f->opcode == 8 && f->payload.size() >= 2) code = f->payload[0] << 8 | f->payload[1];
        }
        // A close frame alone is not enough: the server must end the TCP connection too, or the
        // answer is -1 whatever code came.
        for (int i = 0; i < 40 && !closed_; ++i) {
            fill();
            server_->serve(i < 10 ? 0 : 5);
        }
        return closed_ ? code : -1;
    }
    // Frames that arrive meanwhile are kept in in_, not lost. When a test expects false, all 40
    // rounds are run, but the test's own clock does not move, so no time limit of the server's can
    // pass here.
    bool ended() {
        for (int i = 0; i < 40 && !closed_; ++i) {
            fill();
            server_->serve(i < 10 ? 0 : 5);
        }
        return closed_;
    }
    std::vector<uint8_t> payload(const Relayed& r) const { return {r.payload.begin(), r.payload.end()}; }
    // Ends the connection with no close frame, as a lost one would. The server is then served a
    // few times so that it has noticed before the test looks at its rooms, and fd_ is cleared so
    // that the destructor does not close the number again.
    void hang_up() {
        close(fd_);
        fd_ = -1;
        for (int i = 0; i < 5; ++i) server_->serve(1);
    }

private:
    // Takes all the socket has for now. A recv() of 0 is the server's orderly end, and an error
    // such as a reset counts as an end too; EAGAIN only says there is nothing yet.
    void fill() {
        uint8_t buf[8192];
        for (;;) {
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                in_.insert(in_.end(), buf, buf + n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
            return;
        }
    }
    // Not owned: the server must outlive the page. The fixture holds it, and the pages are locals
    // of the test's body, so they go first.
    Server* server_;
    int fd_ = -1;
    Address self_;
    // Bytes received and not yet taken by handshake() or frame().
    std::vector<uint8_t> in_;
    std::vector<uint8_t> last_;
    // Once true it stays so; in_ may still hold frames that came before the end.
    bool closed_ = false;
};

// Adds the WebSocket listener to the fixture's server. The clock is still the fixture's `now`,
// which moves only when a test calls later().
class MeetPages : public Meet {
protected:
    // The UDP side is started first, because the empty address given to listen_websocket() stands
    // for the one already listened on: the port the kernel picked for UDP is expected on TCP as
    // well.
    void start_pages(WebSocketSettings settings = {}, Limits limits = {}) {
        start(limits);
        std::string error;
        ASSERT_TRUE(server->listen_websocket("", settings, error)) << error;
        ASSERT_EQ(server->websockets()->port(), server->port()) << "the same port number, on TCP";
    }
    const WebSocketStats& ws() const { return server->websockets()->stats(); }
};

// -- pages over WebSocket -------------------------------------------------------

TEST(MeetPageHandshake, AnswersTheKeyAsWebSocketSays) {
    EXPECT_EQ(WebSockets::accept_key(kKey), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// A page and a UDP client in one room. Each is told the other's address as the server sees it, TCP
// for the page and UDP for the guest, and the relay has to turn frames into datagrams and back.
TEST_F(MeetPages, APageHostsAUdpGuestAndTheRelayCarriesBothWaysExactly) {
    start_pages();
    Page host(*server, "127.0.0.5");
    const std::string answer = host.handshake();
    EXPECT_NE(answer.find("HTTP/1.1 101 Switching Protocols\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << answer;
    host.send(Open{7, {local("192.168.1.20", 7667)}});
    const Opened opened = host.expect<Opened>();
    EXPECT_EQ(opened.you, host.self()) << "the page's address is the connection's";

    Client guest(*server, "127.0.0.6");
    guest.send(Join{8, opened.code, Role::Guest, {local("10.0.0.2", 7667)}});
    const Joined joined = guest.expect<Joined>();
    EXPECT_EQ(joined.host, host.self());
    EXPECT_EQ(joined.you, guest.self());
    const Peer peer = host.expect<Peer>();
    EXPECT_EQ(peer.address, guest.self());

    // Every size a datagram of the game's can be, both ways, as it was.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{48}, size_t{110}, size_t{125}, kMaxPayload}) {
        std::vector<uint8_t> game(size);
        // The bytes differ from one place to the next and start at another value for each size
        // (48, 55, 62 for size 48), so a payload shifted, cut short or left over from the round
        // before does not compare equal.
        for (size_t i = 0; i < size; ++i) game[i] = static_cast<uint8_t>(i * 7 + size);
        host.send(Relay{opened.room, kGuestSlot, game});
        const Relayed to_guest = guest.expect<Relayed>();
        EXPECT_EQ(to_guest.from, kHostSlot);
        EXPECT_EQ(guest.payload(to_guest), game) << size;
        guest.send(Relay{opened.room, kHostSlot, game});
        const Relayed to_host = host.expect<Relayed>();
        EXPECT_EQ(to_host.from, kGuestSlot);
        EXPECT_EQ(host.payload(to_host), game) << size;
    }
    // Six sizes, each once in either direction.
    EXPECT_EQ(server->stats().relayed, 12u);

    // A ping is answered with its bytes; the page closing ends its room.
    const std::vector<uint8_t> hello = {'h', 'i'};
    host.send_frame(9, hello);
    const auto pong = host.frame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, 10);
    EXPECT_EQ(pong->payload, hello);
    const std::string status = server->status_line();
    EXPECT_NE(status.find("1 WebSocket clients (1 came, 0 refused or dropped)"), std::string::npos) << status;
    // 03 e8 is code 1000, a normal close. The host's going ends the room although the guest is
    // still in it.
    host.send_frame(8, std::vector<uint8_t>{0x03, 0xe8});
    EXPECT_EQ(host.closed_with(), 1000) << "its close echoed";
    EXPECT_EQ(server->rooms(), 0u);
    EXPECT_EQ(server->websockets()->pages(), 0u);
}

TEST_F(MeetPages, OnEveryAddressPagesOfIpv4AndIpv6AreToldAsTheyCame) {
    if (!have_ipv6()) GTEST_SKIP() << "no IPv6 on the loopback";
    start({}, "[::]:0");
    std::string error;
    ASSERT_TRUE(server->listen_websocket("", {}, error)) << error;
    Page host(*server, "::1"), guest(*server, "127.0.0.5");
    host.open_socket();
    guest.open_socket();
    host.send(Open{1, {}});
    const Opened opened = host.expect<Opened>();
    EXPECT_EQ(address_text(opened.you), address_text(host.self()));
    guest.send(Join{2, opened.code, Role::Guest, {}});
    const Joined joined = guest.expect<Joined>();
    EXPECT_EQ(address_text(joined.you), address_text(guest.self())) << "IPv4 as IPv4, not mapped";
    EXPECT_EQ(address_text(joined.host), address_text(host.self()));
    EXPECT_EQ(address_text(host.expect<Peer>().address), address_text(guest.self()));
    const std::vector<uint8_t> game = {4, 5, 6};
    guest.send(Relay{opened.room, kHostSlot, game});
    EXPECT_EQ(host.payload(host.expect<Relayed>()), game);
}

TEST_F(MeetPages, TwoPagesMeetAndAPageGoneLeavesItsRoom) {
    start_pages();
    Page host(*server, "127.0.0.5"), guest(*server, "127.0.0.6"), watcher(*server, "127.0.0.7");
    host.open_socket();
    guest.open_socket();
    watcher.open_socket();
    host.send(Open{1, {}});
    const Opened opened = host.expect<Opened>();
    guest.send(Join{2, opened.code, Role::Guest, {}});
    EXPECT_EQ(guest.expect<Joined>().host, host.self());
    EXPECT_EQ(host.expect<Peer>().address, guest.self());
    watcher.send(Join{3, opened.code, Role::Watcher, {}});
    // The first watcher gets slot 2, the number the host relays to further down.
    EXPECT_EQ(watcher.expect<Joined>().slot, 2);
    // Told of the watcher too. This has to be taken off here, or the host's next expect<Relayed>()
    // would meet it.
    host.expect<Peer>();
    // A second guest is refused as over UDP.
    Page late(*server, "127.0.0.8");
    late.open_socket();
    late.send(Join{4, opened.code, Role::Guest, {}});
    EXPECT_EQ(late.expect<Refused>().word, "used code");

    const std::vector<uint8_t> a = {1, 2, 3}, b(kMaxPayload, 0xa5);
    guest.send(Relay{opened.room, kHostSlot, a});
    EXPECT_EQ(host.payload(host.expect<Relayed>()), a);
    host.send(Relay{opened.room, kGuestSlot, b});
    EXPECT_EQ(guest.payload(guest.expect<Relayed>()), b);
    host.send(Relay{opened.room, 2, a});
    EXPECT_EQ(watcher.payload(watcher.expect<Relayed>()), a);

    // The guest's connection dropped: its slot is free, the room lives.
    guest.hang_up();
    EXPECT_EQ(server->rooms(), 1u);
    // The room is still there but the guest's slot is empty, so the datagram goes nowhere and is
    // counted among the strangers.
    host.send(Relay{opened.room, kGuestSlot, a});
    EXPECT_EQ(server->stats().strangers, 1u) << "to nobody";
    host.hang_up();
    EXPECT_EQ(server->rooms(), 0u);
    EXPECT_TRUE(watcher.ended() == false) << "the watcher's connection stays, with no room";
}

// What a hostile page sends after its handshake, what it is closed with,
// and the count it lands in.
TEST_F(MeetPages, BrokenFramesCloseThePageCountedOtherRoomsUntouched) {
    start_pages();
    // A room over UDP that no case touches. After each broken page its relay is tried again, to
    // show that the harm stays with the page that caused it.
    Client host(*server, "127.0.0.20"), guest(*server, "127.0.0.21");
    const Opened other = open(host);
    guest.send(Join{1, other.code, Role::Guest, {}});
    guest.expect<Joined>();
    host.expect<Peer>();

    // `big` is one byte over what a message may hold, and `ctl` one byte over the 125 that a ping
    // may carry; `some` is a fit size, so that only the fault named in the case can be the reason.
    const std::vector<uint8_t> some(10, 1), big(kMaxDatagram + 1, 2), ctl(126, 3);
    // Keeps the first bytes of a frame. Of the 70000-byte one just the 14 of its header are sent,
    // so the server has to refuse it by the length announced, without waiting for a payload.
    auto header_only = [](std::vector<uint8_t> f, size_t keep) {
        f.resize(keep);
        return f;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // The close code: 1002 for a breach of the protocol, 1003 for a kind of data not taken,
        // 1008 for something against the server's policy, 1009 for too much.
        int code;
        // A pointer to the member, so that each case names its own count and the loop can read it
        // before and after.
        uint64_t WebSocketStats::*count;
    };
    const Case cases[] = {
        {"unmasked", frame_bytes(2, some, true, false), 1002, &WebSocketStats::unmasked},
        {"a message longer than a datagram", frame_bytes(2, big), 1009, &WebSocketStats::oversize},
        {"a huge length, its header alone", header_only(frame_bytes(2, std::vector<uint8_t>(70000)), 14), 1009,
         &WebSocketStats::oversize},
        {"a 64-bit length with its top bit", {0x82, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1002, &WebSocketStats::bad_frame},
        {"a length not in its shortest form",
         {0x82, 0xfe, 0x00, 0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         1002,
         &WebSocketStats::bad_frame},
        {"the first of fragments", frame_bytes(2, some, false), 1008, &WebSocketStats::fragmented},
        {"a continuation", frame_bytes(0, some), 1008, &WebSocketStats::fragmented},
        {"text", frame_bytes(1, some), 1003, &WebSocketStats::text},
        {"a reserved bit",
         [&] {
             // Turns 0x82 into 0xc2, a reserved bit no extension was agreed for; the rest of the
             // frame is good.
             auto f = frame_bytes(2, some);
             f[0] |= 0x40;
             return f;
         }(),
         1002, &WebSocketStats::bad_frame},
        {"an unknown opcode", frame_bytes(3, some), 1002, &WebSocketStats::bad_frame},
        {"a ping too long", frame_bytes(9, ctl), 1002, &WebSocketStats::bad_frame},
        {"a ping in fragments", frame_bytes(9, some, false), 1002, &WebSocketStats::bad_frame},
        {"a close of one byte", frame_bytes(8, std::vector<uint8_t>{3}), 1002, &WebSocketStats::bad_frame},
    };
    for (const Case& c : cases) {
        // Cases share counts, so each is held against its value just before, not against a total.
        const uint64_t before = ws().*c.count;
        Page page(*server, "127.0.0.30");
        page.open_socket();
        page.send(Open{9, {}});
        page.expect<Opened>();
        EXPECT_EQ(server->rooms(), 2u) << c.what;
        page.send_raw(c.bytes);
        // Must come before the checks below: it serves the server until the connection has ended,
        // and by then the count and the page's room are settled.
        EXPECT_EQ(page.closed_with(), c.code) << c.what;
        EXPECT_EQ(ws().*c.count, before + 1) << c.what;
        EXPECT_EQ(server->rooms(), 1u) << c.what << ": the page's room went with it";
        // The other room's relay goes on.
        host.send(Relay{other.room, kGuestSlot, some});
        EXPECT_EQ(guest.payload(guest.expect<Relayed>()), some) << c.what;
    }
    EXPECT_EQ(server->websockets()->connections(), 0u);
    const std::string status = server->status_line();
    // The 13 cases summed up. The seven bad frames are the 64-bit top bit, the length not in its
    // shortest form, the reserved bit, the unknown opcode, the long ping, the ping in fragments
    // and the one-byte close; a ping in fragments is not counted as fragmented.
    EXPECT_NE(status.find("13 refused or dropped: 1 unmasked, 2 oversize, 2 fragmented, 1 text, 7 bad frame"),
              std::string::npos)
        << status;
}

TEST_F(MeetPages, HandshakesThatAreNoUpgradeAreAnsweredAndClosed) {
    start_pages();
    struct Case {
        std::string request;
        const char* status;
    };
    // One header line of over 5000 bytes, too much for the server's limit on a request's head and
    // answered with its own status, 431.
    const std::string long_header = "X-Filler: " + std::string(5000, 'a') + "\r\n";
    // Each request ends in a blank line, so the server has all of it to judge. A good HTTP request
    // that does not ask for an upgrade gets 426, as does version 8 of the protocol; a malformed
    // one, two keys, a key that is not 16 bytes or a control character gets 400.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: meet\r\n\r\n", "HTTP/1.1 426 Upgrade Required"},
        {"POST / HTTP/1.1\r\nHost: meet\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET nowhere HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {upgrade_request("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"), "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: short==\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 8\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
         "HTTP/1.1 426 Upgrade Required"},
        {"GET / HTTP/1.1\r\nbroken line\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {upgrade_request(std::string("X-Bell: \a\r\n")), "HTTP/1.1 400 Bad Request"},
        {upgrade_request(long_header), "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    // Goes up by one a case, so a request counted twice or not at all fails at that very case.
    uint64_t n = 0;
    for (const Case& c : cases) {
        Page page(*server, "127.0.0.40");
        const std::string answer = page.handshake(c.request);
        EXPECT_EQ(answer.substr(0, std::string(c.status).size()), c.status) << c.request.substr(0, 80);
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
        EXPECT_TRUE(page.ended()) << c.request.substr(0, 80);
        EXPECT_EQ(ws().bad_handshake, ++n);
    }
    EXPECT_EQ(ws().accepted, 0u);
    EXPECT_EQ(server->websockets()->connections(), 0u);
}

TEST_F(MeetPages, AHandshakeThatNeverEndsIsLetGoInItsTime) {
    start_pages();
    Page slow(*server, "127.0.0.50"), page(*server, "127.0.0.51");
    slow.send_raw(std::string_view("GET / HTTP/1.1\r\nUpgrade: websocket\r\n"));
    // Four seconds on the test's clock, with no real waiting. The unfinished handshake is still
    // within its time.
    later(4000);
    page.open_socket();  // meanwhile another page gets in
    // More bytes do not buy more time: the limit runs from the connection's start, so a second
    // later, five in all, it is let go.
    slow.send_raw(std::string_view("X-More: 1\r\n"));
    EXPECT_FALSE(slow.ended()) << "not yet";
    later(1000);
    EXPECT_TRUE(slow.ended());
    EXPECT_EQ(ws().slow_handshake, 1u);
    page.send(Open{1, {}});
    page.expect<Opened>();
    // A page with no message either way past its time is let go too (a
    // host repeats its Open every 15 s, far within it); one that only
    // listens is not silent.
    Client host(*server, "127.0.0.52");
    const Opened other = open(host);
    Page watcher(*server, "127.0.0.53");
    watcher.open_socket();
    watcher.send(Join{2, other.code, Role::Watcher, {}});
    watcher.expect<Joined>();
    host.expect<Peer>();
    // 300 s pass for the page and the watcher alike. The relay after this reaches only the
    // watcher, whose silence starts again from zero.
    later(300'000);
    host.send(Relay{other.room, 2, std::vector<uint8_t>{1}});
    watcher.expect<Relayed>();
    // The page has now been silent for exactly idle_ms, the watcher for 300 s less. idle_ms must
    // stay above 300 s for this step to go forward.
    later(WebSocketSettings{}.idle_ms - 300'000);
    EXPECT_TRUE(page.ended());
    EXPECT_FALSE(watcher.ended());
    EXPECT_EQ(ws().idle, 1u);
    EXPECT_EQ(server->rooms(), 1u) << "the silent page's room gone unused, the watched one lives";
}

TEST_F(MeetPages, ThousandsOfConnectionsFromOneAddressFillOnlyItsShare) {
    WebSocketSettings settings;
    start_pages(settings);
    std::vector<std::unique_ptr<Page>> held;
    // Takes the whole share of the one address, each page with its handshake done.
    for (size_t i = 0; i < settings.per_address; ++i) {
        held.push_back(std::make_unique<Page>(*server, "127.0.0.60"));
        held.back()->open_socket();
    }
    // Connection after connection from the same address: each closed at once.
    for (int i = 0; i < 2000; ++i) {
        Page more(*server, "127.0.0.60");
        // Only i = 0, 250 and so on up to 1750 are followed to their end; the count of 2000 below
        // speaks for the others.
        if (i % 250 == 0) {
            EXPECT_TRUE(more.ended()) << i;
        }
    }
    // Connections may still wait to be accepted or dropped, so the server gets some rounds before
    // the counts are read.
    for (int i = 0; i < 20; ++i) server->serve(0);
    EXPECT_EQ(ws().per_address, 2000u);
    EXPECT_EQ(server->websockets()->connections(), settings.per_address);
    // Another address is welcome, and one of the first gets its room.
    Page other(*server, "127.0.0.61");
    other.open_socket();
    other.send(Open{1, {}});
    const Opened opened = other.expect<Opened>();
    // A page from the full address still works as before: refusing the newcomers has not touched
    // those that were in.
    held[0]->send(Join{2, opened.code, Role::Guest, {}});
    held[0]->expect<Joined>();
    // Its share is its own again once its pages go.
    held.clear();
    for (int i = 0; i < 20; ++i) server->serve(1);
    Page again(*server, "127.0.0.60");
    again.open_socket();
}

TEST_F(MeetPages, AllTheConnectionsTakenAnotherIsRefused) {
    WebSocketSettings settings;
    // The first three have sent no handshake yet and hold their places all the same. The fourth
    // comes from an address of its own, so the limit per address plays no part.
    settings.max_connections = 3;
    start_pages(settings);
    Page a(*server, "127.0.0.70"), b(*server, "127.0.0.71"), c(*server, "127.0.0.72");
    Page d(*server, "127.0.0.73");
    EXPECT_TRUE(d.ended());
    EXPECT_EQ(ws().full, 1u);
    a.open_socket();
}

TEST_F(MeetPages, APageThatDoesNotReadIsDroppedNotBufferedWithoutBound) {
    WebSocketSettings settings;
    Limits limits;
    // Raised far above the usual, or the relay's rate limit would drop the guest's datagrams
    // before the page's buffers could fill.
    limits.relay_per_second = 1'000'000;
    start_pages(settings, limits);
    // The small receive window lets the kernel's part fill after fewer datagrams.
    Page host(*server, "127.0.0.80", true);
    host.open_socket();
    host.send(Open{1, {}});
    const Opened opened = host.expect<Opened>();
    Client guest(*server, "127.0.0.81");
    guest.send(Join{2, opened.code, Role::Guest, {}});
    guest.expect<Joined>();
    host.expect<Peer>();
    // The host reads nothing more: the kernel's buffers fill, then the
    // server's share for it, then it is let go.
    const std::vector<uint8_t> game(kMaxPayload, 9);
    int sent = 0;
    // Nothing here reads for the host, as only the guest's sends serve the server. The bound of
    // 20000 ends the test with a failure if the page is never let go.
    while (ws().slow_readers == 0 && sent < 20000) {
        guest.send(Relay{opened.room, kHostSlot, game});
        ++sent;
    }
    EXPECT_EQ(ws().slow_readers, 1u) << sent << " sent";
    EXPECT_EQ(server->rooms(), 0u) << "its room went with it";
    EXPECT_EQ(server->websockets()->connections(), 0u);
}

TEST_F(MeetPages, ThroughAProxyAPageIsWhereItsForwardedForSays) {
    WebSocketSettings settings;
    // The address whose X-Forwarded-For is believed. Its port is 0 because each connection from
    // the proxy has another one.
    settings.proxy = local("127.0.0.90", 0);
    settings.per_address = 2;
    start_pages(settings);
    Page a(*server, "127.0.0.90");
    ASSERT_NE(a.handshake(upgrade_request("X-Forwarded-For: 203.0.113.9\r\n")).find(" 101 "), std::string::npos);
    a.send(Open{1, {}});
    const Opened opened = a.expect<Opened>();
    // The IP comes from the header, the port from the connection itself.
    EXPECT_EQ(opened.you, local("203.0.113.9", a.self().port));
    // Counted by that address: the proxy's other pages come and go freely.
    Page b(*server, "127.0.0.90"), c(*server, "127.0.0.90"), d(*server, "127.0.0.90");
    ASSERT_NE(b.handshake(upgrade_request("X-Forwarded-For: 10.1.1.1, 203.0.113.9\r\n")).find(" 101 "),
              std::string::npos);
    EXPECT_EQ(c.handshake(upgrade_request("X-Forwarded-For: 203.0.113.9\r\n")), "");
    EXPECT_TRUE(c.ended());
    EXPECT_EQ(ws().per_address, 1u);
    // An address in brackets is not in a form taken here, so the handshake is refused as malformed
    // rather than counted for the proxy.
    EXPECT_EQ(d.handshake(upgrade_request("X-Forwarded-For: [203.0.113.10]\r\n")).substr(0, 24),
              "HTTP/1.1 400 Bad Request");
    Page e(*server, "127.0.0.90");
    ASSERT_NE(e.handshake(upgrade_request("X-Forwarded-For: 2001:db8::5\r\n")).find(" 101 "), std::string::npos)
        << "an IPv6 page through an IPv4 proxy";
}

// -- a TURN server told to pages ---------------------------------------------------

TEST(MeetTurn, APasswordIsTheHmacOfTheUserUnderTheSecret) {
    // The secret comes first, then the user. The result is HMAC-SHA1 in base64: 20 bytes make 28
    // characters, the last of them '='.
    EXPECT_EQ(turn_password("key", "The quick brown fox jumps over the lazy dog"), "3nybhbi3iqa8ino29wqQcBydtNk=");
    // The same secret, user and password as in the test of what pages are told, so a failure there
    // alone lies in the telling and not in the HMAC.
    EXPECT_EQ(turn_password("north wind", "1767182400:pelixorn"), "jUI6fKkA+jFwNafrILGHsd/uy8E=");
}

TEST(MeetTurn, TakesATurnServersUrlAndNothingElse) {
    struct Case {
        std::string url;
        const char* error;  // "" taken
    };
    // The error is looked for as a part of the whole message, which is why the last case can give
    // only its end. An IPv6 address without brackets is cut at its first ':', so the complaint is
    // about the port db8::7:3478. The last URL has 5 + 80 = 85 bytes.
    const Case cases[] = {
        {"turn:turn.example.org:3478", ""},
        {"turns:turn.example.org:5349?transport=tcp", ""},
        {"turn:192.0.2.7?transport=udp", ""},
        {"turn:[2001:db8::7]:3478", ""},
        {"turn:[2001:db8::7]", ""},
        {"stun:turn.example.org:3478",
         "'stun:turn.example.org:3478' is no TURN server (turn:HOST:PORT or turns:HOST:PORT)"},
        {"turn:", "'turn:': '' is no host name or address"},
        {"turn:bad_host:3478", "'turn:bad_host:3478': 'bad_host' is no host name or address"},
        {"turn:2001:db8::7:3478", "'turn:2001:db8::7:3478': 'db8::7:3478' is no port (1 to 65535)"},
        {"turn:example.org:0", "'turn:example.org:0': '0' is no port (1 to 65535)"},
        {"turn:example.org:65536", "'turn:example.org:65536': '65536' is no port (1 to 65535)"},
        {"turn:example.org:", "'turn:example.org:': '' is no port (1 to 65535)"},
        {"turn:example.org?transport=sctp",
         "'turn:example.org?transport=sctp': after '?' comes transport=udp or transport=tcp"},
        {"turn:[2001:db8::7", "'turn:[2001:db8::7': an IPv6 address in brackets is closed by ']'"},
        {"turn:[2001:db8::g]:1", "'turn:[2001:db8::g]:1': '2001:db8::g' is no IPv6 address"},
        {"turn:[::1]3478", "'turn:[::1]3478': after ']' comes ':PORT'"},
        {"turn:" + std::string(80, 'a'), "is longer than 80 bytes"},
    };
    for (const Case& c : cases) {
        std::string error;
        const bool ok = check_turn_url(c.url, error);
        EXPECT_EQ(ok, *c.error == 0) << c.url;
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.url << ": " << error;
        }
    }
}

TEST(MeetTurn, ASecretsFileIsOneLineOfPrintableAscii) {
    const std::string dir = ::testing::TempDir();
    struct Case {
        std::string contents;
        // The 256-byte case is the exception: it has nullptr here and is taken all the same, only
        // without comparing the secret read. 256 is the longest allowed, and 257 is refused.
        const char* secret;  // nullptr refused
    };
    const Case cases[] = {
        {"north wind\n", "north wind"},
        {"north wind\r\n", "north wind"},
        {"north wind", "north wind"},
        {std::string(256, 's'), nullptr},
        {"", nullptr},
        {"\n", nullptr},
        {"two\nlines\n", nullptr},
        {std::string("nul\0byte", 8), nullptr},
        {std::string(257, 's'), nullptr},
        {std::string(100000, 's'), nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir + "/meet_turn_secret_" + std::to_string(n++);
        // Binary, so that \r\n and the nul reach the file as they are. The stream is a temporary,
        // closed at the end of this statement, so the contents are on file before they are read.
        std::ofstream(path, std::ios::binary) << c.contents;
        std::string secret, error;
        const bool ok = read_turn_secret(path, secret, error);
        const bool want = c.secret || c.contents.size() == 256;
        EXPECT_EQ(ok, want) << c.contents.substr(0, 20);
        if (c.secret) {
            EXPECT_EQ(secret, c.secret);
        }
        // Contents of under three bytes are left out: an empty text is found in any message, and a
        // lone line break proves nothing.
        if (!ok && c.contents.size() >= 3) {
            EXPECT_EQ(error.find(c.contents.substr(0, 3)), std::string::npos)
                << "the contents are never told: " << error;
        }
        unlink(path.c_str());
    }
    std::string secret, error;
    EXPECT_FALSE(read_turn_secret(dir + "/meet_turn_no_such_file", secret, error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST_F(MeetPages, PagesAreToldOfTheTurnServerUdpClientsAreNot) {
    start_pages();
    // The offer lasts 12 hours and the clock is held at 1767182400 - 43200, so the user name given
    // out starts with 1767182400, the time at which it runs out. With the clock still, the host
    // and the guest are told the same password.
    server->offer_turn({"turn:turn.example.org:3478", "north wind", 12 * 3600}, [] { return 1767182400 - 12 * 3600; });
    Page host(*server, "127.0.0.100");
    host.open_socket();
    host.send(Open{1, {}});
    const Opened opened = host.expect<Opened>();
    const Turn told = host.expect<Turn>();
    EXPECT_EQ(told, (Turn{"turn:turn.example.org:3478", "1767182400:pelixorn", "jUI6fKkA+jFwNafrILGHsd/uy8E="}));
    Page guest(*server, "127.0.0.101");
    guest.open_socket();
    guest.send(Join{2, opened.code, Role::Guest, {}});
    guest.expect<Joined>();
    EXPECT_EQ(guest.expect<Turn>(), told);
    // The Peer about the guest comes after the Turn, which the host was sent along with its
    // Opened.
    host.expect<Peer>();
    Client udp_host(*server, "127.0.0.102");
    open(udp_host);
    EXPECT_TRUE(udp_host.quiet()) << "no Turn for a UDP client";
}

// -- STUN -------------------------------------------------------------------------

std::vector<uint8_t> binding_request(uint16_t type = 0x0001, std::vector<uint8_t> attributes = {}) {
    // The length field counts the attributes alone, not the 20 bytes of header. After it come the
    // fixed cookie and twelve bytes of transaction id, b0 to bb. Attributes are put in as given,
    // so the caller pads them to a multiple of 4.
    std::vector<uint8_t> r = {static_cast<uint8_t>(type >> 8),
                              static_cast<uint8_t>(type),
                              static_cast<uint8_t>(attributes.size() >> 8),
                              static_cast<uint8_t>(attributes.size()),
                              0x21,
                              0x12,
                              0xA4,
                              0x42};
    for (int i = 0; i < 12; ++i) r.push_back(static_cast<uint8_t>(0xb0 + i));
    r.insert(r.end(), attributes.begin(), attributes.end());
    return r;
}

// The address in a binding success answer to `request`.
std::optional<Address> mapped(std::span<const uint8_t> answer, std::span<const uint8_t> request) {
    if (answer.size() < 20 || answer[0] != 0x01 || answer[1] != 0x01) return std::nullopt;
    // An answer must repeat the cookie and the transaction id; by them a client knows which
    // request it belongs to.
    if (!std::equal(answer.begin() + 4, answer.begin() + 20, request.begin() + 4)) return std::nullopt;
    // The length's high byte must be 0 and its low byte must account for everything after the
    // header.
    if (size_t{answer[2]} << 8 != 0 || answer[3] + 20u != answer.size()) return std::nullopt;
    if (answer.size() < 28 || answer[20] != 0x00 || answer[21] != 0x20) return std::nullopt;
    Address a;
    a.family = answer[25] == 1 ? 4 : answer[25] == 2 ? 6 : 0;
    const size_t n = a.family == 4 ? 4 : 16;
    // The address must be the one attribute there: 28 + 4 = 32 bytes for IPv4 or 28 + 16 = 44 for
    // IPv6, its own length being 8 or 20.
    if (!a.family || answer.size() != 28 + n || answer[23] != 4 + n) return std::nullopt;
    // The port is sent XORed with the first half of the cookie: 40000, 0x9c40, travels as 0xbd52.
    a.port = static_cast<uint16_t>((answer[26] << 8 | answer[27]) ^ 0x2112);
    for (size_t i = 0; i < n; ++i) a.bytes[i] = answer[28 + i] ^ request[4 + i];
    return a;
}

// A STUN client: a UDP socket on the loopback, raw datagrams.
std::optional<std::vector<uint8_t>> ask(Server& server, int fd, std::span<const uint8_t> request, bool v6) {
    sockaddr_storage to{};
    socklen_t len;
    Address at = local(v6 ? "::1" : "127.0.0.1", server.port());
    to_sockaddr(at, v6 ? AF_INET6 : AF_INET, to, len);
    EXPECT_EQ(sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), len),
              static_cast<ssize_t>(request.size()));
    // Ends at the first datagram to come, or with nullopt after 20 rounds, which the tests read as
    // not answered. The socket itself blocks, hence MSG_DONTWAIT: the server runs in this thread.
    for (int i = 0; i < 20; ++i) {
        server.serve(i < 10 ? 0 : 2);
        std::vector<uint8_t> answer(2048);
        const ssize_t n = recv(fd, answer.data(), answer.size(), MSG_DONTWAIT);
        if (n >= 0) {
            answer.resize(static_cast<size_t>(n));
            return answer;
        }
    }
    return std::nullopt;
}

// The caller closes the descriptor. `bound` gets the address with the port the kernel picked,
// which is what the server should report back.
int udp_socket(const char* self, Address& bound) {
    const bool v6 = std::string(self).find(':') != std::string::npos;
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage sa{};
    socklen_t len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    sa.ss_family = static_cast<sa_family_t>(v6 ? AF_INET6 : AF_INET);
    inet_pton(sa.ss_family, self,
              v6 ? static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(&sa)->sin6_addr)
                 : static_cast<void*>(&reinterpret_cast<sockaddr_in*>(&sa)->sin_addr));
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), len), 0) << self;
    len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    bound = from_sockaddr(reinterpret_cast<sockaddr*>(&sa));
    return fd;
}

TEST_F(Meet, AStunBindingRequestIsAnsweredWithTheCallersAddress) {
    for (const char* where : {"127.0.0.1:0", "[::]:0"}) {
        const bool v6 = where[0] == '[';
        if (v6 && !have_ipv6()) continue;
        // Replaces the server of the round before, which is destroyed with its socket.
        start({}, where);
        for (const char* self :
             v6 ? std::vector<const char*>{"::1", "127.0.0.3"} : std::vector<const char*>{"127.0.0.3"}) {
            const bool self6 = std::string(self).find(':') != std::string::npos;
            Address me;
            const int fd = udp_socket(self, me);
            // A browser's request: none or only attributes it may ignore
            // (SOFTWARE, FINGERPRINT).
            const std::vector<uint8_t> software = {0x80, 0x22, 0x00, 0x05, 'p',  'a',  'g', 'e', '!', 0,
                                                   0,    0,    0x80, 0x28, 0x00, 0x04, 1,   2,   3,   4};
            // In `software` the first attribute says 5 bytes but takes 8, padded to a multiple of
            // 4; the server has to step over the padding to find the second.
            for (const auto& request : {binding_request(), binding_request(0x0001, software)}) {
                const auto answer = ask(*server, fd, request, self6);
                ASSERT_TRUE(answer) << self;
                const auto got = mapped(*answer, request);
                ASSERT_TRUE(got) << self;
                EXPECT_EQ(address_text(*got), address_text(me)) << self;
            }
            close(fd);
        }
    }
}

TEST_F(Meet, BrokenOrOtherStunIsNotAnsweredAndTheRateHolds) {
    Limits limits;
    limits.stun_per_minute = 5;
    start(limits);
    Address me;
    const int fd = udp_socket("127.0.0.4", me);
    // Writes another length over the right one and leaves the bytes as they are, so the header and
    // the datagram disagree.
    auto with_length = [](std::vector<uint8_t> r, uint16_t length) {
        r[2] = static_cast<uint8_t>(length >> 8);
        r[3] = static_cast<uint8_t>(length);
        return r;
    };
    // Types below 0x8000 are those a server must understand or not answer as usual; those from
    // 0x8000 on, as in `cut`, it may pass over.
    const std::vector<uint8_t> username = {0x00, 0x06, 0x00, 0x04, 'u', 's', 'e', 'r'};
    // Says 8 bytes where 4 follow. The header's length is right, so the fault shows only in
    // walking the attributes.
    const std::vector<uint8_t> cut = {0x80, 0x22, 0x00, 0x08, 'a', 'b', 'c', 'd'};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"a length past the datagram", with_length(binding_request(), 4)},
        {"a length short of it", with_length(binding_request(0x0001, username), 0)},
        {"a length no multiple of 4", with_length(binding_request(0x0001, {0x80, 0x22, 0x00, 0x01, 'a', 0, 0}), 7)},
        {"an attribute to be understood", binding_request(0x0001, username)},
        {"an attribute cut short", binding_request(0x0001, cut)},
        {"an indication", binding_request(0x0011)},
        {"a success answer", binding_request(0x0101)},
        {"another method", binding_request(0x0003)},
        {"too long", binding_request(0x0001,
                                     [] {
                                         // 0x240 is 576 bytes, properly declared: 20 + 4 + 576 =
                                         // 600 in all, so nothing but the size is wrong.
                                         std::vector<uint8_t> a = {0x80, 0x22, 0x02, 0x40};
                                         a.resize(4 + 0x240);
                                         return a;
                                     }())},
        {"the header alone, cut",
         [] {
             auto r = binding_request();
             r.pop_back();
             return r;
         }()},
    };
    uint64_t ignored = 0;
    for (const Case& c : cases) {
        EXPECT_FALSE(ask(*server, fd, c.bytes, false)) << c.what;
        // A datagram too short for a STUN header is not taken for STUN at all and lands in another
        // count. Only the last case, of 19 bytes, goes that way.
        if (c.bytes.size() >= stun::kHeaderBytes) {
            EXPECT_EQ(server->stats().stun_ignored, ++ignored) << c.what;
        } else {
            EXPECT_EQ(server->stats().not_ours, 1u) << c.what;
        }
    }
    // So many answers an address a minute; the meeting's own requests
    // are not counted against it, nor it against them.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ask(*server, fd, binding_request(), false)) << i;
    // The sixth within the minute. It counts as ignored too, which with the nine cases above makes
    // the 10 in the status line.
    EXPECT_FALSE(ask(*server, fd, binding_request(), false));
    // From the same IP as the STUN caller, whose answers are used up; its room must open
    // nonetheless.
    Client host(*server, "127.0.0.4");
    open(host);
    // A minute on, the address has its answers again: five before and one now make the six
    // counted.
    later(60'000);
    EXPECT_TRUE(ask(*server, fd, binding_request(), false));
    EXPECT_EQ(server->stats().stun_answered, 6u);
    const std::string status = server->status_line();
    EXPECT_NE(status.find("6 STUN answers"), std::string::npos) << status;
    EXPECT_NE(status.find("10 STUN not answered"), std::string::npos) << status;
    close(fd);
}

}  // namespace
}  // namespace meet
