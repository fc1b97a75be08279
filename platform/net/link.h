// The link between the two machines of a network game: the game's protocol
// over a path (path.h; ENet's, enet_path.h, unless told otherwise).
//
// One machine hosts (listen(): it waits for one guest on its port, and
// refuses any other that comes), the other joins (connect()).  Before the
// game they shake hands: Hello both ways (version and game options must be
// the same, else both sides are refused with the reason), a few pings for
// the round trip, then the host's Start: the input delay D it chose from
// the round trip and its start time of day, which both machines use.
// Until then whoever comes to the host is only a caller: one that says no
// hello in time, never completes its connection, speaks another protocol
// or version, or breaks the handshake's rules is sent away, the host's
// status line says so, and the host waits on for the other player.
//
// In the game each machine sends its own player's inputs for every tick,
// D ticks ahead (send_inputs), and may run tick k only once inputs_for(k)
// has the other player's; ticks 0 to D - 1 hold no inputs.  They go as
// datagrams, each holding every tick of this side's the other has not
// acknowledged (and this side's acknowledgement of the other's), so that
// one lost is made good by the next tick's, with no wait for a resend; a
// side that stands still (held for the other) sends its own again once a
// round trip has gone by unacknowledged.  The last go reliably with the
// goodbye.  Nothing here
// runs on its own: the caller calls poll() often (every frame, and while it
// waits: poll(ms) waits up to ms for traffic), and wait_ready() waits for
// the handshake, bounded by the timeouts, calling back with the status so
// that a window stays alive.
//
//   auto link = Link::connect("127.0.0.1", kDefaultPort, me, {}, error);
//   if (!link || !link->wait_ready(show)) ... link->status().line says why
//   link->send_inputs(tick + link->input_delay(), mine);
//   auto theirs = link->inputs_for(tick);   // nullopt: not yet, or ended()
//   if (!theirs && !link->ended()) link->poll(10);
//
// Everything that comes from the network is checked (see messages.h); a
// peer that breaks the rules is sent away, and the link ends with a line
// that says what it did.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/messages.h"
#include "platform/net/path.h"

namespace pc::net {

constexpr uint16_t kDefaultPort = 7667;
// What a guest asks to connect with (ENet's connect data), and what both
// leave with; a connection without it is no player of ours (enet_path.h).
constexpr uint32_t kConnectCode = 0x50584E00u | kProtocol;
// The peer's inputs are kept this many ticks ahead of the tick asked for,
// no more: an honest peer is never more than twice the input delay ahead.
constexpr uint32_t kMaxTicksAhead = 512;
// A guest keeps the host's first messages that overtake its Start, no more.
constexpr size_t kMaxEarlyMessages = 64;
// The host keeps the game's inputs for watchers who come later up to this
// many bytes, as sent (a tick with both sticks moving takes 38, an empty
// one next to nothing): an hour and three quarters of both paddles moving
// all the time, 20 minutes of both players making all the inputs a tick
// takes.  Past it, it keeps none, and a watcher that comes is refused.
constexpr size_t kMaxKeptForWatchers = 16u << 20;

// The input delay for a round trip: the ticks half of it takes, rounded up,
// and one more, at least kMinInputDelay.
int input_delay_for_rtt(int64_t rtt_us);

// This machine's addresses for the other player to join: those of its
// interfaces that are up, of the families asked for (IPv4 first, IPv6
// global and site ones, no link-local), the loopback ones only when there
// is no other; at most 8.
std::vector<std::string> local_addresses(bool ipv4 = true, bool ipv6 = true);

// What this machine says of itself in the handshake.
struct Self {
    std::string version;               // the program's
    std::string options;               // the options that change the game, as one string
    int64_t start_time_of_day_us = 0;  // the BIOS clock at power-on; the host's is used
};

// How long things may take, in milliseconds (short ones for the tests).
struct Timeouts {
    int wait_for_guest_ms = 10 * 60 * 1000;  // the host waiting for the other player
    int connect_ms = 10000;                  // the guest reaching the host
    int hello_ms = 5000;                     // on the host: a caller's hello, from its first datagram
    int handshake_ms = 10000;                // hello to start
    int stall_ms = 500;                      // the link counts as stalled
    int gone_ms = 10000;                     // no word from the other player: gone
    int close_ms = 1000;                     // a goodbye's delivery
    int pings = 5;                           // round trips measured
    // On the host: a watcher that acknowledges nothing of what it is sent
    // is gone (ENet's resends are held to a quarter of a second, so a
    // lossy link acknowledges well within it).
    int watcher_gone_ms = 3000;
};

// How the other player's inputs came, and what this side sent of its own.
struct Carriage {
    uint64_t datagrams = 0;      // of this side's inputs sent
    uint64_t sent_again = 0;     // of them, sent again while this side stood still
    uint64_t ticks = 0;          // of the other's taken
    uint64_t ticks_later = 0;    // of them, first heard in a later tick's datagram (theirs lost or overtaken)
    uint64_t ticks_resent = 0;   // first heard in one the other sent again: only by a resend
    uint64_t ticks_at_end = 0;   // first heard in the goodbye's reliable carriage
    uint64_t nothing_new = 0;    // datagrams that came with nothing new (twice, or overtaken)
};

struct Status {
    enum Phase { Waiting, Playing, Stalled, Gone };
    Phase phase = Waiting;
    std::string line;  // for a line of the window: "waiting for the other player on port 7667"
};

using StatusFn = std::function<bool(const Status&)>;  // false: give up waiting

class Link {
public:
    enum class Role { Host, Guest, Watcher };

