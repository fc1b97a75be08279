// The program: the start-up code, then the game.
#include "platform/start/run.h"

int main(int argc, char** argv) { return pc::run_pelixorn(argc, argv); }
