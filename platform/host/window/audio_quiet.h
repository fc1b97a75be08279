// The sound libraries under SDL speak on standard error of their own accord:
// ALSA alone says eight lines of "cannot find card" on a machine with no
// sound card, over the text-mode screen and into every log.  Their messages
// are kept off the player's screen; the host says once, in a line of its
// own, that it plays silent.
#pragma once

namespace pc {

// Sends what the sound libraries say nowhere; before SDL opens the device.
void quiet_sound_libraries();
// No sound to be had: one line saying so, and why, the first time only.
void say_no_sound(const char* why);

}  // namespace pc
