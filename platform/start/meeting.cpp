#include "platform/start/meeting.h"

#include <cstdio>
#include <vector>

#include "platform/host/end_signals.h"
#include "platform/pc/utf8.h"
#include "platform/session/session.h"
#include "platform/start/net_game.h"

namespace pc {

std::unique_ptr<net::Link> meet(const Meeting& m, WaitingWindow* waiting, int& status,
                                std::unique_ptr<net::MeetBridge>& relay) {
    const bool host = m.role == Meeting::Role::Host;
    const bool watcher = m.role == Meeting::Role::Watcher;
    // By a game code through the meeting server (typed in the window: a
    // code, or an address as ever).
    bool by_code = !m.meet_server.empty() && (host || !looks_like_address(m.addr));
    const std::string no_game = watcher ? "no game to watch" : "no network game";
    net::Self self{PELIXORN_VERSION, "pelixorn game", m.time_of_day_us};
    std::string addr = m.addr;
    uint16_t port = m.port;
    std::string said;
    bool gave_up = false;
    std::string trouble;  // the bridge's, while the link waits
    // Where the other player finds this host: the address it listens on,
    // or any of this machine's.
    std::vector<std::string> addresses;
    net::Link* setting_up = nullptr;
    auto show = [&](const net::Status& s) {
        // The way to the other machine, once known.
        if (relay && setting_up) setting_up->rename_peer();
        // The wait's end is said once, below.
        if (s.line != said && s.phase != net::Status::Gone) {
            said = s.line;
            // Met by a code, the port waited on is the loopback's.
            const bool by_code_waiting = relay && host && said.starts_with("waiting for the other player");
            if (by_code_waiting)
                std::fprintf(stderr, "pelixorn: waiting for the other player to join game %s\n",
                             relay->code_text().c_str());
            else if (!said.empty())
                std::fprintf(stderr, "pelixorn: %s\n", said.c_str());
        }
        if (waiting && s.phase != net::Status::Gone) {
            auto card = relay && host ? code_card(s, relay->code_text(), m.meet_server)
                                      : setting_up_card(s, host, setting_up ? setting_up->port() : 0, addresses);
            if (watcher) card[0] = "PELIXORN: watching a network game";
            if (!waiting->show(card)) gave_up = true;
        }
        if (relay && trouble.empty()) trouble = relay->trouble();
        return !end_requested() && !gave_up && trouble.empty();
    };
    // An address or a code typed in the window that gives no game is asked
    // for again, with the reason.
    std::string why_not;
    for (;;) {
        if (m.ask_address) {
            std::string typed;
            for (;;) {
                if (!waiting->ask(address_card(why_not, !m.meet_server.empty()), 100, typed,
                                  [] { return end_requested(); })) {
                    status = 0;
                    return nullptr;
                }
                by_code = !m.meet_server.empty() && !looks_like_address(typed);
                if (by_code ? net::read_code(typed, why_not)
                            : parse_address(typed, AddressUse::Reach, addr, port, why_not))
                    break;
                std::fprintf(stderr, "pelixorn: %s\n", why_not.c_str());
            }
            std::fprintf(stderr, "pelixorn: joining %s\n", printable(typed).c_str());
            said.clear();
            if (by_code) addr = typed;
        }
        std::string error;
        relay.reset();
        trouble.clear();
        if (by_code) {
            // The room first (and the direct path tried, joining); the link
            // then runs on the loopback, its datagrams carried by the bridge.
            const auto bridge_role = watcher ? net::MeetBridge::Role::Watcher
                                     : host  ? net::MeetBridge::Role::Host
                                             : net::MeetBridge::Role::Guest;
            const net::Status asking{net::Status::Waiting, "asking the meeting server " + m.meet_server};
            relay = net::MeetBridge::open(m.meet_server, bridge_role, addr, [&] { return show(asking); }, error,
                                          gave_up);
            if (relay && host) std::fprintf(stderr, "pelixorn: game code %s\n", relay->code_text().c_str());
        }
        std::unique_ptr<net::Link> link;
        if (by_code && !relay) {
        } else if (by_code && host) {
            link = net::Link::listen("127.0.0.1", 0, self, {}, error);
            if (link) relay->carry(link->port());
        } else if (by_code) {
            link = watcher ? net::Link::watch("127.0.0.1", relay->stand_in(), self, {}, error)
                           : net::Link::connect("127.0.0.1", relay->stand_in(), self, {}, error);
            if (link) relay->carry();
        } else {
            link = watcher ? net::Link::watch(addr, port, self, {}, error)
                   : host  ? net::Link::listen(addr, port, self, {}, error)
                           : net::Link::connect(addr, port, self, {}, error);
        }
        if (link && relay)
            link->name_peer_by([bridge = relay.get()] { return bridge->code_text() + " " + bridge->way_words(); });
        setting_up = link.get();
        if (link && host && !by_code) {
            // Of the families it listens on.
            addresses = addr.empty() || addr == "*" ? net::local_addresses(link->ipv4(), link->ipv6())
                                                    : std::vector<std::string>{addr};
            if (!link->notice().empty()) std::fprintf(stderr, "pelixorn: %s\n", link->notice().c_str());
        }
        if (link && !link->wait_ready(show)) {
            error = trouble.empty() ? link->status().line : trouble;
            link.reset();
        }
        setting_up = nullptr;
        if (link) {
            // The guest is in, the game begins: its code lets nobody in
            // from now on, and the watchers that came by it watch on.
            if (relay && host) relay->started();
            return link;
        }
        relay.reset();
        std::fprintf(stderr, "pelixorn: %s: %s\n", no_game.c_str(), error.c_str());
        status = 0;
        if (end_requested() || (gave_up && trouble.empty())) return nullptr;
        if (!m.ask_address) {
            if (waiting) waiting->show_until_key(no_game_card("PELIXORN: " + no_game, error), 8000);
            status = kStatusPeerGone;
            return nullptr;
        }
        why_not = error;
    }
}

}  // namespace pc
