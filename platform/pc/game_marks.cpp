// Marks around the game's module variables in a browser's build, where the
// linker has no sections of the game's own: it lays out each kind of
// variable (initialised, zeroed) object file after object file in the order
// it was given them, so the game's objects linked between this file made
// with PELIXORN_GAME_MARK=first and with PELIXORN_GAME_MARK=last have
// theirs between the marks.  The page's link checks that on its map
// (cmake/game_range.py).
#include <cstdint>

#define PELIXORN_MARK_NAME(kind, which) pelixorn_game_##kind##_##which
#define PELIXORN_MARK(kind, which) PELIXORN_MARK_NAME(kind, which)

extern "C" {
// Initialised, for the linker to put it among the initialised variables.
alignas(16) uint8_t PELIXORN_MARK(data, PELIXORN_GAME_MARK)[1] = {1};
alignas(16) uint8_t PELIXORN_MARK(bss, PELIXORN_GAME_MARK)[1];
}
