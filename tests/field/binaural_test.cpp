// The headphone rendering against the head-related set it was designed from: plane waves
// (impulses) from the set's own directions rendered at every order, each ear's third-octave
// levels and the time and level between the ears compared with the set's response there; and
// between them and where the set has none, nothing far off or blowing up; and the headphone EQ.
#include "field/binaural.h"
#include "field/rotation.h"
#include "fixtures.h"
#include "hrtfmetrics.h"

#include <gtest/gtest.h>

#include <hdf5.h>
#include <mysofa.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <vector>

using namespace fx;

namespace {

constexpr int rate = 48000, block = 4096;

const field::HrtfSet& kemar() {
    static field::HrtfSet set;
    if (set.size() == 0) {
        std::string why;
        EXPECT_TRUE(field::loadhrtf(field::defaulthrtf, rate, &set, &why)) << why;
    }
    return set;
}

// The rendering of an impulse from a direction (degrees), as two ears.
fx::Ears impulse(field::BinauralRenderer& r, int order, double az, double el) {
    const int n = (order + 1) * (order + 1);
    std::vector<float> in(std::size_t(block) * std::size_t(n), 0.0f), out(2 * block);
    const auto y = field::encodesn3d(az, el);
    for (int k = 0; k < n; ++k) in[std::size_t(k)] = float(y[std::size_t(k)]);
    r.reset();
    r.render(in.data(), block, out.data());
    return fx::earsof(out);
}

double azimuthof(const std::array<double, 3>& d) { return std::atan2(d[1], d[0]) * 180 / M_PI; }
double elevationof(const std::array<double, 3>& d) { return std::asin(d[2]) * 180 / M_PI; }

} // namespace

// Every tenth direction of the set, at each order and design: the median log-spectral distance
// (third octaves 100 Hz to 16 kHz), the loudness and the 4-16 kHz level against the set's, and
// below 1.5 kHz the level and time between the ears. Least squares is the reference MagLS must
// beat; the bounds are those the measurements here meet with a margin.
TEST(BinauralFidelity, EachOrderAgainstTheSet) {
    const field::HrtfSet& set = kemar();
    ASSERT_GT(set.size(), 0);
    struct Bound {
        int order;
        field::BinauralMethod method;
        double lsd, offset, high, ild, itdus;
    } bounds[] = {
        // order, design, median LSD, |loudness|, 4-16 kHz at least, median |ILD|, |ITD| errors
        {1, field::BinauralMethod::ls, 10.5, 7.0, -16.0, 1.5, 120},
        {1, field::BinauralMethod::magls, 2.5, 0.5, -0.5, 1.0, 400},
        {2, field::BinauralMethod::magls, 2.0, 0.5, -0.5, 1.0, 150},
        {3, field::BinauralMethod::ls, 8.0, 5.0, -12.0, 1.0, 30},
        {3, field::BinauralMethod::magls, 1.6, 0.5, -0.5, 1.0, 30},
        {3, field::BinauralMethod::maglscovariance, 1.6, 0.5, -0.5, 1.0, 30},
        {4, field::BinauralMethod::magls, 1.6, 0.5, -0.5, 1.0, 30},
        {5, field::BinauralMethod::magls, 1.4, 0.5, -0.5, 1.0, 30},
        {6, field::BinauralMethod::magls, 1.4, 0.5, -0.5, 1.0, 30},
        {7, field::BinauralMethod::ls, 6.0, 3.5, -8.0, 1.0, 30},
        {7, field::BinauralMethod::magls, 1.4, 0.5, -0.7, 1.0, 30},
    };
    for (const Bound& b : bounds) {
        const std::string what =
            "order " + std::to_string(b.order) + ", design " + std::to_string(int(b.method));
        field::BinauralRenderer r;
        std::string why;
        ASSERT_TRUE(r.configure((b.order + 1) * (b.order + 1), true, rate, field::defaulthrtf,
                                block, &why, b.method))
            << why;
        std::vector<double> lsd, offset, high, ild, itd;
        for (int i = 0; i < set.size(); i += 10) {
            const auto& d = set.directions[std::size_t(i)];
            const fx::Fidelity f = fx::fidelity(impulse(r, b.order, azimuthof(d), elevationof(d)),
                                                fx::setresponse(set, i), rate);
            for (int ear = 0; ear < 2; ++ear) {
                lsd.push_back(f.lsd[ear]);
                offset.push_back(f.offset[ear]);
                high.push_back(f.high[ear]);
            }
            ild.push_back(std::fabs(f.ild));
            itd.push_back(std::fabs(f.itdus));
        }
        std::printf("%s: LSD %.2f / %.2f dB, loudness %+.2f dB, 4-16 kHz %+.2f dB, ILD %.2f dB, "
                    "ITD %.1f us\n",
                    what.c_str(), fx::median(lsd), fx::percentile90(lsd), fx::median(offset),
                    fx::median(high), fx::median(ild), fx::median(itd));
        EXPECT_LE(fx::median(lsd), b.lsd) << what;
        EXPECT_LE(std::fabs(fx::median(offset)), b.offset) << what;
        EXPECT_GE(fx::median(high), b.high) << what;
        EXPECT_LE(fx::median(ild), b.ild) << what;
        EXPECT_LE(fx::median(itd), b.itdus) << what;
    }
}

