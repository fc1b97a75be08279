// The rooms' directory that several meeting servers behind one name share,
// in Redis: each code a key, "pelixorn-meet:code:K7QF-M2XA", whose value is
// the state of its room (open, its guest came, its game started, expired)
// and the address of the server that holds it, and whose time to live is
// the room's.  A server asked for a code it does not hold looks it up here
// and sends the guest on to the room's server.
//
// Every call is bounded in time (hiredis's connect and command timeouts);
// a Redis that does not answer, or answers with an error, is let go, and
// asked again after a while, each change told in a line of its own.
// While it is away the server's rooms are its own, as without a directory.
//
//   DirectoryUrl url;
//   if (!parse_directory_url("redis://10.0.0.5:6379", url, error)) ...
//   Directory directory(url, "10.0.0.5", clock, note);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "meet/protocol.h"

struct redisContext;

namespace meet {

struct DirectoryUrl {
    std::string host;  // a numeric address (IPv6 without its brackets) or a name
    uint16_t port = 0;
    std::string text;  // as given
};
// "redis://HOST:PORT" and nothing else: HOST an IPv4 address, an IPv6
// address in brackets or a host name, PORT 1 to 65535.  False with what is
// wrong in error.
bool parse_directory_url(std::string_view text, DirectoryUrl& url, std::string& error);
// The numeric address of the url's host (a name is looked up, once); false
// with the reason.
bool resolve_directory_host(const DirectoryUrl& url, std::string& numeric, std::string& error);

class Directory {
public:
    enum class State : uint8_t { Open = 'o', Joined = 'j', Started = 's', Expired = 'x' };
    struct Entry {
        State state = State::Open;
        Address server;  // the server that holds the room
        bool operator==(const Entry&) const = default;
    };
    enum class Claim { Ok, Taken, Away };
    using Note = std::function<void(const std::string&)>;

    // Connects to Redis at `numeric`:url.port; `note` is told when it goes
    // away and when it answers again.
    Directory(DirectoryUrl url, std::string numeric, std::function<int64_t()> clock, Note note);
    ~Directory();
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    // Whether Redis answers (asked again, once its pause is over, when it
    // did not); `back` is set when it answers again after being away.
    bool up(bool* back = nullptr);
    // The code taken for a new room, unless another server holds it.
    Claim claim(uint64_t code, const Entry& e, int64_t ttl_ms);
    // The code's room now as `e`, for ttl_ms more.
    void put(uint64_t code, const Entry& e, int64_t ttl_ms);
    // The code's room lives ttl_ms more, as it is.
    void keep(uint64_t code, int64_t ttl_ms);
    void drop(uint64_t code);
    // The code's room, as a server wrote it; nullopt when no server holds
    // it, or Redis is away.
    std::optional<Entry> find(uint64_t code);

    static std::string value_of(const Entry& e);
    static std::optional<Entry> entry_of(std::string_view value);

private:
    // Redis's reply to a command (redisReply*), or nullptr when it is away.
    void* ask(const char* format, ...);
    void away(const std::string& why);

    DirectoryUrl url_;
    std::string numeric_;
    std::function<int64_t()> clock_;
    Note note_;
    redisContext* redis_ = nullptr;
    int64_t retry_ms_ = 0;  // when to ask again an away Redis
    bool told_away_ = false;
};

}  // namespace meet
