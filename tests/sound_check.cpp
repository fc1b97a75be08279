// Listens to a recording of a won game: the bounce blips, then the victory
// tune to end with.  For the scripts that play the real window.
//   sound_check FILE.wav | sound_check --raw FILE (16-bit mono 48 kHz samples)
// Exits 0 when it is all there, 1 when not (saying what it heard), 2 on a bad
// command line.
#include <cmath>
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
    const double hz[] = {392, 330, 349, 330, 392, 262, 262};
    const double ms[] = {250, 250, 250, 250, 250, 250, 500};
    // This is a game on the real clock: a busy machine (a loaded CI run, a
    // sanitizer build) may stretch a wait by some milliseconds, so the
    // lengths are looser here than on the headless clock.
    constexpr double kSlackMs = 25;
    bool ok = ns.size() >= 8;
    size_t blips = ok ? ns.size() - 7 : 0;
    for (size_t i = 0; ok && i < blips; ++i)
        ok = std::abs(ns[i].hz - 450) < 4.5 && ns[i].length > 0.010 && ns[i].length < 0.020 + kSlackMs / 1e3;
    for (size_t i = 0; ok && i < 7; ++i) {
        const sound::Note& n = ns[blips + i];
        ok = std::abs(n.hz - hz[i]) < hz[i] * 0.01 && std::abs(n.length * 1e3 - ms[i]) < kSlackMs;
    }
    if (ok) {
        std::printf("%s: %zu blips at 450 Hz and the tune\n", path, blips);
        return 0;
    }
    std::printf("%s: %.2f s, not blips and the tune:\n%s", path, r.seconds(), sound::describe(ns).c_str());
    return 1;
}
