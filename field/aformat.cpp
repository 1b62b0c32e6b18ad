/*
 * Builds the filters that turn capsule signals into first-order ambiX and runs them over a stream.
 * aformatfilters picks one of two routes: a cardioid model, whose matrix from firstorder is shaped
 * by a correction per order, or a soundfile of measured FIRs. Both routes fill an ArrayFilters
 * laid out by output, capsule and tap, and ArrayConverter::configure passes its filters to the
 * convolver. After that, process can be called block by block, with reset between streams.
 */
#include "field/aformat.h"

#include "field/finite.h"
#include "field/headphoneeq.h"
#include "field/plans.h"
#include "snd/snd.h"

#include <Eigen/Dense>
#include <fftw3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdio>

namespace field {

namespace {

using Complex = std::complex<double>;

// ACN 0 to 3: W, Y, Z, X.
int orderof(int acn) { return acn == 0 ? 0 : 1; }
// Directions are stored x, y, z while ACN runs W, Y, Z, X, hence the crossed indices: ACN 3 reads
// d[0].
double component(int acn, const std::array<double, 3>& d) {
    return acn == 0 ? 1.0 : acn == 1 ? d[1] : acn == 2 ? d[2] : d[0];
}

// The first-order matrix: a cardioid capsule hears half W and half the first order along its
// direction, so the capsules are E times the field; the matrix is E's least-squares inverse.
Eigen::MatrixXd firstorder(const CapsuleArray& a) {
    const auto n = Eigen::Index(a.directions.size());
    // One row per capsule, one column per ACN, so the inverse returned is 4 rows by n. For the
    // tetrahedron each capsule enters W with 0.5 and each first-order channel with plus or minus
    // 0.866.
    Eigen::MatrixXd e(n, 4);
    for (Eigen::Index i = 0; i < n; ++i)
        for (int acn = 0; acn < 4; ++acn)
            e(i, acn) = 0.5 * component(acn, a.directions[std::size_t(i)]);
    return e.completeOrthogonalDecomposition().pseudoInverse();
}

// Directions spread evenly over the sphere (a Fibonacci lattice): the diffuse field's average.
std::vector<std::array<double, 3>> sphere(int n) {
    std::vector<std::array<double, 3>> d(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Equal steps in z cut the sphere into bands of equal area. The half step keeps points off
        // the poles: with n = 600, z runs from 0.9983 to -0.9983, so the square root's argument
        // stays positive.
        const double z = 1 - 2 * (i + 0.5) / n, r = std::sqrt(1 - z * z);
        // Each point turns by the golden angle, about 137.5 degrees, so that neighbouring bands do
        // not line up.
        const double phi = i * M_PI * (3 - std::sqrt(5.0));
        d[std::size_t(i)] = {r * std::cos(phi), r * std::sin(phi), z};
    }
    return d;
}

ArrayFilters shaped(const CapsuleArray& a, int rate, int taps) {
    ArrayFilters f;
    f.capsules = int(a.directions.size());
    f.outputs = 4;
    f.taps = taps;
    f.rate = rate;
    f.names = a.names;
    // Zero-filled, so a filter shorter than taps can be copied in and its tail is already silent.
    // latency stays 0 unless the caller sets it.
    f.h.assign(std::size_t(f.outputs) * std::size_t(f.capsules) * std::size_t(taps), 0.0f);
    return f;
}

std::string millimetres(double radius) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f mm", radius * 1000);
    return text;
}

} // namespace

CapsuleArray tetrahedron(double radius) {
    CapsuleArray a;
    a.radius = radius;
    const double s = 1 / std::sqrt(3.0);
    // Each component is 1/sqrt(3) in size, which makes these unit vectors. Their order has to
    // match names, and it is also the capsule order a calibration file's channels follow.
    a.directions = {{s, s, s}, {s, -s, -s}, {-s, s, -s}, {-s, -s, s}};
    a.names = {"FLU", "FRD", "BLD", "BRU"};
    return a;
}

