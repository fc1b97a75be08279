/*
 * Turns SIGINT, SIGTERM and SIGHUP into a flag read through end_requested(); it is never cleared,
 * so a SIGINT after any of the three puts the saved action back and raises itself again.
 */
#include "platform/host/end_signals.h"

#include <signal.h>

#include <cerrno>
#include <initializer_list>

namespace pc {

namespace {

volatile sig_atomic_t g_end_requested = 0;
struct sigaction g_old_actions[NSIG];

void on_end_signal(int sig) {
    if (!end_signal_ends_at_once(sig)) return;
    // As if we had not been here.
    const int saved_errno = errno;
    ::sigaction(sig, &g_old_actions[sig], nullptr);
    ::raise(sig);
    // sig stays blocked while its handler runs, so the raise reaches the old action only on
    // return.
    errno = saved_errno;
}

}  // namespace

void take_end_signals() {
    static bool done = false;
    if (done) return;
    done = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;  // left ignored
        struct sigaction sa {};
        sa.sa_handler = on_end_signal;
        sigemptyset(&sa.sa_mask);
        // Saved before our handler goes in: a signal may come right after.
        g_old_actions[sig] = old;
        ::sigaction(sig, &sa, nullptr);
    }
}

bool end_signal_ends_at_once(int sig) noexcept {
    if (sig == SIGINT && g_end_requested) return true;  // Ctrl+C again, and still here
    g_end_requested = 1;
    return false;
}

bool end_requested() { return g_end_requested != 0; }

}  // namespace pc
