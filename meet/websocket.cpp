/*
 * Accepts browser connections on a TCP port, upgrades them from HTTP to WebSocket and passes each
 * binary frame's payload to a callback as one message. The caller polls: watch() lists the
 * descriptors, serve() acts on what poll found, and sweep() ends connections that are too slow or
 * idle. Bytes gather in a connection's `in` buffer for handshake() and then frames(); answers
 * leave through put(), which queues in `out` what the socket does not take. A connection to be
 * ended is marked doomed and stays in conns_ until reap() removes it, so references to it hold
 * while its data is handled.
 */
#include "meet/websocket.h"

#include <fcntl.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/tcp.h>
#include <nettle/base64.h>
#include <nettle/sha1.h>
#include <sys/resource.h>

namespace meet {

namespace {

// Bounds one serve() call, so that a flood of new connections cannot keep the open ones waiting;
// the rest are accepted at the next call.
constexpr int kAcceptsPerServe = 256;
// A frame's header at most: 2 bytes, 8 of length, 4 of mask.
constexpr size_t kFrameHeader = 14;
// Frame opcodes. Those from 0x8 up are control frames, which frames() tells apart by that bound.
constexpr uint8_t kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA;
// Close codes: a protocol error, data of a kind not taken, a policy
// broken (fragments), a message too big.
constexpr uint16_t kProtocolError = 1002, kUnsupported = 1003, kPolicy = 1008, kTooBig = 1009;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares without regard to ASCII case, as HTTP header names and the tokens looked for here need.
bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whether a comma-separated header value has `token` (any case).
bool has_token(std::string_view value, std::string_view token) {
    // Each turn compares the part before the next comma: "keep-alive, Upgrade" is tried as
    // "keep-alive", then as "Upgrade", which matches "upgrade".
    while (!value.empty()) {
        const size_t comma = value.find(',');
        if (same_word(trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// A Sec-WebSocket-Key: 16 bytes in base64, 24 characters ending "==".
bool is_key(std::string_view k) {
    // 16 bytes are five groups of three (20 characters) and one byte over (2 characters and "=="),
    // so 22 characters come from the alphabet.
    if (k.size() != 24 || k.substr(22) != "==") return false;
    for (size_t i = 0; i < 22; ++i) {
        const char c = k[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
            return false;
    }
    return true;
}

}  // namespace

// One half is multiplied before the XOR, so that keys with two equal halves do not all hash alike.
// memcpy reads the halves without asking for alignment.
size_t WebSockets::KeyHash::operator()(const std::array<uint8_t, 16>& k) const {
    uint64_t a, b;
    std::memcpy(&a, k.data(), 8);
    std::memcpy(&b, k.data() + 8, 8);
    return std::hash<uint64_t>{}(a * 0x9e3779b97f4a7c15ULL ^ b);
}

// The proof that the server understood the handshake: SHA-1 over the key's text as sent, not
// decoded, followed by the protocol's fixed GUID, in base64. The 20 digest bytes give 28
// characters.
std::string WebSockets::accept_key(std::string_view key) {
    static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    sha1_update(&ctx, kGuid.size(), reinterpret_cast<const uint8_t*>(kGuid.data()));
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&ctx, sizeof digest, digest);
    char text[BASE64_ENCODE_RAW_LENGTH(SHA1_DIGEST_SIZE)];
    base64_encode_raw(text, sizeof digest, digest);
    return std::string(text, sizeof text);
}

// Opens no socket: until listen() succeeds, watch() and serve() return at once.
WebSockets::WebSockets(WebSocketSettings settings, Clock clock, OnMessage on_message, OnGone on_gone)
    : settings_(std::move(settings)),
      clock_(std::move(clock)),
      on_message_(std::move(on_message)),
      on_gone_(std::move(on_gone)) {}

// Closes the descriptors without calling on_gone_, so the owner hears nothing of the pages still
// connected.
WebSockets::~WebSockets() {
    for (auto& [id, c] : conns_) close(c.fd);
    if (fd_ >= 0) close(fd_);
}

// Opens the new socket completely before it replaces an earlier one, so a failed call leaves the
// old listener and port as they were.
bool WebSockets::listen(const sockaddr_storage& where, socklen_t len, std::string& error) {
    sockaddr_storage sa = where;
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&sa);
    const bool any6 = sa.ss_family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr);
    const int fd = socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("no TCP socket: ") + std::strerror(errno);
        return false;
    }
    int on = 1, off = 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The unspecified IPv6 address takes IPv4 connections too; a particular IPv6 address is kept
    // to IPv6, whatever the system's default.
    if (sa.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, any6 ? &off : &on, sizeof(int));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), len) != 0 || ::listen(fd, 1024) != 0) {
        // Saved first, since close() may change errno.
        const int e = errno;
        close(fd);
        error = e == EADDRINUSE ? "in use by another program" : std::strerror(e);
        return false;
    }
    // Asks the socket for its port: when port 0 was requested, the system has chosen one.
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = from_sockaddr(reinterpret_cast<const sockaddr*>(&sa)).port;
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    // Every connection is a descriptor: no more of them than the process
    // may open, with room for the server's own.
    rlimit r{};
    // With a limit of 1024 descriptors at most 960 connections are taken. The test for more than
    // 64 keeps the unsigned subtraction from wrapping.
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur > 64)
        settings_.max_connections = std::min<size_t>(settings_.max_connections, r.rlim_cur - 64);
    return true;
}

