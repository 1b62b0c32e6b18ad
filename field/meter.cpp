#include "field/meter.h"

#include "snd/snd.h"

#include <algorithm>
#include <cmath>

namespace field {

namespace {
// Runs of this many samples (a whole number of frames, at least 16) keep the inner loop long
// enough to vectorise whatever the channel count.
constexpr int maxrun = 64;
} // namespace

void channelpeaks(const float* samples, int frames, int channels, float* peaks) {
    if (channels <= 0) return;
    std::fill(peaks, peaks + channels, 0.0f);
    if (frames <= 0) return;
    const int run = channels >= maxrun ? channels : (maxrun / channels) * channels;
    const long total = long(frames) * channels;
    if (run > maxrun) { // very many channels: one frame at a time
        for (long i = 0; i < total; i += channels)
            for (int c = 0; c < channels; ++c)
                peaks[c] = std::max(peaks[c], std::fabs(samples[i + c]));
        return;
    }
    float acc[maxrun] = {};
    long i = 0;
    for (; i + run <= total; i += run)
        for (int j = 0; j < run; ++j) acc[j] = std::max(acc[j], std::fabs(samples[i + j]));
    for (int j = 0; j < run; ++j) peaks[j % channels] = std::max(peaks[j % channels], acc[j]);
    for (; i < total; ++i) {
        const int c = int(i % channels);
        peaks[c] = std::max(peaks[c], std::fabs(samples[i]));
    }
}

float fullscale(int sampleformat) {
    switch (sampleformat) {
    case sndformat24:
    case sndformat24in32: return static_cast<float>(0x7FFFFF00 / 2147483647.0);
    case sndformat20in24: return static_cast<float>(0x7FFFF000 / 2147483647.0);
    default: return 1.0f; // 16 and 32 bits, floats
    }
}

} // namespace field
