// Measuring what the speaker played: the notes of a recording, each with its
// frequency, start and length, found from the wave's falling zero crossings.
//
// Every tone the speaker starts begins with the high half of a cycle, so the
// first falling crossing of a note comes exactly half a period after its
// start, whatever the note before it left behind.  A note ends where the
// period changes, where the phase jumps (a new note of the same pitch), or
// where the sound stops.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace sound {

struct Recording {
    int rate = 0;
    std::vector<int16_t> samples;
    double seconds() const { return rate ? static_cast<double>(samples.size()) / rate : 0; }
};

inline std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A 16-bit mono PCM WAV file; rate 0 when it is not one.
inline Recording read_wav(const std::string& path) {
    Recording r;
    auto b = file_bytes(path);
    if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
        std::string(b.begin() + 8, b.begin() + 12) != "WAVE")
        return r;
    size_t at = 12;
    int rate = 0, channels = 0, bits = 0, format = 0;
    while (at + 8 <= b.size()) {
        std::string id(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
        uint32_t size = le32(&b[at + 4]);
        at += 8;
        if (at + size > b.size()) size = static_cast<uint32_t>(b.size() - at);
        if (id == "fmt " && size >= 16) {
            format = le16(&b[at]);
            channels = le16(&b[at + 2]);
            rate = static_cast<int>(le32(&b[at + 4]));
            bits = le16(&b[at + 14]);
        } else if (id == "data") {
            if (format != 1 || channels != 1 || bits != 16) return r;
            r.rate = rate;
            for (size_t i = 0; i + 1 < size; i += 2) r.samples.push_back(static_cast<int16_t>(le16(&b[at + i])));
            return r;
        }
        at += size + (size & 1);
    }
    return r;
}

// Raw signed 16-bit little-endian mono samples (what SDL's disk driver writes).
inline Recording read_raw_s16(const std::string& path, int rate) {
    Recording r;
    r.rate = rate;
    auto b = file_bytes(path);
    for (size_t i = 0; i + 1 < b.size(); i += 2) r.samples.push_back(static_cast<int16_t>(le16(&b[i])));
    return r;
}

struct Note {
    double start = 0;  // seconds into the recording
    double length = 0;
    double hz = 0;
    int cycles = 0;
};

// The falling zero crossings, in seconds (interpolated between samples); a
// crossing counts only when the wave swings beyond +-threshold on each side.
inline std::vector<double> falling_crossings(const Recording& r, int threshold, std::vector<double>* all = nullptr) {
    std::vector<double> falls;
    int side = 0;
    double last_zero = 0;
    for (size_t i = 1; i < r.samples.size(); ++i) {
        int a = r.samples[i - 1], b = r.samples[i];
        if ((a < 0) != (b < 0)) last_zero = (static_cast<double>(i - 1) + static_cast<double>(a) / (a - b)) / r.rate;
        if (b > threshold && side <= 0) {
            if (side < 0 && all) all->push_back(last_zero);
            side = 1;
        } else if (b < -threshold && side >= 0) {
            if (side > 0) {
                falls.push_back(last_zero);
                if (all) all->push_back(last_zero);
            }
            side = -1;
        }
    }
    return falls;
}

// The notes of a recording, in order.
inline std::vector<Note> notes(const Recording& r, int threshold = 3000) {
    std::vector<double> all;
    std::vector<double> falls = falling_crossings(r, threshold, &all);
    std::vector<Note> out;
    size_t first = 0;
    double last_end = 0;  // the last crossing of the note before
    auto finish = [&](size_t last) {
        // A note needs two falls to have a period.
        if (last <= first) return;
        Note n;
        n.cycles = static_cast<int>(last - first);
        double period = (falls[last] - falls[first]) / n.cycles;
        n.hz = 1 / period;
        n.start = falls[first] - period / 2;
        // Until the last crossing of the note, and on average a quarter
        // period beyond it (the sound stops somewhere in the half cycle).
        double end = falls[last];
        for (double c : all)
            if (c > end && c < falls[last] + period) end = c;
        n.length = end + period / 4 - n.start;
        // A note straight after another ends that one.
        if (!out.empty() && n.start - last_end < 1 / out.back().hz) out.back().length = n.start - out.back().start;
        last_end = end;
        out.push_back(n);
    };
    for (size_t i = 1; i < falls.size(); ++i) {
        double p = falls[i] - falls[i - 1];
        bool breaks = p > 0.03;  // silence between
        if (!breaks && i - first >= 2) {
            double ref = (falls[i - 1] - falls[first]) / static_cast<double>(i - 1 - first);
            breaks = std::abs(p - ref) > 0.03 * ref;
        }
        if (breaks) {
            finish(i - 1);
            first = i;
        }
    }
    if (!falls.empty()) finish(falls.size() - 1);
    return out;
}

