// What two machines playing one game over the network say to each other.
//
// Every message is a byte string: a type byte, then its fields, little-endian,
// fixed widths, strings as a 16-bit length and UTF-8 text.  encode() checks a
// message before it leaves; decode() reads one back and checks every field
// against the limits below: a short, long or out-of-range message gives an
// error naming the field, never a crash, and nothing is allocated past what
// the limits allow (a length is believed only once the bytes are there).
//
//   std::vector<uint8_t> bytes;  std::string error;
//   encode(Inputs{tick, events}, bytes, error);
//   Message m;  if (!decode(bytes, m, error)) ... end the connection with error
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/pc/input.h"

namespace pc::net {

// Hello's first bytes and the protocol they speak: a machine that speaks
// another protocol is refused in the handshake (3: the players ping each
// other in the game too).
constexpr std::array<uint8_t, 4> kMagic = {'P', 'X', 'R', 'N'};
constexpr uint16_t kProtocol = 3;

constexpr size_t kMaxMessageBytes = 1024;       // no message is longer
constexpr size_t kMaxText = 256;                // bytes of a string field
constexpr size_t kMaxEventsPerTick = 64;        // inputs in one message
constexpr uint32_t kMaxTick = 70u * 86400 * 7;  // a week of play at 70 ticks a second
constexpr int kMinInputDelay = 2;               // ticks
constexpr int kMaxInputDelay = 35;              // ticks: half a second
constexpr double kMaxOhms = 100000;
constexpr int64_t kDayUs = 86400LL * 1'000'000;
// The inputs of one player in one tick that the game takes: more than a
// keyboard and two sticks make in 1/70 s (a few keys at once, a burst of
// typing the window took in at one look, each socket's plug and two axes
// moved).  A side that has more puts them into the ticks after.
constexpr size_t kMaxInputsPerTick = 16;
// The ticks one Inputs message carries at most: every tick a side may have
// sent and not yet heard acknowledged while the game goes (it runs at most
// 16 ticks ahead of what it has heard, its inputs the input delay ahead of
// that), with room to spare.
constexpr size_t kMaxTicksPerInputs = 64;
static_assert(kMaxTicksPerInputs >= 16 + kMaxInputDelay);

// One input of one player, as it enters the machine: a key (one or two key
// codes: a character, or 0 and a scan code), an axis of a stick given as its
// resistance, or a stick plugged in or out.  t_us is the machine time; it
// lies within the tick the input is sent for.
using Event = pc::Input;

// Both sides say who they are: the program's version and the options that
// change the game must be the same on both; the host's start time of day is
// the game's; the nonce tells a machine that reached itself.
struct Hello {
    uint16_t protocol = kProtocol;
    std::string version;
    std::string options;
    int64_t start_time_of_day_us = 0;  // 0 to a day
    uint64_t nonce = 0;
    // A watcher's hello (sent as a message of its own type): it asks to
    // watch the game, not to play it.
    bool watcher = false;
    bool operator==(const Hello&) const = default;
};
// The host takes the guest; it echoes the guest's nonce.
struct Welcome {
    uint64_t nonce = 0;
    bool operator==(const Welcome&) const = default;
};
// The host will not play with this guest, and says why.
struct Refuse {
    std::string reason;
    bool operator==(const Refuse&) const = default;
};
// A round trip: the sender's clock in Ping (the host's before the game,
// either player's in it), echoed in Pong.
struct Ping {
    uint32_t seq = 0;
    uint64_t time_us = 0;
    bool operator==(const Ping&) const = default;
};
struct Pong {
    uint32_t seq = 0;
    uint64_t time_us = 0;
    bool operator==(const Pong&) const = default;
};
// The host's word that the game begins: the input delay it chose and the
// start time of day both machines use.
struct Start {
    uint8_t input_delay = kMinInputDelay;
    int64_t start_time_of_day_us = 0;
    bool operator==(const Start&) const = default;
};
// One player's inputs for a run of ticks, every tick from `from` on, empty
// or not: a side sends, each tick, every tick of its inputs the other has
// not yet acknowledged, so that a message lost, come twice or overtaken
// changes nothing (the next carries what it held).  Each carries the
// sender's acknowledgement of the other's: the last tick it holds with
// every one before it.  `again`: sent again while the sender stood still
// (no new tick of its own), for want of an acknowledgement.
struct Inputs {
    uint32_t from = 0;
    std::vector<std::vector<Event>> ticks;  // each in machine-time order
    uint32_t heard = 0;
    bool again = false;
    bool operator==(const Inputs&) const = default;
};
// A fingerprint of the whole machine at a frame, to find two machines that
// went apart.
struct Hash {
    uint32_t frame = 0;
    uint64_t hash = 0;
    bool operator==(const Hash&) const = default;
};
// The host to a watcher: one part of a tick's inputs of both players, as
// the host's agreed timeline has them (every tick both sides' inputs are
// known of), in machine-time order, the host's first at equal times.  A
// tick's parts come one after another, the last marked; every tick comes,
// empty or not, in order: a run of empty ticks behind a tick's last part
// may come with it (what a watcher who comes late is sent of the game so
// far comes so).
struct Watched {
    struct Entry {
        Event event;
        uint8_t player = 0;  // 0 the host's (socket A), 1 the guest's (socket B)
        bool operator==(const Entry&) const = default;
    };
    uint32_t tick = 0;
    bool last = true;  // the tick's last part
    std::vector<Entry> entries;
    uint8_t empty_after = 0;  // the ticks after it that hold no inputs: behind a last part only
    bool operator==(const Watched&) const = default;
};
constexpr int kMaxWatchers = 8;  // watching one game at once
// The host to the guest and the watchers: how many watch the game, each
// time that changes.
struct Watchers {
    uint8_t count = 0;  // 0 to kMaxWatchers
    bool operator==(const Watchers&) const = default;
};

// A player to the other, now and then: how far this side runs ahead of
// what it hears of the other's inputs, in sixteenths of a tick (less its
// own input delay), over the last stretch; the side that runs further
// ahead than the other waits a frame now and then, until both stand
// equally far ahead.
constexpr int kMostAheadSixteenths = 16 * 1024;
struct Ahead {
    int16_t sixteenths = 0;  // -kMostAheadSixteenths to kMostAheadSixteenths
    bool operator==(const Ahead&) const = default;
};

// Leaving, and why.
struct Bye {
    std::string reason;
    bool operator==(const Bye&) const = default;
};

using Message = std::variant<Hello, Welcome, Refuse, Ping, Pong, Start, Inputs, Hash, Bye, Watched, Watchers, Ahead>;

// What an Inputs message takes besides its ticks, and what a tick of these
// inputs takes in it (a key of two codes 6 bytes, a stick's move 13).
constexpr size_t kInputsHeaderBytes = 11;
size_t inputs_tick_bytes(std::span<const Event> events);

// The message's name, for errors: "Hello", "Inputs".
const char* message_name(const Message& m);

// A message as bytes; false with the problem when a field is out of range.
bool encode(const Message& m, std::vector<uint8_t>& out, std::string& error);
// The message the bytes hold; false with the problem when they hold none.
bool decode(std::span<const uint8_t> bytes, Message& out, std::string& error);

// The problem of one message, "" when it may be sent.
std::string check(const Message& m);

// The problem of a string field: too long, not UTF-8, or holding a control
// character (a peer's text may be shown in a terminal); "" when fine.
std::string check_text(std::string_view s);
// s cut to fit a string field, on a character boundary, control characters
// replaced by '?'.
std::string clip_text(std::string_view s);

}  // namespace pc::net
