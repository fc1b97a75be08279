// A saved game in a slot: the whole machine (a save state) in a file of its
// own, for the window's Ctrl+S and Ctrl+L.  A save state holds the memory
// of the machine that made it as it lay (the stack's addresses, the far
// heap's, the code's), so a slot loads only into the build that saved it:
// into any later run of it when the machine lay at its place (pc/place.h),
// the same in every run, else only into the very run that saved it.  Its
// header names the build and the run (none for a state of every run),
// beside a magic, the format's version, the machine time and the state's
// size; after the state comes its seal, a keyed MAC (HMAC-SHA-512-256) of
// all before it under the player's key (slot_key.h), and last a checksum
// of the whole file.  The checksum tells a file damaged by accident; the
// seal, that this player's own game wrote it, since a state is the
// machine's memory, return addresses and all, and a crafted one would run
// whatever its maker wished.  Reading is bounded, and checks the header,
// the checksum, the build, the run and then the seal (in constant time)
// before a byte of the state is believed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/files/slot_key.h"
#include "platform/pc/machine.h"

namespace pc {

// Which program and which run of it a state belongs to.
struct SlotOwner {
    std::array<uint8_t, 20> build{};  // the binary's GNU build id (zero-padded)
    uint64_t run = 0;                 // drawn at random when the run began (never kEveryRun)
    bool operator==(const SlotOwner&) const = default;
};

// The run a slot names when its state loads into every run of its build.
constexpr uint64_t kEveryRun = 0;

// This run of this program.
const SlotOwner& this_run();

// The largest state a slot holds.
constexpr uint64_t kMaxSlotState = 16 * 1024 * 1024;

// The file's bytes for a state (of owner's run, or of every run when the
// state says it loads into any), sealed under key.
std::vector<uint8_t> encode_slot(const SlotOwner& owner, const SlotKey& key, const SaveState& state);
// Where the key to check a slot's seal comes from: true with the key, else
// false with why there is none (asked only of a slot that is otherwise one
// for this run).
using SlotKeySource = std::function<bool(SlotKey& key, std::string& why)>;
// A state from a file's bytes, for owner, its seal checked under the key;
// false with why (in words for the player) when it is not one for this run
// or not this player's.
bool decode_slot(std::span<const uint8_t> bytes, const SlotOwner& owner, const SlotKeySource& key, SaveState& out,
                 std::string& why);
bool decode_slot(std::span<const uint8_t> bytes, const SlotOwner& owner, const SlotKey& key, SaveState& out,
                 std::string& why);

// The file: sealed under the player's key beside it (slot_key_path; made
// on the first save, or in place of one not to be trusted, note says so),
// written whole or not at all.
bool write_slot(const std::string& path, const SaveState& state, std::string& note, std::string& why);
// Read with the bound, checked under the key beside it; no key is made.
bool read_slot(const std::string& path, SaveState& out, std::string& why);

}  // namespace pc
