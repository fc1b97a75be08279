// The game's joystick code: reads the two analogue joysticks, A and B, on
// the game port at 0x201 by counting how long their axes' one-shots run.
#pragma once

#include <cstdint>

struct stick_pair {
    int16_t x;
    int16_t y;
};

extern uint16_t stick_limit;       // most polls a sample makes; a count at or above it is no reading
extern uint16_t axis_counts[4];    // A-x, A-y, B-x, B-y of the latest sample
extern uint8_t selected_stick;     // 0: read_stick reports A, otherwise B
extern stick_pair stick_centre_a;  // resting readings, taken once at start-up
extern stick_pair stick_centre_b;

// Sizes stick_limit from the BIOS clock and looks for a joystick with two
// working axes: 1 when found, 0 when none.
uint8_t detect_joystick();
// Fires the four one-shots and counts how long each axis bit stays 1.
void sample_game_port();
// The x and y readings of the selected joystick from the latest sample.
void read_stick(int16_t* x, int16_t* y);
// BIOS timer ticks since midnight, a day added when midnight has passed.
int32_t read_ticks();