// KEMAR has nothing below -40 degrees: a source there, at every order, comes out finite and with
// about the energy of the set's lowest measurements (within 6 dB): below -60 those nearest in
// azimuth, straight down their mean.
TEST(BinauralFidelity, AHoleInTheSetBlowsNothingUp) {
    const field::HrtfSet& set = kemar();
    ASSERT_GT(set.size(), 0);
    double lowest = 90;
    for (const auto& d : set.directions) lowest = std::min(lowest, elevationof(d));
    auto both = [](const fx::Ears& e) { return fx::energy(e.left) + fx::energy(e.right); };
    double ring = 0;
    int count = 0;
    for (int i = 0; i < set.size(); ++i)
        if (elevationof(set.directions[std::size_t(i)]) < lowest + 0.5)
            ring += both(fx::setresponse(set, i)), ++count;
    ring /= count;
    for (int order : {1, 3, 5, 7}) {
        field::BinauralRenderer r;
        std::string why;
        ASSERT_TRUE(
            r.configure((order + 1) * (order + 1), true, rate, field::defaulthrtf, block, &why))
            << why;
        for (double az : {0.0, 90.0, 180.0, -120.0})
            for (double el : {-60.0, -90.0}) {
                double reference = ring;
                if (el > -90) {
                    int nearest = -1;
                    for (int i = 0; i < set.size(); ++i) {
                        const auto& d = set.directions[std::size_t(i)];
                        const double gap = std::fabs(std::remainder(azimuthof(d) - az, 360.0));
                        if (elevationof(d) < lowest + 0.5 &&
                            (nearest < 0 ||
                             gap <
                                 std::fabs(std::remainder(
                                     azimuthof(set.directions[std::size_t(nearest)]) - az, 360.0))))
                            nearest = i;
                    }
                    reference = both(fx::setresponse(set, nearest));
                }
                const double got = both(impulse(r, order, az, el));
                ASSERT_TRUE(std::isfinite(got));
                EXPECT_NEAR(10 * std::log10(got / reference), 0.0, 6.0)
                    << "order " << order << ", " << az << "/" << el;
            }
    }
}

