// Playing through a meeting server (meet/README.md): the room asked for or
// joined by its game code, and the game's datagrams carried through the
// server's relay.
//
// The link runs on ENet as ever, on the IPv4 loopback: a guest's ENet
// reaches the bridge's stand-in socket (stand_in()) as if it were the host,
// and the bridge sends what comes there to the server inside Relay, and
// what the server relays from the host to ENet.  A host's ENet listens on
// the loopback (enet_port given to carry()), and every member of the room
// (the guest, each watcher) gets a loopback socket of the bridge's that
// speaks for it to ENet, as bridge6.h does for IPv6 machines.  The datagrams
// are carried by a thread of the bridge's own, from carry() until the
// bridge is gone, so that they flow whatever the program waits on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace pc::net {

class MeetBridge {
public:
    // Asked each tenth of a second while the server is waited for: false to
    // give up.
    using KeepOn = std::function<bool()>;
    enum class Role { Host, Guest, Watcher };

    // SERVER is HOST[:PORT] (the meeting server's port by default).  A host
    // asks for a room (code_text() its code); a guest or a watcher joins
    // the room of `code` (as meet::parse_code reads it: refused before
    // anything is sent when it is none).  Nullptr with the reason when the
    // server refuses (its word), does not answer within 5 s, or cannot be
    // reached; `gave_up` when keep_on said so.
    static std::unique_ptr<MeetBridge> open(const std::string& server, Role role, const std::string& code,
                                            const KeepOn& keep_on, std::string& error, bool& gave_up);
    ~MeetBridge();
    MeetBridge(const MeetBridge&) = delete;
    MeetBridge& operator=(const MeetBridge&) = delete;

    const std::string& code_text() const { return code_text_; }
    const std::string& server_text() const { return server_text_; }
    // Joining: the loopback port ENet reaches instead of the host.
    uint16_t stand_in() const { return stand_in_; }
    // Starts carrying the game's datagrams; hosting, to ENet's port on
    // 127.0.0.1.
    void carry(uint16_t enet_port = 0);

private:
    struct Impl;
    MeetBridge();
    void run();

    std::unique_ptr<Impl> impl_;
    std::string code_text_, server_text_;
    uint16_t stand_in_ = 0;
    std::thread thread_;
    int wake_ = -1;  // an eventfd: the thread's end
};

// Whether a text reads as a game code; false with what is wrong (its
// length, a symbol no code has).
bool read_code(const std::string& text, std::string& error);

}  // namespace pc::net
