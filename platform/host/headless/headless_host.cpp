#include "platform/host/headless/headless_host.h"

namespace pc {

int HeadlessHost::run(Session& session) {
    // A key wait the script will not end may still be ended by someone
    // else's input the session is given (the other player of a network
    // game): ten minutes of machine time after the script has run out.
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
