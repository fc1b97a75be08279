// The tests' main in a browser's build.  The first switch to the game's
// stack unwinds main's own frames to the browser's loop and winds them back
// after, so what main returns is lost: the tests' result leaves by exit.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::exit(RUN_ALL_TESTS());
}
