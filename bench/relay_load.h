// What the meeting server's benchmarks share: the load's pace and size (a
// tick's inputs, 70 a second each way), the clock they time it by, and the
// loopback addresses their sides send from (127.B.C.D, one a side).
#pragma once

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <netinet/in.h>

namespace relay_load {

constexpr int kRate = 70;        // datagrams a second, each way
constexpr size_t kPayload = 48;  // about an ENet datagram of a tick's inputs

inline int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

inline sockaddr_in loopback(uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(uint32_t{127} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | d);
    a.sin_port = htons(port);
    return a;
}

}  // namespace relay_load
