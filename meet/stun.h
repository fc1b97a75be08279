// STUN's binding requests, answered on the meeting server's UDP port, so
// that two browser pages can learn the address their routers give them
// and try a direct path (WebRTC's ICE) with no other server to run.  A
// binding request and its success answer with XOR-MAPPED-ADDRESS; nothing
// else of STUN (no other method or class, no attribute a request may not
// carry unheard: what is not a plain binding request is not answered).
//
// A STUN message starts with two zero bits and carries the magic cookie
// 0x2112A442 in its bytes 4 to 7: the meeting protocol's start with 'P'
// (01 in its first two bits), so the two never meet.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "meet/protocol.h"

namespace meet::stun {

constexpr uint32_t kCookie = 0x2112A442;
constexpr size_t kHeaderBytes = 20;
// The longest request answered: a binding request has little to carry.
constexpr size_t kMaxRequest = 548;

// Whether a datagram is STUN's rather than the meeting protocol's.
bool is_stun(std::span<const uint8_t> datagram);
// The success answer to a binding request from `from`, in `out`; false
// when the datagram is no binding request answered (broken, another method
// or class, an attribute that must be understood, too long).
bool answer_binding(std::span<const uint8_t> request, const Address& from, std::vector<uint8_t>& out);

}  // namespace meet::stun
