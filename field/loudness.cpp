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
    // The true peak's oversampling costs several times the weighting filters: a live readout
    // goes without it and without the range.
    s->st = ebur128_init(unsigned(channels), (unsigned long)(rate),
                         realtime ? EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM
                                  : EBUR128_MODE_LRA | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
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
    if (state && count > 0) ebur128_add_frames_float(state->st, frames, std::size_t(count));
}

void LoudnessMeter::reset() {
    if (state)
        configure(state->channels, state->rate, std::vector<LoudnessWeight>(state->weights),
                  state->realtime);
}

double LoudnessMeter::momentary() const {
    return state ? state->ask(ebur128_loudness_momentary) : -HUGE_VAL;
}
double LoudnessMeter::shortterm() const {
    return state ? state->ask(ebur128_loudness_shortterm) : -HUGE_VAL;
}
double LoudnessMeter::integrated() const {
    return state ? state->ask(ebur128_loudness_global) : -HUGE_VAL;
}
double LoudnessMeter::range() const {
    double v = 0;
    return state && ebur128_loudness_range(state->st, &v) == EBUR128_SUCCESS ? v : 0.0;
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
