// A-format: the capsules of a microphone array made into ambiX (ACN, SN3D, W the pressure of a
// plane wave). Any array is a matrix of filters from its capsules to the field's channels; the
// common tetrahedron gets them designed from a model of its capsules, or from a calibration file.
// Set up once; converting allocates nothing.
#pragma once

#include "field/ambisonics.h"
#include "field/convolver.h"

#include <array>
#include <string>
#include <vector>

namespace field {

// Capsules at radius (m) on unit directions (x front, y left, z up), each a cardioid pointing
// outwards.
struct CapsuleArray {
    double radius = 0;
    std::vector<std::array<double, 3>> directions;
    std::vector<std::string> names;
};
// The common tetrahedron, in its usual order: front-left-up, front-right-down, back-left-down,
// back-right-up (azimuth +-45 and +-135 degrees, elevation +-35.26).
CapsuleArray tetrahedron(double radius);

// What an array's capsules become: the filter from capsule i to ACN o of the field, taps each.
struct ArrayFilters {
    int capsules = 0, outputs = 0, taps = 0, rate = 0;
    std::vector<float> h; // [o][i][tap]
    // "tetrahedral, 14.7 mm" or "calibrated by mic.wav": what the format line says.
    std::string what;
    std::vector<std::string> names; // the capsules'
    // Frames the field comes out after the capsules (the correction's own delay).
    int latency = 0;
    bool empty() const { return capsules == 0; }
    const float* filter(int o, int i) const {
        return h.data() +
               (std::size_t(o) * std::size_t(capsules) + std::size_t(i)) * std::size_t(taps);
    }
};

// The array's plain first-order matrix (the capsules' least-squares inverse), one tap each.
ArrayFilters plainmatrix(const CapsuleArray& array, int rate);
// The matrix with the correction of the capsules' spacing: per order, the inverse of what a
// diffuse field gives that order of the matrixed capsules (so W and the first order keep their
// levels to kr of about 0.75), W's phase against the first order's set so that the active
// intensity points at the source, the boost softly held below 4 dB. A FIR of rate/375 taps, its
// delay an eighth of that.
ArrayFilters correctedarray(const CapsuleArray& array, int rate);

constexpr int longestcalibration = 16384; // taps, at the rate played

// A calibration soundfile of any rate: 16 channels, channel 4 * o + i the FIR from capsule i to
// ACN o, resampled to rate. False with the reason in *why.
bool loadcalibration(const std::string& path, int rate, ArrayFilters* filters, std::string* why);

// --aformat's value: "tetra:R" (the capsules' radius in mm, 1 to 100), else a calibration file.
// radiusmm gets R for the first (0 for a file); false when "tetra:" is not followed by a radius.
bool aformatradius(const std::string& value, double* radiusmm);
// The filters the value names, at rate; false with the reason.
bool aformatfilters(const std::string& value, int rate, ArrayFilters* filters, std::string* why);

// Capsules in, the field out, block by block (an overlap-save convolution).
class ArrayConverter {
  public:
    static constexpr int block = 4096;
    // FFTW's planner: one thread at a time (safeplanning).
    void configure(const ArrayFilters& filters);
    bool configured() const { return ins > 0; }
    int inputs() const { return ins; }
    int outputs() const { return outs; }
    // count (at most block) interleaved frames of the capsules into count frames of the field.
    // Only a stream's last block may be short: the rest of it is taken as silence.
    void process(const float* in, int count, float* out);
    void reset(); // a new stream: nothing before it
  private:
    Convolver convolver;
    int ins = 0, outs = 0;
    std::vector<float> split, joined; // per channel, block frames each
    std::vector<const float*> from;
    std::vector<float*> to;
};

} // namespace field