    // Opens the host's UDP port (addr "" or "*" for all interfaces, IPv4
    // and IPv6 on the same port, port 0 for any free one; an IPv4 address,
    // or "0.0.0.0", IPv4 alone; an IPv6 one, or "::", IPv6 alone) and waits
    // for a guest in poll().  Nullptr with the problem when the port cannot
    // be had.  Where IPv6 cannot be had on all interfaces, IPv4 goes on
    // alone and notice() says so.
    static std::unique_ptr<Link> listen(const std::string& addr, uint16_t port, const Self& self,
                                        const Timeouts& timeouts, std::string& error);
    // Sets out to reach the host; the rest happens in poll().
    static std::unique_ptr<Link> connect(const std::string& host, uint16_t port, const Self& self,
                                         const Timeouts& timeouts, std::string& error);
    // Sets out to watch the game the host at host:port plays: it sends no
    // inputs and gets both players' of every tick from the first
    // (watched_for()), the host's start time of day once ready.
    static std::unique_ptr<Link> watch(const std::string& host, uint16_t port, const Self& self,
                                       const Timeouts& timeouts, std::string& error);
    // listen() or connect(), then wait_ready(); nullptr with the reason when
    // there is no game.
    static std::unique_ptr<Link> host(const std::string& addr, uint16_t port, const Self& self,
                                      const Timeouts& timeouts, const StatusFn& on_status, std::string& error);
    static std::unique_ptr<Link> join(const std::string& host, uint16_t port, const Self& self,
                                      const Timeouts& timeouts, const StatusFn& on_status, std::string& error);
    // The link over another path: a host's listening (where: "" for its
    // port), a guest's or a watcher's reaching (where: the host's name, for
    // the status lines).
    static std::unique_ptr<Link> over(std::unique_ptr<Path> path, Role role, const std::string& where,
                                      const Self& self, const Timeouts& timeouts);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Serves the network: waits up to timeout_ms for traffic, takes all that
    // came, and checks the timeouts.
    void poll(int timeout_ms);
    // Polls until the handshake is done (true) or failed, timed out or given
    // up by on_status (false; status().line says why).
    bool wait_ready(const StatusFn& on_status);

