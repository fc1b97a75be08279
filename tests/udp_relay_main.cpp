// The test relay as a program, between two processes on this machine:
//   udp_relay SERVER_PORT [--listen PORT] [--delay MS] [--jitter MS]
//             [--loss SHARE] [--seed N] [--seconds S] [--packets N]
//             [--blackout AT_S] [--blackout-for S] [--ipv6 1]
//             [--burst AT_S] [--burst-for S] [--burst-loss SHARE]
//             [--duplicate SHARE]
// It prints "relay 127.0.0.1:PORT" once it listens (the client sends there),
// forwards to 127.0.0.1:SERVER_PORT (with --ipv6 1, "relay [::1]:PORT" and
// [::1]:SERVER_PORT), and stops after --seconds (60) or
// --packets (200000), printing what it did.  --blackout drops everything,
// both ways, from AT_S seconds after it began, for --blackout-for seconds,
// and says "black-out over: N dropped" at its end; --burst drops the share
// --burst-loss of what comes, both ways, from AT_S seconds on for
// --burst-for seconds (instead of --loss), and says "burst over: N of M
// dropped" at its end; --duplicate sends that share of what it forwards
// twice.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/udp_relay.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: udp_relay SERVER_PORT [--listen PORT] [--delay MS] [--jitter MS] [--loss SHARE] [--seed N] "
                 "[--seconds S] [--packets N] [--blackout AT_S] [--blackout-for S] [--ipv6 1] [--burst AT_S] "
                 "[--burst-for S] [--burst-loss SHARE] [--duplicate SHARE]\n");
    return 2;
}

bool number(const char* s, double lo, double hi, double& v) {
    char* end = nullptr;
    v = std::strtod(s, &end);
    return end && *end == '\0' && end != s && v >= lo && v <= hi;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    double server = 0;
    if (!number(argv[1], 1, 65535, server)) return usage();
    pctest::RelaySettings s;
    double listen = 0;
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc) return usage();
        std::string o = argv[i];
        double v = 0;
        if (o == "--listen" && number(argv[i + 1], 0, 65535, v)) {
            listen = v;
        } else if (o == "--delay" && number(argv[i + 1], 0, 10000, v)) {
            s.delay_ms = static_cast<int>(v);
        } else if (o == "--jitter" && number(argv[i + 1], 0, 10000, v)) {
            s.jitter_ms = static_cast<int>(v);
        } else if (o == "--loss" && number(argv[i + 1], 0, 1, v)) {
            s.loss = v;
        } else if (o == "--seed" && number(argv[i + 1], 0, 4294967295.0, v)) {
            s.seed = static_cast<uint32_t>(v);
        } else if (o == "--seconds" && number(argv[i + 1], 0, 3600, v)) {
            s.max_ms = static_cast<int>(v * 1000);
        } else if (o == "--blackout" && number(argv[i + 1], 0, 3600, v)) {
            s.blackout_at_ms = static_cast<int>(v * 1000);
        } else if (o == "--blackout-for" && number(argv[i + 1], 0, 3600, v)) {
            s.blackout_ms = static_cast<int>(v * 1000);
        } else if (o == "--ipv6" && number(argv[i + 1], 0, 1, v)) {
            s.ipv6 = v != 0;
        } else if (o == "--burst" && number(argv[i + 1], 0, 3600, v)) {
            s.burst_at_ms = static_cast<int>(v * 1000);
        } else if (o == "--burst-for" && number(argv[i + 1], 0, 3600, v)) {
            s.burst_ms = static_cast<int>(v * 1000);
        } else if (o == "--burst-loss" && number(argv[i + 1], 0, 1, v)) {
            s.burst_loss = v;
        } else if (o == "--duplicate" && number(argv[i + 1], 0, 1, v)) {
            s.duplicate = v;
        } else if (o == "--packets" && number(argv[i + 1], 0, 1e9, v)) {
            s.max_packets = static_cast<uint64_t>(v);
        } else {
            return usage();
        }
    }
    pctest::UdpRelay relay(static_cast<uint16_t>(server), s, static_cast<uint16_t>(listen));
    if (!relay.ok()) {
        std::fprintf(stderr, "udp_relay: %s\n", relay.error().c_str());
        return 1;
    }
    std::printf("relay %s:%u\n", s.ipv6 ? "[::1]" : "127.0.0.1", relay.port());
    std::fflush(stdout);
    // A black-out's end is told, with what it dropped; so a burst's, with
    // what came meanwhile.
    bool dark = false, bursting = false;
    uint64_t dropped_before = 0, burst_dropped = 0, burst_received = 0;
    while (relay.pump(50)) {
        if (relay.in_burst() && !bursting) {
            burst_dropped = relay.dropped();
            burst_received = relay.received();
        }
        if (bursting && !relay.in_burst()) {
            std::printf("burst over: %llu of %llu dropped\n",
                        static_cast<unsigned long long>(relay.dropped() - burst_dropped),
                        static_cast<unsigned long long>(relay.received() - burst_received));
            std::fflush(stdout);
        }
        bursting = relay.in_burst();
        if (relay.blacked_out() && !dark) dropped_before = relay.dropped();
        if (dark && !relay.blacked_out()) {
            std::printf("black-out over: %llu dropped\n",
                        static_cast<unsigned long long>(relay.dropped() - dropped_before));
            std::fflush(stdout);
        }
        dark = relay.blacked_out();
    }
    std::printf("received %llu, forwarded %llu, dropped %llu, reordered %llu, duplicated %llu\n",
                static_cast<unsigned long long>(relay.received()), static_cast<unsigned long long>(relay.forwarded()),
                static_cast<unsigned long long>(relay.dropped()), static_cast<unsigned long long>(relay.reordered()),
                static_cast<unsigned long long>(relay.duplicated()));
    return 0;
}
