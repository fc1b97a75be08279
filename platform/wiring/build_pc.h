// Builds the whole PC from the settings: a machine on a host, with its chips
// plugged into the bus, and the session that runs it, linked to the other
// machine of a network game when there is one.  The program's start-up and
// the browser page build theirs here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "platform/files/recording.h"
#include "platform/files/script.h"
#include "platform/pc/machine.h"
#include "platform/session/peer_link.h"
#include "platform/session/session.h"
#include "platform/session/watching.h"
#include "platform/wiring/settings.h"

namespace pc {

// Plugs in the game port (with the sockets the options leave empty pulled
// out, and the robots the options ask for in theirs) and the speaker's timer,
// and connects the host to them.
Devices install_devices(Machine& m, const Options& o);

// The other machine of a network game, its link made already: the other
// player's (with the input delay the link measured, this side's own, and
// whether this side hosts), or the host's feed to a watcher.
struct Partner {
    std::unique_ptr<PeerLink> player;
    int link_delay = 0;
    int input_delay = 0;                       // or kOwnDelayFollows
    std::function<void(int ticks)> own_delay;  // told this side's input delay, and each change of it
    bool host = false;
    std::unique_ptr<WatchFeed> feed;
};

// What a PC is built from besides its host.
struct PcParts {
    PcParts(const Options& s, const Script& sc, int64_t time_of_day)
        : settings(s), script(sc), time_of_day_us(time_of_day) {}

    const Options& settings;
    const Script& script;    // the session's commands (a replay's recording)
    int64_t time_of_day_us;  // where the BIOS clock starts
    Partner partner;
    std::unique_ptr<Recording> recording;  // every input written to it as the game goes
    std::FILE* trace = nullptr;            // the machine's trace goes here
};

// A machine, its chips and its session (which goes first).
struct Pc {
    std::unique_ptr<Machine> machine;
    std::unique_ptr<Session> session;
    Devices devices;
};

Pc build_pc(std::unique_ptr<Host> host, PcParts parts);

}  // namespace pc
