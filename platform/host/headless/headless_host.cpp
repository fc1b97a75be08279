#include "platform/host/headless/headless_host.h"

#include "platform/host/end_signals.h"

namespace pc {

namespace {
// How long a held run waits on the link at a time, between looks at the
// signals.
constexpr int kHeldWaitMs = 10;
}  // namespace

bool HeadlessHost::open_screen() {
    // Text mode is what the run was: its recording says so, for a replay to
    // play the same game.
    if (text_display_ && session_) session_->text_display();
    return !text_display_;
}

int HeadlessHost::run(Session& session) {
    session_ = &session;
    // A key wait the script will not end may still be ended by someone
    // else's input the session is given (the other player of a network
    // game): ten minutes of machine time after the script has run out.
    session.linked_patience_us = 600'000'000;
    // Asked to end (Ctrl+C, SIGTERM, SIGHUP), the run ends at the next
    // frame or key wait as a window's does, or while the session is held:
    // a headless run is soon done, but a networked one goes on as long as
    // its other player does.  Held, it waits on the link.
    for (;;) {
        const int64_t until = session.linked() ? session.machine().next_tick() : INT64_MAX;
        const Stop stop = session.run({until, true, true});
        if (stop == Stop::Ended) break;
        if (end_requested())
            session.end(0);
        else if (stop == Stop::Held)
            session.wait(kHeldWaitMs);
    }
    session_ = nullptr;
    return session.status();
}

int run_headless(Machine& m, const Script& script) {
    Session session(m, script);
    HeadlessHost host;
    const int status = host.run(session);
    session.finish(status);
    return status;
}

}  // namespace pc
