#include "platform/net/link.h"

#include <ifaddrs.h>

#include <algorithm>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <random>

#include "platform/net/enet_path.h"
#include "platform/net/status_lines.h"
#include "platform/pc/clock.h"

namespace pc::net {

namespace {

constexpr size_t kMaxEventsPerPoll = 4096;
// A watcher that comes late is sent the game so far so many messages at a
// time, the next once ENet has sent the last on: what waits for it stays
// small however long the game has gone.
constexpr size_t kCatchUpBatch = 1024;
constexpr int kRefusedLingerMs = 2000;
// The host's status line tells of the callers it let go one a second at
// most, however many strangers knock.
constexpr int kNoteEveryMs = 1000;
// Fingerprints kept for the comparison: an honest peer is never further
// behind or ahead than a few.
constexpr size_t kMaxHashesKept = 64;
// A watcher keeps the ticks it has not played yet, no more than an hour's.
constexpr uint32_t kMaxWatchedKept = 70u * 3600;
// In the game the players measure the round trip again every half second,
// and the last five measures count, once there are three.
constexpr int64_t kGamePingEveryUs = 500'000;
constexpr size_t kGameRoundTrips = 5;
constexpr size_t kGameRoundTripsFirst = 3;
// A side's inputs not acknowledged go in at most so many datagrams a tick
// (an honest side's fit in one, but for a run of ticks full of inputs).
constexpr int kMostDatagramsATick = 4;
static_assert(kMaxDatagramBytes <= kMaxMessageBytes);
// A side standing still sends its inputs again a round trip and a frame
// after it last sent them, unacknowledged: at least two frames, at most a
// quarter of a second.
constexpr int kRepeatAtLeastMs = 2000 / kFramesPerSecond + 1;
constexpr int kRepeatAtMostMs = 250;

const char* socket_name(int s) { return s == 0 ? "A" : "B"; }

// Why the host and the guest cannot play together, "" when they can.
std::string mismatch(const Self& host, const Self& guest) {
    if (host.version != guest.version)
        return "the versions differ: the host runs " + host.version + ", the guest " + guest.version;
    if (host.options != guest.options)
        return "the game options differ: the host plays with '" + host.options + "', the guest with '" + guest.options +
               "'";
    return "";
}

// What came as a message, or what is wrong with it ("" when nothing).  A
// player's inputs come as datagrams (or reliably, the last, with its
// goodbye); nothing else comes unreliably.
std::string read_message(int channel, std::span<const uint8_t> bytes, bool reliable, Message& m) {
    std::string error;
    if (!decode(bytes, m, error)) return reliable ? "a malformed message: " + error : "an unreliable packet";
    if (!reliable && !std::holds_alternative<Inputs>(m)) return "an unreliable packet";
    int want = std::holds_alternative<Inputs>(m) || std::holds_alternative<Watched>(m) ? kInputChannel : kTalkChannel;
    // A goodbye in the game comes behind the last inputs, on their channel,
    // so that it cannot overtake them; all a watcher is sent comes on it,
    // its Start before the ticks.
    if ((std::holds_alternative<Bye>(m) || std::holds_alternative<Start>(m) || std::holds_alternative<Watchers>(m)) &&
        channel == kInputChannel)
        want = kInputChannel;
    if (channel != want) return std::string(message_name(m)) + " on channel " + std::to_string(channel);
    return "";
}

// The path gives a silent peer up a little after our own timeout says it
// is gone, so that the line shown is ours, and says how long it was.
int give_up_ms(int ms) { return ms + ms / 2 + 500; }

uint64_t make_nonce() {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd() ^
           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

std::vector<std::string> local_addresses(bool ipv4, bool ipv6) {
    std::vector<std::string> out, v6, loopback;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return out;
    for (const ifaddrs* i = all; i; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
        const int family = i->ifa_addr->sa_family;
        char text[INET6_ADDRSTRLEN] = "";
        if (family == AF_INET && ipv4) {
            if (!inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text))
                continue;
        } else if (family == AF_INET6 && ipv6) {
            const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
            // A link-local address needs the other machine's interface to be
            // given: no address to hand on.
            if (IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_MULTICAST(&a) ||
                !inet_ntop(AF_INET6, &a, text, sizeof text))
                continue;
        } else {
            continue;
        }
        auto& list = (i->ifa_flags & IFF_LOOPBACK) ? loopback : family == AF_INET ? out : v6;
        if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
    }
    freeifaddrs(all);
    out.insert(out.end(), v6.begin(), v6.end());
    if (out.empty()) out = loopback;
    if (out.size() > 8) out.resize(8);
    return out;
}

int input_delay_for_rtt(int64_t rtt_us) {
    if (rtt_us < 0) rtt_us = 0;
    int64_t half = rtt_us / 2;
    int64_t ticks = (half * kFramesPerSecond + 999'999) / 1'000'000;
    return static_cast<int>(std::max<int64_t>(kMinInputDelay, std::min<int64_t>(ticks + 1, 1000)));
}

Link::Link(Role role, const Self& self, const Timeouts& timeouts)
    : role_(role),
      self_(self),
      timeouts_(timeouts),
      state_(role == Role::Host ? State::Listening : State::Connecting),
      nonce_(make_nonce()),
      began_(Clock::now()),
      phase_began_(began_),
      last_heard_(began_) {}

Link::~Link() {
    if (!path_) return;
    if (!ended()) close("the game was closed");
    // The last goodbye; the path lets the callers and watchers go with it.
    if (peer_) {
        path_->leave(peer_);
        path_->flush();
    }
}

std::unique_ptr<Link> Link::over(std::unique_ptr<Path> path, Role role, const std::string& where, const Self& self,
                                 const Timeouts& timeouts) {
    std::unique_ptr<Link> l(new Link(role, self, timeouts));
    l->path_ = std::move(path);
    l->where_ = where;
    l->begin();
    return l;
}

std::unique_ptr<Link> Link::listen(const std::string& addr, uint16_t port, const Self& self, const Timeouts& timeouts,
                                   std::string& error) {
    std::unique_ptr<Link> l(new Link(Role::Host, self, timeouts));
    if (!l->open(addr, port, error)) return nullptr;
    return l;
}

std::unique_ptr<Link> Link::connect(const std::string& host, uint16_t port, const Self& self, const Timeouts& timeouts,
                                    std::string& error) {
    std::unique_ptr<Link> l(new Link(Role::Guest, self, timeouts));
    if (!l->open(host, port, error)) return nullptr;
    return l;
}

std::unique_ptr<Link> Link::watch(const std::string& host, uint16_t port, const Self& self, const Timeouts& timeouts,
                                  std::string& error) {
    std::unique_ptr<Link> l(new Link(Role::Watcher, self, timeouts));
    if (!l->open(host, port, error)) return nullptr;
    return l;
}

std::unique_ptr<Link> Link::host(const std::string& addr, uint16_t port, const Self& self, const Timeouts& timeouts,
                                 const StatusFn& on_status, std::string& error) {
    auto l = listen(addr, port, self, timeouts, error);
    if (l && !l->wait_ready(on_status)) {
        error = l->status().line;
        return nullptr;
    }
    return l;
}

std::unique_ptr<Link> Link::join(const std::string& host, uint16_t port, const Self& self, const Timeouts& timeouts,
                                 const StatusFn& on_status, std::string& error) {
    auto l = connect(host, port, self, timeouts, error);
    if (l && !l->wait_ready(on_status)) {
        error = l->status().line;
        return nullptr;
    }
    return l;
}

bool Link::open(const std::string& addr, uint16_t port, std::string& error) {
    if (role_ == Role::Host) {
        path_ = enet_listen(addr, port, kConnectCode, timeouts_.hello_ms, error);
    } else {
        path_ = enet_reach(addr, port, kConnectCode, error);
        where_ = (addr.find(':') != std::string::npos ? "[" + addr + "]" : addr) + ":" + std::to_string(port);
    }
    if (!path_) return false;
    begin();
    return true;
}

void Link::begin() {
    if (role_ == Role::Host) {
        listening_where_ = "port " + std::to_string(port());
        where_ = listening_where_;
        line_ = lines::waiting(where_);
    } else {
        peer_ = path_->reached();
        path_->give_up_after(peer_, give_up_ms(timeouts_.connect_ms));
        line_ = lines::connecting(where_);
    }
}

int64_t Link::ms_since(Clock::time_point t) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void Link::poll(int timeout_ms) {
    if (!path_) return;
    // An event the path gives is always handled: the poll stops taking them
    // once it has handled so many, and the rest wait for the next.
    std::vector<PathEvent> events;
    // A side standing still wakes to send its inputs again.
    if (state_ == State::Playing && role_ != Role::Watcher && timeout_ms > 0 &&
        (!unacked_.empty() || told_heard_ != heard()))
        timeout_ms = static_cast<int>(
            std::clamp<int64_t>(repeat_ms() - ms_since(last_datagram_), 0, static_cast<int64_t>(timeout_ms)));
    path_->receive(events, kMaxEventsPerPoll, timeout_ms);
    for (const PathEvent& e : events) handle(e);
    const bool repeated = state_ == State::Playing && role_ != Role::Watcher && repeat_if_due();
    // What the events had this side say.
    if (!events.empty() || repeated) path_->flush();
    Strays strays = path_->take_strays();
    stray_datagrams_ += strays.datagrams;
    service_errors_ += strays.errors;
    if (!strays.note.empty()) stray_note_ = strays.note;
    for (Watcher& w : watchers_) catch_up(w);
    keep_measuring();
    check_timeouts();
    service_callers();
}

bool Link::wait_ready(const StatusFn& on_status) {
    while (!ready() && !ended()) {
        poll(20);
        if (on_status && !on_status(status())) {
            quit(lines::gave_up(), "the other player gave up waiting");
            break;
        }
    }
    if (on_status) on_status(status());
    return ready();
}

void Link::handle(const PathEvent& e) {
    switch (e.kind) {
    case PathEvent::Kind::Arrived: handle_connect(e.peer); break;
    case PathEvent::Kind::Gone: handle_disconnect(e.peer, e.left); break;
    case PathEvent::Kind::Received: handle_receive(e.peer, e.channel, e.bytes, e.reliable); break;
    case PathEvent::Kind::Dropped: handle_dropped(e); break;
    }
}

void Link::handle_connect(PeerId peer) {
    if (role_ != Role::Host) {
        if (peer != peer_ || state_ != State::Connecting) return;
        path_->give_up_after(peer_, give_up_ms(timeouts_.gone_ms));
        state_ = State::Greeting;
        phase_began_ = last_heard_ = Clock::now();
        const bool watching = role_ == Role::Watcher;
        line_ = lines::meeting(where_, watching);
        send(peer_, kTalkChannel,
             Hello{kProtocol, self_.version, self_.options, self_.start_time_of_day_us, nonce_, watching});
        return;
    }
    const std::string where = path_->name(peer);
    if (ended()) {
        refuse_stranger(peer, "the game has ended");
        return;
    }
    // A caller, until its Hello shows it is the other player (or, once the
    // other player is here, a watcher).
    path_->give_up_after(peer, give_up_ms(timeouts_.hello_ms));
    callers_.push_back({peer, where, false, {}, Clock::now()});
}

// A connection the path let go by itself: another program's, one never
// completed, the oldest caller's to make room for another.
void Link::handle_dropped(const PathEvent& e) {
    if (e.why == PathEvent::Why::NotOurs) {
        ++stray_datagrams_;
        stray_note_ = lines::not_ours_stray(e.name);
        note(lines::not_ours(e.name));
        return;
    }
    const Caller* c = find_caller(e.peer);
    const bool said = c && c->leaving;
    const std::string where = c ? c->where : e.name;
    if (c) callers_.erase(callers_.begin() + (c - callers_.data()));
    if (e.why == PathEvent::Why::NeverCompleted)
        note(lines::never_completed(where));
    else if (!said)
        note(lines::made_room(where));
}

void Link::handle_disconnect(PeerId peer, bool left) {
    if (is_watcher(peer)) {
        drop_watcher(peer);
        return;
    }
    if (Caller* c = find_caller(peer)) {
        const std::string gone = c->leaving ? "" : lines::went_away(c->where);
        callers_.erase(callers_.begin() + (c - callers_.data()));
        if (!gone.empty()) note(gone);
        return;
    }
    if (peer != peer_) return;
    peer_ = kNoPeer;
    if (ended()) return;
    const char* other = role_ == Role::Host ? "the guest" : "the host";
    if (role_ == Role::Host && state_ == State::Measuring) {
        const std::string gone = lines::guest_went(where_, left);
        listen_again();
        note(gone);
        return;
    }
    switch (state_) {
    case State::Connecting: end(lines::no_answer(where_)); break;
    case State::Playing: end(left ? lines::other_left() : lines::link_lost()); break;
    default: end(lines::left_before_the_game(other, left));
    }
}

void Link::handle_receive(PeerId peer, int channel, std::span<const uint8_t> bytes, bool reliable) {
    if (ended()) return;
    if (is_watcher(peer)) return handle_watcher(peer, channel, bytes, reliable);
    if (peer != peer_) return handle_caller(peer, channel, bytes, reliable);
    last_heard_ = Clock::now();
    Message m;
    if (std::string e = read_message(channel, bytes, reliable, m); !e.empty()) {
        fail("the other player sent " + e, e);
        return;
    }
    handling_reliable_ = reliable;
    handle_message(m);
    handling_reliable_ = true;
}

Link::Caller* Link::find_caller(PeerId peer) {
    auto c = std::find_if(callers_.begin(), callers_.end(), [&](const Caller& x) { return x.peer == peer; });
    return c == callers_.end() ? nullptr : &*c;
}

void Link::handle_caller(PeerId peer, int channel, std::span<const uint8_t> bytes, bool reliable) {
    Caller* c = find_caller(peer);
    if (!c || c->leaving) return;  // a refused stranger's last words
    const std::string where = c->where;
    Message m;
    if (std::string e = read_message(channel, bytes, reliable, m); !e.empty()) return turn_away(peer, where, e);
    if (const auto* b = std::get_if<Bye>(&m)) {
        let_go(peer);
        return note(lines::left_before_hello(where, b->reason));
    }
    if (const auto* r = std::get_if<Refuse>(&m)) {
        let_go(peer);
        return note(lines::refused_the_game(where, r->reason));
    }
    const auto* h = std::get_if<Hello>(&m);
    if (!h) return turn_away(peer, where, std::string(message_name(m)) + " was not expected now");
    if (!h->watcher && state_ != State::Listening)
        return turn_away(peer, where, "another player is already in this game");
    if (h->nonce == nonce_) return turn_away(peer, where, "a machine that reached itself");
    if (std::string why = mismatch(self_, {h->version, h->options, h->start_time_of_day_us}); !why.empty())
        return turn_away(peer, where, why);
    if (h->watcher) {
        if (watchers_.size() >= static_cast<size_t>(kMaxWatchers))
            return turn_away(peer, where,
                             "this game has " + std::to_string(kMaxWatchers) + " watchers already, the most it takes");
        if (fed_full_)
            return turn_away(peer, where,
                             "this game has gone on too long to be watched from its start (its inputs passed " +
                                 std::to_string(kMaxKeptForWatchers >> 20) + " MB)");
        return take_watcher(peer, where);
    }
    take_guest(peer, *h);
}

// A watcher: told the game's start time of day, then sent every tick's
// inputs so far, and the rest as they are agreed on.  Nothing it does
// touches the game.
void Link::take_watcher(PeerId peer, const std::string& where) {
    callers_.erase(callers_.begin() + (find_caller(peer) - callers_.data()));
    watchers_.push_back({peer, where});
    // A watcher says nothing, but ENet acknowledges what it is sent: one
    // killed is let go as soon as that stops.
    path_->keep(peer, true);
    path_->give_up_after(peer, timeouts_.watcher_gone_ms);
    send(peer, kInputChannel, Start{static_cast<uint8_t>(std::max(delay_, kMinInputDelay)), self_.start_time_of_day_us});
    catch_up(watchers_.back());
    tell_watchers_count();
    path_->flush();
}

void Link::catch_up(Watcher& w, bool whole) {
    if (w.live || (!whole && path_->unsent(w.peer) != 0)) return;
    for (size_t n = 0; (whole || n < kCatchUpBatch) && w.sent < fed_.size(); ++n) {
        const size_t length = fed_[w.sent] | fed_[w.sent + 1] << 8;
        send_bytes(w.peer, kInputChannel, std::span(fed_).subspan(w.sent + 2, length));
        w.sent += 2 + length;
    }
    if (w.sent == fed_.size()) {
        if (fed_last_) send(w.peer, kInputChannel, *fed_last_);
        w.live = true;
    }
}

size_t Link::waiting_for_watchers() const {
    size_t n = 0;
    for (const Watcher& w : watchers_) n += path_->unsent(w.peer);
    return n;
}

// A watcher goes with a goodbye, behind what it was sent.
void Link::send_watcher_away(const Watcher& w, const std::string& reason) {
    send(w.peer, kInputChannel, Bye{clip_text(reason)});
    path_->keep(w.peer, false);
    path_->leave(w.peer);
    callers_.push_back({w.peer, w.where, true, Clock::now() + std::chrono::milliseconds(timeouts_.close_ms), {}});
}

bool Link::is_watcher(PeerId peer) const {
    return std::any_of(watchers_.begin(), watchers_.end(), [peer](const Watcher& w) { return w.peer == peer; });
}

void Link::drop_watcher(PeerId peer) {
    if (std::erase_if(watchers_, [peer](const Watcher& w) { return w.peer == peer; }) > 0) {
        path_->keep(peer, false);
        tell_watchers_count();
    }
}

// The guest and the watchers are told how many watch, each time that
// changes (the guest once the game begins, behind its Start).
void Link::tell_watchers_count() {
    const Watchers count{static_cast<uint8_t>(watchers_.size())};
    if (state_ == State::Playing && peer_) send(peer_, kTalkChannel, count);
    for (const Watcher& w : watchers_) send(w.peer, kInputChannel, count);
    path_->flush();
}

// A watcher says only goodbye; anything else sends it away.
void Link::handle_watcher(PeerId peer, int channel, std::span<const uint8_t> bytes, bool reliable) {
    Message m;
    std::string e = read_message(channel, bytes, reliable, m);
    if (e.empty() && std::holds_alternative<Bye>(m)) {
        drop_watcher(peer);
        path_->leave(peer);
        callers_.push_back(
            {peer, path_->name(peer), true, Clock::now() + std::chrono::milliseconds(kRefusedLingerMs), {}});
        return;
    }
    if (e.empty()) e = std::string(message_name(m)) + " from a watcher";
    const std::string where = path_->name(peer);
    drop_watcher(peer);
    refuse_stranger(peer, e);
    stray_note_ = "sent away the watcher at " + where + ": " + e;
}

void Link::feed_watchers(uint32_t tick, std::span<const Watched::Entry> entries) {
    if (role_ != Role::Host) return;
    size_t at = 0;
    do {
        const size_t n = std::min(entries.size() - at, kMaxEventsPerTick);
        Watched w{tick, at + n == entries.size(), {entries.begin() + at, entries.begin() + at + n}};
        at += n;
        for (const Watcher& x : watchers_)
            if (x.live) send(x.peer, kInputChannel, w);
        keep_fed(std::move(w));
    } while (at < entries.size());
    if (!watchers_.empty()) path_->flush();
}

// A tick's part kept for those who come later: an empty tick goes with the
// one before it, the rest as they are sent, up to kMaxKeptForWatchers.
void Link::keep_fed(Watched w) {
    if (fed_full_) return;
    if (w.entries.empty() && fed_last_ && fed_last_->last && fed_last_->empty_after < 255) {
        ++fed_last_->empty_after;
        return;
    }
    // (One the link would not send is not kept either.)
    if (std::vector<uint8_t> bytes; fed_last_ && encode(*fed_last_, bytes, error_)) {
        const size_t n = 2 + bytes.size();
        if (fed_.size() + n > kMaxKeptForWatchers) {
            fed_full_ = true;
            std::vector<uint8_t>().swap(fed_);
            fed_last_.reset();
            // Those still catching up can be sent no more of it.
            const size_t before = watchers_.size();
            for (const Watcher& x : watchers_)
                if (!x.live)
                    send_watcher_away(x, "the game went past what the host keeps before this watcher had it all");
            std::erase_if(watchers_, [](const Watcher& x) { return !x.live; });
            if (watchers_.size() != before) tell_watchers_count();
            return;
        }
        if (fed_.size() + n > fed_.capacity())
            fed_.reserve(std::min(kMaxKeptForWatchers, std::max(2 * fed_.capacity(), fed_.size() + n)));
        fed_.push_back(static_cast<uint8_t>(bytes.size()));
        fed_.push_back(static_cast<uint8_t>(bytes.size() >> 8));
        fed_.insert(fed_.end(), bytes.begin(), bytes.end());
    }
    fed_last_ = std::move(w);
}

void Link::handle_watched(const Watched& w) {
    if (w.tick != next_receive_) {
        std::string e = "inputs for tick " + std::to_string(w.tick) + ", expected " + std::to_string(next_receive_);
        fail("the host sent " + e, e);
        return;
    }
    if (next_receive_ - watched_from_ >= kMaxWatchedKept) {
        fail("the host sent more than an hour of play ahead of this machine", "inputs too far ahead");
        return;
    }
    for (const Watched::Entry& x : w.entries) {
        if (!watched_part_.empty() && x.event.t_us < watched_part_.back().t_us) {
            fail("the host sent inputs out of order", "inputs out of order");
            return;
        }
        if (watched_part_.size() >= 2 * kMaxEventsPerTick) {
            fail("the host sent too many inputs for one tick", "too many inputs for one tick");
            return;
        }
        watched_part_.push_back(x.event);
    }
    if (!w.last) return;
    watched_.push_back(std::move(watched_part_));
    watched_part_.clear();
    ++next_receive_;
    for (int k = 0; k < w.empty_after; ++k) {
        if (next_receive_ - watched_from_ >= kMaxWatchedKept) {
            fail("the host sent more than an hour of play ahead of this machine", "inputs too far ahead");
            return;
        }
        watched_.emplace_back();
        ++next_receive_;
    }
}

std::optional<std::vector<Event>> Link::watched_for(uint32_t tick) {
    if (role_ != Role::Watcher || (state_ != State::Playing && state_ != State::Ended)) return std::nullopt;
    while (watched_from_ < tick && !watched_.empty()) {
        watched_.pop_front();
        ++watched_from_;
    }
    if (tick < watched_from_ || tick >= next_receive_) return std::nullopt;
    return watched_[tick - watched_from_];
}

// The caller said a good Hello: it is the guest, and the two measure the
// link.
void Link::take_guest(PeerId peer, const Hello& h) {
    callers_.erase(callers_.begin() + (find_caller(peer) - callers_.data()));
    peer_ = peer;
    got_hello_ = true;
    path_->keep(peer_, true);
    path_->give_up_after(peer_, give_up_ms(timeouts_.gone_ms));
    phase_began_ = last_heard_ = Clock::now();
    where_ = peer_namer_ ? peer_namer_() : path_->name(peer);
    state_ = State::Measuring;
    line_ = lines::measuring(where_);
    send(peer_, kTalkChannel, Hello{kProtocol, self_.version, self_.options, self_.start_time_of_day_us, nonce_});
    send(peer_, kTalkChannel, Welcome{h.nonce});
    send_ping();
}

void Link::handle_message(Message& m) {
    auto unexpected = [&] {
        std::string e = std::string(message_name(m)) + " was not expected now";
        fail("the other player broke the game's rules: " + e, e);
    };
    if (role_ == Role::Watcher) {
        if (const auto* b = std::get_if<Bye>(&m)) {
            host_said_goodbye_ = state_ == State::Playing;
            return end(lines::game_over(b->reason));
        }
        if (const auto* r = std::get_if<Refuse>(&m); r && state_ == State::Greeting)
            return end(lines::not_watched(r->reason));
        if (const auto* s = std::get_if<Start>(&m); s && state_ == State::Greeting) {
            start_time_of_day_us_ = s->start_time_of_day_us;
            state_ = State::Playing;
            next_receive_ = watched_from_ = 0;
            line_ = lines::watching(where_);
            return;
        }
        if (const auto* w = std::get_if<Watched>(&m); w && state_ == State::Playing) return handle_watched(*w);
        if (const auto* c = std::get_if<Watchers>(&m); c && state_ == State::Playing) {
            told_watchers_ = c->count;
            return;
        }
        return unexpected();
    }
    const bool host = role_ == Role::Host;
    if (host && state_ == State::Measuring && (std::holds_alternative<Bye>(m) || std::holds_alternative<Refuse>(m))) {
        const auto* b = std::get_if<Bye>(&m);
        drop_guest(lines::guest_left_before(where_, !b, b ? b->reason : std::get<Refuse>(m).reason), "");
        return;
    }
    if (const auto* b = std::get_if<Bye>(&m)) {
        end(state_ == State::Playing ? lines::other_left(b->reason)
                                     : lines::left_before_the_game(host ? "the guest" : "the host", true, b->reason));
        return;
    }
    if (const auto* r = std::get_if<Refuse>(&m)) {
        if (state_ == State::Playing) return unexpected();
        end(lines::refused(host ? "the guest" : "the host", r->reason));
        return;
    }
    switch (state_) {
    case State::Greeting:
        if (const auto* h = std::get_if<Hello>(&m); h && !got_hello_) return handle_hello(*h);
        if (const auto* w = std::get_if<Welcome>(&m); w && !host && got_hello_) {
            if (w->nonce != nonce_) {
                fail("the host welcomed someone else", "a welcome for someone else");
                return;
            }
            state_ = State::Measuring;
            line_ = lines::measuring(where_);
            return;
        }
        return unexpected();
    case State::Measuring:
        if (const auto* p = std::get_if<Ping>(&m); p && !host) {
            send(peer_, kTalkChannel, Pong{p->seq, p->time_us});
            last_pong_ = Clock::now();
            return;
        }
        if (const auto* p = std::get_if<Pong>(&m); p && host) {
            if (p->seq != ping_seq_ || p->time_us != ping_sent_us_) {
                fail("the guest answered a ping that was never sent", "answered a ping that was never sent");
                return;
            }
            auto now_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began_).count();
            rtts_.push_back(now_us - static_cast<int64_t>(p->time_us));
            if (static_cast<int>(rtts_.size()) < std::max(1, timeouts_.pings)) return send_ping();
            // The middle one: a lost and resent ping does not count.
            std::sort(rtts_.begin(), rtts_.end());
            rtt_us_ = rtts_[rtts_.size() / 2];
            int delay = input_delay_for_rtt(rtt_us_);
            if (delay > kMaxInputDelay) {
                std::string e = "the round trip of " + std::to_string(rtt_us_ / 1000) + " ms is too long to play (" +
                                std::to_string(kMaxInputDelay * 2000 / kFramesPerSecond) + " ms at most)";
                fail(e, e);
                return;
            }
            delay_ = delay;
            start_time_of_day_us_ = self_.start_time_of_day_us;
            send(peer_, kTalkChannel, Start{static_cast<uint8_t>(delay_), start_time_of_day_us_});
            start_playing();
            if (!watchers_.empty()) tell_watchers_count();
            return;
        }
        if (const auto* s = std::get_if<Start>(&m); s && !host) {
            delay_ = s->input_delay;
            start_time_of_day_us_ = s->start_time_of_day_us;
            start_playing();
            // The host answers the last pong with its Start: a round trip.
            ack_rtt_us_ = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - last_pong_).count();
            // The host's first inputs may overtake its Start (they go as
            // datagrams, or its last reliably, on another channel): they
            // count now, in the order they came.
            std::vector<Early> early;
            early.swap(early_);
            for (Early& e : early) {
                if (state_ != State::Playing) break;
                handling_reliable_ = e.reliable;
                handle_message(e.message);
            }
            handling_reliable_ = true;
            return;
        }
        if (!host && (std::holds_alternative<Inputs>(m) || std::holds_alternative<Hash>(m)) &&
            early_.size() < kMaxEarlyMessages) {
            early_.push_back({std::move(m), handling_reliable_});
            return;
        }
        // A datagram past those kept comes again.
        if (!host && std::holds_alternative<Inputs>(m) && !handling_reliable_) return;
        return unexpected();
    case State::Playing:
        if (auto* in = std::get_if<Inputs>(&m)) return handle_inputs(*in, handling_reliable_);
        if (const auto* p = std::get_if<Ping>(&m)) {
            send(peer_, kTalkChannel, Pong{p->seq, p->time_us});
            return;
        }
        if (const auto* p = std::get_if<Pong>(&m)) {
            if (!ping_out_ || p->seq != ping_seq_ || p->time_us != ping_sent_us_) {
                fail("the other player answered a ping that was never sent", "answered a ping that was never sent");
                return;
            }
            ping_out_ = false;
            game_rtts_.push_back(us_since_began() - static_cast<int64_t>(p->time_us));
            if (game_rtts_.size() > kGameRoundTrips) game_rtts_.pop_front();
            return;
        }
        if (const auto* h = std::get_if<Hash>(&m)) return handle_hash(*h);
        if (const auto* a = std::get_if<Ahead>(&m)) {
            peer_ahead_ = a->sixteenths;
            return;
        }
        if (const auto* c = std::get_if<Watchers>(&m); c && !host) {
            told_watchers_ = c->count;
            return;
        }
        return unexpected();
    default: return unexpected();
    }
}

// The host's Hello, on the guest.
void Link::handle_hello(const Hello& h) {
    got_hello_ = true;
    if (h.nonce == nonce_) {
        fail("this machine reached itself, not the other player", "a machine that reached itself");
        return;
    }
    if (std::string why = mismatch({h.version, h.options, h.start_time_of_day_us}, self_); !why.empty()) fail(why, why);
}

int64_t Link::us_since_began() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began_).count();
}

