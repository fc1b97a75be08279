// A saved game in a slot: the whole machine (a save state) in a file of its
// own, for the window's Ctrl+S and Ctrl+L.  A save state holds the memory
// of the run that made it as it lay (the stack's addresses, the far heap's,
// the code's), so a slot loads only into the very run of the very build
// that saved it: its header names both, beside a magic, the format's
// version, the state's size and a checksum of the whole file.  Reading is
// bounded, and checks everything before a byte of the state is used.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/pc/machine.h"

namespace pc {

// Which program and which run of it a state belongs to.
struct SlotOwner {
    std::array<uint8_t, 20> build{};  // the binary's GNU build id (zero-padded)
    uint64_t run = 0;                 // drawn at random when the run began
    bool operator==(const SlotOwner&) const = default;
};

// This run of this program.
const SlotOwner& this_run();

// The largest state a slot holds.
constexpr uint64_t kMaxSlotState = 16 * 1024 * 1024;

// The file's bytes for a state.
std::vector<uint8_t> encode_slot(const SlotOwner& owner, const SaveState& state);
// A state from a file's bytes, for owner; false with why (in words for the
// player) when it is not one for this run.
bool decode_slot(std::span<const uint8_t> bytes, const SlotOwner& owner, SaveState& out, std::string& why);

// The file: written whole or not at all, read with the bound.
bool write_slot(const std::string& path, const SaveState& state, std::string& why);
bool read_slot(const std::string& path, SaveState& out, std::string& why);

}  // namespace pc