    Role role() const { return role_; }
    bool ready() const { return state_ == State::Playing; }
    bool ended() const { return state_ == State::Ended; }
    Status status() const;
    uint16_t port() const { return path_->port(); }  // the local UDP port
    // The families the host listens on, or the guest speaks.
    bool ipv4() const { return path_->ipv4(); }
    bool ipv6() const { return path_->ipv6(); }
    const std::string& notice() const { return path_->notice(); }  // a word on how the port was opened, once
    // The other machine is called what `name` says from now on (asked
    // again at every rename_peer(), and when the guest comes), in place of
    // its address: met through a meeting server, its address is the
    // bridge's on the loopback.
    void name_peer_by(std::function<std::string()> name) {
        peer_namer_ = std::move(name);
        rename_peer();
    }
    void rename_peer() {
        if (!peer_namer_ || (role_ == Role::Host && peer_ == kNoPeer)) return;
        const std::string name = peer_namer_();
        // The line said now names it anew too.
        if (const size_t at = where_.empty() ? std::string::npos : line_.find(where_); at != std::string::npos)
            line_.replace(at, where_.size(), name);
        where_ = name;
    }
    // Known once ready.
    int input_delay() const { return delay_; }
    int64_t start_time_of_day_us() const { return start_time_of_day_us_; }
    int64_t rtt_us() const { return rtt_us_; }  // the host's measure; 0 on the guest
    // The round trip as the game goes: in the game each player pings the
    // other every half second (on the talk channel, answered at the other's
    // next poll, which a game does once a tick), and this is the middle of
    // the last five it measured; rtt_us() until three have come.
    int64_t round_trip_now_us() const;

    // Sends this player's inputs for a tick: ticks one after another from
    // input_delay() on.  False (and nothing sent) when the link is not
    // playing or the tick or the inputs are wrong; error() says which.
    bool send_inputs(uint32_t tick, std::span<const Event> events);
    // The other player's inputs for the tick once they are here, without
    // waiting (poll() takes in what came); the ticks before it are
    // forgotten (ask in order).
    std::optional<std::vector<Event>> inputs_for(uint32_t tick);
    // How far this player runs ahead of what it hears, for the other
    // (net::Ahead; false when the link is not playing), and the other's
    // latest word of it, once (nothing when no new word came).
    bool send_ahead(int sixteenths);
    std::optional<int> peer_ahead() { return std::exchange(peer_ahead_, std::nullopt); }

    // On the host: both players' inputs of a tick the two machines agree
    // on, in the order they go into the machine (ticks in order from 0,
    // each once).  Every watcher gets them, and one that comes later gets
    // all of them first.
    void feed_watchers(uint32_t tick, std::span<const Watched::Entry> entries);
    // How many watch the game: on the host its watchers, on the guest and
    // a watcher what the host told last.
    int watchers() const { return role_ == Role::Host ? static_cast<int>(watchers_.size()) : told_watchers_; }
    // On a watcher: the inputs of both players of a tick once here (they
    // stay once the host has gone); the ticks before it are forgotten.
    std::optional<std::vector<Event>> watched_for(uint32_t tick);
    // On a watcher: how many ticks have come whole, from the first.
    uint32_t watched_ticks() const { return role_ == Role::Watcher ? next_receive_ : 0; }
    // On a watcher: the link ended with the host's goodbye (its game is
    // over, and every tick it played has come), not broken.
    bool host_said_goodbye() const { return host_said_goodbye_; }
    // On the host: the bytes kept of the game so far for watchers to come,
    // and whether the game went past kMaxKeptForWatchers (no more are
    // kept, and a watcher that comes now is refused).
    size_t kept_for_watchers() const {
        return fed_.capacity() + (fed_last_ ? fed_last_->entries.capacity() * sizeof(Watched::Entry) : 0);
    }
    bool watchable_from_start() const { return !fed_full_; }
    // On the host: the messages ENet holds for the watchers, not sent yet.
    size_t waiting_for_watchers() const;

    // How the inputs went both ways so far.
    const Carriage& carriage() const { return carriage_; }

    // This machine's fingerprint at a frame (frames in rising order).  The
    // other side's are compared with it as both come.
    bool send_hash(uint32_t frame, uint64_t hash);
    // The first frame at which the two machines' fingerprints differ.
    std::optional<uint32_t> desync_frame() const { return desync_frame_; }

    // Says goodbye with the reason and closes (waiting at most close_ms for
    // the goodbye to arrive).  The link has ended after it.
    void close(const std::string& reason);

