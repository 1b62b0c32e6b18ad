// A-format to ambiX: plane waves of noise synthesised from a model of the tetrahedron's capsules
// (cardioids at radius R pointing outwards), converted, and compared with the ideal field band by
// band; a calibration file's filters applied exactly, and bad ones refused.
#include "capsules.h"
#include "field/aformat.h"
#include "field/ambisonics.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

using namespace fx;

namespace {

using fx::Complex;
constexpr int rate = 48000;
constexpr int period = 1 << 16; // frames of the circular noise

// The periodic capsules through the converter twice; the second period's field, per channel, as
// spectra (the circular convolution: no start, no end).
std::vector<std::vector<Complex>> converted(const field::ArrayFilters& filters,
                                            const std::vector<float>& in) {
    field::ArrayConverter c;
    c.configure(filters);
    const int ins = c.inputs(), outs = c.outputs();
    std::vector<float> out(std::size_t(period) * std::size_t(outs));
    for (int pass = 0; pass < 2; ++pass)
        for (int f = 0; f < period; f += field::ArrayConverter::block)
            c.process(in.data() + std::size_t(f) * std::size_t(ins), field::ArrayConverter::block,
                      out.data() + std::size_t(f) * std::size_t(outs));
    std::vector<std::vector<Complex>> spectra;
    for (int o = 0; o < outs; ++o) {
        std::vector<double> ch(period);
        for (int f = 0; f < period; ++f) ch[std::size_t(f)] = out[std::size_t(f * outs + o)];
        spectra.push_back(fx::tospectrum(ch));
    }
    return spectra;
}

// A third-octave band's bins.
struct Band {
    double centre;
    std::size_t from, to;
};
std::vector<Band> bands(double highest) {
    std::vector<Band> b;
    for (int i = -10; i <= 10; ++i) {
        const double c = 1000 * std::pow(2.0, i / 3.0);
        if (c < 99 || c > highest * 1.01) continue;
        const auto bin = [](double hz) { return std::size_t(std::lround(hz * period / rate)); };
        b.push_back({c, bin(c * std::pow(2.0, -1 / 6.0)), bin(c * std::pow(2.0, 1 / 6.0))});
    }
    return b;
}

double energy(const std::vector<Complex>& s, const Band& b) {
    double e = 0;
    for (std::size_t k = b.from; k < b.to; ++k) e += std::norm(s[k]);
    return e;
}

struct Source {
    double az, el;
    // Off the axes and the horizon, where the second order the tetrahedron folds into the first
    // moves the first order's level most: +0.64 dB towards a capsule at kr = 0.54, a spread that
    // no filter common to the first order can narrow.
    bool oblique = false;
};

// A plane wave from each direction at two radii (the second's bands at about the same kr): W and
// the first order within 0.5 dB of the ideal's level up to 2 kHz at 14.7 mm (kr = 0.54; the
// oblique first order within 0.7 dB there), the active intensity within 5 degrees of the source up
// to the band of 3150 Hz (kr = 0.85 at its centre).
TEST(AFormat, PlaneWavesKeepTheirLevelsAndDirection) {
    const std::vector<Source> sources = {
        {0, 0},  {30, 0},  {90, 0},           {180, 0},         {-120, 0},
        {0, 90}, {0, -90}, {45, 35.26, true}, {135, -20, true}, {-60, 50, true}};
    const std::vector<Complex> s = fx::noise(1, period);
    // The largest errors, printed as figures: W and the first order to 2 kHz (on the axes and the
    // horizon, and oblique), the intensity's direction to the 3150 Hz band.
    double wmost = 0, firstmost = 0, obliquemost = 0, offmost = 0;
    for (double radius : {14.7, 25.0}) {
        const double scale = 14.7 / radius; // the same kr at a lower frequency
        const field::CapsuleArray a = field::tetrahedron(radius / 1000);
        const field::ArrayFilters filters = field::correctedarray(a, rate);
        ASSERT_EQ(filters.taps, 128);
        for (const Source& src : sources) {
            const auto d = fx::towards(src.az, src.el);
            const auto out = converted(filters, fx::capsules(a, {d}, {s}, rate));
            for (const Band& b : bands(3150 * scale)) {
                const double ideal = energy(s, b);
                const double w = 10 * std::log10(energy(out[0], b) / ideal);
                const double first =
                    10 *
                    std::log10((energy(out[1], b) + energy(out[2], b) + energy(out[3], b)) / ideal);
                double in[3] = {0, 0, 0}; // X, Y, Z
                for (std::size_t k = b.from; k < b.to; ++k)
                    for (int c = 0; c < 3; ++c)
                        in[c] += (std::conj(out[0][k]) * out[c == 0 ? 3 : c][k]).real();
                const double length = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
                const double off =
                    std::acos(
                        std::min(1.0, (in[0] * d[0] + in[1] * d[1] + in[2] * d[2]) / length)) *
                    180 / M_PI;
                const std::string where = std::to_string(radius) + " mm, " +
                                          std::to_string(src.az) + "/" + std::to_string(src.el) +
                                          ", " + std::to_string(b.centre * 1) + " Hz (scaled " +
                                          std::to_string(b.centre / scale) + ")";
                if (b.centre <= 2000 * scale * 1.01) {
                    wmost = std::max(wmost, std::fabs(w));
                    (src.oblique ? obliquemost : firstmost) =
                        std::max(src.oblique ? obliquemost : firstmost, std::fabs(first));
                    EXPECT_NEAR(w, 0.0, 0.5) << "W at " << where;
                    const bool folded = src.oblique && b.centre > 1600 * scale * 1.01;
                    EXPECT_NEAR(first, 0.0, folded ? 0.7 : 0.5) << "the first order at " << where;
                }
                offmost = std::max(offmost, off);
                EXPECT_LT(off, 5.0) << "the intensity at " << where;
            }
        }
    }
    std::printf(
        "A-format, largest errors: W %.2f dB, first order %.2f dB (oblique %.2f dB) to 2 kHz;"
        " intensity %.2f degrees to the 3150 Hz band\n",
        wmost, firstmost, obliquemost, offmost);
}

// Noise from 64 directions spread over the sphere, each its own (so the field's energies are the
// sum of theirs): the first order keeps W's energy (SN3D) within 0.5 dB to 2 kHz.
TEST(AFormat, ADiffuseFieldKeepsItsFirstOrderToWRatio) {
    const field::CapsuleArray a = field::tetrahedron(0.0147);
    const field::ArrayFilters filters = field::correctedarray(a, rate);
    const std::vector<Complex> s = fx::noise(2, period);
    const std::vector<Band> octaves = bands(2000);
    std::vector<double> w(octaves.size()), first(octaves.size());
    for (int i = 0; i < 64; ++i) {
        const double z = 1 - 2 * (i + 0.5) / 64, r = std::sqrt(1 - z * z), p = i * 2.39996323;
        const auto out =
            converted(filters, fx::capsules(a, {{r * std::cos(p), r * std::sin(p), z}}, {s}, rate));
        for (std::size_t b = 0; b < octaves.size(); ++b) {
            w[b] += energy(out[0], octaves[b]);
            first[b] += energy(out[1], octaves[b]) + energy(out[2], octaves[b]) +
                        energy(out[3], octaves[b]);
        }
    }
    for (std::size_t b = 0; b < octaves.size(); ++b)
        EXPECT_NEAR(10 * std::log10(first[b] / w[b]), 0.0, 0.5) << octaves[b].centre << " Hz";
}

// A calibration of single taps of the plain matrix (at another rate than the calibration's own
// is no test of this: the same rate) gives exactly the matrix product; bad ones say why.
TEST(AFormat, ACalibrationFileIsAppliedExactlyAndABadOneRefused) {
    TempDir dir;
    const field::ArrayFilters plain = field::plainmatrix(field::tetrahedron(0.0147), rate);
    Bytes taps;
    for (int c = 0; c < 16; ++c) taps.f32le(plain.h[std::size_t(c)]);
    for (int t = 1; t < 32; ++t)
        for (int c = 0; c < 16; ++c) taps.f32le(0.0f);
    const std::string good =
        dir.write("cal.wav", riff({chunk("fmt ", fmtbody(3, 16, rate, 32)), chunk("data", taps)}));
    field::ArrayFilters cal;
    std::string why;
    ASSERT_TRUE(field::aformatfilters(good, rate, &cal, &why)) << why;
    EXPECT_EQ(cal.what, "calibrated by cal.wav");
    const int frames = 3 * field::ArrayConverter::block + 123; // a short last block
    std::vector<float> in(std::size_t(frames) * 4);
    std::uint32_t x = 7;
    for (float& v : in) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        v = float(std::int32_t(x)) / 2147483648.0f;
    }
    field::ArrayConverter c;
    c.configure(cal);
    std::vector<float> out(in.size());
    for (int f = 0; f < frames; f += field::ArrayConverter::block)
        c.process(in.data() + std::size_t(f) * 4,
                  std::min(field::ArrayConverter::block, frames - f),
                  out.data() + std::size_t(f) * 4);
    double signal = 0, error = 0;
    for (int f = 0; f < frames; ++f)
        for (int o = 0; o < 4; ++o) {
            double want = 0;
            for (int i = 0; i < 4; ++i)
                want += double(plain.h[std::size_t(o * 4 + i)]) * in[std::size_t(f * 4 + i)];
            signal += want * want;
            const double e = out[std::size_t(f * 4 + o)] - want;
            error += e * e;
        }
    EXPECT_LT(10 * std::log10(error / signal), -100.0);

