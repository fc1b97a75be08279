// The game's sounds: the bounce blip and the victory tune, played by
// programming the timer's channel 2 and switching the speaker on and off.
#pragma once

#include <cstdint>

struct tune_note {
    int16_t freq;      // Hz; 0 ends the tune
    int16_t duration;  // ms
};

extern const tune_note victory_tune[8];

// A short tone (the length follows the count: 50 us a pass).
void blip(int16_t freq, int16_t count);
// A tone of at least 75 ms; a frequency of 0 only waits.
void play_note(int16_t freq, int16_t duration);
void play_tune();
// Waits on the clock.
void wait_ms(int32_t duration);
