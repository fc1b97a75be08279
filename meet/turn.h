// A TURN server offered to pages: its URL as a browser takes it, and for
// every page a user and password good for a while, made from a secret the
// TURN server shares (coturn's use-auth-secret): the user is the time it
// stops being good (seconds since 1970) and a name, the password the
// base64 of the HMAC-SHA1 of the user under the secret.  The secret is
// never sent, nor written anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace meet {

struct TurnOffer {
    std::string url;             // turn:turn.example.org:3478
    std::string secret;          // shared with the TURN server
    int64_t good_s = 12 * 3600;  // how long a page's password is good
};

// Whether `url` is a TURN server's a browser takes: turn: or turns:, a host
// name or address (an IPv6 one in brackets), an optional port, an optional
// ?transport=udp or tcp, at most 80 bytes; false with what is wrong.
bool check_turn_url(std::string_view url, std::string& error);
// The secret in `path`: one line of printable ASCII, 1 to 256 bytes (a
// final newline left out); false with what is wrong (never the contents).
bool read_turn_secret(const std::string& path, std::string& secret, std::string& error);
// base64(HMAC-SHA1(secret, username)).
std::string turn_password(std::string_view secret, std::string_view username);

}  // namespace meet
