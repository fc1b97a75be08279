// The meeting server on the loopback: its codes, its messages, rooms made
// and joined, datagrams relayed, and callers that break its rules.  The
// server runs in the test's thread on a clock of the test's; clients are
// plain UDP sockets on 127.0.0.1 (others of 127.0.0.0/8 as other callers)
// or ::1, sending to the server's port on 127.0.0.1 or ::1 only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sys/wait.h>

#include "meet/server.h"
#include "tests/meet_fixture.h"

namespace meet {
namespace {

using namespace testing_meet;

// -- game codes and messages --------------------------------------------------

TEST(MeetCodes, ReadAsWrittenInAnyCaseAndLookAlikesAsTheirDigit) {
    std::mt19937_64 random(5);
    for (int i = 0; i < 1000; ++i) {
        const uint64_t code = random() & (kCodeSpace - 1);
        const std::string text = code_text(code);
        ASSERT_EQ(text.size(), 9u);
        ASSERT_EQ(text[4], '-');
        std::string error;
        EXPECT_EQ(parse_code(text, error), code) << text;
    }
    const uint64_t k7qf = *[] {
        std::string e;
        return parse_code("K7QF-M2XA", e);
    }();
    EXPECT_EQ(code_text(k7qf), "K7QF-M2XA");
    struct Case {
        const char* typed;
        const char* read_as;  // nullptr: refused with `error`
        const char* error;
    };
    const Case cases[] = {
        {"k7qf-m2xa", "K7QF-M2XA", ""},
        {"K7QFM2XA", "K7QF-M2XA", ""},
        {"O0II-LL10", "0011-1110", ""},
        {"K7QF-M2X", nullptr, "a game code is 8 letters and digits, as K7QF-M2XA"},
        {"K7QF-M2XAB", nullptr, "a game code is 8 letters and digits, as K7QF-M2XA"},
        {"", nullptr, "a game code is 8 letters and digits, as K7QF-M2XA"},
        {"K7QF-M2XU", nullptr, "'U' is in no game code"},
        {"K7Q-FM2XA", nullptr, "'-' is in no game code"},
        {"K7QF M2XA", nullptr, "a game code has letters and digits only"},
        {"K7QF-M2X\xc3\xa9", nullptr, "a game code has letters and digits only"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto code = parse_code(c.typed, error);
        if (c.read_as) {
            ASSERT_TRUE(code) << c.typed << ": " << error;
            EXPECT_EQ(code_text(*code), c.read_as) << c.typed;
        } else {
            EXPECT_FALSE(code) << c.typed;
            EXPECT_EQ(error, c.error) << c.typed;
        }
    }
}

TEST(MeetMessages, EachComesBackAsSent) {
    const std::vector<uint8_t> game = {1, 2, 3, 0, 255};
    const std::vector<Address> locals = {local("192.168.1.20", 7667), local("2001:db8::20", 7667)};
    const std::vector<Message> messages = {
        Open{1, locals},
        Open{2, {}},
        Join{3, kCodeSpace - 1, Role::Watcher, locals},
        Start{4},
        Leave{5},
        Opened{6, 7, 8, local("203.0.113.5", 40000), 600},
        Joined{9, 10, 1, local("203.0.113.5", 40000), locals, local("2001:db8::1", 1)},
        Peer{11, 3, Role::Watcher, local("198.51.100.2", 2), locals},
        Refused{12, Reason::TooManyTries, "too many tries"},
        Moved{14, kCodeSpace - 1, local("2001:db8::7", 7668)},
        Turn{"turns:turn.example.org:5349?transport=tcp", "1767182400:pelixorn", "jUR2hKsH+cIdWlxeQESXyq/hq4Q="},
        Turn{std::string(kMaxTurnUrl, 'u'), std::string(kMaxTurnUser, 'n'), std::string(kMaxTurnPassword, 'p')},
    };
    for (const Message& m : messages) {
        std::vector<uint8_t> bytes;
        encode(m, bytes);
        Message back;
        std::string error;
        ASSERT_EQ(decode(bytes, back, error), Decoded::Ok) << error;
        EXPECT_TRUE(back == m) << "kind " << int(bytes[5]);
        EXPECT_LE(bytes.size(), kRequestBytes) << "no answer is longer than a request";
    }
    // The relayed datagram's bytes are the game's, as they were.
    for (const Message& m : {Message{Relay{13, 1, game}}, Message{Relayed{13, 0, game}}}) {
        std::vector<uint8_t> bytes;
        encode(m, bytes);
        EXPECT_EQ(bytes.size(), kRelayHeaderBytes + game.size());
        Message back;
        std::string error;
        ASSERT_EQ(decode(bytes, back, error), Decoded::Ok) << error;
        const auto payload = std::visit(
            [](const auto& x) -> std::vector<uint8_t> {
                if constexpr (requires { x.payload; }) return {x.payload.begin(), x.payload.end()};
                return {};
            },
            back);
        EXPECT_EQ(payload, game);
    }
}

TEST(MeetMessages, WhatBreaksTheFormatIsRefusedWithTheField) {
    auto bytes_of = [](const Message& m) {
        std::vector<uint8_t> b;
        encode(m, b);
        return b;
    };
    const auto join = bytes_of(Join{1, 2, Role::Guest, {local("10.0.0.1", 1)}});
    const auto opened = bytes_of(Opened{1, 2, 3, local("10.0.0.1", 1), 600});
    auto with = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    auto cut = [](std::vector<uint8_t> b, size_t n) {
        b.resize(n);
        return b;
    };
    auto plus = [](std::vector<uint8_t> b, std::vector<uint8_t> more) {
        b.insert(b.end(), more.begin(), more.end());
        return b;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        Decoded result;
        const char* error;
    };
    const size_t code_at = kHeaderBytes + 8, role_at = code_at + 8, locals_at = role_at + 1;
    const std::vector<Case> cases = {
        {{'P', 'X', 'M'}, Decoded::NotOurs, "not a meeting server's datagram"},
        {with(join, 0, 'Q'), Decoded::NotOurs, "not a meeting server's datagram"},
        {with(join, 4, 3), Decoded::OtherVersion, "protocol version 3, not 2"},
        {with(join, 5, 99), Decoded::Bad, "kind 99 is no message"},
        {with(join, code_at + 5, 1), Decoded::Bad, "code: more than 40 bits"},
        {with(join, role_at, 0), Decoded::Bad, "role 0, not a guest's or a watcher's"},
        {with(join, locals_at, 5), Decoded::Bad, "local addresses: 5 addresses, more than 4"},
        {with(join, locals_at + 1, 5), Decoded::Bad, "local addresses: family 5, not 4 or 6"},
        {with(with(join, locals_at + 6, 0), locals_at + 7, 0), Decoded::Bad, "local addresses: port 0"},
        {with(join, kRequestBytes - 1, 1), Decoded::Bad, "a request's padding holds bytes other than 0"},
        {cut(join, kRequestBytes - 1), Decoded::Bad, "159 bytes, a request is padded to 160"},
        {cut(opened, opened.size() - 1), Decoded::Bad, "the message ends inside expiry"},
        {plus(opened, {0}), Decoded::Bad, "1 bytes past the message's end"},
        {plus(bytes_of(Refused{1, Reason::Expired, ""}), {}), Decoded::Ok, ""},
        {with(bytes_of(Refused{1, Reason::Expired, "ab"}), kHeaderBytes + 10, 3), Decoded::Bad,
         "word: a byte that is no printable ASCII"},
        {std::vector<uint8_t>(kMaxDatagram + 1, 'P'), Decoded::NotOurs, "not a meeting server's datagram"},
        {plus(bytes_of(Relay{1, 1, {}}), std::vector<uint8_t>(kMaxPayload + 1, 0)), Decoded::Bad,
         "1416 bytes, more than 1415"},
    };
    for (const Case& c : cases) {
        Message m;
        std::string error;
        EXPECT_EQ(decode(c.bytes, m, error), c.result) << c.error;
        if (c.result != Decoded::Ok) {
            EXPECT_EQ(error, c.error);
        }
    }
    // A refusal reads the same whatever version sent it.
    auto other = bytes_of(Refused{9, Reason::OtherVersion, "other version"});
    other[4] = 7;
    Message m;
    std::string error;
    ASSERT_EQ(decode(other, m, error), Decoded::Ok) << error;
    EXPECT_EQ(std::get<Refused>(m).word, "other version");
}

// -- rooms ----------------------------------------------------------------------

struct Loopback {
    const char* server;
    const char* host;
    const char* guest;
};

class MeetOn : public Meet, public testing::WithParamInterface<Loopback> {};

TEST_P(MeetOn, HostAndGuestLearnEachOthersAddressesAndTheRelayCarriesBothWays) {
    const Loopback p = GetParam();
    if ((std::string(p.server) + p.host + p.guest).find("::") != std::string::npos && !have_ipv6())
        GTEST_SKIP() << "no IPv6 on the loopback";
    start({}, p.server);
    Client host(*server, p.host), guest(*server, p.guest);
    const Opened opened = open(host);
    EXPECT_EQ(opened.nonce, 7u);
    EXPECT_EQ(opened.you, host.self());
    EXPECT_EQ(opened.expires_s, 600);
    EXPECT_LT(opened.code, kCodeSpace);

    const Address guest_lan = local("10.1.2.3", 7667);
    guest.send(Join{8, opened.code, Role::Guest, {guest_lan}});
    const Joined joined = guest.expect<Joined>();
    EXPECT_EQ(joined.nonce, 8u);
    EXPECT_EQ(joined.room, opened.room);
    EXPECT_EQ(joined.slot, kGuestSlot);
    EXPECT_EQ(joined.host, host.self());
    EXPECT_EQ(joined.host_locals, std::vector<Address>{local("192.168.1.20", 7667)});
    EXPECT_EQ(joined.you, guest.self());
    const Peer peer = host.expect<Peer>();
    EXPECT_EQ(peer.slot, kGuestSlot);
    EXPECT_EQ(peer.role, Role::Guest);
    EXPECT_EQ(peer.address, guest.self());
    EXPECT_EQ(peer.locals, std::vector<Address>{guest_lan});

    // The game's datagrams, any bytes, up to the largest, both ways.
    std::mt19937 random(3);
    for (const size_t size : {size_t{0}, size_t{1}, size_t{48}, kMaxPayload}) {
        std::vector<uint8_t> datagram(size);
        for (auto& b : datagram) b = static_cast<uint8_t>(random());
        host.send(Relay{opened.room, kGuestSlot, datagram});
        const Relayed to_guest = guest.expect<Relayed>();
        EXPECT_EQ(to_guest.room, opened.room);
        EXPECT_EQ(to_guest.from, kHostSlot);
        EXPECT_EQ(guest.payload(to_guest), datagram);
        guest.send(Relay{opened.room, kHostSlot, datagram});
        const Relayed to_host = host.expect<Relayed>();
        EXPECT_EQ(to_host.from, kGuestSlot);
        EXPECT_EQ(host.payload(to_host), datagram);
    }
    EXPECT_EQ(server->stats().relayed, 8u);
    EXPECT_EQ(server->stats().relayed_bytes, 2 * (1 + 48 + kMaxPayload));
    EXPECT_EQ(server->rooms(), 1u);
    EXPECT_EQ(server->waiting_rooms(), 0u);
    const std::string status = server->status_line();
    EXPECT_EQ(status, "1 rooms (0 waiting for a guest), 1 games relayed, 8 datagrams relayed, 0 refused, 0 dropped");

    // The host's leaving ends the room.
    host.send(Leave{opened.room});
    EXPECT_EQ(server->rooms(), 0u);
    guest.send(Relay{opened.room, kHostSlot, {}});
    EXPECT_TRUE(host.quiet());
    EXPECT_EQ(server->stats().strangers, 1u);
}

INSTANTIATE_TEST_SUITE_P(Loopback, MeetOn,
                         testing::Values(Loopback{"127.0.0.1:0", "127.0.0.1", "127.0.0.2"},
                                         Loopback{"[::1]:0", "::1", "::1"}, Loopback{"[::]:0", "127.0.0.1", "::1"}));

TEST_F(Meet, ACodeLetsOneGuestInAndRepeatsAreAnsweredAlike) {
    start();
    Client host(*server, "127.0.0.1"), guest(*server, "127.0.0.2"), second(*server, "127.0.0.3");
    const Opened opened = open(host);
    // The host asking again: the same room.
    EXPECT_EQ(open(host, 9).code, opened.code);
    EXPECT_EQ(server->rooms(), 1u);

    guest.send(Join{1, opened.code, Role::Guest, {}});
    guest.expect<Joined>();
    host.expect<Peer>();
    // The guest asking again (its answer lost): the same answer, the host told again.
    guest.send(Join{2, opened.code, Role::Guest, {}});
    EXPECT_EQ(guest.expect<Joined>().room, opened.room);
    host.expect<Peer>();
    // A lost Peer comes again with the host's own repeat.
    host.send(Open{10, {}});
    host.expect<Opened>();
    EXPECT_EQ(host.expect<Peer>().slot, kGuestSlot);

    second.send(Join{3, opened.code, Role::Guest, {}});
    EXPECT_EQ(second.refusal(), "used code");
    // Once the game started, no watcher either.
    host.send(Start{opened.room});
    second.send(Join{4, opened.code, Role::Watcher, {}});
    EXPECT_EQ(second.refusal(), "used code");
    // Asking for a code that is no room's.
    second.send(Join{5, opened.code ^ 1, Role::Guest, {}});
    EXPECT_EQ(second.refusal(), "unknown code");
    EXPECT_EQ(server->stats().refused[int(Reason::UsedCode)], 2u);
    EXPECT_EQ(server->stats().refused[int(Reason::UnknownCode)], 1u);
}

TEST_F(Meet, ARoomUnusedTenMinutesIsGoneAndItsCodeSaysExpired) {
    start();
    Client host(*server, "127.0.0.1"), guest(*server, "127.0.0.2");
    const Opened waiting = open(host);
    // The host's repeats do not keep a room nobody joined.
    later(5 * 60'000);
    open(host);
    later(5 * 60'000 - 1);
    EXPECT_EQ(server->rooms(), 1u);
    later(1);
    EXPECT_EQ(server->rooms(), 0u);
    guest.send(Join{1, waiting.code, Role::Guest, {}});
    EXPECT_EQ(guest.refusal(), "expired");

    // A game relayed lives as long as datagrams go through it.
    Client host2(*server, "127.0.0.3");
    const Opened playing = open(host2);
    guest.send(Join{2, playing.code, Role::Guest, {}});
    guest.expect<Joined>();
    host2.expect<Peer>();
    for (int minute = 0; minute < 30; ++minute) {
        later(60'000);
        guest.send(Relay{playing.room, kHostSlot, std::vector<uint8_t>{1}});
        host2.expect<Relayed>();
    }
    EXPECT_EQ(server->rooms(), 1u);
    later(10 * 60'000);
    EXPECT_EQ(server->rooms(), 0u);
    EXPECT_EQ(server->stats().expired, 2u);
    // The expired codes are forgotten in time, and the addresses with them.
    later(10 * 60'000);
    EXPECT_EQ(server->expired_codes(), 0u);
    EXPECT_EQ(server->addresses(), 0u);
    guest.send(Join{3, waiting.code, Role::Guest, {}});
    EXPECT_EQ(guest.refusal(), "unknown code");
}

TEST_F(Meet, WatchersJoinByTheCodeAndTalkWithTheHostAlone) {
    start();
    Client host(*server, "127.0.0.1"), guest(*server, "127.0.0.2");
    const Opened opened = open(host);
    std::vector<std::unique_ptr<Client>> watchers;
    for (int i = 0; i < kMaxWatchers; ++i) {
        watchers.push_back(std::make_unique<Client>(*server, "127.0.1." + std::to_string(i + 1)));
        watchers.back()->send(Join{uint64_t(i), opened.code, Role::Watcher, {}});
        EXPECT_EQ(watchers.back()->expect<Joined>().slot, 2 + i);
        const Peer p = host.expect<Peer>();
        EXPECT_EQ(p.slot, 2 + i);
        EXPECT_EQ(p.role, Role::Watcher);
        EXPECT_EQ(p.address, watchers.back()->self());
    }
    Client ninth(*server, "127.0.1.100");
    ninth.send(Join{99, opened.code, Role::Watcher, {}});
    EXPECT_EQ(ninth.refusal(), "room full");
    guest.send(Join{1, opened.code, Role::Guest, {}});
    EXPECT_EQ(guest.expect<Joined>().slot, kGuestSlot);
    host.expect<Peer>();

    Client& watcher = *watchers[3];
    host.send(Relay{opened.room, 5, std::vector<uint8_t>{4, 2}});
    EXPECT_EQ(watcher.payload(watcher.expect<Relayed>()), (std::vector<uint8_t>{4, 2}));
    watcher.send(Relay{opened.room, kHostSlot, std::vector<uint8_t>{9}});
    EXPECT_EQ(host.expect<Relayed>().from, 5);
    // Not to the guest, nor to itself.
    watcher.send(Relay{opened.room, kGuestSlot, std::vector<uint8_t>{9}});
    watcher.send(Relay{opened.room, 5, std::vector<uint8_t>{9}});
    EXPECT_TRUE(guest.quiet());
    EXPECT_TRUE(watcher.quiet());
    EXPECT_EQ(server->stats().strangers, 2u);
    // A watcher gone makes room for another.
    watcher.send(Leave{opened.room});
    ninth.send(Join{100, opened.code, Role::Watcher, {}});
    EXPECT_EQ(ninth.expect<Joined>().slot, 5);
    EXPECT_EQ(host.expect<Peer>().slot, 5);

    // The game started: the code lets nobody in any more, a watcher in a
    // slot left free neither, while those in the room go on as before, the
    // relay and a watcher's repeated Join alike.
    host.send(Start{opened.room});
    host.send(Start{opened.room});  // said again, as nothing answers it
    watchers[0]->send(Leave{opened.room});
    Client late(*server, "127.0.1.101");
    late.send(Join{101, opened.code, Role::Watcher, {}});
    EXPECT_EQ(late.refusal(), "used code");
    watchers[1]->send(Join{1, opened.code, Role::Watcher, {}});
    EXPECT_EQ(watchers[1]->expect<Joined>().slot, 3);
    EXPECT_EQ(host.expect<Peer>().slot, 3);
    guest.send(Relay{opened.room, kHostSlot, std::vector<uint8_t>{7}});
    EXPECT_EQ(host.expect<Relayed>().from, kGuestSlot);
    host.send(Relay{opened.room, kGuestSlot, std::vector<uint8_t>{8}});
    EXPECT_EQ(guest.payload(guest.expect<Relayed>()), (std::vector<uint8_t>{8}));
    host.send(Relay{opened.room, 5, std::vector<uint8_t>{6}});
    EXPECT_EQ(ninth.payload(ninth.expect<Relayed>()), (std::vector<uint8_t>{6}));
    ninth.send(Relay{opened.room, kHostSlot, std::vector<uint8_t>{5}});
    EXPECT_EQ(host.expect<Relayed>().from, 5);
}

// -- callers that break the rules ------------------------------------------------

TEST_F(Meet, GuessedCodesAreRefusedAndTheAddressStopsAfterItsTries) {
    start();
    Client host(*server, "127.0.0.1"), guesser(*server, "127.0.0.9"), friend_(*server, "127.0.0.2");
    const Opened opened = open(host);
    std::mt19937_64 random(1);
    std::map<std::string, int> refusals;
    for (int i = 0; i < 5000; ++i) {
        guesser.send(Join{uint64_t(i), random() & (kCodeSpace - 1), Role::Guest, {}});
        ++refusals[guesser.refusal()];
    }
    const std::map<std::string, int> want = {{"unknown code", 20}, {"too many tries", 4980}};
    EXPECT_EQ(refusals, want);
    // Even the right code, this minute: a guess that hits is not told.
    guesser.send(Join{5000, opened.code, Role::Guest, {}});
    EXPECT_EQ(guesser.refusal(), "too many tries");
    EXPECT_EQ(server->stats().refused[int(Reason::TooManyTries)], 4981u);
    // Another address is untouched; the guesser's next minute has its tries again.
    friend_.send(Join{1, opened.code, Role::Watcher, {}});
    friend_.expect<Joined>();
    later(60'000);
    guesser.send(Join{5001, opened.code ^ 1, Role::Guest, {}});
    EXPECT_EQ(guesser.refusal(), "unknown code");
    EXPECT_EQ(server->rooms(), 1u);
    EXPECT_LE(server->addresses(), 3u);
}

TEST_F(Meet, FloodsOfHellosFillNoMoreThanTheCaps) {
    Limits limits;
    limits.max_rooms = 40;
    limits.max_addresses = 24;
    start(limits);
    // One socket asking again and again holds one room.
    Client one(*server, "127.0.0.1");
    for (int i = 0; i < 1000; ++i) {
        one.send(Open{uint64_t(i), {}});
        one.expect<Opened>();
    }
    EXPECT_EQ(server->rooms(), 1u);
    // Many sockets of one address hold rooms_per_address.
    std::map<std::string, int> refusals;
    {
        std::vector<std::unique_ptr<Client>> many;
        for (int i = 0; i < 40; ++i) {
            many.push_back(std::make_unique<Client>(*server, "127.0.0.2"));
            many.back()->send(Open{1, {}});
            ++refusals[many.back()->refusal()];
        }
    }
    EXPECT_EQ(refusals, (std::map<std::string, int>{{"an answer", 16}, {"too many rooms", 24}}));
    EXPECT_EQ(server->rooms(), 17u);
    // Many addresses: the rooms, and the addresses counted, stop at their caps.
    refusals.clear();
    for (int i = 0; i < 100; ++i) {
        Client c(*server, "127.0.2." + std::to_string(i + 1));
        c.send(Open{1, {}});
        ++refusals[c.refusal()];
    }
    EXPECT_EQ(server->addresses(), 24u);
    EXPECT_EQ(server->rooms(), 17u + 22u);
    EXPECT_EQ(refusals, (std::map<std::string, int>{{"an answer", 22}, {"server full", 78}}));
    // An address counted already goes on: a guest joins the first room.
    Client guest(*server, "127.0.0.2");
    const Opened room = open(one);
    guest.send(Join{1, room.code, Role::Guest, {}});
    guest.expect<Joined>();
    Client newcomer(*server, "127.0.0.3");
    newcomer.send(Open{1, {}});
    EXPECT_EQ(newcomer.refusal(), "server full");
    // Ten minutes on, the rooms are gone, and the addresses counted with them.
    later(10 * 60'000);
    EXPECT_EQ(server->rooms(), 0u);
    EXPECT_EQ(server->addresses(), 0u);
    newcomer.send(Open{2, {}});
    newcomer.expect<Opened>();
}

TEST_F(Meet, OversizeJunkAndStrangersRelaysAreDroppedAndCountedOtherRoomsUntouched) {
    Limits limits;
    limits.relay_per_second = 100;
    start(limits);
    Client host(*server, "127.0.0.1"), guest(*server, "127.0.0.2"), stranger(*server, "127.0.0.66");
    const Opened opened = open(host);
    guest.send(Join{1, opened.code, Role::Guest, {}});
    guest.expect<Joined>();
    host.expect<Peer>();

    for (const size_t size : {kMaxDatagram + 1, size_t{9000}, size_t{65000}}) {
        std::vector<uint8_t> big(size, 0);
        encode(Relay{opened.room, kGuestSlot, {}}, big);
        big.resize(size);
        stranger.send_bytes(big);
        host.send_bytes(big);
    }
    EXPECT_EQ(server->stats().oversize, 6u);
    const std::vector<uint8_t> junk = {'P', 'X', 'M', 'T', kVersion, 5, 1};
    stranger.send_bytes(junk);
    stranger.send_bytes(std::vector<uint8_t>{'G', 'E', 'T', ' '});
    EXPECT_EQ(server->stats().malformed, 1u);
    EXPECT_EQ(server->stats().not_ours, 1u);
    // The host of another room, sending for this one: to either slot, or to none.
    const Opened own = open(stranger);
    for (const uint8_t to : {kHostSlot, kGuestSlot, uint8_t{9}, uint8_t{255}})
        stranger.send(Relay{opened.room, to, std::vector<uint8_t>{6, 6, 6}});
    // A member naming another room.
    guest.send(Relay{opened.room + 1, kHostSlot, std::vector<uint8_t>{1}});
    EXPECT_EQ(server->stats().strangers, 5u);
    EXPECT_TRUE(host.quiet());
    EXPECT_TRUE(guest.quiet());
    EXPECT_TRUE(stranger.quiet()) << "nothing is answered";

    // A member sending too much: the room's rate, the rest dropped.
    for (int i = 0; i < 300; ++i) guest.send(Relay{opened.room, kHostSlot, std::vector<uint8_t>{uint8_t(i)}});
    int came = 0;
    while (host.receive()) ++came;
    EXPECT_EQ(came, 100);
    EXPECT_EQ(server->stats().over_rate, 200u);
    later(1000);
    guest.send(Relay{opened.room, kHostSlot, std::vector<uint8_t>{42}});
    EXPECT_EQ(host.payload(host.expect<Relayed>()), std::vector<uint8_t>{42});
    // The stranger's own room is as it was.
    Client its_guest(*server, "127.0.0.67");
    its_guest.send(Join{2, own.code, Role::Guest, {}});
    its_guest.expect<Joined>();
    stranger.expect<Peer>();
    its_guest.send(Relay{own.room, kHostSlot, std::vector<uint8_t>{7}});
    EXPECT_EQ(stranger.payload(stranger.expect<Relayed>()), std::vector<uint8_t>{7});
    EXPECT_EQ(server->rooms(), 2u);
    EXPECT_EQ(server->addresses(), 4u);
    const std::string status = server->status_line();
    EXPECT_NE(status.find("213 dropped (6 oversize, 5 from strangers, 200 over the rate, 1 malformed, 1 not ours)"),
              std::string::npos)
        << status;
}

TEST_F(Meet, AClientOfAnotherVersionIsToldSo) {
    start();
    Client old(*server, "127.0.0.1");
    std::vector<uint8_t> request;
    encode(Open{77, {}}, request);
    request[4] = kVersion + 1;
    old.send_bytes(request);
    std::vector<uint8_t> answer;
    const auto m = old.receive();
    ASSERT_TRUE(m && std::holds_alternative<Refused>(*m));
    EXPECT_EQ(std::get<Refused>(*m).nonce, 77u);
    EXPECT_EQ(std::get<Refused>(*m).reason, Reason::OtherVersion);
    EXPECT_EQ(std::get<Refused>(*m).word, "other version");
    // What is too short to be a request is not answered.
    request.resize(20);
    old.send_bytes(request);
    EXPECT_TRUE(old.quiet());
    EXPECT_EQ(server->stats().refused[int(Reason::OtherVersion)], 2u);
    EXPECT_EQ(server->rooms(), 0u);
}

}  // namespace
}  // namespace meet

// -- servers sharing a directory ----------------------------------------------

namespace meet {
namespace {

TEST(MeetDirectory, TakesRedisHostPortAndNothingElse) {
    struct Case {
        const char* url;
        const char* host;  // nullptr: refused, the error's reason in `why`
        uint16_t port;
        const char* why;
    };
    const Case cases[] = {
        {"redis://127.0.0.1:6379", "127.0.0.1", 6379, ""},
        {"redis://[::1]:1", "::1", 1, ""},
        {"redis://rooms.example.net:65535", "rooms.example.net", 65535, ""},
        {"redis://localhost:6379", "localhost", 6379, ""},
        {"rediss://127.0.0.1:6379", nullptr, 0, "it begins with redis://"},
        {"127.0.0.1:6379", nullptr, 0, "it begins with redis://"},
        {"redis://127.0.0.1", nullptr, 0, "a port follows the host, as :6379"},
        {"redis://127.0.0.1:0", nullptr, 0, "its port is a number from 1 to 65535, and nothing comes after it"},
        {"redis://127.0.0.1:65536", nullptr, 0, "its port is a number from 1 to 65535, and nothing comes after it"},
        {"redis://127.0.0.1:99999999999999999999", nullptr, 0,
         "its port is a number from 1 to 65535, and nothing comes after it"},
        {"redis://127.0.0.1:6379/0", nullptr, 0, "its port is a number from 1 to 65535, and nothing comes after it"},
        {"redis://127.0.0.1:+6379", nullptr, 0, "its port is a number from 1 to 65535, and nothing comes after it"},
        {"redis://127.0.0.1:", nullptr, 0, "its port is a number from 1 to 65535, and nothing comes after it"},
        {"redis://user:secret@127.0.0.1:6379", nullptr, 0, "no host name, IPv4 address or IPv6 address in brackets"},
        {"redis://:6379", nullptr, 0, "no host name, IPv4 address or IPv6 address in brackets"},
        {"redis://-rooms.example:6379", nullptr, 0, "no host name, IPv4 address or IPv6 address in brackets"},
        {"redis://rooms..example:6379", nullptr, 0, "no host name, IPv4 address or IPv6 address in brackets"},
        {"redis://127.0.0.256:6379", nullptr, 0, "no IPv4 address"},
        {"redis://::1:6379", nullptr, 0, "no host name, IPv4 address or IPv6 address in brackets"},
        {"redis://[::1:6379", nullptr, 0, "its IPv6 address has no ']'"},
        {"redis://[127.0.0.1]:6379", nullptr, 0, "no IPv6 address in the brackets"},
        {"redis://[::1]6379", nullptr, 0, "a port follows the address, as :6379"},
    };
    for (const Case& c : cases) {
        DirectoryUrl url;
        std::string error;
        const bool ok = parse_directory_url(c.url, url, error);
        if (c.host) {
            ASSERT_TRUE(ok) << c.url << ": " << error;
            EXPECT_EQ(url.host, c.host);
            EXPECT_EQ(url.port, c.port);
        } else {
            EXPECT_FALSE(ok) << c.url;
            EXPECT_EQ(error, "'" + std::string(c.url) + "' is no directory (" + c.why + "); write redis://HOST:PORT");
        }
    }
    // A name as long as a screen is shown cut, and refused.
    DirectoryUrl url;
    std::string error;
    EXPECT_FALSE(parse_directory_url("redis://" + std::string(300, 'a') + ":6379", url, error));
    EXPECT_LT(error.size(), 400u);
}

TEST(MeetDirectory, ReadsBackWhatItWroteAndNothingBroken) {
    const Directory::Entry entries[] = {
        {Directory::State::Open, local("203.0.113.5", 7668)},
        {Directory::State::Expired, local("2001:db8::7", 1)},
    };
    for (const auto& e : entries) EXPECT_EQ(Directory::entry_of(Directory::value_of(e)), e);
    std::string v = Directory::value_of(entries[0]);
    for (const std::string& broken :
         {std::string(), std::string("o"), "q" + v.substr(1), v.substr(0, v.size() - 1), v + "x",
          v.substr(0, 1) + "\x05" + v.substr(2), v.substr(0, v.size() - 2) + std::string(2, '\0')})
        EXPECT_FALSE(Directory::entry_of(broken)) << broken.size() << " bytes";
}

// A redis-server of the test's own, on a free port of 127.0.0.1, keeping
// nothing on disk.
class Redis {
public:
    Redis() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), len);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        close(fd);
        start();
    }
    ~Redis() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    static bool installed() { return access("/usr/bin/redis-server", X_OK) == 0; }
    // Whether it takes connections, asked a bounded number of times.
    bool answers() {
        for (int i = 0; i < 200; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            if (ok) return true;
            usleep(20'000);
        }
        return false;
    }
    // Stopped (SIGSTOP), as the system shows it.
    bool stop() {
        kill(pid, SIGSTOP);
        for (int i = 0; i < 200; ++i) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const size_t close = line.rfind(')');
            if (close != std::string::npos && line.substr(close + 2, 1) == "T") return true;
            usleep(5'000);
        }
        return false;
    }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port); }
    uint16_t port = 0;
    pid_t pid = -1;

private:
    void start() {
        const std::string p = std::to_string(port);
        pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl("/usr/bin/redis-server", "redis-server", "--port", p.c_str(), "--bind", "127.0.0.1", "--save", "",
                  "--appendonly", "no", "--daemonize", "no", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
};

// Two servers, A on 127.0.0.1 and B on 127.0.0.2, sharing one Redis; their
// clock the test's.
class MeetShared : public testing::Test {
protected:
    void SetUp() override {
        if (!Redis::installed()) GTEST_SKIP() << "no redis-server";
        // A write to a Redis killed under the test ends the call, not the test.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(redis.answers()) << "redis-server did not start on port " << redis.port;
        a = make("127.0.0.1", notes_a);
        b = make("127.0.0.2", notes_b);
    }
    std::unique_ptr<Server> make(const char* ip, std::vector<std::string>& notes) {
        auto s = std::make_unique<Server>(Limits{}, [this] { return now; });
        std::string error;
        EXPECT_TRUE(s->listen(std::string(ip) + ":0", error)) << error;
        DirectoryUrl url;
        EXPECT_TRUE(parse_directory_url(redis.url(), url, error)) << error;
        s->share(std::make_unique<Directory>(
                     url, "127.0.0.1", [this] { return now; }, [&notes](const std::string& n) { notes.push_back(n); }),
                 local(ip, s->port()));
        return s;
    }
    Opened open(Client& host) {
        host.send(Open{7, {}});
        return host.expect<Opened>();
    }
    void later(int64_t ms) {
        now += ms;
        a->sweep();
        b->sweep();
    }
    static bool told(const std::vector<std::string>& notes, const std::string& what) {
        return std::ranges::any_of(notes, [&](const std::string& n) { return n.find(what) != std::string::npos; });
    }
    int64_t now = 1'000'000;
    Redis redis;
    std::vector<std::string> notes_a, notes_b;
    std::unique_ptr<Server> a, b;
};

TEST_F(MeetShared, AGuestAskingAnotherServerIsSentToTheRoomsAndJoinsThere) {
    EXPECT_TRUE(told(notes_a, "sharing the rooms through " + redis.url()));
    Client host(*a, "127.0.0.11"), guest(*b, "127.0.0.12", "127.0.0.2"), late(*b, "127.0.0.13", "127.0.0.2"),
        watcher(*b, "127.0.0.14", "127.0.0.2");
    const Opened room = open(host);
    guest.send(Join{21, room.code, Role::Guest, {local("192.168.1.30", 7667)}});
    const Moved moved = guest.expect<Moved>();
    EXPECT_EQ(moved.nonce, 21u);
    EXPECT_EQ(moved.code, room.code);
    EXPECT_EQ(moved.server, local("127.0.0.1", a->port()));
    guest.go_to(*a, moved.server);
    guest.send(Join{22, room.code, Role::Guest, {local("192.168.1.30", 7667)}});
    const Joined joined = guest.expect<Joined>();
    EXPECT_EQ(joined.room, room.room);
    EXPECT_EQ(host.expect<Peer>().address, guest.self());
    guest.send(Relay{room.room, kHostSlot, std::vector<uint8_t>{4, 2}});
    EXPECT_EQ(host.payload(host.expect<Relayed>()), (std::vector<uint8_t>{4, 2}));

    // Used on both: a second guest is refused by either, a watcher still
    // sent on until the game starts, then refused too.
    late.send(Join{23, room.code, Role::Guest, {}});
    EXPECT_EQ(late.refusal(), "used code");
    watcher.send(Join{24, room.code, Role::Watcher, {}});
    EXPECT_EQ(watcher.expect<Moved>().server, moved.server);
    host.send(Start{room.room});
    late.send(Join{25, room.code, Role::Watcher, {}});
    EXPECT_EQ(late.refusal(), "used code");
    late.go_to(*a, moved.server);
    late.send(Join{26, room.code, Role::Watcher, {}});
    EXPECT_EQ(late.refusal(), "used code");
    EXPECT_EQ(b->stats().moved, 2u);
    EXPECT_NE(b->status_line().find("2 sent to other servers"), std::string::npos);

    // A room its host left is unknown on both.
    host.send(Leave{room.room});
    Client other(*b, "127.0.0.15", "127.0.0.2");
    other.send(Join{27, room.code, Role::Guest, {}});
    EXPECT_EQ(other.refusal(), "unknown code");
}

TEST_F(MeetShared, ARoomExpiresOnBoth) {
    Client host(*a, "127.0.0.11"), guest(*b, "127.0.0.12", "127.0.0.2");
    const Opened room = open(host);
    later(5 * 60'000);
    guest.send(Join{1, room.code, Role::Watcher, {}});
    guest.expect<Moved>();
    later(5 * 60'000);
    EXPECT_EQ(a->rooms(), 0u);
    guest.send(Join{2, room.code, Role::Guest, {}});
    EXPECT_EQ(guest.refusal(), "expired");
    guest.go_to(*a, local("127.0.0.1", a->port()));
    guest.send(Join{3, room.code, Role::Guest, {}});
    EXPECT_EQ(guest.refusal(), "expired");
}

TEST_F(MeetShared, RedisGoingAwayIsToldAndEachServerKeepsItsOwnRooms) {
    Client host(*a, "127.0.0.11"), guest(*b, "127.0.0.12", "127.0.0.2"), host_b(*b, "127.0.0.16", "127.0.0.2"),
        guest_a(*a, "127.0.0.17");
    const Opened before = open(host);
    // A Redis that stops answering: the server's next call times out.
    ASSERT_TRUE(redis.stop());
    const Opened made_meanwhile = open(host_b);
    EXPECT_TRUE(told(notes_b, "the directory " + redis.url() + " does not answer"));
    EXPECT_TRUE(told(notes_b, "the rooms are this server's own until it does"));
    guest.send(Join{1, before.code, Role::Guest, {}});
    EXPECT_EQ(guest.refusal(), "unknown code");
    // Its own rooms go on as without a directory.
    guest_a.send(Join{2, before.code, Role::Guest, {}});
    guest_a.expect<Joined>();
    host.expect<Peer>();
    Client guest_b(*b, "127.0.0.18", "127.0.0.2");
    guest_b.send(Join{3, made_meanwhile.code, Role::Guest, {}});
    guest_b.expect<Joined>();

    // Back: told, and the rooms made meanwhile are in it again.
    kill(redis.pid, SIGCONT);
    later(2000);
    EXPECT_TRUE(told(notes_b, "the directory " + redis.url() + " answers again"));
    Client asks_a(*a, "127.0.0.19");
    asks_a.send(Join{4, made_meanwhile.code, Role::Watcher, {}});
    EXPECT_EQ(asks_a.expect<Moved>().server, local("127.0.0.2", b->port()));
    asks_a.send(Join{5, made_meanwhile.code, Role::Guest, {}});
    EXPECT_EQ(asks_a.refusal(), "used code");

    // Gone for good: the servers still serve their own.
    kill(redis.pid, SIGKILL);
    waitpid(redis.pid, nullptr, 0);
    redis.pid = -1;
    Client host_c(*a, "127.0.0.20");
    open(host_c);
    EXPECT_TRUE(told(notes_a, "does not answer"));
    EXPECT_EQ(a->rooms(), 2u);
}

}  // namespace
}  // namespace meet