// The key under which connections from one place are counted: an IPv4 address whole, in its
// IPv6-mapped form, but of an IPv6 address the first 8 bytes only. Hosts in one /64 network thus
// share a count, and changing the lower half gains no new allowance.
std::array<uint8_t, 16> WebSockets::key_of(const sockaddr* sa) const {
    const Address a = from_sockaddr(sa);
    std::array<uint8_t, 16> k{};
    if (a.family == 4) {
        k[10] = k[11] = 0xff;
        std::memcpy(k.data() + 12, a.bytes.data(), 4);
    } else {
        std::memcpy(k.data(), a.bytes.data(), 8);
    }
    return k;
}

// Appends the listener and then the live connections, noting their ids in the same order. serve()
// relies on this: its span must begin at the listener's entry, and entry i belongs to watched_[i -
// 1].
void WebSockets::watch(std::vector<pollfd>& fds) {
    if (fd_ < 0) return;
    fds.push_back({fd_, POLLIN, 0});
    watched_.clear();
    for (const auto& [id, c] : conns_) {
        if (c.doomed) continue;
        // POLLOUT is asked for only while something is queued; a socket with room would otherwise
        // wake poll at once every time.
        fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
        watched_.push_back(id);
    }
}

void WebSockets::serve(std::span<const pollfd> fds) {
    if (fd_ < 0 || fds.empty()) return;
    for (size_t i = 1; i < fds.size() && i - 1 < watched_.size(); ++i) {
        if (!fds[i].revents) continue;
        // Looked up by id, as the connection may have been doomed since watch(), for instance by a
        // send from another page's message.
        const auto it = conns_.find(watched_[i - 1]);
        if (it == conns_.end() || it->second.doomed) continue;
        if (fds[i].revents & POLLOUT) on_writable(it->second);
        // Hang-ups and errors go to the read path too, where recv() reports them and the
        // connection is doomed.
        if (!it->second.doomed && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) on_readable(it->second);
    }
    // New connections come after the old ones are served, and reap() comes last, when no reference
    // into conns_ is in use any more.
    if (fds[0].revents & POLLIN) accept_all();
    reap();
}

void WebSockets::accept_all() {
    for (int n = 0; n < kAcceptsPerServe; ++n) {
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;  // none waiting (or none to be had: the next wait asks again)
        // Over the limit a connection is accepted and closed at once; left in the queue, it would
        // keep the listener readable and poll returning.
        if (conns_.size() >= settings_.max_connections) {
            ++stats_.full;
            close(fd);
            continue;
        }
        Conn c;
        std::memcpy(&c.peer, &sa, std::min<size_t>(len, sizeof c.peer));
        const Address at = from_sockaddr(reinterpret_cast<const sockaddr*>(&c.peer));
        // A proxy's connections are counted by the address it forwards,
        // once its handshake names it.
        if (!(settings_.proxy && at.family == settings_.proxy->family && at.bytes == settings_.proxy->bytes)) {
            c.key = key_of(reinterpret_cast<const sockaddr*>(&c.peer));
            // A new address gets an entry of 0 here. If the limit itself is 0, that entry is
            // erased again, so refused addresses do not pile up.
            uint32_t& count = per_address_[c.key];
            if (count >= settings_.per_address) {
                ++stats_.per_address;
                if (count == 0) per_address_.erase(c.key);
                close(fd);
                continue;
            }
            ++count;
            c.counted = true;
        }
        // Messages go out at once instead of being held back to be joined with later ones.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        c.fd = fd;
        // Ids may wrap around, so 0 and those still in use are skipped.
        do {
            c.id = next_id_++;
        } while (c.id == 0 || conns_.contains(c.id));
        // Until the handshake is done this stays the time of accepting; bytes trickling in do not
        // extend it.
        c.since_ms = clock_();
        // Sized once, with c.have telling how much is filled. It holds the longest handshake and
        // the largest whole frame, so recv() has room left each time; asked for 0 bytes it would
        // return 0, which reads as the page having gone.
        c.in.resize(std::max(settings_.handshake_bytes, kFrameHeader + kMaxDatagram));
        conns_.emplace(c.id, std::move(c));
    }
}

