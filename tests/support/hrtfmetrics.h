// How near a headphone rendering comes to the head-related set it was designed from, as a
// listener's ears would judge it: third-octave levels from 100 Hz to 16 kHz against the set's own
// response for the direction, and below 1.5 kHz the level and time between the ears.
#pragma once

#include "ears.h"

#include "field/hrtfset.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace fx {

// The level of each third octave from 100 Hz to 16 kHz (centres 100 x 2^(k/3)), dB: of a
// response or a whole recording, in one transform (so that a delay changes nothing).
inline std::vector<double> thirdoctaves(const std::vector<float>& signal, int rate) {
    int n = 16384;
    while (std::size_t(n) < signal.size()) n *= 2;
    std::vector<double> in(std::size_t(n), 0.0);
    std::copy(signal.begin(), signal.end(), in.begin());
    std::vector<fftw_complex> out(std::size_t(n / 2 + 1));
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<double> levels;
    for (int k = 0;; ++k) {
        const double centre = 100 * std::pow(2.0, k / 3.0);
        if (centre > 16500) break;
        const int lo = int(std::ceil(centre * std::pow(2.0, -1 / 6.0) * n / rate));
        const int hi = int(std::floor(centre * std::pow(2.0, 1 / 6.0) * n / rate));
        double e = 1e-30;
        for (int b = lo; b <= hi && b <= n / 2; ++b)
            e += out[std::size_t(b)][0] * out[std::size_t(b)][0] +
                 out[std::size_t(b)][1] * out[std::size_t(b)][1];
        levels.push_back(10 * std::log10(e / std::max(1, hi - lo + 1)));
    }
    return levels;
}

// A linear-phase FIR at 44.1 kHz that lifts the highs by 6 dB (0 dB below 1 kHz, +6 dB above
// 4 kHz): a Hann-windowed frequency sampling of 511 taps, for headphone EQs.
inline std::vector<float> sixdbshelf() {
    const int taps = 511, rate = 44100;
    std::vector<float> h(taps);
    for (int n = 0; n < taps; ++n) {
        double sum = 0;
        for (int k = 0; k <= 2048; ++k) {
            const double f = k * rate / 4096.0;
            const double db = f < 1000 ? 0 : f > 4000 ? 6 : 6 * std::log2(f / 1000) / 2;
            sum += (k == 0 || k == 2048 ? 1 : 2) * std::pow(10, db / 20) *
                   std::cos(2 * M_PI * k * (n - taps / 2) / 4096.0);
        }
        h[std::size_t(n)] =
            float(sum / 4096 * 0.5 * (1 - std::cos(2 * M_PI * (n + 1) / (taps + 1))));
    }
    return h;
}

inline double bandcentre(std::size_t k) { return 100 * std::pow(2.0, double(k) / 3.0); }

// How the time between the ears is taken: the lag (microseconds, left leading +) of the peak of
// the cross-correlation of the two ears below 1.5 kHz, to a fraction of a sample.
inline double leftleadus(const Ears& e, int rate) {
    const std::vector<float> l = lowband(e.left), r = lowband(e.right);
    const int maxlag = rate / 1000; // 1 ms
    std::vector<double> c(std::size_t(2 * maxlag + 1));
    for (int lag = -maxlag; lag <= maxlag; ++lag) {
        double sum = 0;
        for (std::size_t i = 0; i < l.size(); ++i) {
            const long j = long(i) + lag;
            if (j >= 0 && std::size_t(j) < r.size()) sum += double(l[i]) * r[std::size_t(j)];
        }
        c[std::size_t(lag + maxlag)] = sum;
    }
    const auto at = std::size_t(std::max_element(c.begin(), c.end()) - c.begin());
    double frac = 0;
    if (at > 0 && at + 1 < c.size()) {
        const double a = c[at - 1], b = c[at], d = c[at + 1];
        const double den = a - 2 * b + d;
        if (den < 0) frac = 0.5 * (a - d) / den;
    }
    return (double(at) - maxlag + frac) * 1e6 / rate;
}

// Left over right below 1.5 kHz, dB.
inline double lowleveldifference(const Ears& e) {
    return 10 * std::log10(energy(lowband(e.left)) / energy(lowband(e.right)));
}

// One direction's comparison of a rendering with the set's response.
struct Fidelity {
    double lsd[2];     // log-spectral distance per ear: RMS over the bands of the dB error
    double offset[2];  // mean dB error per ear (loudness)
    double high[2];    // mean dB error from 4 to 16 kHz per ear
    double ild, itdus; // errors of the level and time between the ears below 1.5 kHz
};

inline Fidelity fidelity(const Ears& rendered, const Ears& set, int rate) {
    Fidelity f{};
    for (int ear = 0; ear < 2; ++ear) {
        const auto a = thirdoctaves(ear == 0 ? rendered.left : rendered.right, rate);
        const auto b = thirdoctaves(ear == 0 ? set.left : set.right, rate);
        double sq = 0, sum = 0, high = 0;
        int highs = 0;
        for (std::size_t k = 0; k < a.size(); ++k) {
            const double d = a[k] - b[k];
            sq += d * d;
            sum += d;
            if (bandcentre(k) >= 4000) high += d, ++highs;
        }
        f.lsd[ear] = std::sqrt(sq / double(a.size()));
        f.offset[ear] = sum / double(a.size());
        f.high[ear] = highs ? high / highs : 0;
    }
    f.ild = lowleveldifference(rendered) - lowleveldifference(set);
    f.itdus = leftleadus(rendered, rate) - leftleadus(set, rate);
    return f;
}

// The set's own response for one of its directions, as two ears.
inline Ears setresponse(const field::HrtfSet& set, int direction) {
    Ears e;
    const float* l = set.response(direction, 0);
    const float* r = set.response(direction, 1);
    e.left.assign(l, l + set.taps);
    e.right.assign(r, r + set.taps);
    return e;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
inline double percentile90(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

} // namespace fx
