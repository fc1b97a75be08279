// The machine's start-up code, like a C run-time's: reads the options, meets
// the other machine of a network game, chooses the host, has the wiring
// build the machine, runs the game's entry point and takes the machine down
// again.
#pragma once

namespace pc {

// The whole program; gives its exit status.
int run_pelixorn(int argc, char** argv);

}  // namespace pc