void WebSockets::on_readable(Conn& c) {
    const ssize_t n = recv(c.fd, c.in.data() + c.have, c.in.size() - c.have, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        c.doomed = any_doomed_ = true;  // the page went
        return;
    }
    if (n < 0) return;
    c.have += static_cast<size_t>(n);
    // Both steps may run on one read, since the first frames can arrive together with the end of
    // the handshake.
    if (!c.open) handshake(c);
    if (c.open && !c.doomed) frames(c);
}

void WebSockets::on_writable(Conn& c) {
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
        c.out.erase(c.out.begin(), c.out.begin() + n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // The queue is dropped so that reap() does not try the broken socket again.
        c.out.clear();
        c.doomed = any_doomed_ = true;
    }
}

// Sends directly when nothing is queued and keeps the rest for on_writable(). With a queue the
// bytes go behind it, or they would overtake earlier ones and break the stream. True means sent or
// queued, not received; false means the connection is now doomed.
bool WebSockets::put(Conn& c, std::span<const uint8_t> bytes) {
    size_t sent = 0;
    if (c.out.empty()) {
        const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            c.doomed = any_doomed_ = true;
            return false;
        }
        if (n > 0) sent = static_cast<size_t>(n);
    }
    if (sent == bytes.size()) return true;
    if (c.out.size() + bytes.size() - sent > settings_.unsent_bytes) {
        // The page does not read what it is sent: let it go rather than
        // hold more for it.
        ++stats_.slow_readers;
        c.out.clear();
        c.doomed = any_doomed_ = true;
        return false;
    }
    c.out.insert(c.out.end(), bytes.begin() + static_cast<ptrdiff_t>(sent), bytes.end());
    return true;
}

// Builds one frame with a header of 2 or 4 bytes. A payload of 300 bytes gets the length 126,
// 0x01, 0x2C. Two length bytes reach 65535, so kMaxDatagram must not grow beyond that without the
// 8-byte form.
bool WebSockets::push(Conn& c, uint8_t opcode, std::span<const uint8_t> payload) {
    // A server's frames are whole and not masked.
    std::array<uint8_t, 4 + kMaxDatagram> frame;
    if (payload.size() > kMaxDatagram) return false;
    size_t at = 0;
    frame[at++] = static_cast<uint8_t>(0x80 | opcode);
    if (payload.size() < 126) {
        frame[at++] = static_cast<uint8_t>(payload.size());
    } else {
        frame[at++] = 126;
        frame[at++] = static_cast<uint8_t>(payload.size() >> 8);
        frame[at++] = static_cast<uint8_t>(payload.size());
    }
    if (!payload.empty()) std::memcpy(frame.data() + at, payload.data(), payload.size());
    return put(c, std::span(frame.data(), at + payload.size()));
}

// False for an id that is unknown, doomed or still in its handshake, so callers may keep an id
// after its page has gone.
bool WebSockets::send(uint32_t id, std::span<const uint8_t> bytes) {
    const auto it = conns_.find(id);
    if (it == conns_.end() || it->second.doomed || !it->second.open) return false;
    // Traffic to a page is use too: a watcher may only listen.
    it->second.since_ms = clock_();
    return push(it->second, kBinary, bytes);
}

