/*
 * Turns queued tone events into 16-bit samples. For each event, render has edges_until make the
 * wave's edges up to it, apply change the state and sync_level write any new level, through
 * add_step, as an impulse in diff_; the running sum of diff_ then passes the two filters. jump_to
 * takes events without making their edges and writes at most one step for the difference. Both
 * depend on diff_[0] standing at pos_ and on out_level_ holding the level already written.
 */
#include "platform/pc/chips/tone_synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace pc {

namespace {

constexpr int32_t kTapScale = 1 << 15;   // each phase's taps add up to this
constexpr int32_t kAmplitude = 1 << 10;  // a level of 1 in the differences (room for overlapping steps)
constexpr double kVolume = 0.5;          // of full scale, before the speaker's response
constexpr double kCutoffHz = 18000;
constexpr double kKaiserBeta = 9.0;
constexpr double kHighPassHz = 30;
constexpr double kLowPassHz = 4000;

// Sums the series of the Bessel function I0, each term made from the one before. For x = 2 the
// terms run 1, 1, 0.25, 0.0278, which is 2.278 by k = 3.
double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

// The band-limited impulse at 256 sub-sample phases: tap j of phase f sits
// j - kDelay - f/256 samples from the step's exact time.
struct Kernel {
    std::array<std::array<int32_t, ToneSynth::kTaps>, ToneSynth::kPhases> taps{};