    struct Bad {
        const char* name;
        Bytes file;
        const char* why;
    };
    Bytes nan = taps;
    nan.f32le(std::nanf(""));
    for (int c = 1; c < 16; ++c) nan.f32le(0.0f);
    const std::vector<Bad> bad = {
        {"four.wav",
         riff({chunk("fmt ", fmtbody(3, 4, rate, 32)), chunk("data", Bytes().zeros(64))}),
         "a calibration has 16 channels (capsule i to ACN o in channel 4 x o + i), not 4"},
        {"empty.wav", riff({chunk("fmt ", fmtbody(3, 16, rate, 32)), chunk("data", Bytes())}),
         "it holds no samples"},
        {"silent.wav",
         riff({chunk("fmt ", fmtbody(3, 16, rate, 32)), chunk("data", Bytes().zeros(16 * 4 * 8))}),
         "it is silent"},
        {"nan.wav", riff({chunk("fmt ", fmtbody(3, 16, rate, 32)), chunk("data", nan)}),
         "it holds values that are not numbers"},
        {"long.wav",
         riff({chunk("fmt ", fmtbody(3, 16, 8000, 32)),
               chunk("data", Bytes().zeros(std::size_t(16) * 4 * 4000))}),
         "longer than 16384 taps at 48000 Hz"},
        {"text.wav", Bytes().zeros(100), "not a soundfile that can be read"},
    };
    for (const Bad& b : bad) {
        const std::string path = dir.write(b.name, b.file);
        why.clear();
        EXPECT_FALSE(field::aformatfilters(path, rate, &cal, &why)) << b.name;
        EXPECT_EQ(why, path + ": " + b.why) << b.name;
    }
    for (const char* value : {"tetra:", "tetra:0.5", "tetra:abc", "tetra:14.7mm", ""}) {
        EXPECT_FALSE(field::aformatfilters(value, rate, &cal, &why)) << value;
    }
}

} // namespace
