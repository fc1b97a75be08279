// PELIXORN with a virtual gamepad plugged in before it starts, moved by a
// thread of this program on the wall clock while the game runs in its real
// window: a pad's moves enter the machine, and its recording, like a real
// pad's; or its buttons working the window's menu.  The arguments go to the
// game.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/start/run.h"

int main(int argc, char** argv) {
    if (SDL_Init(SDL_INIT_JOYSTICK) != 0) {
        std::fprintf(stderr, "virtual_pad_game: %s\n", SDL_GetError());
        return 1;
    }
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    SDL_Joystick* pad = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    if (!pad) {
        std::fprintf(stderr, "virtual_pad_game: no virtual pad: %s\n", SDL_GetError());
        return 1;
    }
    // The left stick up and down, and a D-pad press, at odd moments once the
    // first game has started (the test script starts it about 1.5 s in).
    // With VIRTUAL_PAD_MENU set, the buttons that work the window's menu
    // instead: Start opens it, the D-pad's Up goes round to Leave, A takes.
    struct Move {
        int ms;
        int axis;  // -1: a button
        int value;
        int button = SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    };
    const std::vector<Move> game = {{2300, SDL_CONTROLLER_AXIS_LEFTY, -32768}, {2870, SDL_CONTROLLER_AXIS_LEFTY, 0},
                                    {3110, SDL_CONTROLLER_AXIS_LEFTX, 24000},  {3530, SDL_CONTROLLER_AXIS_LEFTX, 0},
                                    {3770, -1, 1},                             {4020, -1, 0},
                                    {4400, SDL_CONTROLLER_AXIS_LEFTY, 30000},  {4930, SDL_CONTROLLER_AXIS_LEFTY, 0}};
    const std::vector<Move> menu = {{1500, -1, 1, SDL_CONTROLLER_BUTTON_START}, {1600, -1, 0, SDL_CONTROLLER_BUTTON_START},
                                    {2000, -1, 1, SDL_CONTROLLER_BUTTON_DPAD_UP}, {2100, -1, 0, SDL_CONTROLLER_BUTTON_DPAD_UP},
                                    {2500, -1, 1, SDL_CONTROLLER_BUTTON_A},       {2600, -1, 0, SDL_CONTROLLER_BUTTON_A}};
    const std::vector<Move>& moves = std::getenv("VIRTUAL_PAD_MENU") ? menu : game;
    std::atomic<bool> done = false;
    std::thread mover([&] {
        using namespace std::chrono;
        const auto start = steady_clock::now();
        for (const Move& m : moves) {
            while (!done && steady_clock::now() - start < milliseconds(m.ms)) std::this_thread::sleep_for(5ms);
            if (done) return;
            if (m.axis < 0)
                SDL_JoystickSetVirtualButton(pad, m.button, static_cast<Uint8>(m.value));
            else
                SDL_JoystickSetVirtualAxis(pad, m.axis, static_cast<Sint16>(m.value));
        }
    });
    const int status = pc::run_pelixorn(argc, argv);
    done = true;
    mover.join();
    return status;
}
