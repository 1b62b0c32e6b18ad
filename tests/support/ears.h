// What two ears hear of a rendering: the level between them and which one the sound reaches
// first.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace fx {

struct Ears {
    std::vector<float> left, right;
};

// Splits interleaved stereo frames.
inline Ears earsof(const std::vector<float>& stereo) {
    Ears e;
    for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
        e.left.push_back(stereo[i]);
        e.right.push_back(stereo[i + 1]);
    }
    return e;
}

inline double energy(const std::vector<float>& v) {
    double e = 0;
    for (float s : v) e += double(s) * s;
    return e;
}

// Left over right, in dB.
inline double leveldifference(const Ears& e) {
    return 10 * std::log10(energy(e.left) / energy(e.right));
}

// Below about 1.5 kHz, where the time between the ears is what the ear goes by: three passes of a
// 16-sample moving average.
inline std::vector<float> lowband(std::vector<float> v) {
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<float> out(v.size());
        double sum = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            sum += v[i];
            if (i >= 16) sum -= v[i - 16];
            out[i] = float(sum / 16);
        }
        v = std::move(out);
    }
    return v;
}

// How many milliseconds the left ear leads the right: the lag of the low band's cross-correlation
// peak.
inline double leftleadms(const Ears& e, int rate) {
    const std::vector<float> l = lowband(e.left), r = lowband(e.right);
    const int maxlag = rate / 500; // 2 ms
    double best = -1e300;
    int at = 0;
    for (int lag = -maxlag; lag <= maxlag; ++lag) {
        double sum = 0;
        for (std::size_t i = std::size_t(maxlag); i + std::size_t(maxlag) < l.size(); ++i)
            sum += double(l[i]) * r[std::size_t(long(i) + lag)];
        if (sum > best) best = sum, at = lag;
    }
    return 1000.0 * at / rate; // the right ear hears the left's signal at samples later
}

} // namespace fx