// A headphone EQ (a mono file at another rate) changes what the rendering gives each ear by its
// own response, band by band within 0.2 dB; one that cannot be used is refused with its reason.
TEST(BinauralFidelity, AHeadphoneEqShapesBothEars) {
    fx::TempDir dir;
    const std::vector<float> h = fx::sixdbshelf();
    Bytes data;
    for (float v : h) data.f32le(v);
    const std::string eq = dir.write(
        "shelf.wav", riff({chunk("fmt ", fmtbody(3, 1, 44100, 32)), chunk("data", data)}));
    field::BinauralRenderer plain, shaped;
    std::string why;
    ASSERT_TRUE(plain.configure(16, true, rate, field::defaulthrtf, block, &why)) << why;
    ASSERT_TRUE(shaped.configure(16, true, rate, field::defaulthrtf, block, &why,
                                 field::BinauralMethod::magls, eq))
        << why;
    const std::vector<double> want = fx::thirdoctaves(h, 44100);
    for (auto [az, el] : {std::pair{30.0, 0.0}, {-100.0, 20.0}}) {
        const fx::Ears a = impulse(plain, 3, az, el), b = impulse(shaped, 3, az, el);
        for (int ear = 0; ear < 2; ++ear) {
            const auto la = fx::thirdoctaves(ear == 0 ? a.left : a.right, rate);
            const auto lb = fx::thirdoctaves(ear == 0 ? b.left : b.right, rate);
            for (std::size_t k = 0; k < la.size(); ++k)
                EXPECT_NEAR(lb[k] - la[k], want[k], 0.2)
                    << az << "/" << el << ", ear " << ear << ", " << fx::bandcentre(k) << " Hz";
        }
    }
    struct Bad {
        const char* name;
        Bytes file;
        const char* why;
    } bads[] = {
        {"three.wav",
         riff({chunk("fmt ", fmtbody(3, 3, 44100, 32)), chunk("data", Bytes().zeros(48))}),
         "a headphone EQ has one channel or two, not 3"},
        {"long.wav",
         riff({chunk("fmt ", fmtbody(1, 1, 44100, 16)), chunk("data", Bytes().zeros(2 * 20000))}),
         "longer than 16384 taps"},
        {"text.wav", Bytes().raw("not a soundfile at all", 22), "not a soundfile that can be read"},
        // Few taps at a low rate are many at the rate played.
        {"slow.wav",
         riff({chunk("fmt ", fmtbody(1, 1, 188, 16)),
               chunk("data", Bytes().le16(16384).zeros(2 * 999))}),
         "longer than 16384 taps at 48000 Hz"},
        {"loud.wav",
         riff({chunk("fmt ", fmtbody(3, 1, 48000, 32)), chunk("data", Bytes().f32le(1e30f))}),
         "its gain reaches +600 dB; a headphone EQ stays within 40"},
        {"silent.wav",
         riff({chunk("fmt ", fmtbody(3, 1, 48000, 32)), chunk("data", Bytes().zeros(4 * 64))}),
         "it is silent"},
    };
    for (const Bad& bad : bads) {
        const std::string path = dir.write(bad.name, bad.file);
        field::BinauralRenderer r;
        EXPECT_FALSE(r.configure(16, true, rate, field::defaulthrtf, block, &why,
                                 field::BinauralMethod::magls, path));
        EXPECT_EQ(why, "headphone EQ " + path + ": " + bad.why);
    }
}

// The same field is as loud at every rate of the file: the set resampled to 48 and 96 kHz keeps
// the gain it has at its own 44.1 kHz (a set resampled as a signal alone is 0.7 and 6.8 dB
// louder). The power over third octaves 100 Hz to 16 kHz, both ears, a few directions, within
// 0.1 dB.
TEST(BinauralFidelity, TheLevelDoesNotFollowTheRate) {
    auto power = [](const std::vector<float>& h, double f, int at) {
        std::complex<double> sum = 0;
        for (std::size_t n = 0; n < h.size(); ++n)
            sum += double(h[n]) * std::polar(1.0, -2 * M_PI * f * double(n) / at);
        return std::norm(sum);
    };
    std::vector<double> level;
    for (int at : {44100, 48000, 96000}) {
        field::BinauralRenderer r;
        std::string why;
        ASSERT_TRUE(r.configure(4, true, at, field::defaulthrtf, block, &why)) << why;
        double sum = 0;
        for (auto [az, el] : {std::pair{30.0, 0.0}, {-110.0, 20.0}, {180.0, -30.0}}) {
            const fx::Ears e = impulse(r, 1, az, el);
            for (double f = 100; f <= 16000; f *= std::pow(2.0, 1.0 / 3))
                sum += power(e.left, f, at) + power(e.right, f, at);
        }
        level.push_back(10 * std::log10(sum));
    }
    EXPECT_NEAR(level[1], level[0], 0.1);
    EXPECT_NEAR(level[2], level[0], 0.1);
}