ArrayFilters plainmatrix(const CapsuleArray& a, int rate) {
    ArrayFilters f = shaped(a, rate, 1);
    const Eigen::MatrixXd m = firstorder(a);
    for (int o = 0; o < 4; ++o)
        for (int i = 0; i < f.capsules; ++i) f.h[std::size_t(o * f.capsules + i)] = float(m(o, i));
    // With one tap per filter, o * capsules + i is the same place that ArrayFilters::filter
    // computes. latency stays 0.
    f.what = "tetrahedral, " + millimetres(a.radius) + ", uncorrected";
    return f;
}

ArrayFilters correctedarray(const CapsuleArray& a, int rate) {
    // At 48000 Hz this gives 128 taps, a delay of 16, n = 1024 and 513 bins 46.875 Hz apart. Rates
    // below 24000 Hz stay at 64 taps.
    const int taps = std::max(64, int(std::lround(rate / 375.0)));
    // The transform is eight times the filter's length, so the response has room to die away
    // before it wraps round onto the taps that are kept.
    const int delay = taps / 8, n = 8 * taps, bins = n / 2 + 1;
    ArrayFilters f = shaped(a, rate, taps);
    f.latency = delay;
    f.what = "tetrahedral, " + millimetres(a.radius);
    const Eigen::MatrixXd m = firstorder(a);
    const std::vector<std::array<double, 3>> field = sphere(600);
    const std::size_t capsules = a.directions.size();
    // Per order, what a diffuse field gives the matrixed capsules (their energy over the
    // sphere's directions, which is 1 where they are coincident).
    double* time = fftw_alloc_real(std::size_t(n));
    fftw_complex* spectrum[2] = {fftw_alloc_complex(std::size_t(bins)),
                                 fftw_alloc_complex(std::size_t(bins))};
    std::vector<Complex> capsule(capsules);
    for (int k = 0; k < bins; ++k) {
        const double hz = double(k) * rate / n, w = 2 * M_PI * hz, kr = w / speedofsound * a.radius;
        double energy[2] = {0, 0};
        for (const auto& d : field) {
            for (std::size_t i = 0; i < capsules; ++i) {
                const auto& u = a.directions[i];
                // t is the cosine between capsule and source. It sets both the cardioid's gain and
                // its phase: a capsule facing the source (t = 1) hears it kr radians before the
                // array's centre does.
                const double t = u[0] * d[0] + u[1] * d[1] + u[2] * d[2];
                capsule[i] = 0.5 * (1 + t) * std::polar(1.0, kr * t);
            }
            for (int acn = 0; acn < 4; ++acn) {
                Complex v = 0;
                for (std::size_t i = 0; i < capsules; ++i)
                    v += m(acn, Eigen::Index(i)) * capsule[i];
                // The three first-order channels share one sum. For coincident capsules their
                // squares add up to 1 in each direction, as W's does, so both orders have the same
                // target and need no division by three.
                energy[orderof(acn)] += std::norm(v);
            }
        }
        // The phase: W lags the capsules by a third of the time sound takes across the radius,
        // the first order by half of it; against the exact inverse (which gives both the same
        // phase) this halves the error of the active intensity's direction, which comes from
        // the second order the tetrahedron folds into the first. Faded out towards half the rate,
        // where a fraction of a sample's delay has no sound to act on and would only ring.
        const double half = rate / 4.0;
        // At 48000 Hz the fade is 1 up to 12000 Hz, 0.5 at 18000 Hz and 0 at 24000 Hz.
        const double fade = hz < half ? 1 : 0.5 * (1 + std::cos(M_PI * (hz - half) / half));
        const double lag[2] = {a.radius / (3 * speedofsound), a.radius / (2 * speedofsound)};
        for (int order = 0; order < 2; ++order) {
            const double mean = energy[order] / double(field.size());
            // The boost held softly below 4 dB: past kr of about 1 the field the capsules hear is
            // aliased, the correction only evens out its energy, and more would raise the
            // capsules' own noise and the aliasing's colour more than it helps.
            constexpr double most = 4;
            // A mean of 0.5 asks for 3.01 dB and gets 2.55; a mean of 0.1 asks for 10 dB and gets
            // 3.95. Cuts are bounded in the same way.
            const double db = most * std::tanh(-10 * std::log10(mean) / most);
            Complex g = std::polar(std::pow(10.0, db / 20),
                                   -w * (lag[order] * fade + double(delay) / rate));
            // The top bin of a real signal's spectrum has to be real. The fade is 0 there and the
            // delay is a whole number of samples, so the phase is a multiple of pi and nothing but
            // rounding is dropped.
            if (k == bins - 1) g = g.real();
            spectrum[order][k][0] = g.real();
            spectrum[order][k][1] = g.imag();
        }
    }
    safeplanning();
    for (int order = 0; order < 2; ++order) {
        // FFTW_ESTIMATE matters here: the spectrum is already filled, and a measuring plan would
        // overwrite it. The inverse transform may destroy its input, so each spectrum is used
        // once.
        fftw_plan back = fftw_plan_dft_c2r_1d(n, spectrum[order], time, FFTW_ESTIMATE);
        fftw_execute(back);
        fftw_destroy_plan(back);
        // Whole to the delay, then a half Hann window to the last tap.
        std::vector<double> h(static_cast<std::size_t>(taps));
        for (int t = 0; t < taps; ++t) {
            const double win =
                t <= delay ? 1 : 0.5 * (1 + std::cos(M_PI * (t - delay) / (taps - delay)));
            // FFTW's inverse is not normalised, hence the division by n. With 128 taps and a delay
            // of 16 the window is 1 up to tap 16, 0.5 at tap 72 and about 0.0002 at tap 127.
            h[std::size_t(t)] = time[t] / n * win;
        }
        // A channel's four filters are one response scaled by its matrix row, so the correction
        // changes timbre and timing per order but leaves the balance between capsules alone.
        for (int acn = 0; acn < 4; ++acn)
            if (orderof(acn) == order)
                for (std::size_t i = 0; i < capsules; ++i) {
                    float* to = f.h.data() + (std::size_t(acn) * capsules + i) * std::size_t(taps);
                    for (int t = 0; t < taps; ++t)
                        to[t] = float(m(acn, Eigen::Index(i)) * h[std::size_t(t)]);
                }
    }
    fftw_free(spectrum[0]);
    fftw_free(spectrum[1]);
    fftw_free(time);
    return f;
}

