// The headless machine: no window, no audio device, the machine clock let
// loose.  A frame wait jumps to the next 1/70 s; a key wait jumps to the
// next scripted input, as many as it takes to find a key.  A network game's
// session held for the other machine waits on the link.
#pragma once

#include "platform/host/running_host.h"

namespace pc {

class HeadlessHost : public RunningHost {
public:
    // text_display: the machine has no graphics screen (text mode).
    explicit HeadlessHost(bool text_display = false) : text_display_(text_display) {}

    bool open_screen() override;
    int run(Session& session) override;

private:
    bool text_display_;
    Session* session_ = nullptr;
};

// Runs the program of a machine on the headless host to its end, fed from
// a script; gives its status.
int run_headless(Machine& m, const Script& script);

}  // namespace pc
