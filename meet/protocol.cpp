/*
 * Turns the protocol's messages into datagrams and back, and game codes and addresses into text
 * and back. encode picks the branch for the variant's type and writes the fields through a Writer,
 * while decode checks the header, then reads the same fields in the same order through a Reader.
 * The two are mirror images, so a field added or moved in one must be added or moved in the other.
 * The Reader keeps the first error and goes on giving zeros, which lets decode read a whole
 * message and ask once at the end whether it was good. Neither direction keeps any state between
 * calls.
 */
#include "meet/protocol.h"

#include <arpa/inet.h>
#include <cstring>

namespace meet {

// Fills the text from its end, five bits a symbol, lowest bits last; index 4 is skipped and keeps
// the dash. Code 33 is 1 * 32 + 1, so s[8] and s[7] become '1' and the text is "0000-0011". Bits
// above the lowest 40 are dropped, hence the precondition that the code is below kCodeSpace.
std::string code_text(uint64_t code) {
    std::string s(9, '-');
    for (int i = 7; i >= 0; --i) {
        s[static_cast<size_t>(i < 4 ? i : i + 1)] = kCodeSymbols[code & 31];
        code >>= 5;
    }
    return s;
}

// Folds each character to its symbol and shifts the symbol's five bits in, the first typed ending
// highest, which is the order code_text writes. The error is set only when nullopt is returned.
std::optional<uint64_t> parse_code(std::string_view text, std::string& error) {
    uint64_t code = 0;
    int symbols = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The dash passes only in its own place, after exactly four symbols. Anywhere else it
        // falls through to the lookup and is reported as a symbol no code has.
        if (c == '-' && symbols == 4 && i == 4) continue;
        // Upper case comes first, so that the look-alike letters below need testing in one case
        // only: 'o' becomes 'O' and then '0'.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == 'O') c = '0';
        if (c == 'I' || c == 'L') c = '1';
        const size_t v = kCodeSymbols.find(c);
        if (v == std::string_view::npos) {
            // The message quotes text[i], not the folded c, so the player sees what was typed.
            // Spaces, control characters and bytes of non-ASCII letters cannot be quoted sensibly
            // one byte at a time and get the general words.
            const unsigned char u = static_cast<unsigned char>(text[i]);
            error = (u >= 0x21 && u < 0x7f) ? "'" + std::string(1, text[i]) + "' is in no game code"
                                            : "a game code has letters and digits only";
            return std::nullopt;
        }
        // A ninth symbol ends the loop with symbols at 9, which the length check below refuses;
        // stopping here also keeps code within 40 bits.
        if (++symbols > 8) break;
        code = code << 5 | v;
    }
    if (symbols != 8) {
        error = "a game code is 8 letters and digits, as K7QF-M2XA";
        return std::nullopt;
    }
    return code;
}

// The switch has no default, and the last return is for values outside the enum: decode casts a
// refusal's reason byte without checking its range, so another version's reason can arrive here.
const char* reason_word(Reason r) {
    switch (r) {
    case Reason::UnknownCode: return "unknown code";
    case Reason::UsedCode: return "used code";
    case Reason::Expired: return "expired";
    case Reason::ServerFull: return "server full";
    case Reason::TooManyTries: return "too many tries";
    case Reason::OtherVersion: return "other version";
    case Reason::TooManyRooms: return "too many rooms";
    case Reason::RoomFull: return "room full";
    }
    return "refused";
}

std::string address_text(const Address& a) {
    char buf[INET6_ADDRSTRLEN] = "?";
    inet_ntop(a.family == 6 ? AF_INET6 : AF_INET, a.bytes.data(), buf, sizeof buf);
    const std::string port = ":" + std::to_string(a.port);
    return a.family == 6 ? "[" + std::string(buf) + "]" + port : buf + port;
}

// A family other than IPv4 or IPv6 gives the default Address, with family 0, which the Reader
// refuses if it is ever sent on.
Address from_sockaddr(const sockaddr* sa) {
    Address a;
    if (sa->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(sa);
        a.family = 4;
        std::memcpy(a.bytes.data(), &v4->sin_addr, 4);
        a.port = ntohs(v4->sin_port);
    } else if (sa->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(sa);
        a.port = ntohs(v6->sin6_port);
        // A mapped address is ten zero bytes, two of 0xff, then the four IPv4 bytes. Taking those
        // four makes a peer look the same whether it came through a dual-stack or an IPv4 socket.
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            a.family = 4;
            std::memcpy(a.bytes.data(), v6->sin6_addr.s6_addr + 12, 4);
        } else {
            a.family = 6;
            std::memcpy(a.bytes.data(), &v6->sin6_addr, 16);
        }
    }
    return a;
}