bool loadcalibration(const std::string& path, int rate, ArrayFilters* filters, std::string* why) {
    const int fd = openfirfile(path, why);
    if (fd < 0) return false;
    SndProps props{};
    const bool read = sndreadheader(fd, &props) != 0 && props.filetype == sndplainfile;
    constexpr int channels = 16;
    std::vector<float> all;
    if (read && props.channels == channels && props.samplerate > 0) {
        std::vector<float> part(std::size_t(channels) * 1024);
        for (int got; (got = sndreadfloats(part.data(), int(part.size()), fd, 0)) > 0;) {
            all.insert(all.end(), part.begin(), part.begin() + got);
            // Stops a huge file from being read whole. What was read by then is already over the
            // limit, so the length test below refuses it.
            if (all.size() > std::size_t(longestcalibration) * channels) break;
        }
    }
    // Closed before any verdict, so none of the returns below leaves the file open.
    sndclosefile(fd);
    if (!read) {
        *why = "not a soundfile that can be read";
        return false;
    }
    if (props.channels != channels) {
        *why = "a calibration has 16 channels (capsule i to ACN o in channel 4 x o + i), not " +
               std::to_string(props.channels);
        return false;
    }
    // The division drops an incomplete last frame.
    const std::size_t taps = all.size() / channels;
    const int from = props.samplerate;
    // Tested at both rates: 12000 taps at 44100 Hz are within the limit, but would become about
    // 26122 at 96000 Hz.
    if (taps > std::size_t(longestcalibration) || double(taps) * rate / from > longestcalibration) {
        *why = "longer than " + std::to_string(longestcalibration) + " taps at " +
               std::to_string(rate) + " Hz";
        return false;
    }
    // Emptiness has to be ruled out before the silence test, which holds for an empty list too.
    if (taps == 0 || !allfinite(all.data(), all.size())) {
        *why = taps == 0 ? "it holds no samples" : "it holds values that are not numbers";
        return false;
    }
    if (std::all_of(all.begin(), all.end(), [](float v) { return v == 0; })) {
        *why = "it is silent";
        return false;
    }
    std::vector<std::vector<float>> fir(channels);
    std::size_t longest = 0;
    for (int c = 0; c < channels; ++c) {
        fir[std::size_t(c)].resize(taps);
        for (std::size_t t = 0; t < taps; ++t)
            fir[std::size_t(c)][t] = all[t * channels + std::size_t(c)];
        if (!resamplefir(&fir[std::size_t(c)], from, rate)) {
            *why = "cannot be resampled to " + std::to_string(rate) + " Hz";
            return false;
        }
        // The length is read back after resampling, and the longest FIR sets taps for all of them.
        longest = std::max(longest, fir[std::size_t(c)].size());
    }
    // The radius plays no part here; the tetrahedron supplies the four capsules and their names.
    // Channel 4 * o + i is also the filter's place in h, so channel 6 lands at output 1, capsule 2
    // without reordering.
    ArrayFilters f = shaped(tetrahedron(0), rate, int(longest));
    for (int c = 0; c < channels; ++c)
        std::copy(fir[std::size_t(c)].begin(), fir[std::size_t(c)].end(),
                  f.h.begin() + std::ptrdiff_t(std::size_t(c) * longest));
    const std::size_t slash = path.find_last_of('/');
    f.what = "calibrated by " + (slash == std::string::npos ? path : path.substr(slash + 1));
    *filters = std::move(f);
    return true;
}

