/*
 * Builds each status line by joining fixed English words to the caller's values and returning a
 * new string; nothing is kept between calls, so they may come in any order. Three pieces are
 * shared: durations go through seconds(), optional reasons through with(), and longer lines reuse
 * shorter ones, as noted() does waiting(). Changing one of these therefore rewords every line
 * built on it.
 */
#include "platform/net/status_lines.h"

#include <cstdio>

namespace pc::net::lines {

namespace {

// Brings its own colon, so an empty reason leaves the sentence ending cleanly: "" adds nothing,
// "bye" adds ": bye". It has to come last in a line.
std::string with(const std::string& reason) { return reason.empty() ? "" : ": " + reason; }

}  // namespace

std::string seconds(int64_t ms) {
    // Whole seconds show no decimals: 3000 gives "3 s", 0 gives "0 s".
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    char b[32];
    // Rounds to the nearest tenth: 600 gives "0.6 s", but 2970 gives "3.0 s". The buffer holds
    // even the largest int64_t count.
    std::snprintf(b, sizeof b, "%.1f s", static_cast<double>(ms) / 1000);
    return b;
}

std::string waiting(const std::string& where) { return "waiting for the other player on " + where; }
std::string connecting(const std::string& where) { return "connecting to " + where; }
std::string meeting(const std::string& where, bool watching) {
    return (watching ? "asking to watch the game at " : "meeting the other player at ") + where;
}
std::string measuring(const std::string& where) { return "measuring the link to " + where; }
std::string playing(const std::string& where) { return "playing with " + where; }
std::string watching(const std::string& where) { return "watching the game at " + where; }
std::string stalled(int64_t ms) {
    // Cuts to a tenth before seconds() can round up, so the silence is never overstated: 2970
    // becomes 2900, "2.9 s". It also lets 3040 read "3 s" instead of "3.0 s".
    return "waiting for the other player (no word for " + seconds(ms / 100 * 100) + ")";
}
std::string noted(const std::string& note, uint64_t more, const std::string& where) {
    // With more at 0 the bracket is left out; with 2 it reads "note (and 2 more callers let go);
    // waiting for ...".
    return note + (more > 0 ? " (and " + std::to_string(more) + " more callers let go)" : "") + "; " + waiting(where);
}

std::string nobody_came(const std::string& where, int ms) { return "nobody came to " + where + " in " + seconds(ms); }
std::string nothing_listens(const std::string& where) {
    // Says more than no_answer(): it claims the machine itself replied, so it fits only where the
    // path reports a refusal.
    return "nothing listens at " + where + " (that machine says the port is closed)";
}
std::string no_answer(const std::string& where) { return "no answer from " + where; }
std::string no_answer_in(const std::string& where, int ms) { return no_answer(where) + " in " + seconds(ms); }
std::string handshake_too_long(int ms) { return "the handshake took longer than " + seconds(ms); }
std::string no_word(int ms) { return "no word from the other player for " + seconds(ms); }
std::string gave_up() { return "gave up waiting"; }
std::string link_lost() { return "lost the link to the other player"; }
std::string other_left(const std::string& reason) { return "the other player left the game" + with(reason); }
// left tells a goodbye from silence, as PathEvent::left does; who opens the sentence, so it needs
// its article.
std::string left_before_the_game(const std::string& who, bool left, const std::string& reason) {
    return who + (left ? " left" : " stopped answering") + " before the game began" + with(reason);
}
// The colon is fixed here, unlike in lines using with(), so reason should not be empty.
std::string refused(const std::string& who, const std::string& reason) { return who + " refused the game: " + reason; }
std::string game_over(const std::string& reason) { return "the game has ended" + with(reason); }
std::string not_watched(const std::string& reason) { return "the host would not be watched: " + reason; }

std::string not_ours(const std::string& where) { return "turned away " + where + ", which is no PELIXORN"; }
std::string not_ours_stray(const std::string& where) {
    return "turned away a connection from " + where + " that is no PELIXORN";
}
std::string never_completed(const std::string& where) { return where + " never completed its connection"; }
std::string made_room(const std::string& where) { return "let " + where + " go to make room for another caller"; }
std::string went_away(const std::string& where) { return where + " went away without a word"; }
std::string said_nothing(const std::string& where, int ms) { return where + " said nothing in " + seconds(ms); }
std::string left_before_hello(const std::string& where, const std::string& reason) {
    return where + " left before saying hello" + with(reason);
}
std::string refused_the_game(const std::string& where, const std::string& reason) {
    return where + " refused the game: " + reason;
}
std::string turned_away(const std::string& where, const std::string& reason) {
    return "turned away " + where + ": " + reason;
}
std::string guest_went(const std::string& where, bool left) {
    return "the guest from " + where + (left ? " left" : " stopped answering");
}
std::string guest_left_before(const std::string& where, bool refused, const std::string& reason) {
    return "the guest from " + where + (refused ? " refused the game" : " left before the game began") + with(reason);
}

}  // namespace pc::net::lines
