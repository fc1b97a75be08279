// A bad network on loopback, for the tests: a UDP relay between one client
// and a server on 127.0.0.1 that holds every datagram for a delay (each way),
// loses some, lets a random jitter reorder them, can black out (drop
// everything both ways for a while, as a cable pulled), lose more for a
// while (a burst of loss both ways, as a busy radio link) and send some
// twice (each copy with a jitter of its own).  It forwards to
// 127.0.0.1 only (or ::1 only, over IPv6), and stops by itself once its
// time or its datagrams are spent.  Nothing runs on its own: pump() it (a thread of its own may).
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pctest {

struct RelaySettings {
    int delay_ms = 40;              // each way
    int jitter_ms = 15;             // a random extra of 0 to this: reordering
    double loss = 0.05;             // the share of datagrams dropped
    uint32_t seed = 1;              // of the losses and the jitter
    int max_ms = 60000;             // the relay stops after this long
    uint64_t max_packets = 200000;  // or after this many datagrams in
    size_t max_queued = 4096;       // datagrams held at once, no more
    int blackout_at_ms = -1;        // a black-out from this long after the start (-1: none)
    int blackout_ms = 0;            // for this long
    bool ipv6 = false;              // on ::1, to ::1
    int burst_at_ms = -1;           // a burst of loss from this long after the start (-1: none)
    int burst_ms = 0;               // for this long
    double burst_loss = 0;          // the share dropped meanwhile, both ways
    double duplicate = 0;           // the share of those forwarded that go twice
};

class UdpRelay {
public:
    // Listens on 127.0.0.1:listen_port (0 for any free one; [::1] over
    // IPv6) for the client and forwards to 127.0.0.1:server_port ([::1]).  ok() false, with error(), when
    // the socket cannot be had.
    UdpRelay(uint16_t server_port, const RelaySettings& settings, uint16_t listen_port = 0);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    uint16_t port() const { return port_; }  // where the client sends

    // Takes what came, sends what is due, waiting up to timeout_ms; false
    // once the relay has stopped.
    bool pump(int timeout_ms);
    bool stopped() const { return stopped_; }
    // Drops every datagram, both ways, from now on for ms: those held too.
    void black_out(int ms);
    bool blacked_out() const { return Clock::now() < dark_until_; }
    // Drops the share of what comes, both ways, from now on for ms
    // (instead of the settings' loss).
    void lose(double share, int ms);
    bool in_burst() const { return Clock::now() < burst_until_; }

    uint64_t received() const { return received_; }
    uint64_t forwarded() const { return forwarded_; }
    uint64_t dropped() const { return dropped_; }      // black-outs' too
    uint64_t reordered() const { return reordered_; }  // sent after one that came later
    uint64_t duplicated() const { return duplicated_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        uint64_t order;  // arrival order, per direction
        bool to_server;
        std::vector<uint8_t> bytes;
    };
    void take();
    void send_due();

    RelaySettings settings_;
    int fd_ = -1;
    uint16_t port_ = 0;
    uint16_t server_port_;
    uint16_t client_port_ = 0;  // 0 until the client spoke
    std::vector<Held> held_;
    uint64_t order_[2] = {0, 0};
    uint64_t last_sent_order_[2] = {0, 0};
    std::mt19937 rng_;
    Clock::time_point began_;
    Clock::time_point dark_until_;
    bool planned_blackout_done_ = false;
    Clock::time_point burst_until_;
    double burst_loss_ = 0;
    bool planned_burst_done_ = false;
    bool stopped_ = false;
    std::string error_;
    uint64_t received_ = 0, forwarded_ = 0, dropped_ = 0, reordered_ = 0, duplicated_ = 0;
};

}  // namespace pctest
