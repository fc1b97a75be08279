#include "platform/start/net_game.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "platform/pc/clock.h"
#include "platform/pc/utf8.h"
#include "platform/session/peer_link.h"

namespace pc {

namespace {

// Whether text is an IPv6 address (with its zone, "fe80::1%eth0").
bool ipv6_address(const std::string& text) {
    in6_addr a;
    return inet_pton(AF_INET6, text.substr(0, text.find('%')).c_str(), &a) == 1;
}

}  // namespace

bool parse_address(const std::string& s, AddressUse use, std::string& addr, uint16_t& port, std::string& error) {
    port = net::kDefaultPort;
    std::string p;  // the port's digits
    bool has_port = false;
    if (!s.empty() && s[0] == '[') {
        // "[ADDR]:PORT" or "[ADDR]": an IPv6 address, whose colons are its own.
        const size_t close = s.find(']');
        if (close == std::string::npos || close == 1 || (close + 1 < s.size() && s[close + 1] != ':')) {
            error = "'" + printable(s) + "' is no [address] or [address]:port";
            return false;
        }
        addr = s.substr(1, close - 1);
        has_port = close + 1 < s.size();
        if (has_port) p = s.substr(close + 2);
    } else if (std::count(s.begin(), s.end(), ':') > 1) {
        // A bare IPv6 address, "::1": no port (that takes brackets).  One
        // whose last group reads as a port after an address ("::1:7667")
        // may be meant either way: the brackets say which.
        addr = s;
        const size_t last = s.rfind(':');
        const std::string tail = s.substr(last + 1);
        if (!tail.empty() && tail.size() <= 5 &&
            std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            ipv6_address(s.substr(0, last))) {
            const std::string head = printable(s.substr(0, last));
            error = "'" + printable(s) + "' reads as an IPv6 address and a port: write [" + head + "]:" + tail +
                    " (or [" + printable(s) + "] for the address alone)";
            return false;
        }
    } else {
        const size_t colon = s.find(':');
        addr = s.substr(0, colon);
        has_port = colon != std::string::npos;
        if (has_port) p = s.substr(colon + 1);
    }
    // A host's name or address is printable ASCII: anything else is no name
    // to look up, and would only reach the messages that quote it.
    for (char c : addr)
        if (c <= ' ' || c > '~') {
            error = "'" + printable(addr) + "' is no host name or address";
            return false;
        }
    if (use == AddressUse::Reach && addr.empty()) {
        error = "'" + printable(s) + "' names no host";
        return false;
    }
    if (!has_port) return true;
    // Port 0 is a host's "any free one": nobody can be reached there.
    const unsigned least = use == AddressUse::Listen ? 0 : 1;
    unsigned v = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    if (p.empty() || ec != std::errc{} || end != p.data() + p.size() || v < least || v > 65535) {
        error = "'" + printable(p) + "' is not a port number from " + std::to_string(least) + " to 65535" +
                (use == AddressUse::Listen ? " (0: any free one)" : "");
        return false;
    }
    port = static_cast<uint16_t>(v);
    return true;
}

namespace {

// Lines of at most cols, cut at blanks where there is one.
void cut_into(const std::string& text, size_t cols, std::vector<std::string>& out) {
    std::string rest = text;
    while (!rest.empty()) {
        size_t cut = rest.size() <= cols ? rest.size() : rest.rfind(' ', cols);
        if (cut == std::string::npos || cut == 0) cut = std::min(rest.size(), cols);
        out.push_back(rest.substr(0, cut));
        rest.erase(0, std::min(rest.size(), cut + 1));
    }
}

constexpr size_t kCardCols = 44;
constexpr size_t kCardLineMost = 60;  // the longest line the window's card has room for

}  // namespace

std::vector<std::string> setting_up_card(const net::Status& s, bool host, uint16_t port,
                                         const std::vector<std::string>& addresses) {
    std::vector<std::string> card{host ? "PELIXORN: hosting a network game" : "PELIXORN: joining a network game", ""};
    const bool waiting = host && s.line.find("waiting for the other player") != std::string::npos;
    if (waiting) {
        card.push_back("Waiting for the other player on UDP port " + std::to_string(port) + ".");
        card.push_back("They join with one of these:");
        for (const std::string& a : addresses) {
            // An IPv6 address's colons are its own: the port follows brackets;
            // the longest ones fit without the program's name.
            const bool v6 = a.find(':') != std::string::npos;
            const std::string join = "--join " + (v6 ? "[" + a + "]" : a) + ":" + std::to_string(port);
            card.push_back(join.size() + 11 <= kCardLineMost ? "  pelixorn " + join : "  " + join);
        }
        if (addresses.empty()) card.push_back("  (this machine has no address up)");
        // What else the link says: a caller turned away.
        if (const size_t semi = s.line.find("; waiting for the other player"); semi != std::string::npos) {
            card.push_back("");
            cut_into(s.line.substr(0, semi), kCardCols, card);
        }
    } else {
        std::string line = s.line;
        if (!line.empty()) line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
        cut_into(line, kCardCols, card);
    }
    card.insert(card.end(), {"", "Esc, or closing the window, gives up."});
    return card;
}

std::vector<std::string> code_card(const net::Status& s, const std::string& code, const std::string& server) {
    if (s.line.find("waiting for the other player") == std::string::npos) return setting_up_card(s, true, 0, {});
    // The code's letters spaced out and twice as large (a line the window
    // draws so starts with '\x01'), so that it stands out and reads aloud.
    std::string spaced = "\x01";
    for (const char c : code) spaced += std::string(spaced.size() == 1 ? "" : " ") + c;
    std::vector<std::string> card{"PELIXORN: hosting a network game",
                                  "",
                                  "The game code:",
                                  "",
                                  spaced,
                                  "",
                                  "The other player types it in their window,",
                                  "or starts the game with:"};
    const std::string line = "pelixorn --join " + code + " --meet " + server;
    if (line.size() <= kCardCols) {
        card.push_back(line);
    } else {
        card.push_back("pelixorn --join " + code);
        cut_into("  --meet " + server, kCardCols, card);
    }
    card.insert(card.end(), {"", "Esc, or closing the window, gives up."});
    return card;
}

bool looks_like_address(const std::string& text) {
    std::string lower;
    for (const char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text.find_first_of(".:[") != std::string::npos || lower == "localhost";
}

std::vector<std::string> address_card(const std::string& why_not, bool code_too) {
    std::vector<std::string> card{"PELIXORN: joining a network game", ""};
    if (code_too) {
        card.insert(card.end(), {"The game code the other player's window", "shows (as K7QF-M2XA), or their address:"});
    } else {
        card.insert(card.end(), {"The other player's address (and :port),", "as their window shows it:"});
    }
    if (why_not.empty()) return card;
    card.push_back("");
    cut_into(why_not, kCardCols, card);
    card.push_back("Try again:");
    return card;
}

std::vector<std::string> no_game_card(const std::string& heading, const std::string& why) {
    std::vector<std::string> card{heading, ""};
    cut_into(why, kCardCols, card);
    card.insert(card.end(), {"", "Any key closes the window."});
    return card;
}

namespace {

// A side spreads its player's inputs so that no tick carries more than the
// link takes.
static_assert(kMaxInputsPerTick == net::kMaxInputsPerTick);

class NetPeerLink final : public PeerLink {
public:
    NetPeerLink(std::unique_ptr<net::Link> link, std::function<void(int)> on_watchers)
        : link_(std::move(link)), on_watchers_(std::move(on_watchers)) {}

    void send_inputs(int64_t tick, const std::vector<Input>& inputs) override {
        // Each input at its time in the tick (the session has kept the
        // other player's socket out).  A link that has ended is told of
        // once, when the other side's inputs are next awaited.
        std::vector<net::Event> out(inputs.begin(), inputs.end());
        if (!link_->send_inputs(static_cast<uint32_t>(tick), out) && !link_->ended())
            std::fprintf(stderr, "pelixorn: %s\n", link_->error().c_str());
        drained_ = false;
    }
    std::optional<std::vector<Input>> peer_inputs(int64_t tick) override {
        auto theirs = link_->inputs_for(static_cast<uint32_t>(tick));
        if (!theirs && !drained_) {
            // The link is drained once a tick crossed (this side sends its
            // inputs once a tick): what came before is taken without
            // reading the socket again, and asking on after the drain
            // reads nothing.
            link_->poll(0);
            drained_ = true;
            theirs = link_->inputs_for(static_cast<uint32_t>(tick));
        }
        if (!theirs) return std::nullopt;
        return std::vector<Input>(theirs->begin(), theirs->end());
    }
    std::optional<std::string> gone() override {
        if (!link_->ended()) return std::nullopt;
        const std::string& line = link_->status().line;
        return line.empty() ? "the other player has gone" : line;
    }
    std::string stalled() override {
        const net::Status s = link_->status();
        return s.phase == net::Status::Stalled ? s.line : std::string();
    }
    void wait(int ms) override { link_->poll(ms); }
    void send_hash(int64_t tick, uint64_t hash) override { link_->send_hash(static_cast<uint32_t>(tick), hash); }
    void send_ahead(int sixteenths) override { link_->send_ahead(sixteenths); }
    std::optional<int> peer_ahead() override { return link_->peer_ahead(); }
    int64_t round_trip_us() const override { return link_->rtt_us(); }
    int64_t round_trip_now_us() override { return link_->round_trip_now_us(); }
    std::optional<int64_t> went_apart() override {
        if (auto f = link_->desync_frame()) return *f;
        // Or the other machine saw it first, and said so as it left.
        if (link_->ended()) return went_apart_frame(link_->status().line);
        return std::nullopt;
    }
    std::string carriage() const override {
        const net::Carriage& c = link_->carriage();
        return "the other's inputs: " + std::to_string(c.ticks) + " ticks, " + std::to_string(c.ticks_later) +
               " first in a later tick's datagram, " + std::to_string(c.ticks_resent) + " only by a resend, " +
               std::to_string(c.ticks_at_end) + " with the goodbye, " + std::to_string(c.nothing_new) +
               " datagrams with nothing new; this side's: " + std::to_string(c.datagrams) + " datagrams, " +
               std::to_string(c.sent_again) + " sent again";
    }
    void close(const std::string& why) override {
        // An ended link still says goodbye to its watchers.
        link_->close(why);
    }
    void agreed(int64_t tick, const std::vector<Agreed>& inputs) override {
        std::vector<net::Watched::Entry> entries;
        entries.reserve(inputs.size());
        for (const Agreed& a : inputs) entries.push_back({a.input, static_cast<uint8_t>(a.hosts ? 0 : 1)});
        link_->feed_watchers(static_cast<uint32_t>(tick), entries);
        // The players are told when someone comes to watch or leaves.
        if (const int n = link_->watchers(); n != watchers_) {
            watchers_ = n;
            std::fprintf(stderr, "pelixorn: %d watching\n", n);
            if (on_watchers_) on_watchers_(n);
        }
    }

private:
    std::unique_ptr<net::Link> link_;
    std::function<void(int)> on_watchers_;
    int watchers_ = 0;
    bool drained_ = false;  // since this side last sent its inputs
};

class NetWatchFeed final : public WatchFeed {
public:
    NetWatchFeed(std::unique_ptr<net::Link> link, std::function<void(int)> on_watchers)
        : link_(std::move(link)), on_watchers_(std::move(on_watchers)) {}

    std::optional<std::vector<Input>> tick_inputs(int64_t tick) override {
        serve(0);
        const auto t = static_cast<uint32_t>(tick);
        // Having run dry, it takes the tick once it holds a few after it
        // too (or the game is over): it plays on that far behind the game,
        // which takes up the unevenness of their coming.
        const uint32_t wanted = dry_ ? t + kWatchingSlackTicks : t;
        const uint32_t here = link_->watched_ticks();
        if (here > wanted || (here > t && link_->ended())) {
            if (auto in = link_->watched_for(t)) {
                dry_ = false;
                return std::vector<Input>(in->begin(), in->end());
            }
        }
        dry_ = true;
        return std::nullopt;
    }
    std::optional<std::string> gone() override {
        if (!link_->ended()) return std::nullopt;
        return link_->status().line;
    }
    // Bounded by the link's own timeouts: a host gone is told by ENet.
    void wait(int ms) override { serve(ms); }
    void close(const std::string& why) override {
        if (!link_->ended()) link_->close(why);
    }
    int64_t ticks_here() const override { return link_->watched_ticks(); }
    bool over() const override { return link_->host_said_goodbye(); }

private:
    // What came, and how many watch now, told whenever that changes.
    void serve(int ms) {
        link_->poll(ms);
        if (const int n = link_->watchers(); n != watchers_) {
            watchers_ = n;
            if (on_watchers_) on_watchers_(n);
        }
    }

    std::unique_ptr<net::Link> link_;
    std::function<void(int)> on_watchers_;
    int watchers_ = 0;
    bool dry_ = false;  // the last tick asked for was not to be had
};

}  // namespace

std::unique_ptr<PeerLink> peer_link(std::unique_ptr<net::Link> link, std::function<void(int)> on_watchers) {
    return std::make_unique<NetPeerLink>(std::move(link), std::move(on_watchers));
}

std::unique_ptr<WatchFeed> watch_feed(std::unique_ptr<net::Link> link, std::function<void(int)> on_watchers) {
    return std::make_unique<NetWatchFeed>(std::move(link), std::move(on_watchers));
}

}  // namespace pc