    Kernel() {
        constexpr double half = ToneSynth::kTaps / 2.0;
        const double fc = kCutoffHz / kSampleRate;
        for (int ph = 0; ph < ToneSynth::kPhases; ++ph) {
            std::array<double, ToneSynth::kTaps> h{};
            double sum = 0;
            for (int j = 0; j < ToneSynth::kTaps; ++j) {
                double x = j - ToneSynth::kDelay - static_cast<double>(ph) / ToneSynth::kPhases;
                double sinc = x == 0 ? 1 : std::sin(std::numbers::pi * 2 * fc * x) / (std::numbers::pi * 2 * fc * x);
                double r = x / half;
                double w = r * r < 1 ? bessel_i0(kKaiserBeta * std::sqrt(1 - r * r)) / bessel_i0(kKaiserBeta) : 0;
                h[j] = 2 * fc * sinc * w;
                sum += h[j];
            }
            // Whole numbers adding up exactly, so the wave sums back to its
            // level and silence is exactly zero.
            int32_t total = 0;
            int biggest = 0;
            for (int j = 0; j < ToneSynth::kTaps; ++j) {
                taps[ph][j] = static_cast<int32_t>(std::lround(h[j] / sum * kTapScale));
                total += taps[ph][j];
                if (taps[ph][j] > taps[ph][biggest]) biggest = j;
            }
            // Rounding can leave the total a few units off 32768; the largest tap takes the
            // difference, where it changes the shape least in proportion.
            taps[ph][biggest] += kTapScale - total;
        }
    }
};

const Kernel& kernel() {
    static const Kernel k;
    return k;
}

struct Biquad {
    double b0, b1, b2, a1, a2;
};

// A Butterworth low-pass (the cookbook's).
Biquad low_pass(double hz) {
    const double w = 2 * std::numbers::pi * hz / kSampleRate;
    const double alpha = std::sin(w) / (2 * std::numbers::sqrt2 / 2);
    const double c = std::cos(w);
    const double a0 = 1 + alpha;
    return {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

const Biquad kLowPass = low_pass(kLowPassHz);
const double kHighPassPole = std::exp(-2 * std::numbers::pi * kHighPassHz / kSampleRate);
constexpr double kQuiet = 1e-6;  // filter states below this are silence

}  // namespace

void ToneSynth::Wave::set_divisor(uint32_t d) {
    // Mode 3: high for the larger half of an odd count.
    constexpr double per_tick = static_cast<double>(kSampleRate) / kTimerHz;
    period = d * per_tick;
    // The division is in whole numbers: a count of 3 gives 2 ticks high and 1 low.
    high = ((d + 1) / 2) * per_tick;
}

void ToneSynth::Wave::seek(double p) {
    double rel = p - origin;
    if (rel < 0) {
        cycle = 0;
        in_high = true;
        return;
    }
    auto k = static_cast<int64_t>(std::floor(rel / period));
    double within = rel - static_cast<double>(k) * period;
    // Rounding in the division can leave a full period in within, which is really the start of the
    // next cycle.
    if (within >= period) ++k, within -= period;
    cycle = k;
    in_high = within < high;
}

ToneSynth::ToneSynth() {
    kernel();
    diff_.assign(1024 + kTaps + 1, 0);
}

void ToneSynth::push(const ToneEvent& e) {
    // Played events are removed once they make up half of the vector, so an erase moves no more
    // events than it drops: with 3 of 5 played, 2 move.
    if (head_ > 0 && head_ * 2 >= events_.size()) {
        events_.erase(events_.begin(), events_.begin() + static_cast<long>(head_));
        head_ = 0;
    }
    events_.push_back(e);
}

void ToneSynth::drop_from(int64_t t_us) {
    size_t keep = head_;
    while (keep < events_.size() && events_[keep].t_us < t_us) ++keep;
    events_.resize(keep);
}

void ToneSynth::add_step(double p, int delta) {
    // With pos_ at 90, a step at 100.3 has phase 0.3 * 256 + 0.5, cut to 77, and adds its taps to
    // entries 10 to 41 of diff_.
    double at = std::max(p, static_cast<double>(pos_));
    double whole = std::floor(at);
    auto ph = static_cast<int>((at - whole) * kPhases + 0.5);
    auto idx = static_cast<size_t>(static_cast<int64_t>(whole) - pos_);
    // A fraction of 0.999 rounds up to phase 256, which is phase 0 one sample later.
    if (ph == kPhases) ph = 0, ++idx;
    if (idx + kTaps > diff_.size()) diff_.resize(idx + kTaps, 0);
    const auto& taps = kernel().taps[ph];
    const int32_t amp = delta * kAmplitude;
    for (int j = 0; j < kTaps; ++j) diff_[idx + j] += amp * taps[j];
    diff_used_ = std::max(diff_used_, idx + kTaps);
}

// Writes just the change since the last step: 1 from silence to high, -2 from high to low. A
// repeated call in the same state adds nothing.
void ToneSynth::sync_level(double p) {
    int l = level();
    if (l != out_level_) {
        add_step(p, l - out_level_);
        out_level_ = l;
    }
}

void ToneSynth::rebase(double edge) {
    // The new count takes over at this edge: a new half cycle starts here.
    wave_divisor_ = rebase_divisor_;
    wave_.set_divisor(wave_divisor_);
    wave_.cycle = 0;
    // The wave has already stepped, so in_high names the half that begins at edge. A low half puts
    // the origin one high length earlier: a count of 1000 taking over at a falling edge at 100
    // gives origin 79.89 and next edge 120.11.
    wave_.origin = wave_.in_high ? edge : edge - wave_.high;
    rebase_pending_ = false;
    update_audible();
}

void ToneSynth::settle_wave(double p) {
    if (!running_) return;
    if (rebase_pending_ && wave_.next_edge() <= p) {
        double e = wave_.next_edge();
        wave_.step();
        rebase(e);
        // Seeking from the recomputed origin could, by rounding, fall back into the half just
        // ended.
        if (p == e) return;  // exactly there: no need to look again
    }
    wave_.seek(p);
}

void ToneSynth::edges_until(double limit) {
    while (audible_ || (rebase_pending_ && running_)) {
        double e = wave_.next_edge();
        if (e >= limit) return;
        if (!audible_) {
            // Silent until the new count: only the count changes.
            settle_wave(e);
            // settle_wave has used up the waiting count, so the loop goes on only if that made the
            // wave audible.
            if (audible_) sync_level(e);
            continue;
        }
        wave_.step();
        if (rebase_pending_) rebase(e);
        sync_level(e);
    }
}

void ToneSynth::apply(const ToneEvent& e, double p) {
    divisor_ = e.divisor;
    if (!e.running) {
        running_ = false;
        rebase_pending_ = false;
    } else if (e.restart || !running_) {
        running_ = true;
        rebase_pending_ = false;
        wave_divisor_ = e.divisor;
        wave_.set_divisor(e.divisor);
        wave_.origin = p;
        wave_.cycle = 0;
        wave_.in_high = true;
    } else {
        // Edges of a silent wave are not followed one by one, so its state may be stale; an
        // audible wave is already at p.
        if (!audible_) settle_wave(p);
        // The wave keeps its old count to the end of the half cycle. A further change before then
        // replaces the one waiting, even if it returns to the old count.
        if (e.divisor != wave_divisor_ || rebase_pending_) {
            rebase_pending_ = true;
            rebase_divisor_ = e.divisor;
        }
    }
    wants_sound_ = e.audible;
    bool was = audible_;
    update_audible();
    if (audible_ && !was) settle_wave(p);
}

void ToneSynth::render(int16_t* out, size_t n) {
    // A step just under the limit can round up to entry n, and its taps then reach entry n + 31.
    if (diff_.size() < n + kTaps + 1) diff_.resize(n + kTaps + 1, 0);
    const double limit = static_cast<double>(pos_) + static_cast<double>(n);
    while (head_ < events_.size()) {
        const ToneEvent& e = events_[head_];
        double p = std::max(sample_of_us(e.t_us), static_cast<double>(pos_));
        if (p >= limit) break;
        edges_until(p);
        apply(e, p);
        sync_level(p);
        ++head_;
    }
    edges_until(limit);

    const bool filters_quiet = std::abs(lp_y1_) < kQuiet && std::abs(lp_y2_) < kQuiet && std::abs(hp_y_) < kQuiet &&
                               std::abs(lp_x1_) < kQuiet && std::abs(hp_x_) < kQuiet;
    if (diff_used_ == 0 && sum_ == 0 && filters_quiet) {
        // Silence: nothing to sum or filter.
        std::fill(out, out + n, int16_t{0});
        lp_x1_ = lp_x2_ = lp_y1_ = lp_y2_ = hp_x_ = hp_y_ = 0;
        pos_ += static_cast<int64_t>(n);
        return;
    }

    constexpr double scale = kVolume / (static_cast<double>(kAmplitude) * kTapScale);
    const Biquad& f = kLowPass;
    for (size_t i = 0; i < n; ++i) {
        sum_ += diff_[i];
        double x = static_cast<double>(sum_) * scale;
        double y = f.b0 * x + f.b1 * lp_x1_ + f.b2 * lp_x2_ - f.a1 * lp_y1_ - f.a2 * lp_y2_;
        lp_x2_ = lp_x1_, lp_x1_ = x;
        lp_y2_ = lp_y1_, lp_y1_ = y;
        hp_y_ = kHighPassPole * (hp_y_ + y - hp_x_);
        hp_x_ = y;
        double s = std::round(hp_y_ * 32767);
        // Between the edges of a slow wave the high-pass sinks towards 0, so the next swing of
        // 1.0, with the low-pass's overshoot, can pass full scale.
        out[i] = static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
    }
    // What is left of the differences moves to the front.
    if (diff_used_ > n) {
        // Impulses near the end reach into the next render. With n = 100 and 131 entries in use,
        // 100 to 130 move to 0 to 30, then 31 to 130 are cleared, as later steps add onto zeros.
        std::copy(diff_.begin() + static_cast<long>(n), diff_.begin() + static_cast<long>(diff_used_), diff_.begin());
        std::fill(diff_.begin() + static_cast<long>(diff_used_ - n), diff_.begin() + static_cast<long>(diff_used_), 0);
        diff_used_ -= n;
    } else {
        std::fill(diff_.begin(), diff_.begin() + static_cast<long>(diff_used_), 0);
        diff_used_ = 0;
    }
    pos_ += static_cast<int64_t>(n);
}

void ToneSynth::jump_to(int64_t pos) {
    if (pos <= pos_) return;
    const auto p = static_cast<double>(pos);
    while (head_ < events_.size() && sample_of_us(events_[head_].t_us) < p) {
        const ToneEvent& e = events_[head_];
        double at = std::max(sample_of_us(e.t_us), static_cast<double>(pos_));
        // No steps are written for the events passed over; the sync_level at the end writes their
        // net change.
        settle_wave(at);
        apply(e, at);
        ++head_;
    }
    settle_wave(p);
    // The differences already made stay where they are in the output.
    pos_ = pos;
    // Must follow the move of pos_, from which add_step counts its entry: the step lands at entry
    // 0.
    sync_level(p);
}

bool ToneSynth::quiet_until(int64_t limit) const {
    if (audible_ || sum_ != 0 || diff_used_ != 0) return false;
    if (std::abs(lp_y1_) >= kQuiet || std::abs(lp_y2_) >= kQuiet || std::abs(hp_y_) >= kQuiet) return false;
    return head_ == events_.size() || sample_of_us(events_[head_].t_us) >= static_cast<double>(limit);
}

}  // namespace pc
