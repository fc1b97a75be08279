#include "meet/stun.h"

namespace meet::stun {

namespace {

constexpr uint16_t kBindingRequest = 0x0001, kBindingSuccess = 0x0101;
constexpr uint16_t kXorMappedAddress = 0x0020;

uint16_t u16(std::span<const uint8_t> d, size_t at) { return static_cast<uint16_t>(d[at] << 8 | d[at + 1]); }

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

bool is_stun(std::span<const uint8_t> d) {
    return d.size() >= kHeaderBytes && (d[0] & 0xc0) == 0 && d[4] == 0x21 && d[5] == 0x12 && d[6] == 0xA4 &&
           d[7] == 0x42;
}

bool answer_binding(std::span<const uint8_t> d, const Address& from, std::vector<uint8_t>& out) {
    if (!is_stun(d) || d.size() > kMaxRequest || u16(d, 0) != kBindingRequest) return false;
    const size_t length = u16(d, 2);
    if (length % 4 || kHeaderBytes + length != d.size()) return false;
    // The attributes, each whole and padded to 4 bytes; those a server must
    // understand (below 0x8000) are not asked of a plain binding request.
    for (size_t at = kHeaderBytes; at < d.size();) {
        if (d.size() - at < 4) return false;
        const uint16_t type = u16(d, at);
        const size_t len = u16(d, at + 2), padded = (len + 3) & ~size_t{3};
        if (type < 0x8000 || d.size() - at - 4 < padded) return false;
        at += 4 + padded;
    }
    if (from.family != 4 && from.family != 6) return false;
    const size_t n = from.family == 4 ? 4 : 16;
    out.clear();
    put16(out, kBindingSuccess);
    put16(out, static_cast<uint16_t>(4 + 4 + n));
    out.insert(out.end(), d.begin() + 4, d.begin() + kHeaderBytes);  // the cookie and the transaction
    put16(out, kXorMappedAddress);
    put16(out, static_cast<uint16_t>(4 + n));
    out.push_back(0);
    out.push_back(from.family == 4 ? 0x01 : 0x02);
    put16(out, static_cast<uint16_t>(from.port ^ (kCookie >> 16)));
    // The address XORed with the cookie and, for IPv6, the transaction.
    for (size_t i = 0; i < n; ++i) out.push_back(from.bytes[i] ^ d[4 + i]);
    return true;
}

}  // namespace meet::stun