    const std::string& error() const { return error_; }  // of the last call that failed
    // Datagrams at our port that were none of the game's, and the last one's
    // description: a stranger's, or too large to be ENet's.
    uint64_t stray_datagrams() const { return stray_datagrams_; }
    uint64_t service_errors() const { return service_errors_; }  // reads ENet gave up on
    const std::string& stray_note() const { return stray_note_; }
    // On the host: the callers let go before the game (sent away, silent,
    // never connected, or gone by themselves).
    uint64_t callers_gone() const { return callers_gone_; }

private:
    enum class State { Listening, Connecting, Greeting, Measuring, Playing, Ended };
    using Clock = std::chrono::steady_clock;

    Link(Role role, const Self& self, const Timeouts& timeouts);
    bool open(const std::string& addr, uint16_t port, std::string& error);
    void begin();
    void handle(const PathEvent& e);
    void handle_connect(PeerId peer);
    void handle_disconnect(PeerId peer, bool left);
    void handle_dropped(const PathEvent& e);
    void handle_receive(PeerId peer, int channel, std::span<const uint8_t> bytes, bool reliable);
    void handle_message(Message& m);
    void handle_hello(const Hello& h);
    // The host's callers, not (yet) the guest.
    struct Caller;
    Caller* find_caller(PeerId peer);
    void handle_caller(PeerId peer, int channel, std::span<const uint8_t> bytes, bool reliable);
    void take_guest(PeerId peer, const Hello& h);
    void turn_away(PeerId peer, const std::string& where, const std::string& reason);
    void let_go(PeerId peer);
    void drop_guest(const std::string& what, const std::string& reason_for_peer);
    void listen_again();
    void note(const std::string& what);
    void say_notes();
    void watch_callers();
    void handle_inputs(Inputs& in, bool reliable);
    void take_ack(uint32_t heard);
    // This side's inputs not yet acknowledged, as datagrams (again: while
    // it stands still), or reliably on channel 0 behind the last.
    void send_unacked(bool again, bool reliably = false);
    bool repeat_if_due();
    int repeat_ms() const;
    uint32_t heard() const { return next_receive_ - 1; }
    void handle_hash(const Hash& h);
    void handle_watched(const Watched& w);
    struct Watcher;
    void take_watcher(PeerId peer, const std::string& where);
    // The game so far to a watcher that came late, a batch at a time as
    // ENet sends them on (all that is left when whole).
    void catch_up(Watcher& w, bool whole = false);
    void send_watcher_away(const Watcher& w, const std::string& reason);
    void handle_watcher(PeerId peer, int channel, std::span<const uint8_t> bytes, bool reliable);
    bool is_watcher(const PeerId peer) const;
    void drop_watcher(PeerId peer);
    void tell_watchers_count();
    void send_ping();
    // In the game: the next ping once the last was answered half a second ago.
    void keep_measuring();
    int64_t us_since_began() const;
    void start_playing();
    int own_socket() const;  // the stick this side's player plays: the host A, the guest B
    void check_timeouts();
    bool send(PeerId peer, int channel, const Message& m);
    bool send_bytes(PeerId peer, int channel, std::span<const uint8_t> bytes);
    void keep_fed(Watched w);
    // The peer broke the rules, or took too long: a host that has no game
    // yet sends it away and waits on; otherwise the link ends (quit()).
    void fail(const std::string& line, const std::string& reason_for_peer);
    // Ends the link: a Refuse (before the game) or a Bye carries the reason
    // to the peer when it is still there; line is what this side shows.
    void quit(const std::string& line, const std::string& reason_for_peer);
    void end(const std::string& line);
    void refuse_stranger(PeerId peer, const std::string& reason);
    void service_callers();
    int64_t ms_since(Clock::time_point t) const;

    Role role_;
    Self self_;
    Timeouts timeouts_;
    State state_;
    std::unique_ptr<Path> path_;
    PeerId peer_ = kNoPeer;
    std::string where_;  // "port 7667", "127.0.0.1:7667"
    std::function<std::string()> peer_namer_;  // name_peer_by's, or none: the path's name
    uint64_t nonce_ = 0;
    bool got_hello_ = false;
    Clock::time_point began_, phase_began_, last_heard_;
    Clock::time_point linger_until_;  // once ended: the peer is let go then at the latest

