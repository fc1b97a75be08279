// The machine's place: a range of the process's memory at an address fixed
// for the program, where the machine that holds it keeps its own object,
// the program's stack and the far heap.
//
// A save state copies memory as it lies: the game's module variables, its
// stack with the addresses the frames hold (of the code they return to, of
// their own and each other's variables, of the machine whose calls they are
// in, of the far heap's blocks).  A program linked to lie at fixed
// addresses (its code, the game's module variables, the platform's statics:
// no position-independent executable) whose machine lies at its place finds
// all of those at the same addresses in every run: a state it saves loads
// into any later run of the same build.
//
// One machine at a time holds the place, the first made while it is free;
// the others lie wherever the allocator puts them, and their states load
// only into the run that saved them.  A program that lies anywhere (a
// position-independent executable) never takes it.  Under the address
// sanitizer the place lies in memory the sanitizer shadows like any
// (below its allocator's own range), and the leak checker is told to look
// into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc::place {

// Where the place begins; what it holds, one after another, each with an
// inaccessible page range between it and the next, so that a stack that
// runs over faults instead of writing into its neighbour.
#if UINTPTR_MAX > 0xFFFF'FFFFu
constexpr uintptr_t kAt = 0x5e1c'0000'0000;
#else
constexpr uintptr_t kAt = 0x5e10'0000;  // a 32-bit machine's, in the middle of its memory
#endif
constexpr size_t kMachineRoom = size_t{1} << 20;
constexpr size_t kStackRoom = size_t{1} << 20;
constexpr size_t kHeapRoom = size_t{4} << 20;

// Room for a machine's object of n bytes at the place, or nullptr when the
// place is held, the program may not have it, or the memory cannot be had
// (why_not() says why).
void* take(size_t n);
// Gives the place back; false when p is not the place's machine.
bool give_back(void* p);
// Whether a machine lies at the place.
bool holds(const void* machine);
// The program's stack and the far heap at the place (kStackRoom and
// kHeapRoom bytes, their pages untouched until written).
uint8_t* stack();
uint8_t* heap();
// Why the last machine made could not lie at the place ("" when it could
// or none tried).
const std::string& why_not();

}  // namespace pc::place