void Link::send_ping() {
    ++ping_seq_;
    ping_sent_us_ = static_cast<uint64_t>(us_since_began());
    send(peer_, kTalkChannel, Ping{ping_seq_, ping_sent_us_});
}

void Link::keep_measuring() {
    if (state_ != State::Playing || role_ == Role::Watcher || ping_out_) return;
    if (us_since_began() - static_cast<int64_t>(ping_sent_us_) < kGamePingEveryUs) return;
    send_ping();
    ping_out_ = true;
}

int64_t Link::round_trip_now_us() const {
    if (game_rtts_.size() < kGameRoundTripsFirst) return rtt_us_;
    // The middle one (the lower of two): a ping lost and resent, or one
    // that waited out an outage or a window opening at the other end, moves
    // it by one place, not to its own length.
    std::vector<int64_t> sorted(game_rtts_.begin(), game_rtts_.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted[(sorted.size() - 1) / 2];
}

void Link::start_playing() {
    state_ = State::Playing;
    next_send_ = next_receive_ = kept_from_ = unacked_from_ = static_cast<uint32_t>(delay_);
    peer_heard_ = told_heard_ = heard();
    ack_rtt_us_ = rtt_us_;  // the host's measure (the guest's is taken as the Start comes)
    asked_ = 0;
    last_heard_ = last_datagram_ = Clock::now();
    line_ = lines::playing(where_);
}

int Link::own_socket() const { return role_ == Role::Host ? 0 : 1; }

// The other's inputs: every tick from in.from on, those this side holds
// already checked against what came before, the rest taken in order; a
// datagram that begins past the next tick awaited is let be (one before it
// was lost or overtaken, and it comes again).
void Link::handle_inputs(Inputs& in, bool reliable) {
    auto broke = [&](const std::string& e) { fail("the other player sent " + e, e); };
    if (in.heard >= next_send_ || in.heard + 1 < static_cast<uint32_t>(delay_))
        return broke("an acknowledgement of tick " + std::to_string(in.heard) + ", which this side never sent");
    if (in.from < static_cast<uint32_t>(delay_))
        return broke("inputs for tick " + std::to_string(in.from) + ", before the first, " + std::to_string(delay_));
    const auto end = static_cast<uint32_t>(in.from + in.ticks.size());
    const uint32_t base = std::max(asked_, static_cast<uint32_t>(delay_));
    if (end > base + kMaxTicksAhead)
        return broke("inputs " + std::to_string(end - 1 - base) + " ticks ahead of the game");
    const int theirs = 1 - own_socket();
    for (size_t k = 0; k < in.ticks.size(); ++k) {
        const auto tick = static_cast<uint32_t>(in.from + k);
        const std::vector<Event>& events = in.ticks[k];
        if (events.size() > kMaxInputsPerTick)
            return broke(std::to_string(events.size()) + " inputs for tick " + std::to_string(tick) +
                         ", more than a keyboard and two sticks make in a tick (" + std::to_string(kMaxInputsPerTick) +
                         " at most)");
        for (const Event& e : events)
            if (e.kind != Event::Kind::Key && e.socket != theirs)
                return broke(std::string("an input for stick ") + socket_name(e.socket) + ", theirs is " +
                             socket_name(theirs));
        if (tick < next_receive_ && tick >= kept_from_ && peer_ticks_[tick - kept_from_] != events)
            return broke("inputs for tick " + std::to_string(tick) + " other than it sent before");
    }
    // What comes reliably comes in order, behind the ticks before it.
    if (reliable && in.from > next_receive_)
        return broke("inputs from tick " + std::to_string(in.from) + ", expected " + std::to_string(next_receive_) +
                     " at the latest");
    take_ack(in.heard);
    if (in.from > next_receive_ || end <= next_receive_) {
        ++carriage_.nothing_new;
        return;
    }
    for (uint32_t tick = next_receive_; tick < end; ++tick) {
        peer_ticks_.push_back(std::move(in.ticks[tick - in.from]));
        ++carriage_.ticks;
        if (reliable)
            ++carriage_.ticks_at_end;
        else if (in.again)
            ++carriage_.ticks_resent;
        else if (tick + 1 != end)
            ++carriage_.ticks_later;
    }
    next_receive_ = end;
}

// The other holds this side's ticks up to `heard`: those are sent no more.
void Link::take_ack(uint32_t heard) {
    if (heard <= peer_heard_) return;
    peer_heard_ = heard;
    const auto now = Clock::now();
    if (heard >= unacked_from_ && heard - unacked_from_ < unacked_.size()) {
        const int64_t us =
            std::chrono::duration_cast<std::chrono::microseconds>(now - unacked_[heard - unacked_from_].sent).count();
        ack_rtt_us_ = ack_rtt_us_ == 0 ? us : (7 * ack_rtt_us_ + us) / 8;
    }
    while (unacked_from_ <= heard && !unacked_.empty()) {
        unacked_.pop_front();
        ++unacked_from_;
    }
}

int Link::repeat_ms() const {
    return static_cast<int>(
        std::clamp<int64_t>(ack_rtt_us_ / 1000 + 1000 / kFramesPerSecond + 1, kRepeatAtLeastMs, kRepeatAtMostMs));
}

bool Link::repeat_if_due() {
    if ((unacked_.empty() && told_heard_ == heard()) || ms_since(last_datagram_) < repeat_ms()) return false;
    send_unacked(true);
    return true;
}

void Link::send_unacked(bool again, bool reliably) {
    const size_t most = reliably ? kMaxMessageBytes : kMaxDatagramBytes;
    size_t at = 0;
    int sent = 0;
    do {
        Inputs m{static_cast<uint32_t>(unacked_from_ + at), {}, heard(), again};
        size_t bytes = kInputsHeaderBytes;
        while (at < unacked_.size() && m.ticks.size() < kMaxTicksPerInputs) {
            const size_t n = inputs_tick_bytes(unacked_[at].events);
            if (bytes + n > most) break;
            bytes += n;
            m.ticks.push_back(unacked_[at++].events);
        }
        std::vector<uint8_t> out;
        if (!encode(m, out, error_)) return;
        if (reliably)
            send_bytes(peer_, kInputChannel, out);
        else if (peer_ && path_->send_datagram(peer_, out))
            ++carriage_.datagrams;
        ++sent;
    } while (at < unacked_.size() && (reliably || sent < kMostDatagramsATick));
    if (again) ++carriage_.sent_again;
    told_heard_ = heard();
    last_datagram_ = Clock::now();
}

void Link::handle_hash(const Hash& h) {
    if (last_peer_hash_ && h.frame <= *last_peer_hash_) {
        std::string e = "a fingerprint for frame " + std::to_string(h.frame) + " after one for frame " +
                        std::to_string(*last_peer_hash_);
        fail("the other player sent " + e, e);
        return;
    }
    last_peer_hash_ = h.frame;
    if (auto own = own_hashes_.find(h.frame); own != own_hashes_.end()) {
        if (own->second != h.hash && !desync_frame_) desync_frame_ = h.frame;
        own_hashes_.erase(own_hashes_.begin(), std::next(own));
        return;
    }
    if (last_own_hash_ && h.frame < *last_own_hash_) return;  // one this side never made: nothing to compare
    if (peer_hashes_.size() >= kMaxHashesKept) {
        fail("the other player sent too many fingerprints ahead of the game",
             "too many fingerprints ahead of the game");
        return;
    }
    peer_hashes_[h.frame] = h.hash;
}

bool Link::send_hash(uint32_t frame, uint64_t hash) {
    if (state_ != State::Playing) {
        error_ = "the link is not playing";
        return false;
    }
    if (last_own_hash_ && frame <= *last_own_hash_) {
        error_ = "a fingerprint for frame " + std::to_string(frame) + " after one for frame " +
                 std::to_string(*last_own_hash_);
        return false;
    }
    if (!send(peer_, kTalkChannel, Hash{frame, hash})) return false;
    last_own_hash_ = frame;
    if (auto theirs = peer_hashes_.find(frame); theirs != peer_hashes_.end()) {
        if (theirs->second != hash && !desync_frame_) desync_frame_ = frame;
        peer_hashes_.erase(peer_hashes_.begin(), std::next(theirs));
        return true;
    }
    // Theirs for earlier frames will not come now.
    peer_hashes_.erase(peer_hashes_.begin(), peer_hashes_.lower_bound(frame));
    own_hashes_[frame] = hash;
    while (own_hashes_.size() > kMaxHashesKept) own_hashes_.erase(own_hashes_.begin());
    return true;
}

bool Link::send_ahead(int sixteenths) {
    if (state_ != State::Playing || role_ == Role::Watcher) {
        error_ = "the link is not playing";
        return false;
    }
    const Ahead a{static_cast<int16_t>(std::clamp(sixteenths, -kMostAheadSixteenths, kMostAheadSixteenths))};
    return send(peer_, kTalkChannel, a);
}

bool Link::send_inputs(uint32_t tick, std::span<const Event> events) {
    if (state_ != State::Playing) {
        error_ = ended() ? "the link has ended" : "the game has not begun";
        return false;
    }
    if (tick != next_send_) {
        error_ = "inputs for tick " + std::to_string(tick) + ", the next to send is " + std::to_string(next_send_);
        return false;
    }
    if (events.size() > kMaxInputsPerTick) {
        error_ = std::to_string(events.size()) + " inputs for tick " + std::to_string(tick) + " (at most " +
                 std::to_string(kMaxInputsPerTick) + ")";
        return false;
    }
    for (const Event& e : events) {
        if (e.kind != Event::Kind::Key && e.socket != own_socket()) {
            error_ = std::string("stick ") + socket_name(e.socket) + " is the other player's";
            return false;
        }
    }
    if (!peer_) {
        error_ = "no other player to send to";
        return false;
    }
    if (std::string e = check(Inputs{tick, {std::vector<Event>(events.begin(), events.end())}, heard()}); !e.empty()) {
        error_ = e;
        return false;
    }
    unacked_.push_back({std::vector<Event>(events.begin(), events.end()), Clock::now()});
    ++next_send_;
    send_unacked(false);
    path_->flush();
    return true;
}

std::optional<std::vector<Event>> Link::inputs_for(uint32_t tick) {
    // The other player's inputs that came before it left still count: it
    // played those ticks before it went.
    if (state_ != State::Playing && !(state_ == State::Ended && delay_ > 0)) return std::nullopt;
    asked_ = std::max(asked_, tick);
    if (tick < static_cast<uint32_t>(delay_)) {
        waiting_since_.reset();
        return std::vector<Event>{};
    }
    while (kept_from_ < tick && !peer_ticks_.empty()) {
        peer_ticks_.pop_front();
        ++kept_from_;
    }
    if (tick < kept_from_) return std::nullopt;  // asked for before: forgotten
    if (tick >= next_receive_) {
        if (state_ == State::Playing && !waiting_since_) waiting_since_ = Clock::now();
        return std::nullopt;
    }
    waiting_since_.reset();
    return peer_ticks_[tick - kept_from_];
}

Status Link::status() const {
    Status s;
    s.line = line_;
    switch (state_) {
    case State::Ended: s.phase = Status::Gone; break;
    case State::Playing:
        s.phase = Status::Playing;
        if (waiting_since_) {
            int64_t ms = ms_since(*waiting_since_);
            if (ms > timeouts_.stall_ms) {
                s.phase = Status::Stalled;
                s.line = lines::stalled(ms);
            }
        }
        break;
    default: s.phase = Status::Waiting;
    }
    return s;
}

void Link::check_timeouts() {
    switch (state_) {
    case State::Listening:
        if (ms_since(began_) > timeouts_.wait_for_guest_ms)
            end(lines::nobody_came(where_, timeouts_.wait_for_guest_ms));
        else
            say_notes();
        break;
    case State::Connecting:
        if (path_->refused())
            end(lines::nothing_listens(where_));
        else if (ms_since(began_) > timeouts_.connect_ms)
            end(lines::no_answer_in(where_, timeouts_.connect_ms));
        break;
    case State::Greeting:
    case State::Measuring:
        if (ms_since(phase_began_) > timeouts_.handshake_ms) {
            std::string e = lines::handshake_too_long(timeouts_.handshake_ms);
            fail(e, e);
        }
        break;
    case State::Playing:
        // A watcher hears nothing while the host waits for its guest: ENet
        // tells of a host that has gone.
        if (role_ != Role::Watcher && ms_since(last_heard_) > timeouts_.gone_ms) {
            std::string e = lines::no_word(timeouts_.gone_ms);
            fail(e, e);
        }
        break;
    case State::Ended:
        if (peer_ && Clock::now() >= linger_until_) {
            path_->drop(peer_);
            peer_ = kNoPeer;
        }
        break;
    }
}

bool Link::send(PeerId peer, int channel, const Message& m) {
    std::vector<uint8_t> bytes;
    if (!encode(m, bytes, error_)) return false;
    return send_bytes(peer, channel, bytes);
}

bool Link::send_bytes(PeerId peer, int channel, std::span<const uint8_t> bytes) {
    if (!peer) {
        error_ = "no other player to send to";
        return false;
    }
    if (!path_->send(peer, channel, bytes)) {
        error_ = "the network would not take the message";
        return false;
    }
    return true;
}

void Link::fail(const std::string& line, const std::string& reason_for_peer) {
    if (ended()) return;
    if (role_ == Role::Host && state_ == State::Measuring) {
        // Not the other player after all, or not one to play with.
        drop_guest(lines::turned_away(where_, reason_for_peer), reason_for_peer);
        return;
    }
    quit(line, reason_for_peer);
}

void Link::quit(const std::string& line, const std::string& reason_for_peer) {
    if (ended()) return;
    if (peer_) {
        std::string reason = clip_text(reason_for_peer);
        if (state_ == State::Playing)
            send(peer_, kTalkChannel, Bye{reason});
        else
            send(peer_, kTalkChannel, Refuse{reason});
        path_->leave(peer_);
        path_->flush();
    }
    end(line);
}

void Link::end(const std::string& line) {
    if (ended()) return;
    state_ = State::Ended;
    line_ = line;
    waiting_since_.reset();
    linger_until_ = Clock::now() + std::chrono::milliseconds(timeouts_.close_ms);
}

void Link::close(const std::string& reason) {
    if (!path_) return;
    // The watchers go with the game, behind the last inputs they were sent
    // (the game may have gone on a little after the link ended).
    for (Watcher& w : watchers_) {
        catch_up(w, true);
        send_watcher_away(w, ended() ? line_ : reason);
    }
    if (!watchers_.empty()) {
        watchers_.clear();
        linger_until_ = Clock::now() + std::chrono::milliseconds(timeouts_.close_ms);
    }
    if (!ended()) {
        if (peer_) {
            std::string r = clip_text(reason);
            // The inputs the other has not acknowledged go reliably ahead of
            // the goodbye, so that it has every tick this side played.
            if (state_ == State::Playing) {
                send_unacked(false, true);
                send(peer_, kInputChannel, Bye{r});
            } else {
                send(peer_, kTalkChannel, Refuse{r});
            }
            path_->leave(peer_);
        }
        end(reason);
    }
    // Until the peer (and the watchers) have the goodbye and have let go,
    // or the time is up.
    while ((peer_ || !callers_.empty()) && Clock::now() < linger_until_) poll(10);
    if (peer_) {
        path_->drop(peer_);
        peer_ = kNoPeer;
    }
}

void Link::refuse_stranger(PeerId peer, const std::string& reason) {
    send(peer, kTalkChannel, Refuse{clip_text(reason)});
    path_->leave(peer);
    const auto until = Clock::now() + std::chrono::milliseconds(kRefusedLingerMs);
    if (Caller* c = find_caller(peer)) {
        c->leaving = true;
        c->until = until;
    } else {
        callers_.push_back({peer, path_->name(peer), true, until, {}});
    }
}

void Link::turn_away(PeerId peer, const std::string& where, const std::string& reason) {
    refuse_stranger(peer, reason);
    note(lines::turned_away(where, reason));
}

void Link::let_go(PeerId peer) {
    if (Caller* c = find_caller(peer)) callers_.erase(callers_.begin() + (c - callers_.data()));
    path_->drop(peer);
}

// The guest goes before the game begins (sent away with a reason, or of
// its own accord): the host waits on for the other player.
void Link::drop_guest(const std::string& what, const std::string& reason_for_peer) {
    if (peer_) {
        PeerId guest = peer_;
        peer_ = kNoPeer;
        path_->keep(guest, false);
        if (!reason_for_peer.empty()) {
            refuse_stranger(guest, reason_for_peer);
        } else {
            path_->leave(guest);
            callers_.push_back({guest, where_, true, Clock::now() + std::chrono::milliseconds(kRefusedLingerMs), {}});
        }
    }
    listen_again();
    note(what);
}

void Link::listen_again() {
    state_ = State::Listening;
    got_hello_ = false;
    rtts_.clear();
    where_ = listening_where_;
    line_ = lines::waiting(where_);
}

// A caller let go, said in the status line while the host waits.
void Link::note(const std::string& what) {
    ++callers_gone_;
    note_ = what;
    ++notes_unsaid_;
    if (state_ == State::Listening && Clock::now() >= next_note_) say_notes();
}

void Link::say_notes() {
    if (notes_unsaid_ == 0 || Clock::now() < next_note_) return;
    line_ = lines::noted(note_, notes_unsaid_ - 1, where_);
    notes_unsaid_ = 0;
    next_note_ = Clock::now() + std::chrono::milliseconds(kNoteEveryMs);
}

void Link::service_callers() {
    auto now = Clock::now();
    for (size_t i = 0; i < callers_.size();) {
        if (callers_[i].leaving && now >= callers_[i].until) {
            path_->drop(callers_[i].peer);
            callers_.erase(callers_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    if (role_ == Role::Host) watch_callers();
}

// A caller has hello_ms from its coming to say a good Hello, or is let go.
void Link::watch_callers() {
    std::vector<Caller> silent;
    for (const Caller& c : callers_)
        if (!c.leaving && ms_since(c.since) > timeouts_.hello_ms) silent.push_back(c);
    for (const Caller& c : silent) {
        let_go(c.peer);
        note(lines::said_nothing(c.where, timeouts_.hello_ms));
    }
}

}  // namespace pc::net