// Ends a connection over a bad frame. `count` is the counter in stats_ for the reason, and the
// close code goes out high byte first: 1002 is 0x03 0xEA.
void WebSockets::fail(Conn& c, uint16_t code, uint64_t& count) {
    ++count;
    const uint8_t why[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    push(c, kClose, why);
    c.doomed = any_doomed_ = true;
}

// Answers a failed handshake in plain HTTP and dooms the connection. `extra` is either empty or
// whole header lines with their "\r\n", as it is put straight between the others.
void WebSockets::reject(Conn& c, const char* status, const char* extra, const char* text) {
    ++stats_.bad_handshake;
    const std::string body = std::string("pelixorn-meet: ") + text + "\n";
    const std::string answer = std::string("HTTP/1.1 ") + status + "\r\nConnection: close\r\n" + extra +
                               "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + body;
    put(c, std::span(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()));
    c.doomed = any_doomed_ = true;
}

// Runs again on everything received so far after each read, until the blank line is there. Nothing
// is taken from the buffer before the request has passed, so an early return simply waits for
// more.
void WebSockets::handshake(Conn& c) {
    const std::string_view text(reinterpret_cast<const char*>(c.in.data()), c.have);
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (c.have >= settings_.handshake_bytes)
            reject(c, "431 Request Header Fields Too Large", "", "the request is too long");
        return;
    }
    // The buffer may be larger than handshake_bytes, so a complete request can still be over the
    // limit.
    if (end + 4 > settings_.handshake_bytes)
        return reject(c, "431 Request Header Fields Too Large", "", "the request is too long");
    std::string_view head = text.substr(0, end);
    for (const char ch : head) {
        const auto u = static_cast<unsigned char>(ch);
        if ((u < 0x20 && ch != '\r' && ch != '\n' && ch != '\t') || u == 0x7f)
            return reject(c, "400 Bad Request", "", "the request has control characters");
    }
    const size_t line_end = head.find("\r\n");
    const std::string_view request = head.substr(0, line_end);
    head = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    // First and last space: "GET / HTTP/1.1" has two, and a line with a single space gives sp1 ==
    // sp2 and is refused.
    const size_t sp1 = request.find(' '), sp2 = request.rfind(' ');
    if (sp1 == std::string_view::npos || sp1 == sp2 || request.substr(sp2 + 1) != "HTTP/1.1" ||
        request.substr(sp1 + 1, 1) != "/")
        return reject(c, "400 Bad Request", "", "an HTTP/1.1 request is expected");
    if (request.substr(0, sp1) != "GET") return reject(c, "405 Method Not Allowed", "", "pages GET a WebSocket here");
    std::string_view upgrade, connection, version, key, forwarded;
    int keys = 0;
    while (!head.empty()) {
        const size_t eol = head.find("\r\n");
        const std::string_view line = head.substr(0, eol);
        head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
        const size_t colon = line.find(':');
        // A line starting with a blank would continue the header before it, a folded form not
        // taken here.
        if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t')
            return reject(c, "400 Bad Request", "", "a header line is broken");
        const std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
        // A repeated header keeps its last value; keys are counted as well, so that a second one
        // is refused below.
        if (same_word(name, "Upgrade"))
            upgrade = value;
        else if (same_word(name, "Connection"))
            connection = value;
        else if (same_word(name, "Sec-WebSocket-Version"))
            version = value;
        else if (same_word(name, "Sec-WebSocket-Key"))
            key = value, ++keys;
        else if (same_word(name, "X-Forwarded-For"))
            forwarded = value;
    }
    if (!has_token(upgrade, "websocket") || !has_token(connection, "upgrade"))
        return reject(c, "426 Upgrade Required", "Upgrade: websocket\r\n",
                      "the meeting server of PELIXORN's network games: pages speak WebSocket here");
    if (version != "13")
        return reject(c, "426 Upgrade Required", "Sec-WebSocket-Version: 13\r\n", "WebSocket version 13 only");
    if (keys != 1 || !is_key(key)) return reject(c, "400 Bad Request", "", "the Sec-WebSocket-Key is broken");
    // Not counted yet means that accept_all() found the proxy's address on this connection.
    if (!c.counted) {
        // Through the proxy: the page is where the proxy says it is (the
        // last address it put in), counted there.
        const size_t comma = forwarded.rfind(',');
        // Of "A, B" this takes B; without a comma, the whole value. A missing header gives an
        // empty string, which is no address and ends in the 400 below.
        const std::string ip(trim(comma == std::string_view::npos ? forwarded : forwarded.substr(comma + 1)));
        const Address proxy_at = from_sockaddr(reinterpret_cast<const sockaddr*>(&c.peer));
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(proxy_at.port);
        in_addr v4{};
        if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
            // As the dual-stack socket has it, mapped.
            v6.sin6_addr.s6_addr[10] = v6.sin6_addr.s6_addr[11] = 0xff;
            std::memcpy(v6.sin6_addr.s6_addr + 12, &v4, 4);
        } else if (inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr) != 1) {
            return reject(c, "400 Bad Request", "", "the proxy names no address in X-Forwarded-For");
        }
        // A page's address goes nowhere but into the protocol's messages:
        // an IPv6 page behind an IPv4 proxy is as good as any.
        c.peer = v6;
        c.key = key_of(reinterpret_cast<const sockaddr*>(&c.peer));
        uint32_t& count = per_address_[c.key];
        if (count >= settings_.per_address) {
            ++stats_.per_address;
            if (count == 0) per_address_.erase(c.key);
            // Not open and not counted, so reap() closes it without on_gone_ and without lowering
            // a count it never raised.
            c.doomed = any_doomed_ = true;
            return;
        }
        ++count;
        c.counted = true;
    }
    // Built before the buffer is shifted, because `key` is a view into c.in.
    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept_key(key) + "\r\n\r\n";
    const size_t taken = end + 4;
    // What follows the blank line is already frames; it moves to the front, where frames() begins
    // to read.
    std::memmove(c.in.data(), c.in.data() + taken, c.have - taken);
    c.have -= taken;
    c.open = true;
    c.since_ms = clock_();
    ++stats_.accepted;
    put(c, std::span(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()));
}

