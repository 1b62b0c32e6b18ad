#include "field/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace field {

LoudnessWeight weightat(double azimuth, double elevation) {
    const double a = std::fabs(std::remainder(azimuth, 360.0));
    return a >= 60 && a <= 120 && std::fabs(elevation) < 30 ? LoudnessWeight::surround
                                                            : LoudnessWeight::normal;
}

struct LoudnessMeter::State {
    ebur128_state* st = nullptr;
    int channels = 0, rate = 0;
    bool realtime = false;
    std::vector<LoudnessWeight> weights;
    // The loudness range's short-term values, ten a second once the first 3 s are in (as EBU
    // Tech 3342 asks; the library itself takes one a second).
    std::vector<double> shortterms;
    std::int64_t added = 0;
    double ask(int (*f)(ebur128_state*, double*)) const {
        double v = -HUGE_VAL;
        if (f(st, &v) != EBUR128_SUCCESS || std::isnan(v)) return -HUGE_VAL;
        return v;
    }
    ~State() {
        if (st) ebur128_destroy(&st);
    }
};

LoudnessMeter::LoudnessMeter() = default;
LoudnessMeter::~LoudnessMeter() = default;

bool LoudnessMeter::configure(int channels, int rate, const std::vector<LoudnessWeight>& weights,
                              bool realtime) {
    state.reset();
    if (channels <= 0 || rate <= 0) return false;
    auto s = std::make_unique<State>();
    // The true peak's oversampling costs several times the weighting filters, and the short-term
    // figure sums 3 s of every channel each time it is asked: a live readout goes without them
    // and without the range (its short-term comes from 100 ms windows, asked as they end).
    s->st = ebur128_init(unsigned(channels), (unsigned long)(rate),
                         realtime ? EBUR128_MODE_M | EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM
                                  : EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (!s->st) return false;
    for (int c = 0; c < channels; ++c) {
        const LoudnessWeight w =
            std::size_t(c) < weights.size() ? weights[std::size_t(c)] : LoudnessWeight::normal;
        // The library's own channel kinds carry BS.1770's weights: left is 1, a left surround
        // 1.41.
        const int kind = w == LoudnessWeight::unused     ? EBUR128_UNUSED
                         : w == LoudnessWeight::surround ? EBUR128_LEFT_SURROUND
                                                         : EBUR128_LEFT;
        if (ebur128_set_channel(s->st, unsigned(c), kind) != EBUR128_SUCCESS) return false;
    }
    s->channels = channels;
    s->rate = rate;
    s->weights = weights;
    s->realtime = realtime;
    state = std::move(s);
    return true;
}

void LoudnessMeter::add(const float* frames, int count) {
    if (!state || count <= 0) return;
    State& s = *state;
    if (s.realtime) {
        ebur128_add_frames_float(s.st, frames, std::size_t(count));
        return;
    }
    const int hop = std::max(1, s.rate / 10);
    while (count > 0) {
        const int n = std::min<std::int64_t>(count, hop - s.added % hop);
        ebur128_add_frames_float(s.st, frames, std::size_t(n));
        s.added += n;
        frames += std::size_t(n) * std::size_t(s.channels);
        count -= n;
        double v = 0;
        if (s.added % hop == 0 && s.added >= 3 * std::int64_t(s.rate) &&
            ebur128_loudness_shortterm(s.st, &v) == EBUR128_SUCCESS && std::isfinite(v))
            s.shortterms.push_back(v);
    }
}

void LoudnessMeter::reset() {
    if (state)
        configure(state->channels, state->rate, std::vector<LoudnessWeight>(state->weights),
                  state->realtime);
}

double LoudnessMeter::momentary() const {
    return state ? state->ask(ebur128_loudness_momentary) : -HUGE_VAL;
}
double LoudnessMeter::window(int ms) const {
    if (!state || ms <= 0) return -HUGE_VAL;
    double v = -HUGE_VAL;
    if (ebur128_loudness_window(state->st, unsigned(ms), &v) != EBUR128_SUCCESS || std::isnan(v))
        return -HUGE_VAL;
    return v;
}

double LoudnessMeter::shortterm() const {
    return state ? state->ask(ebur128_loudness_shortterm) : -HUGE_VAL;
}
double LoudnessMeter::integrated() const {
    return state ? state->ask(ebur128_loudness_global) : -HUGE_VAL;
}
// EBU Tech 3342: the short-term values above -70 LUFS, then those within 20 LU of their
// (energy) mean; the range between their 10th and 95th percentiles.
double LoudnessMeter::range() const {
    if (!state || state->realtime) return 0.0;
    std::vector<double> v;
    double energy = 0;
    for (double l : state->shortterms)
        if (l > -70) {
            v.push_back(l);
            energy += std::pow(10, l / 10);
        }
    if (v.empty()) return 0.0;
    const double gate = 10 * std::log10(energy / double(v.size())) - 20;
    v.erase(std::remove_if(v.begin(), v.end(), [gate](double l) { return l <= gate; }), v.end());
    if (v.size() < 2) return 0.0;
    std::sort(v.begin(), v.end());
    const auto at = [&v](double p) {
        const double i = p * double(v.size() - 1);
        const auto lo = std::size_t(i);
        const std::size_t hi = std::min(lo + 1, v.size() - 1);
        return v[lo] + (v[hi] - v[lo]) * (i - double(lo));
    };
    return at(0.95) - at(0.10);
}

double LoudnessMeter::truepeak() const {
    if (!state) return -HUGE_VAL;
    double top = 0;
    for (int c = 0; c < state->channels; ++c) {
        double v = 0;
        if (ebur128_true_peak(state->st, unsigned(c), &v) == EBUR128_SUCCESS)
            top = std::max(top, v);
    }
    return top > 0 ? 20 * std::log10(top) : -HUGE_VAL;
}

} // namespace field