inline std::string describe(const std::vector<Note>& ns) {
    std::string s;
    char line[96];
    for (const Note& n : ns) {
        std::snprintf(line, sizeof line, "  %.4f s: %.2f Hz for %.2f ms (%d cycles)\n", n.start, n.hz, n.length * 1e3,
                      n.cycles);
        s += line;
    }
    return s;
}

// The amplitude of frequency hz in the samples [from, from + n), Hann windowed
// (1 for a full-scale sine).
inline double amplitude_at(const Recording& r, size_t from, size_t n, double hz) {
    double re = 0, im = 0, wsum = 0;
    for (size_t i = 0; i < n && from + i < r.samples.size(); ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        double ph = 2 * M_PI * hz * static_cast<double>(i) / r.rate;
        double x = r.samples[from + i] / 32768.0 * w;
        re += x * std::cos(ph);
        im += x * std::sin(ph);
        wsum += w;
    }
    return 2 * std::hypot(re, im) / wsum;
}

// ---- a won game on the real clock: the bounce blips, then the victory tune

inline const double kTuneHz[] = {392, 330, 349, 330, 392, 262, 262};
inline const double kTuneMs[] = {250, 250, 250, 250, 250, 250, 500};
// This is a game on the real clock: a busy machine (a loaded CI run, a
// sanitizer build) may stretch a wait by some milliseconds, so the lengths
// are looser here than on the headless clock.
constexpr double kSlackMs = 25;

inline bool is_blip(const sound::Note& n) { return std::abs(n.hz - 450) < 4.5; }
inline bool at(const sound::Note& n, double hz) { return std::abs(n.hz - hz) < hz * 0.01; }

// The tune ends with two notes of one pitch, the second straight after the
// first.  It starts its wave afresh, but when it starts just as the first's
// wave would have risen anyway (and on the real clock the moment a note
// ends is anyone's), the two are one unbroken wave, 750 ms long: nothing in
// the sound tells them apart.  Such a last note is taken as the two.
inline std::vector<sound::Note> last_two_apart(std::vector<sound::Note> ns) {
    if (ns.empty()) return ns;
    const sound::Note last = ns.back();
    if (!at(last, kTuneHz[6]) || std::abs(last.length * 1e3 - (kTuneMs[5] + kTuneMs[6])) >= kSlackMs) return ns;
    ns.back().length = kTuneMs[5] / 1e3;
    ns.push_back({last.start + kTuneMs[5] / 1e3, last.length - kTuneMs[5] / 1e3, last.hz, 0});
    return ns;
}

// Every blip whole, then the seven notes of the tune, each whole (what a
// --wav file holds).
inline bool won_game_whole(const std::vector<sound::Note>& heard, size_t& blips) {
    const std::vector<sound::Note> ns = last_two_apart(heard);
    if (ns.size() < 8) return false;
    blips = ns.size() - 7;
    for (size_t i = 0; i < blips; ++i)
        if (!is_blip(ns[i]) || ns[i].length <= 0.010 || ns[i].length >= 0.020 + kSlackMs / 1e3) return false;
    for (size_t i = 0; i < 7; ++i) {
        const sound::Note& n = ns[blips + i];
        if (!at(n, kTuneHz[i]) || std::abs(n.length * 1e3 - kTuneMs[i]) >= kSlackMs) return false;
    }
    return true;
}

// What an audio device put back in step may give (see audio.cpp): the tune's notes, some perhaps
// in pieces, in order at the end; most of what came before them blips.
inline bool won_game_cut(const std::vector<sound::Note>& heard, size_t& blips) {
    const std::vector<sound::Note> ns = last_two_apart(heard);
    auto in_tune = [](const sound::Note& n) {
        return std::any_of(std::begin(kTuneHz), std::end(kTuneHz), [&](double hz) { return at(n, hz); });
    };
    size_t tune_from = ns.size();
    while (tune_from > 0 && in_tune(ns[tune_from - 1])) --tune_from;
    double total = 0;
    size_t next = 0;  // the next note of the tune to be heard
    for (size_t i = tune_from; i < ns.size(); ++i) {
        total += ns[i].length;
        if (next < 7 && at(ns[i], kTuneHz[next]))
            ++next;
        else if (next == 0 || !at(ns[i], kTuneHz[next - 1]))
            return false;  // not the note, nor a piece of the last
    }
    if (next < 7 || std::abs(total * 1e3 - 2000) > 4 * kSlackMs) return false;
    blips = static_cast<size_t>(std::count_if(ns.begin(), ns.begin() + static_cast<long>(tune_from), is_blip));
    return blips >= 10 && 2 * blips >= tune_from;
}

}  // namespace sound