// Takes the whole frames from the buffer's front and leaves an incomplete one for the next read.
// Header rules are checked as soon as their bytes are there, before the payload has arrived. The
// returns through fail() skip the final shift, which does no harm, as a doomed connection is not
// read again.
void WebSockets::frames(Conn& c) {
    size_t at = 0;
    while (!c.doomed && c.have - at >= 2) {
        uint8_t* f = c.in.data() + at;
        const size_t left = c.have - at;
        const bool fin = f[0] & 0x80;
        const uint8_t opcode = f[0] & 0x0f;
        // These bits belong to extensions, and the handshake's answer agrees to none.
        if (f[0] & 0x70) return fail(c, kProtocolError, stats_.bad_frame);
        if (!(f[1] & 0x80)) return fail(c, kProtocolError, stats_.unmasked);
        uint64_t length = f[1] & 0x7f;
        size_t header = 2;
        // Lengths must use their shortest form: 126 followed by 0x01 0x00 is 256 and passes, 126
        // followed by 0x00 0x05 is refused.
        if (length == 126) {
            if (left < 4) break;
            length = uint64_t{f[2]} << 8 | f[3];
            header = 4;
            if (length < 126) return fail(c, kProtocolError, stats_.bad_frame);
        } else if (length == 127) {
            if (left < 10) break;
            length = 0;
            for (int i = 0; i < 8; ++i) length = length << 8 | f[2 + i];
            header = 10;
            if (length < 65536 || (length >> 63)) return fail(c, kProtocolError, stats_.bad_frame);
        }
        // Control frames may not be split nor carry more than 125 bytes, so a pong can repeat a
        // ping's payload in full.
        if (opcode >= 0x8) {
            if (!fin || length > 125) return fail(c, kProtocolError, stats_.bad_frame);
            if (opcode != kClose && opcode != kPing && opcode != kPong)
                return fail(c, kProtocolError, stats_.bad_frame);
        } else if (opcode == kText) {
            return fail(c, kUnsupported, stats_.text);
        } else if (opcode == kContinuation || (opcode == kBinary && !fin)) {
            return fail(c, kPolicy, stats_.fragmented);
        } else if (opcode != kBinary) {
            return fail(c, kProtocolError, stats_.bad_frame);
        }
        // Refused before waiting for the payload, since a longer frame might not fit in the buffer
        // and would never become whole.
        if (length > kMaxDatagram) return fail(c, kTooBig, stats_.oversize);
        const size_t whole = header + 4 + static_cast<size_t>(length);
        if (left < whole) break;
        const uint8_t* mask = f + header;
        uint8_t* payload = f + header + 4;
        // Unmasked in place, and only once the frame is whole: a partial frame unmasked now would
        // be XORed a second time at the next read.
        for (size_t i = 0; i < length; ++i) payload[i] ^= mask[i & 3];
        const std::span<const uint8_t> bytes(payload, static_cast<size_t>(length));
        at += whole;
        c.since_ms = clock_();
        if (opcode == kBinary) {
            ++stats_.messages;
            const uint32_t id = c.id;
            const sockaddr_in6 peer = c.peer;
            // `bytes` points into c.in, which is shifted after the loop, so the receiver must copy
            // what it keeps. It may call send(), which can doom this connection but not remove it;
            // calling serve() or sweep() from here could remove it under the loop.
            on_message_(id, reinterpret_cast<const sockaddr*>(&peer), bytes);
        } else if (opcode == kPing) {
            push(c, kPong, bytes);
        } else if (opcode == kClose) {
            // Its code echoed (a close of one byte is broken), then gone.
            if (length == 1) return fail(c, kProtocolError, stats_.bad_frame);
            // An empty close is answered with an empty one; a reason text after the code is not
            // repeated.
            push(c, kClose, bytes.subspan(0, std::min<size_t>(2, bytes.size())));
            c.doomed = any_doomed_ = true;
        }
    }
    // With 50 bytes held and 30 used, the last 20 move to the front, so the next frame starts at
    // 0.
    if (at) {
        std::memmove(c.in.data(), c.in.data() + at, c.have - at);
        c.have -= at;
    }
}

