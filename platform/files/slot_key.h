// The player's key for saved games: 32 random bytes of this player's own,
// kept beside the slots (slot.key, mode 0600, in a folder of mode 0700),
// made the first time a game is saved.  Every slot is sealed under it (a
// keyed MAC over the whole file), and a slot loads only when its seal holds:
// a slot is the machine's memory, return addresses and all, so one that
// anybody else made (handed over as a saved game, or dropped into the
// folder) could steer the program anywhere.  The key is never shown nor
// written anywhere else.
//
// A key file is trusted only as this user's regular file of exactly the
// key's size, open to nobody else; any other (missing, cut short, too long,
// readable or writable by others, another user's, a link) counts as none.
// Loading never makes a key; saving makes one in place of none: written
// whole to a file of its own, created exclusively, and only then given the
// key's name, so a key file is never seen half written.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pc {

constexpr size_t kSlotKeySize = 32;

// A key in memory, wiped when it goes.
struct SlotKey {
    std::array<uint8_t, kSlotKeySize> bytes{};
    SlotKey() = default;
    SlotKey(const SlotKey&) = default;
    SlotKey& operator=(const SlotKey&) = default;
    ~SlotKey();
};

// The key file kept beside a slot's file: slot.key in its folder.
std::string slot_key_path(const std::string& slot_path);

// The key at path.  False, with why in words for the player, when there is
// none to trust there; nothing is made or changed.
bool read_slot_key(const std::string& path, SlotKey& key, std::string& why);

// The key to seal a game with: the one at path, or, when there is none to
// trust there, a new one drawn from the system's random source and put in
// its place (its folder made, or narrowed, to mode 0700; the folder above
// it is the caller's).  note tells the player what was made, and in place
// of what ("" when the key there was used).  False, with why, when no key
// can be had.
bool slot_key_for_saving(const std::string& path, SlotKey& key, std::string& note, std::string& why);

}  // namespace pc
