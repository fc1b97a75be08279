// PELIXORN with a fault planted in its machine, for the tests that must see
// a fault found.  The program is the game's own, but the link (the test's
// CMakeLists.txt) wraps the game's entry point: before the game starts, the
// wrapper plants on the machine the fault the first argument names; the
// rest of the arguments go to the program.
// Both flip a pixel at the frame shown in tick 200:
//   unsaved  once: a part of its own, outside the machine's save states,
//            remembers that it has, and played again from a state before
//            that frame the machine does not flip it (what --check-rollback
//            is there to find);
//   apart    every time the machine plays that frame, on this machine
//            alone: the two machines of a network game go apart.
#include <cstdio>
#include <cstring>

#include "platform/pc/clock.h"
#include "platform/pc/machine.h"
#include "platform/start/run.h"

namespace {
const char* g_fault = "";
}  // namespace

// The linker's names for the game's entry point, `int game_main()`, wrapped.
extern "C" int __real__Z9game_mainv();
extern "C" int __wrap__Z9game_mainv() {
    pc::Machine& m = *pc::g_current_machine;
    const bool once = std::strcmp(g_fault, "unsaved") == 0;
    m.add_frame_listener([&m, once, flipped = false](const pc::VideoMemory&) mutable {
        if (m.now_us() < pc::frame_time_us(200) || m.now_us() >= pc::frame_time_us(201) || (once && flipped)) return;
        m.video().pixels[0] ^= 1;
        flipped = true;
    });
    return __real__Z9game_mainv();
}

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "unsaved") != 0 && std::strcmp(argv[1], "apart") != 0)) {
        std::fprintf(stderr, "usage: planted_fault_game unsaved|apart [pelixorn's options]\n");
        return 2;
    }
    g_fault = argv[1];
    argv[1] = argv[0];
    return pc::run_pelixorn(argc - 1, argv + 1);
}
