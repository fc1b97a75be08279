// Playing through a meeting server (meet/README.md): the room asked for or
// joined by its game code, a direct path opened to the other machine where
// one opens, and otherwise the game's datagrams carried through the
// server's relay.
//
// The link runs on ENet as ever, on the IPv4 loopback: a guest's ENet
// reaches the bridge's stand-in socket (stand_in()) as if it were the host,
// and the bridge sends what comes there on to the host.  A host's ENet
// listens on the loopback (enet_port given to carry()), and every member of
// the room (the guest, each watcher) gets a loopback socket of the bridge's
// that speaks for it to ENet, as bridge6.h does for IPv6 machines.
//
// One UDP socket speaks to the server and to the other machines, so that
// what a home router opened towards the server serves the direct path too.
// Told where the other side is (its public address as the server saw it,
// and its local ones), each side sends small probes to all of them at once
// for up to 2 s, and answers the other's: the first answer opens the
// direct path, on which the game's datagrams go as they are.  A guest or
// a watcher opens it before its ENet says a word; a host for each member
// as the server tells it of one.  Where none answers, the datagrams go to
// the server inside Relay.  They are carried by a thread of the bridge's
// own, from carry() until the bridge is gone, whatever the program waits
// on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pc::net {

struct MeetOptions {
    bool direct = true;      // false: no probes, everything through the relay
    int open_every_ms = 15000;  // a host says it is there this often while it waits
};

class MeetBridge {
public:
    // Asked each tenth of a second while the server is waited for: false to
    // give up.
    using KeepOn = std::function<bool()>;
    enum class Role { Host, Guest, Watcher };
    using Options = MeetOptions;
    // How the datagrams to and from a member go.
    enum class Way { Unknown, Direct, Relayed };
    struct Counts {
        uint64_t direct_sent = 0, direct_received = 0;    // the game's datagrams on a direct path
        uint64_t relayed_sent = 0, relayed_received = 0;  // inside Relay and Relayed
        uint64_t strangers = 0;                           // dropped: from nobody of the room's
    };

    // SERVER is HOST[:PORT] (the meeting server's port by default).  A host
    // asks for a room (code_text() its code); a guest or a watcher joins
    // the room of `code` (as meet::parse_code reads it: refused before
    // anything is sent when it is none), follows the server's Moved once,
    // and tries the direct path before it returns.  Nullptr with the
    // reason when the server refuses (its word), does not answer within
    // 5 s, or cannot be reached; `gave_up` when keep_on said so.
    static std::unique_ptr<MeetBridge> open(const std::string& server, Role role, const std::string& code,
                                            const KeepOn& keep_on, std::string& error, bool& gave_up,
                                            Options options = {});
    ~MeetBridge();
    MeetBridge(const MeetBridge&) = delete;
    MeetBridge& operator=(const MeetBridge&) = delete;

    const std::string& code_text() const { return code_text_; }
    const std::string& server_text() const { return server_text_; }
    // The port of the socket that speaks to the server and the other side.
    uint16_t port() const;
    // Joining: the loopback port ENet reaches instead of the host.
    uint16_t stand_in() const { return stand_in_; }
    // Starts carrying the game's datagrams; hosting, to ENet's port on
    // 127.0.0.1.
    void carry(uint16_t enet_port = 0);

    // Hosting: the guest is in and the game begins, so that the code lets
    // nobody in from now on (watchers that came meanwhile watch on).  The
    // server is told (Start) at once, again a few times and with every Open
    // said again, as it does not answer.
    void started();

    // The way to the host (joining) or to the guest (hosting).
    Way way() const { return way_[way_slot()].load(); }
    // "directly", "through the meeting server" (a way not known yet is the
    // relay's until a direct path opens).
    std::string way_words() const;
    Counts counts() const;
    // What went wrong while the host waits ("": nothing): its room gone
    // unused, the server's word once it answers again.
    std::string trouble() const;

private:
    struct Impl;
    MeetBridge();
    void run();
    size_t way_slot() const;

    std::unique_ptr<Impl> impl_;
    std::string code_text_, server_text_;
    uint16_t stand_in_ = 0;
    std::thread thread_;
    int wake_ = -1;  // an eventfd: the thread's end, or the game's start
    std::atomic<Way> way_[10] = {};
};

// Whether a text reads as a game code; false with what is wrong (its
// length, a symbol no code has).
bool read_code(const std::string& text, std::string& error);

// Whether a text reads as a meeting server, HOST[:PORT]; false with what is
// wrong.
bool read_meet_server(const std::string& text, std::string& error);

// What a refusal of the server's tells the player, its word in it.
std::string refusal_words(uint8_t reason, const std::string& word, const std::string& code, int server_version);

}  // namespace pc::net