// Between the measured directions (halfway between neighbours) the rendering at third and
// seventh order stays near the set: against libmysofa's interpolation of the neighbours'
// responses there, which itself blurs the highs where their delays differ (2.2 and 2.0 dB
// measured here).
TEST(BinauralFidelity, BetweenTheMeasuredDirections) {
    const field::HrtfSet& set = kemar();
    ASSERT_GT(set.size(), 0);
    int length = 0, err = 0;
    MYSOFA_EASY* easy = mysofa_open(field::defaulthrtf, float(rate), &length, &err);
    ASSERT_NE(easy, nullptr) << err;
    const double setrate = easy->hrtf->DataSamplingRate.values[0];
    for (int order : {3, 7}) {
        field::BinauralRenderer r;
        std::string why;
        ASSERT_TRUE(
            r.configure((order + 1) * (order + 1), true, rate, field::defaulthrtf, block, &why))
            << why;
        std::vector<double> lsd;
        for (int i = 0; i < set.size(); i += 10) {
            const auto& a = set.directions[std::size_t(i)];
            int next = -1;
            double best = -2;
            for (int j = 0; j < set.size(); ++j) {
                const auto& b = set.directions[std::size_t(j)];
                const double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
                if (j != i && c > best) best = c, next = j;
            }
            const auto& b = set.directions[std::size_t(next)];
            std::array<double, 3> mid = {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
            const double len = std::sqrt(mid[0] * mid[0] + mid[1] * mid[1] + mid[2] * mid[2]);
            for (double& v : mid) v /= len;
            fx::Ears want;
            want.left.resize(std::size_t(length));
            want.right.resize(std::size_t(length));
            float dl = 0, dr = 0;
            mysofa_getfilter_float(easy, float(mid[0]), float(mid[1]), float(mid[2]),
                                   want.left.data(), want.right.data(), &dl, &dr);
            // libmysofa resamples the taps as a signal: its gain brought back to the set's own.
            for (auto* ear : {&want.left, &want.right})
                for (float& v : *ear) v *= float(setrate / rate);
            const fx::Fidelity f =
                fx::fidelity(impulse(r, order, azimuthof(mid), elevationof(mid)), want, rate);
            lsd.push_back(f.lsd[0]);
            lsd.push_back(f.lsd[1]);
        }
        std::printf("order %d between measurements: LSD %.2f / %.2f dB\n", order, fx::median(lsd),
                    fx::percentile90(lsd));
        EXPECT_LE(fx::median(lsd), 2.5) << "order " << order;
    }
    mysofa_close(easy);
}

namespace {

// A copy of the shipped set with one dataset's values replaced, written through HDF5 itself so
// that the file stays one libmysofa reads.
std::string alteredset(const fx::TempDir& dir, const char* dataset, std::vector<double> values) {
    const std::string path = dir.file(std::string(dataset) + ".sofa");
    std::filesystem::copy_file(field::defaulthrtf, path,
                               std::filesystem::copy_options::overwrite_existing);
    const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    const hid_t d = H5Dopen2(f, dataset, H5P_DEFAULT);
    const hid_t space = H5Dget_space(d);
    values.resize(std::size_t(H5Sget_simple_extent_npoints(space)), values.back());
    EXPECT_GE(H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
    H5Sclose(space);
    H5Dclose(d);
    H5Fclose(f);
    return path;
}

} // namespace

// Sets no head was measured with are refused before the work and memory of resampling them, and
// sets just inside the bounds still load.
TEST(BinauralFidelity, ASetOfNoHeadIsRefusedBeforeItsWork) {
    const fx::TempDir dir;
    const struct {
        const char* dataset;
        double value;
        int rate;
        const char* refusal; // null: loads
    } cases[] = {
        {"Data.SamplingRate", 1, 48000, "sample rate"},
        {"Data.SamplingRate", 1e7, 48000, "sample rate"},
        {"Data.SamplingRate", 8000, 48000, nullptr},
        {"Data.Delay", 1e9, 48000, "delay"},
        {"Data.Delay", -1e9, 48000, "delay"},
        {"Data.Delay", 2000, 48000, nullptr}, // 45 ms at the set's 44.1 kHz
        {"Data.Delay", 2300, 48000, "delay"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dataset) + " " + std::to_string(c.value));
        field::HrtfSet set;
        std::string why;
        const bool loaded =
            field::loadhrtf(alteredset(dir, c.dataset, {c.value}), c.rate, &set, &why);
        if (!c.refusal) {
            EXPECT_TRUE(loaded) << why;
            EXPECT_GT(set.size(), 0);
            continue;
        }
        EXPECT_FALSE(loaded);
        EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
}

// A cancel reaches a design under way, and the cancelled design is not kept: the next setup
// designs the set whole.
TEST(BinauralFidelity, ACancelReachesTheDesign) {
    const int order = 2, at = 32000; // designed nowhere else in this run
    field::BinauralRenderer r;
    std::string why;
    int asked = 0;
    EXPECT_FALSE(r.configure((order + 1) * (order + 1), true, at, field::defaulthrtf, block, &why,
                             field::BinauralMethod::maglscovariance, {},
                             [&] { return ++asked < 3; }));
    EXPECT_EQ(why, "cancelled");
    EXPECT_LE(asked, 4); // nothing more is asked once it has said no
    EXPECT_FALSE(r.configured());
    asked = 0;
    ASSERT_TRUE(r.configure((order + 1) * (order + 1), true, at, field::defaulthrtf, block, &why,
                            field::BinauralMethod::maglscovariance, {},
                            [&] { return ++asked > 0; }))
        << why;
    EXPECT_GT(asked, 3);
    std::vector<float> in(std::size_t(block) * 9, 0.0f), out(2 * block);
    in[0] = 1;
    r.render(in.data(), block, out.data());
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.01f);
}