// The family here is the socket's, not the address's: a socket of one family cannot send to a
// sockaddr of the other. Use out and len only when the result is true.
bool to_sockaddr(const Address& a, int socket_family, sockaddr_storage& out, socklen_t& len) {
    std::memset(&out, 0, sizeof out);
    if (socket_family == AF_INET) {
        if (a.family != 4) return false;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(a.port);
        std::memcpy(&v4->sin_addr, a.bytes.data(), 4);
        len = sizeof *v4;
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(a.port);
    // The memset above has already made the first ten bytes zero, so the two 0xff bytes and the
    // address complete the mapped form.
    if (a.family == 4) {
        v6->sin6_addr.s6_addr[10] = 0xff;
        v6->sin6_addr.s6_addr[11] = 0xff;
        std::memcpy(v6->sin6_addr.s6_addr + 12, a.bytes.data(), 4);
    } else {
        std::memcpy(&v6->sin6_addr, a.bytes.data(), 16);
    }
    len = sizeof *v6;
    // A default Address (family 0) gets this far on an IPv6 socket and is refused here.
    return a.family == 4 || a.family == 6;
}

namespace {

// Appends fields to a buffer that the caller owns. The constructor overwrites what the buffer held
// and writes the six header bytes, so one buffer can serve message after message without being
// allocated anew.
class Writer {
public:
    Writer(std::vector<uint8_t>& out, Kind kind) : out_(out) {
        out_.assign(kMagic.begin(), kMagic.end());
        out_.push_back(kVersion);
        out_.push_back(static_cast<uint8_t>(kind));
    }
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u64(uint64_t v) { put(v, 8); }
    void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    // Takes 7 bytes for IPv4 and 19 for IPv6: the family, the address, the port. The family byte
    // tells the reader how many address bytes follow.
    void address(const Address& a) {
        u8(a.family);
        bytes(std::span(a.bytes).first(a.family == 6 ? 16 : 4));
        u16(a.port);
    }
    // Addresses past kMaxLocals are left out without an error, because a count above it would make
    // decode refuse the whole message.
    void addresses(const std::vector<Address>& list) {
        const size_t n = std::min(list.size(), kMaxLocals);
        u8(static_cast<uint8_t>(n));
        for (size_t i = 0; i < n; ++i) address(list[i]);
    }
    // Cuts the text to the field's limit. The limit must stay below 256, as the length goes into
    // one byte.
    void text(std::string_view t, size_t most) {
        t = t.substr(0, most);
        u8(static_cast<uint8_t>(t.size()));
        bytes(std::span(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
    }
    void pad_to(size_t n) {
        if (out_.size() < n) out_.resize(n, 0);
    }

private:
    // Lowest byte first, whatever the machine's own order: put(0x1234, 2) appends 0x34, then 0x12.
    void put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t>& out_;
};

// Reads fields off the bytes; the first read past the end, or a field out
// of its bounds, sets the error, and every later read gives zeros.
class Reader {
public:
    // Needs at least kHeaderBytes bytes, or the subspan is undefined; decode checks the length
    // before it makes a Reader.
    explicit Reader(std::span<const uint8_t> b) : b_(b.subspan(kHeaderBytes)) {}
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // Keeps the first error only. Later checks may thus test the zeros of a failed read without
    // hiding the real cause.
    void fail(std::string e) {
        if (ok()) error_ = std::move(e);
    }
    uint8_t u8(const char* field) { return static_cast<uint8_t>(get(1, field)); }
    uint16_t u16(const char* field) { return static_cast<uint16_t>(get(2, field)); }
    uint64_t u64(const char* field) { return get(8, field); }
    // Takes everything left, so end() finds nothing after it; for a field that runs to the
    // datagram's end.
    std::span<const uint8_t> rest() {
        auto r = b_.subspan(at_);
        at_ = b_.size();
        return r;
    }
    Address address(const char* field) {
        Address a;
        a.family = u8(field);
        if (a.family != 4 && a.family != 6) {
            fail(std::string(field) + ": family " + std::to_string(a.family) + ", not 4 or 6");
            return {};
        }
        const size_t n = a.family == 6 ? 16 : 4;
        if (!take(n, field)) return {};
        // take has already moved at_ past the field, so its bytes begin at at_ - n.
        std::memcpy(a.bytes.data(), b_.data() + at_ - n, n);
        a.port = u16(field);
        if (a.port == 0 && ok()) fail(std::string(field) + ": port 0");
        return ok() ? a : Address{};
    }
    // The count is checked before anything is read, and a failure midway gives an empty list, not
    // a partial one.
    std::vector<Address> addresses(const char* field) {
        const uint8_t n = u8(field);
        if (n > kMaxLocals) {
            fail(std::string(field) + ": " + std::to_string(n) + " addresses, more than " + std::to_string(kMaxLocals));
            return {};
        }
        std::vector<Address> list;
        for (uint8_t i = 0; i < n && ok(); ++i) list.push_back(address(field));
        return ok() ? list : std::vector<Address>{};
    }
    // A length and that many bytes of printable ASCII, at most `most`.
    std::string text(const char* field, size_t most) {
        const uint8_t n = u8(field);
        if (ok() && n > most)
            fail(std::string(field) + ": " + std::to_string(n) + " bytes, more than " + std::to_string(most));
        // Also stops when the length check above failed, as take does nothing once an error is
        // set.
        if (!take(n, field)) return {};
        std::string t(b_.begin() + static_cast<ptrdiff_t>(at_ - n), b_.begin() + static_cast<ptrdiff_t>(at_));
        for (const char c : t) {
            // Works whether char is signed or not: bytes from 0x80 up are negative and below 0x20,
            // or else at least 0x7f.
            if (c < 0x20 || c >= 0x7f) {
                fail(std::string(field) + ": a byte that is no printable ASCII");
                return {};
            }
        }
        return t;
    }
    // What is left is padding (a request's) or nothing.
    void end(bool padded) {
        if (!ok()) return;
        for (size_t i = at_; i < b_.size(); ++i) {
            if (!padded) {
                fail(std::to_string(b_.size() - at_) + " bytes past the message's end");
                return;
            }
            if (b_[i] != 0) {
                fail("a request's padding holds bytes other than 0");
                return;
            }
        }
    }

private:
    // Every read of a field goes through here. at_ never passes b_.size(), so the subtraction
    // cannot wrap, and a read that fails leaves at_ where it was.
    bool take(size_t n, const char* field) {
        if (!ok()) return false;
        if (b_.size() - at_ < n) {
            fail(std::string("the message ends inside ") + field);
            return false;
        }
        at_ += n;
        return true;
    }
    uint64_t get(size_t n, const char* field) {
        if (!take(n, field)) return 0;
        uint64_t v = 0;
        // The inverse of Writer::put: byte i goes in at bit 8 * i.
        for (size_t i = 0; i < n; ++i) v |= uint64_t{b_[at_ - n + i]} << (8 * i);
        return v;
    }
    std::span<const uint8_t> b_;
    size_t at_ = 0;
    std::string error_;
};

// Joins the lambdas given to std::visit into one object with all their call operators. A message
// type added to the variant without its lambda in encode does not compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

// Replaces what out held. A payload must not point into out itself, since the Writer overwrites
// the buffer before the payload is copied.
void encode(const Message& m, std::vector<uint8_t>& out) {
    std::visit(Overloaded{
                   [&](const Open& o) {
                       Writer w(out, Kind::Open);
                       w.u64(o.nonce);
                       w.addresses(o.locals);
                       // Unpadded, an Open is at most 6 + 8 + 1 + 4 * 19 = 91 bytes and a Join
                       // 100, so padding brings both to exactly kRequestBytes.
                       w.pad_to(kRequestBytes);
                   },
                   [&](const Join& j) {
                       Writer w(out, Kind::Join);
                       w.u64(j.nonce);
                       w.u64(j.code);
                       w.u8(static_cast<uint8_t>(j.role));
                       w.addresses(j.locals);
                       w.pad_to(kRequestBytes);
                   },
                   [&](const Start& s) { Writer(out, Kind::Start).u64(s.room); },
                   [&](const Leave& l) { Writer(out, Kind::Leave).u64(l.room); },
                   [&](const Relay& r) {
                       Writer w(out, Kind::Relay);
                       w.u64(r.room);
                       w.u8(r.to);
                       // A longer payload is cut, not refused, so the datagram never exceeds
                       // kMaxDatagram.
                       w.bytes(r.payload.first(std::min(r.payload.size(), kMaxPayload)));
                   },
                   [&](const Opened& o) {
                       Writer w(out, Kind::Opened);
                       w.u64(o.nonce);
                       w.u64(o.room);
                       w.u64(o.code);
                       w.address(o.you);
                       w.u16(o.expires_s);
                   },
                   [&](const Joined& j) {
                       Writer w(out, Kind::Joined);
                       w.u64(j.nonce);
                       w.u64(j.room);
                       w.u8(j.slot);
                       w.address(j.host);
                       w.addresses(j.host_locals);
                       w.address(j.you);
                   },
                   [&](const Peer& p) {
                       Writer w(out, Kind::Peer);
                       w.u64(p.room);
                       w.u8(p.slot);
                       w.u8(static_cast<uint8_t>(p.role));
                       w.address(p.address);
                       w.addresses(p.locals);
                   },
                   [&](const Relayed& r) {
                       Writer w(out, Kind::Relayed);
                       w.u64(r.room);
                       w.u8(r.from);
                       w.bytes(r.payload.first(std::min(r.payload.size(), kMaxPayload)));
                   },
                   [&](const Refused& r) {
                       Writer w(out, Kind::Refused);
                       w.u64(r.nonce);
                       w.u8(static_cast<uint8_t>(r.reason));
                       const std::string_view word = std::string_view(r.word).substr(0, kMaxWord);
                       w.u8(static_cast<uint8_t>(word.size()));
                       w.bytes(std::span(reinterpret_cast<const uint8_t*>(word.data()), word.size()));
                   },
                   [&](const Moved& x) {
                       Writer w(out, Kind::Moved);
                       w.u64(x.nonce);
                       w.u64(x.code);
                       w.address(x.server);
                   },
                   [&](const Turn& t) {
                       Writer w(out, Kind::Turn);
                       w.text(t.url, kMaxTurnUrl);
                       w.text(t.username, kMaxTurnUser);
                       w.text(t.password, kMaxTurnPassword);
                   },
               },
               m);
}

// The checks go from the header inwards, and the first that fails names the result. out may have
// been assigned even when the result is Bad, so it means something only after Ok.
Decoded decode(std::span<const uint8_t> d, Message& out, std::string& error) {
    if (d.size() < kHeaderBytes || !std::equal(kMagic.begin(), kMagic.end(), d.begin())) {
        error = "not a meeting server's datagram";
        return Decoded::NotOurs;
    }
    if (d.size() > kMaxDatagram) {
        error = std::to_string(d.size()) + " bytes, more than " + std::to_string(kMaxDatagram);
        return Decoded::Bad;
    }
    const uint8_t version = d[4];
    const auto kind = static_cast<Kind>(d[5]);
    Reader r(d);
    // A Refused goes on in any version, so that a client can show why a server of another version
    // turned it away.
    if (version != kVersion && kind != Kind::Refused) {
        error = "protocol version " + std::to_string(version) + ", not " + std::to_string(kVersion);
        return Decoded::OtherVersion;
    }
    bool padded = false;
    switch (kind) {
    case Kind::Open: {
        Open o;
        o.nonce = r.u64("nonce");
        o.locals = r.addresses("local addresses");
        out = std::move(o);
        padded = true;
        break;
    }
    case Kind::Join: {
        Join j;
        j.nonce = r.u64("nonce");
        j.code = r.u64("code");
        const uint8_t role = r.u8("role");
        j.locals = r.addresses("local addresses");
        // Range checks wait until all the fields are read: in a message cut short, the missing
        // bytes are the error reported, not the zeros read in their place.
        if (j.code >= kCodeSpace) r.fail("code: more than 40 bits");
        if (role != static_cast<uint8_t>(Role::Guest) && role != static_cast<uint8_t>(Role::Watcher))
            r.fail("role " + std::to_string(role) + ", not a guest's or a watcher's");
        j.role = static_cast<Role>(role);
        out = std::move(j);
        padded = true;
        break;
    }
    case Kind::Start: out = Start{r.u64("room")}; break;
    case Kind::Leave: out = Leave{r.u64("room")}; break;
    case Kind::Relay: {
        Relay x;
        x.room = r.u64("room");
        x.to = r.u8("slot");
        x.payload = r.rest();
        out = x;
        break;
    }
    case Kind::Opened: {
        Opened o;
        o.nonce = r.u64("nonce");
        o.room = r.u64("room");
        o.code = r.u64("code");
        o.you = r.address("your address");
        o.expires_s = r.u16("expiry");
        if (o.code >= kCodeSpace) r.fail("code: more than 40 bits");
        out = std::move(o);
        break;
    }
    case Kind::Joined: {
        Joined j;
        j.nonce = r.u64("nonce");
        j.room = r.u64("room");
        j.slot = r.u8("slot");
        j.host = r.address("host's address");
        j.host_locals = r.addresses("host's local addresses");
        j.you = r.address("your address");
        // Slots 1 to 9 pass: slot 0 is the host's own, and kMaxMembers is 2 + 8 = 10.
        if (j.slot == kHostSlot || j.slot >= kMaxMembers) r.fail("slot " + std::to_string(j.slot));
        out = std::move(j);
        break;
    }
    case Kind::Peer: {
        Peer p;
        p.room = r.u64("room");
        p.slot = r.u8("slot");
        const uint8_t role = r.u8("role");
        p.address = r.address("address");
        p.locals = r.addresses("local addresses");
        if (p.slot == kHostSlot || p.slot >= kMaxMembers) r.fail("slot " + std::to_string(p.slot));
        // Slot and role must agree: the guest is in slot 1 and in no other, watchers are in 2 to
        // 9.
        if (role != static_cast<uint8_t>(p.slot == kGuestSlot ? Role::Guest : Role::Watcher))
            r.fail("role " + std::to_string(role) + " in slot " + std::to_string(p.slot));
        p.role = static_cast<Role>(role);
        out = std::move(p);
        break;
    }
    case Kind::Relayed: {
        Relayed x;
        x.room = r.u64("room");
        x.from = r.u8("slot");
        x.payload = r.rest();
        out = x;
        break;
    }
    case Kind::Refused: {
        Refused x;
        x.nonce = r.u64("nonce");
        // Left unchecked on purpose of the format: a reason this version does not know still comes
        // with a word to show.
        x.reason = static_cast<Reason>(r.u8("reason"));
        const uint8_t n = r.u8("word");
        const auto rest = r.rest();
        // The word must fill the rest exactly, so bytes after it are an error here and not in
        // end().
        if (n > kMaxWord || rest.size() != n) {
            r.fail("word: " + std::to_string(n) + " bytes said, " + std::to_string(rest.size()) + " there");
        } else {
            for (const uint8_t c : rest) {
                if (c < 0x20 || c >= 0x7f) {
                    r.fail("word: a byte that is no printable ASCII");
                    break;
                }
            }
            x.word.assign(rest.begin(), rest.end());
        }
        out = std::move(x);
        break;
    }
    case Kind::Moved: {
        Moved x;
        x.nonce = r.u64("nonce");
        x.code = r.u64("code");
        x.server = r.address("server's address");
        if (x.code >= kCodeSpace) r.fail("code: more than 40 bits");
        out = std::move(x);
        break;
    }
    case Kind::Turn: {
        Turn t;
        t.url = r.text("TURN server", kMaxTurnUrl);
        t.username = r.text("TURN user", kMaxTurnUser);
        t.password = r.text("TURN password", kMaxTurnPassword);
        out = std::move(t);
        break;
    }
    default: error = "kind " + std::to_string(static_cast<int>(kind)) + " is no message"; return Decoded::Bad;
    }
    // An Open or Join shorter than 160 bytes is refused even with all its fields there, which
    // keeps every answer no longer than its request.
    if (padded && d.size() < kRequestBytes)
        r.fail(std::to_string(d.size()) + " bytes, a request is padded to " + std::to_string(kRequestBytes));
    r.end(padded);
    if (!r.ok()) {
        error = r.error();
        return Decoded::Bad;
    }
    return Decoded::Ok;
}

}  // namespace meet
