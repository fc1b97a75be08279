/*
 * Keeps room codes in Redis over one blocking hiredis connection. The url is parsed and its host
 * resolved first, and a Directory is then built on the numeric address. Its commands go through
 * ask, which has up reconnect when a retry is due and calls away on a failure, leaving redis_ null
 * until a retry works. value_of and entry_of define the stored bytes, so servers sharing a Redis
 * must agree on both.
 */
#include "meet/directory.h"

#include <netdb.h>

#include <arpa/inet.h>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <hiredis/hiredis.h>
#include <memory>

namespace meet {

namespace {

// Redis answers within a few milliseconds or not at all: past this the
// server goes on without it.
constexpr timeval kTimeout = {0, 250'000};
// An away Redis is asked again this often.
constexpr int64_t kRetryMs = 2000;

std::string key_of(uint64_t code) { return "pelixorn-meet:code:" + code_text(code); }

struct FreeReply {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, FreeReply>;

// The loop runs one step past the end and takes the end for a dot, so the last label is checked
// like the others. label counts the characters since the last dot: in "a-b.c", at i = 3 it is 3,
// and host[2] and host[0] are tested for hyphens. Testing label == 0 first keeps host[i - 1] in
// range for a leading dot.
bool is_name(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    size_t label = 0;
    for (size_t i = 0; i <= host.size(); ++i) {
        const char c = i < host.size() ? host[i] : '.';
        if (c == '.') {
            if (label == 0 || label > 63 || host[i - 1] == '-' || host[i - label] == '-') return false;
            label = 0;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
            ++label;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool parse_directory_url(std::string_view text, DirectoryUrl& url, std::string& error) {
    const std::string shown = "'" + std::string(text.substr(0, 100)) + (text.size() > 100 ? "...'" : "'");
    auto refuse = [&](const std::string& why) {
        error = shown + " is no directory (" + why + "); write redis://HOST:PORT";
        return false;
    };
    constexpr std::string_view scheme = "redis://";
    if (!text.starts_with(scheme)) return refuse("it begins with redis://");
    std::string_view rest = text.substr(scheme.size());
    std::string_view host, port;
    if (rest.starts_with("[")) {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return refuse("its IPv6 address has no ']'");
        host = rest.substr(1, close - 1);
        in6_addr a;
        if (inet_pton(AF_INET6, std::string(host).c_str(), &a) != 1) return refuse("no IPv6 address in the brackets");
        rest = rest.substr(close + 1);
        if (!rest.starts_with(":")) return refuse("a port follows the address, as :6379");
        port = rest.substr(1);
    } else {
        // The last colon splits host from port, so an IPv6 address without brackets leaves colons
        // in host, which is_name refuses.
        const size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) return refuse("a port follows the host, as :6379");
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        // Digits and dots alone must form an IPv4 address; otherwise "10.0.0" would pass as a
        // name.
        if (!host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos) {
            in_addr a;
            if (inet_pton(AF_INET, std::string(host).c_str(), &a) != 1) return refuse("no IPv4 address");
        } else if (!is_name(host)) {
            return refuse("no host name, IPv4 address or IPv6 address in brackets");
        }
    }
    // The tests before std::stoul leave it one to five digits, so it can neither throw nor
    // overflow.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoul(std::string(port)) < 1 || std::stoul(std::string(port)) > 65535)
        return refuse("its port is a number from 1 to 65535, and nothing comes after it");
    url.host = host;
    url.port = static_cast<uint16_t>(std::stoul(std::string(port)));
    url.text = text;
    return true;
}

// Takes the first address found. The lookup is not bounded by kTimeout, so it is done ahead of the
// Directory, whose reconnects then need no name lookup.
bool resolve_directory_host(const DirectoryUrl& url, std::string& numeric, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int e = getaddrinfo(url.host.c_str(), nullptr, &hints, &found);
    if (e != 0 || !found) {
        error = "cannot find the directory's host '" + url.host + "': " + gai_strerror(e);
        return false;
    }
    char buf[INET6_ADDRSTRLEN] = "";
    const void* at = found->ai_family == AF_INET6
                         ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
                         : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
    inet_ntop(found->ai_family, at, buf, sizeof buf);
    freeaddrinfo(found);
    numeric = buf;
    return true;
}

Directory::Directory(DirectoryUrl url, std::string numeric, std::function<int64_t()> clock, Note note)
    : url_(std::move(url)), numeric_(std::move(numeric)), clock_(std::move(clock)), note_(std::move(note)) {
    // Makes the first try due at once, wherever the clock's zero lies. A failed try does not fail
    // the construction: it is noted, and later calls try again.
    retry_ms_ = clock_();
    up();
}

Directory::~Directory() {
    if (redis_) redisFree(redis_);
}

bool Directory::up(bool* back) {
    if (back) *back = false;
    if (redis_) return true;
    if (clock_() < retry_ms_) return false;
    // Set before connecting because a repeated failure below skips away. A try at 10000 that fails
    // makes calls return false without blocking until 12000.
    retry_ms_ = clock_() + kRetryMs;
    redisContext* c = redisConnectWithTimeout(numeric_.c_str(), url_.port, kTimeout);
    if (!c || c->err || redisSetTimeout(c, kTimeout) != REDIS_OK) {
        const std::string why = c ? c->errstr : "out of memory";
        if (c) redisFree(c);
        if (!told_away_) away(why);
        return false;
    }
    // Stored before the PING so that away can free it if no good answer comes.
    redis_ = c;
    // A first answer, or it is not there after all.
    Reply pong(static_cast<redisReply*>(redisCommand(redis_, "PING")));
    if (!pong || pong->type == REDIS_REPLY_ERROR) {
        away(pong ? pong->str : redis_->errstr);
        return false;
    }
    note_(std::string(told_away_ ? "the directory " + url_.text + " answers again"
                                 : "sharing the rooms through " + url_.text));
    if (back) *back = told_away_;
    told_away_ = false;
    return true;
}

// Drops the connection even after a mere timeout, since a late reply would otherwise be read as
// the answer to the next command. told_away_ limits the note to one for each absence.
void Directory::away(const std::string& why) {
    if (redis_) redisFree(redis_);
    redis_ = nullptr;
    retry_ms_ = clock_() + kRetryMs;
    if (!told_away_)
        note_("the directory " + url_.text + " does not answer (" + why +
              "); the rooms are this server's own until it does");
    told_away_ = true;
}

// The caller owns the reply and must free it. A nil reply is no error and is passed on for the
// caller to read.
void* Directory::ask(const char* format, ...) {
    if (!up()) return nullptr;
    va_list args;
    va_start(args, format);
    auto* r = static_cast<redisReply*>(redisvCommand(redis_, format, args));
    va_end(args);
    if (!r || r->type == REDIS_REPLY_ERROR) {
        away(r ? r->str : redis_->errstr);
        if (r) freeReplyObject(r);
        return nullptr;
    }
    return r;
}

std::string Directory::value_of(const Entry& e) {
    std::string v(1, static_cast<char>(e.state));
    v += static_cast<char>(e.server.family);
    v.append(reinterpret_cast<const char*>(e.server.bytes.data()), e.server.family == 6 ? 16 : 4);
    v += static_cast<char>(e.server.port >> 8);
    v += static_cast<char>(e.server.port & 0xff);
    return v;
}

std::optional<Directory::Entry> Directory::entry_of(std::string_view v) {
    if (v.size() < 2) return std::nullopt;
    Entry e;
    e.state = static_cast<State>(v[0]);
    if (e.state != State::Open && e.state != State::Joined && e.state != State::Started && e.state != State::Expired)
        return std::nullopt;
    e.server.family = static_cast<uint8_t>(v[1]);
    const size_t n = e.server.family == 6 ? 16 : e.server.family == 4 ? 4 : 0;
    if (n == 0 || v.size() != 2 + n + 2) return std::nullopt;
    std::memcpy(e.server.bytes.data(), v.data() + 2, n);
    // Without the inner casts a byte such as 244 would be negative where char is signed, and spoil
    // the port.
    e.server.port = static_cast<uint16_t>(static_cast<uint8_t>(v[2 + n]) << 8 | static_cast<uint8_t>(v[3 + n]));
    if (e.server.port == 0) return std::nullopt;
    return e;
}

Directory::Claim Directory::claim(uint64_t code, const Entry& e, int64_t ttl_ms) {
    const std::string value = value_of(e);
    // NX makes the test and the write one step in Redis, so two servers claiming a code together
    // cannot both get it. %b takes a pointer and a size_t length, needed because the value can
    // hold zero bytes.
    Reply r(static_cast<redisReply*>(
        ask("SET %s %b NX PX %lld", key_of(code).c_str(), value.data(), value.size(), static_cast<long long>(ttl_ms))));
    if (!r) return Claim::Away;
    return r->type == REDIS_REPLY_NIL ? Claim::Taken : Claim::Ok;
}

// Without NX this overwrites whatever the key holds. A failure reaches the caller only through the
// note.
void Directory::put(uint64_t code, const Entry& e, int64_t ttl_ms) {
    const std::string value = value_of(e);
    Reply(static_cast<redisReply*>(
        ask("SET %s %b PX %lld", key_of(code).c_str(), value.data(), value.size(), static_cast<long long>(ttl_ms))));
}

// PEXPIRE does nothing to a missing key, so an entry that has run out is not brought back.
void Directory::keep(uint64_t code, int64_t ttl_ms) {
    Reply(static_cast<redisReply*>(ask("PEXPIRE %s %lld", key_of(code).c_str(), static_cast<long long>(ttl_ms))));
}

void Directory::drop(uint64_t code) { Reply(static_cast<redisReply*>(ask("DEL %s", key_of(code).c_str()))); }

std::optional<Directory::Entry> Directory::find(uint64_t code) {
    Reply r(static_cast<redisReply*>(ask("GET %s", key_of(code).c_str())));
    if (!r || r->type != REDIS_REPLY_STRING) return std::nullopt;
    return entry_of(std::string_view(r->str, r->len));
}

}  // namespace meet
