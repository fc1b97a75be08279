// The words of the link's status lines (Link::status(), the reasons a link
// ended with, the host's notes on the callers it let go), all in one place.
// `where` is a machine's name as the path gives it ("127.0.0.1:40000",
// "[2001:db8::20]:7667") or the host's port ("port 7667").
#pragma once

#include <cstdint>
#include <string>

namespace pc::net::lines {

std::string seconds(int64_t ms);  // "3 s", "0.6 s"

// Setting up, and in the game.
std::string waiting(const std::string& where);
std::string connecting(const std::string& where);
std::string meeting(const std::string& where, bool watching);
std::string measuring(const std::string& where);
std::string playing(const std::string& where);
std::string watching(const std::string& where);
std::string stalled(int64_t ms);
// A note on a caller let go, and how many more, while the host waits.
std::string noted(const std::string& note, uint64_t more, const std::string& where);

// How a link ended.  who: "the guest" or "the host".
std::string nobody_came(const std::string& where, int ms);
std::string nothing_listens(const std::string& where);
std::string no_answer(const std::string& where);
std::string no_answer_in(const std::string& where, int ms);
std::string handshake_too_long(int ms);
std::string no_word(int ms);
std::string gave_up();
std::string link_lost();
std::string other_left(const std::string& reason = "");
std::string left_before_the_game(const std::string& who, bool left, const std::string& reason = "");
std::string refused(const std::string& who, const std::string& reason);
std::string game_over(const std::string& reason);  // to a watcher
std::string not_watched(const std::string& reason);

// The host's notes on callers let go before the game.
std::string not_ours(const std::string& where);
std::string not_ours_stray(const std::string& where);
std::string never_completed(const std::string& where);
std::string made_room(const std::string& where);
std::string went_away(const std::string& where);
std::string said_nothing(const std::string& where, int ms);
std::string left_before_hello(const std::string& where, const std::string& reason);
std::string refused_the_game(const std::string& where, const std::string& reason);
std::string turned_away(const std::string& where, const std::string& reason);
std::string guest_went(const std::string& where, bool left);
std::string guest_left_before(const std::string& where, bool refused, const std::string& reason);

}  // namespace pc::net::lines