// Needs calling from time to time, as silent connections cause no event in poll. One field serves
// both limits: since_ms is the time of accepting until the handshake, then that of the last whole
// frame or send().
void WebSockets::sweep() {
    const int64_t now = clock_();
    for (auto& [id, c] : conns_) {
        if (c.doomed) continue;
        if (!c.open && now - c.since_ms >= settings_.handshake_ms) {
            ++stats_.slow_handshake;
            c.doomed = any_doomed_ = true;
        } else if (c.open && now - c.since_ms >= settings_.idle_ms) {
            ++stats_.idle;
            c.doomed = any_doomed_ = true;
        }
    }
    reap();
}

// Removes the doomed connections in two steps: first out of conns_, then closed and reported. A
// callback that calls send() thus finds no connection that is going, and cannot disturb the loop
// over the map. The flag is cleared first, so one doomed by a callback is left to the next call.
void WebSockets::reap() {
    if (!any_doomed_) return;
    any_doomed_ = false;
    std::vector<Conn> gone;
    for (auto it = conns_.begin(); it != conns_.end();) {
        if (it->second.doomed) {
            gone.push_back(std::move(it->second));
            it = conns_.erase(it);
        } else {
            ++it;
        }
    }
    for (Conn& c : gone) {
        // What it was last told goes if the socket takes it now; nothing waits.
        if (!c.out.empty()) (void)::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(c.fd);
        // Gives the address its place back and drops the entry at 0, so per_address_ holds only
        // addresses with connections.
        if (c.counted) {
            const auto k = per_address_.find(c.key);
            if (k != per_address_.end() && --k->second == 0) per_address_.erase(k);
        }
        // Pages that never finished their handshake are not reported, as no message of theirs was
        // either.
        if (c.open) on_gone_(c.id, reinterpret_cast<const sockaddr*>(&c.peer));
    }
}

// Doomed connections are left out even while they wait for reap().
size_t WebSockets::pages() const {
    size_t n = 0;
    for (const auto& [id, c] : conns_) n += c.open && !c.doomed;
    return n;
}

// Words for what happened since `b`, which must be an earlier copy of these counters, or the
// unsigned differences wrap. The number of clients is the present one. Reasons with a count of 0
// are left out: "3 WebSocket clients (5 came, 3 refused or dropped: 1 text, 2 idle)".
std::string WebSockets::status_words(const WebSocketStats& b) const {
    const WebSocketStats& s = stats_;
    const std::pair<uint64_t, const char*> counts[] = {
        {s.full - b.full, "server full"},
        {s.per_address - b.per_address, "too many from one address"},
        {s.bad_handshake - b.bad_handshake, "bad handshake"},
        {s.slow_handshake - b.slow_handshake, "handshake too slow"},
        {s.unmasked - b.unmasked, "unmasked"},
        {s.oversize - b.oversize, "oversize"},
        {s.fragmented - b.fragmented, "fragmented"},
        {s.text - b.text, "text"},
        {s.bad_frame - b.bad_frame, "bad frame"},
        {s.slow_readers - b.slow_readers, "slow reader"},
        {s.idle - b.idle, "idle"},
    };
    uint64_t total = 0;
    std::string parts;
    for (const auto& [n, what] : counts) {
        total += n;
        if (n) parts += (parts.empty() ? ": " : ", ") + std::to_string(n) + " " + what;
    }
    return std::to_string(pages()) + " WebSocket clients (" + std::to_string(s.accepted - b.accepted) + " came, " +
           std::to_string(total) + " refused or dropped" + parts + ")";
}

}  // namespace meet
