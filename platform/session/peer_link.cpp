#include "platform/session/peer_link.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "platform/session/linked_play.h"

namespace pc {

namespace {
constexpr std::string_view kWentApart = "the two machines went apart at frame ";
}

bool own_input(const Input& in, bool is_host, bool& warned) {
    // The host's player has socket A, the guest's B: the other socket is
    // not this player's to move.
    const int own = own_socket(is_host);
    if (in.kind == Input::Kind::Key || in.socket == own) return true;
    if (!warned) {
        warned = true;
        std::fprintf(stderr, "pelixorn: socket %c is the other player's: this side's moves of it stay out\n",
                     'A' + (1 - own));
    }
    return false;
}

int ended_status(PeerLink& link, const std::string& why) {
    // The other machine may have seen first that the two went apart.
    return link.went_apart() || why.find("went apart") != std::string::npos ? kStatusWentApart : kStatusPeerGone;
}

std::string went_apart_words(int64_t frame) { return std::string(kWentApart) + std::to_string(frame); }

bool close_if_apart(PeerLink& link, std::string& why) {
    auto apart = link.went_apart();
    if (!apart) return false;
    why = went_apart_words(*apart);
    link.close(why);
    return true;
}

std::optional<int64_t> went_apart_frame(const std::string& words) {
    const size_t at = words.find(kWentApart);
    if (at == std::string::npos) return std::nullopt;
    int64_t frame = 0;
    const char* first = words.data() + at + kWentApart.size();
    auto [end, ec] = std::from_chars(first, words.data() + words.size(), frame);
    if (ec != std::errc{} || end == first) return std::nullopt;
    return frame;
}

}  // namespace pc
