/*
 * Checks a TURN server's URL, reads the secret shared with that server from a file, and turns the
 * secret and a user name into a password. The functions share no state: the two checks report
 * through their bool result, with a message in `error` when it is false. A secret is handed out
 * once its length and characters have passed, and serves turn_password as the HMAC key.
 */
#include "meet/turn.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <nettle/base64.h>
#include <nettle/hmac.h>

#include "meet/protocol.h"

namespace meet {

namespace {

constexpr size_t kMaxSecret = 256;

// ASCII ranges are spelled out so that the locale has no say; an underscore is refused.
bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

bool check_turn_url(std::string_view url, std::string& error) {
    // Messages quote at most 100 bytes of the URL, so an overlong one is not repeated whole in the
    // error.
    const std::string what = "'" + std::string(url.substr(0, 100)) + (url.size() > 100 ? "...'" : "'");
    if (url.size() > kMaxTurnUrl) {
        error = what + " is longer than " + std::to_string(kMaxTurnUrl) + " bytes";
        return false;
    }
    std::string_view rest = url;
    if (rest.starts_with("turns:"))
        rest.remove_prefix(6);
    else if (rest.starts_with("turn:"))
        rest.remove_prefix(5);
    else {
        error = what + " is no TURN server (turn:HOST:PORT or turns:HOST:PORT)";
        return false;
    }
    // The query is cut off before the host and port are split, or it would count as part of the
    // port. A bare '?' leaves an empty query and is refused.
    if (const size_t q = rest.find('?'); q != std::string_view::npos) {
        const std::string_view query = rest.substr(q + 1);
        if (query != "transport=udp" && query != "transport=tcp") {
            error = what + ": after '?' comes transport=udp or transport=tcp";
            return false;
        }
        rest = rest.substr(0, q);
    }
    std::string_view host = rest, port;
    bool has_port = false;
    if (rest.starts_with("[")) {
        // The '[' is at 0, so close is at least 3 when two characters stand between the brackets:
        // "[::]" passes, "[:]" does not.
        const size_t close = rest.find(']');
        if (close == std::string_view::npos || close < 3) {
            error = what + ": an IPv6 address in brackets is closed by ']'";
            return false;
        }
        for (const char c : rest.substr(1, close - 1))
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) {
                error = what + ": '" + std::string(rest.substr(1, close - 1)) + "' is no IPv6 address";
                return false;
            }
        host = {};
        port = rest.substr(close + 1);
        if (!port.empty() && port[0] != ':') {
            error = what + ": after ']' comes ':PORT'";
            return false;
        }
        has_port = !port.empty();
        if (has_port) port.remove_prefix(1);
    } else {
        // The first colon ends the host. An IPv6 address without brackets therefore fails: "::1"
        // has an empty host, "fe80::1" the port ":1".
        const size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        has_port = colon != std::string_view::npos;
        if (has_port) port = rest.substr(colon + 1);
        if (host.empty() || !std::all_of(host.begin(), host.end(), host_char)) {
            error = what + ": '" + std::string(host) + "' is no host name or address";
            return false;
        }
    }
    if (has_port) {
        // At most five digits keeps std::stoul from throwing; it runs only when this test has
        // passed. 99999 still gets through here and fails the range test.
        const bool digits = !port.empty() && port.size() <= 5 &&
                            std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535) {
            error = what + ": '" + std::string(port) + "' is no port (1 to 65535)";
            return false;
        }
    }
    return true;
}

bool read_turn_secret(const std::string& path, std::string& secret, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read the TURN secret's file " + path + ": " + std::strerror(errno);
        return false;
    }
    // Two bytes more than the longest secret, for a final "\r\n".
    char buf[kMaxSecret + 2];
    size_t have = 0;
    for (;;) {
        const ssize_t n = read(fd, buf + have, sizeof buf - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read the TURN secret's file " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        // A read may bring less than asked for, so the loop goes on until the file ends or the
        // buffer is full.
        if (n == 0 || have + static_cast<size_t>(n) == sizeof buf) {
            have += static_cast<size_t>(n);
            break;
        }
        have += static_cast<size_t>(n);
    }
    close(fd);
    std::string s(buf, have);
    // The '\n' goes first, as a '\r' is last only after that. One line end is taken off: in
    // "abc\n\n" a '\n' stays and is refused below.
    if (s.ends_with("\n")) s.pop_back();
    if (s.ends_with("\r")) s.pop_back();
    if (s.empty() || s.size() > kMaxSecret) {
        error = "the TURN secret's file " + path + " holds one line of 1 to " + std::to_string(kMaxSecret) + " bytes";
        return false;
    }
    // Bytes from 0x80 up are refused whether char is signed (negative, so below 0x20) or not
    // (above 0x7e).
    for (const char c : s)
        if (c < 0x20 || c >= 0x7f) {
            error = "the TURN secret's file " + path + " holds one line of printable ASCII";
            return false;
        }
    secret = std::move(s);
    return true;
}

std::string turn_password(std::string_view secret, std::string_view username) {
    hmac_sha1_ctx ctx;
    hmac_sha1_set_key(&ctx, secret.size(), reinterpret_cast<const uint8_t*>(secret.data()));
    hmac_sha1_update(&ctx, username.size(), reinterpret_cast<const uint8_t*>(username.data()));
    uint8_t digest[SHA1_DIGEST_SIZE];
    hmac_sha1_digest(&ctx, sizeof digest, digest);
    // 20 digest bytes make 28 characters of base64 with no terminating zero, hence the explicit
    // length in the return.
    char text[BASE64_ENCODE_RAW_LENGTH(SHA1_DIGEST_SIZE)];
    base64_encode_raw(text, sizeof digest, digest);
    return std::string(text, sizeof text);
}

}  // namespace meet