bool aformatradius(const std::string& value, double* radiusmm) {
    *radiusmm = 0;
    if (value.rfind("tetra:", 0) != 0) return !value.empty();
    const char* first = value.data() + 6;
    const char* last = value.data() + value.size();
    double r = 0;
    const auto [end, ec] = std::from_chars(first, last, r);
    // "tetra:14.7" passes. "tetra:" and "tetra:14.7mm" fail, the latter because parsing stops
    // before the end, and the negated range test also turns away a NaN.
    if (first == last || ec != std::errc() || end != last || !(r >= 1 && r <= 100)) return false;
    *radiusmm = r;
    return true;
}

bool aformatfilters(const std::string& value, int rate, ArrayFilters* filters, std::string* why) {
    double radius = 0;
    if (!aformatradius(value, &radius)) {
        *why = "not tetra:R (R the capsules' radius in mm, 1 to 100) or a calibration file";
        return false;
    }
    // An accepted radius is at least 1, so 0 can stand for a file. From here on the radius is in
    // metres.
    if (radius > 0) {
        *filters = correctedarray(tetrahedron(radius / 1000), rate);
        return true;
    }
    if (!loadcalibration(value, rate, filters, why)) {
        *why = value + ": " + *why;
        return false;
    }
    return true;
}

void ArrayConverter::configure(const ArrayFilters& f) {
    ins = f.capsules;
    outs = f.outputs;
    std::vector<const float*> filters;
    for (int o = 0; o < outs; ++o)
        for (int i = 0; i < ins; ++i) filters.push_back(f.filter(o, i));
    // The filters are listed output by output, capsules innermost, as in ArrayFilters::h.
    convolver.configure(ins, outs, block, filters, f.taps);
    split.assign(std::size_t(ins) * block, 0.0f);
    joined.assign(std::size_t(outs) * block, 0.0f);
    from.resize(std::size_t(ins));
    to.resize(std::size_t(outs));
    // from and to hold raw pointers into split and joined, so neither buffer may be resized
    // without setting them again.
    for (int i = 0; i < ins; ++i) from[std::size_t(i)] = split.data() + std::size_t(i) * block;
    for (int o = 0; o < outs; ++o) to[std::size_t(o)] = joined.data() + std::size_t(o) * block;
}

void ArrayConverter::process(const float* in, int count, float* out) {
    count = std::clamp(count, 0, block);
    const auto ci = std::size_t(ins), co = std::size_t(outs);
    for (std::size_t i = 0; i < ci; ++i) {
        float* s = split.data() + i * block;
        for (int k = 0; k < count; ++k) s[k] = in[std::size_t(k) * ci + i];
        // The convolver takes a whole block whatever count is. After 1000 frames the other 3096
        // are zeroed, or the previous block's samples would be heard again.
        std::fill(s + count, s + block, 0.0f);
    }
    convolver.process(from.data(), to.data());
    for (int k = 0; k < count; ++k)
        for (std::size_t o = 0; o < co; ++o)
            out[std::size_t(k) * co + o] = joined[o * block + std::size_t(k)];
}

void ArrayConverter::reset() { convolver.reset(); }

} // namespace field
