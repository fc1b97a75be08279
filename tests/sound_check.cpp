// Listens to a recording of a won game: the bounce blips, then the victory
// tune to end with.  For the scripts that play the real window.
//   sound_check FILE.wav | sound_check --raw FILE (16-bit mono 48 kHz samples)
// Exits 0 when it is all there, 1 when not (saying what it heard), 2 on a bad
// command line.
//
// A WAV file (--wav) is made from the speaker's changes on the machine clock,
// and every blip and note must be whole in it.  What the audio device was
// given (--raw) is held to less: a device that falls behind on a busy
// machine is put back in step by skipping ahead, which cuts the blip or the
// note under way (see audio.cpp), so there the tune's notes must come in
// order at their pitches, about two seconds of them, and most blips before
// them must measure 450 Hz.  The strict measures of the sound itself are the
// headless clock's (sound_test.cpp); both judges are in sound_analysis.h.
#include <cstdio>
#include <cstring>

#include "sound_analysis.h"

int main(int argc, char** argv) {
    bool raw = argc == 3 && std::strcmp(argv[1], "--raw") == 0;
    if (argc != 2 && !raw) {
        std::fprintf(stderr, "usage: sound_check FILE.wav | sound_check --raw FILE\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    sound::Recording r = raw ? sound::read_raw_s16(path, 48000) : sound::read_wav(path);
    if (r.rate == 0) {
        std::printf("%s: not a 16-bit mono WAV file\n", path);
        return 1;
    }
    auto ns = sound::notes(r);
    size_t blips = 0;
    if (sound::won_game_whole(ns, blips)) {
        std::printf("%s: %zu blips at 450 Hz and the tune\n", path, blips);
        return 0;
    }
    if (raw && sound::won_game_cut(ns, blips)) {
        std::printf("%s: %zu blips at 450 Hz and the tune, some cut where the device was put back in step\n", path,
                    blips);
        return 0;
    }
    std::printf("%s: %.2f s, not blips and the tune:\n%s", path, r.seconds(), sound::describe(ns).c_str());
    return 1;
}
