// Paths in memory (path.h), for the protocol's tests: a host's and the
// machines that reach it, within one process, no sockets, no threads.
// What goes between them is held back as the test asks, from a seed: a
// delay each way, jitter on it, and loss (a message lost comes once resent,
// a resend's wait later, as ENet's reliable messages do: lost again as
// often as the loss says).  Each channel keeps its order; the two channels
// overtake one another as their delays fall.  A datagram lost is lost; one
// may come twice (the second with a jitter of its own), and the jitter
// lets datagrams overtake one another.  A machine dropped (or its
// path gone without a goodbye) falls silent: the other side has it Gone
// once its give_up_after() has passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/net/path.h"

namespace pc::net {

struct MemoryConditions {
    int delay_ms = 0;   // each way
    int jitter_ms = 0;  // up to this more, each message
    double loss = 0;    // the share of messages lost (and resent)
    int resend_ms = 30;
    double duplicate = 0;  // the share of datagrams that come twice
};

class MemoryNet {
public:
    explicit MemoryNet(uint32_t seed, MemoryConditions conditions = {});
    ~MemoryNet();
    MemoryNet(const MemoryNet&) = delete;
    MemoryNet& operator=(const MemoryNet&) = delete;

    // The host's path (once), and a path of another machine reaching it
    // (from the next port on).  Each may outlive the net, which then carries
    // nothing more.
    std::unique_ptr<Path> listen(uint16_t port = 7667);
    std::unique_ptr<Path> reach();
    // What holds for the messages sent from now on.
    void set(const MemoryConditions& conditions);
    // Messages put on the way, and how many times the paths were read.
    uint64_t sent() const;
    uint64_t reads() const;
    // Datagrams lost on the way, and those that came twice.
    uint64_t datagrams_lost() const;
    uint64_t datagrams_doubled() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace pc::net
