#include "platform/host/headless/headless_host.h"

namespace pc {

int HeadlessHost::run(Session& session) {
    // Linked to another machine, its player may type: a key wait goes on a
    // tick at a time, for as long as ten minutes of machine time after this
    // side's script has run out.
    session.linked_patience_us = 600'000'000;
    while (session.run({}) != Stop::Ended) {}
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
