// A head-related set as the headphone rendering designs from it: each measured direction with the
// impulse response of each ear, at the stream's rate. Read from a SOFA file by libmysofa.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace field {

// The longest response (taps at the rate played) and delay (seconds) a set may have: far beyond
// any head's (a few milliseconds), short of what would hold Play for long.
constexpr int maxhrtftaps = 65536;
constexpr double maxhrtfdelay = 0.05;

struct HrtfSet {
    int rate = 0;
    int taps = 0;                                  // per response
    std::vector<std::array<double, 3>> directions; // unit vectors: x front, y left, z up
    std::vector<float> ir;                         // per direction: left taps, then right taps

    int size() const { return int(directions.size()); }
    const float* response(int direction, int ear) const {
        return ir.data() + (std::size_t(direction) * 2 + std::size_t(ear)) * std::size_t(taps);
    }
};

// Reads the set of a SOFA file (free-field responses of two ears), resampled to rate and with
// its loudness normalised as libmysofa does (the front at 0 dB). False with the reason in *why.
bool loadhrtf(const std::string& sofa, int rate, HrtfSet* set, std::string* why);

} // namespace field
