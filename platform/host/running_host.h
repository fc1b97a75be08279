// A host that runs a session to its end: it asks the machine to run to a
// machine time, then presents, sounds and paces as it likes, and gives what
// it took from its player as inputs.
#pragma once

#include <string>

#include "platform/pc/host.h"
#include "platform/session/session.h"

namespace pc {

class RunningHost : public Host {
public:
    // Runs the program to its end; gives its status.
    virtual int run(Session& session) = 0;
    // Called once when the run is over, before the host is destroyed.
    virtual void shutdown(int /*status*/) {}
    // The run was refused before anything was shown (a replay that needs
    // a window, where none opens): it leaves no file behind.
    virtual bool refused() const { return false; }
    // A few words the start-up code adds to what the window's title says
    // ("" for none): how many watch a network game.
    virtual void set_title_note(const std::string& /*note*/) {}
};

}  // namespace pc
