// Plane waves heard by a microphone array's capsules, from a model of them (cardioids at its
// radius pointing outwards): synthesised over one period of noise, so that a test can compare
// what is made of them with the ideal field band by band.
#pragma once

#include "field/aformat.h"

#include <fftw3.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace fx {

using Complex = std::complex<double>;

// A real spectrum of n/2 + 1 bins to n samples, and back.
inline std::vector<double> totime(const std::vector<Complex>& bins) {
    const int n = 2 * (int(bins.size()) - 1);
    std::vector<double> out(static_cast<std::size_t>(n));
    std::vector<Complex> in = bins;
    fftw_plan p = fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex*>(in.data()), out.data(),
                                       FFTW_ESTIMATE);
    fftw_execute(p);
    fftw_destroy_plan(p);
    for (double& v : out) v /= n;
    return out;
}
inline std::vector<Complex> tospectrum(std::vector<double> in) {
    std::vector<Complex> out(in.size() / 2 + 1);
    fftw_plan p = fftw_plan_dft_r2c_1d(int(in.size()), in.data(),
                                       reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
    fftw_execute(p);
    fftw_destroy_plan(p);
    return out;
}

// x front, y left, z up.
inline std::array<double, 3> towards(double az, double el) {
    const double a = az * M_PI / 180, e = el * M_PI / 180;
    return {std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)};
}

// White noise of an even number of frames, as a spectrum (its own seed).
inline std::vector<Complex> noise(std::uint32_t seed, int frames) {
    std::uint32_t x = seed * 2654435761u + 1;
    std::vector<double> s(static_cast<std::size_t>(frames));
    for (double& v : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        v = 0.1 * double(std::int32_t(x)) / 2147483648.0;
    }
    return tospectrum(s);
}

// The capsules hearing plane waves of these spectra from these directions, as one period of
// interleaved frames.
inline std::vector<float> capsules(const field::CapsuleArray& a,
                                   const std::vector<std::array<double, 3>>& from,
                                   const std::vector<std::vector<Complex>>& spectra, int rate) {
    const std::size_t n = a.directions.size(), bins = spectra[0].size();
    const std::size_t frames = 2 * (bins - 1);
    std::vector<float> out(frames * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& u = a.directions[i];
        std::vector<Complex> sum(bins, 0.0);
        for (std::size_t s = 0; s < from.size(); ++s) {
            const auto& d = from[s];
            const double t = u[0] * d[0] + u[1] * d[1] + u[2] * d[2];
            for (std::size_t k = 0; k < bins; ++k) {
                const double kr =
                    2 * M_PI * double(k) * rate / double(frames) / field::speedofsound * a.radius;
                sum[k] += spectra[s][k] * 0.5 * (1 + t) * std::polar(1.0, kr * t);
            }
        }
        sum.back() = sum.back().real();
        const std::vector<double> time = totime(sum);
        for (std::size_t f = 0; f < frames; ++f) out[f * n + i] = float(time[f]);
    }
    return out;
}

} // namespace fx