    // The round trip, on the host; in the game on both sides (one ping
    // out at a time: a Pong is for the last Ping sent, and only once).
    int pings_done_ = 0;
    uint32_t ping_seq_ = 0;
    uint64_t ping_sent_us_ = 0;
    std::vector<int64_t> rtts_;
    bool ping_out_ = false;
    std::deque<int64_t> game_rtts_;  // the latest, at most kGameRoundTrips

    int delay_ = 0;
    int64_t start_time_of_day_us_ = 0;
    // The host's, come before its Start.
    struct Early {
        Message message;
        bool reliable = true;
    };
    std::vector<Early> early_;
    int64_t rtt_us_ = 0;

    uint32_t next_send_ = 0;     // the tick this side sends next
    uint32_t next_receive_ = 0;  // the tick expected from the peer
    uint32_t asked_ = 0;         // the latest tick asked for
    uint32_t kept_from_ = 0;     // the tick of peer_ticks_.front()
    std::deque<std::vector<Event>> peer_ticks_;
    // This side's ticks the other has not acknowledged, from unacked_from_,
    // each with when it first went; the last tick of this side's the other
    // holds with all before it; the acknowledgement last sent; the round
    // trip from tick to acknowledgement, smoothed.
    struct Unacked {
        std::vector<Event> events;
        Clock::time_point sent;
    };
    std::deque<Unacked> unacked_;
    uint32_t unacked_from_ = 0;
    uint32_t peer_heard_ = 0;
    uint32_t told_heard_ = 0;
    Clock::time_point last_datagram_;
    int64_t ack_rtt_us_ = 0;
    Clock::time_point last_pong_;  // on the guest: its last answer to the host's pings
    Carriage carriage_;
    bool handling_reliable_ = true;  // the message being handled came so
    std::optional<Clock::time_point> waiting_since_;

    std::map<uint32_t, uint64_t> own_hashes_, peer_hashes_;
    std::optional<uint32_t> last_own_hash_, last_peer_hash_;
    std::optional<uint32_t> desync_frame_;

    // On the host: the connections that are not the guest's.  A caller has
    // hello_ms from its coming to say a good Hello; one sent away is let go
    // once its goodbye is through, or after a while.
    struct Caller {
        PeerId peer;
        std::string where;        // its address, "127.0.0.1:40000"
        bool leaving = false;     // sent away
        Clock::time_point until;  // leaving: let go then at the latest
        Clock::time_point since;  // its coming
    };
    std::vector<Caller> callers_;
    // On the host: the watchers, and every tick's inputs they were sent:
    // the messages encoded one after another, each behind its length (two
    // bytes), but the last, which the empty ticks after it go into.
    struct Watcher {
        PeerId peer;
        std::string where;
        size_t sent = 0;    // of fed_, while it catches up
        bool live = false;  // caught up: sent each tick as it is agreed on
    };
    std::vector<Watcher> watchers_;
    std::vector<uint8_t> fed_;
    std::optional<Watched> fed_last_;
    bool fed_full_ = false;
    bool host_said_goodbye_ = false;
    std::optional<int> peer_ahead_;
    int told_watchers_ = 0;  // on the guest and a watcher: the host's word
    // On a watcher: the ticks come, from watched_from_, and the parts of
    // the next.
    std::deque<std::vector<Event>> watched_;
    uint32_t watched_from_ = 0;
    std::vector<Event> watched_part_;
    std::string listening_where_;  // "port 7667"
    uint64_t callers_gone_ = 0;
    // The latest word on a caller let go, and how many such words are not
    // yet in the status line: it says one a second at most.
    std::string note_;
    uint64_t notes_unsaid_ = 0;
    Clock::time_point next_note_;

    std::string line_;  // the status line while waiting, the reason once ended
    std::string error_;
    uint64_t stray_datagrams_ = 0;
    uint64_t service_errors_ = 0;
    std::string stray_note_;
};

}  // namespace pc::net
