// The FuMa conversion against its known factors and against the definition of maxN, and what a
// listener must hear of sources encoded by formula (not by the library) and rendered for
// headphones.
#include "ears.h"
#include "field/ambisonics.h"
#include "field/binaural.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;

// The real spherical harmonics of orders 0-3 in ACN order with SN3D weights, for a source at
// azimuth az (anticlockwise from the front) and elevation el, in radians.
std::vector<double> sn3d(double az, double el) {
    const double s = std::sin(el), c = std::cos(el);
    return {1.0,
            std::sin(az) * c,
            s,
            std::cos(az) * c,
            std::sqrt(3.0) / 2 * std::sin(2 * az) * c * c,
            std::sqrt(3.0) / 2 * std::sin(az) * std::sin(2 * el),
            (3 * s * s - 1) / 2,
            std::sqrt(3.0) / 2 * std::cos(az) * std::sin(2 * el),
            std::sqrt(3.0) / 2 * std::cos(2 * az) * c * c,
            std::sqrt(5.0 / 8) * std::sin(3 * az) * c * c * c,
            std::sqrt(15.0) / 2 * std::sin(2 * az) * s * c * c,
            std::sqrt(3.0 / 8) * std::sin(az) * c * (5 * s * s - 1),
            s * (5 * s * s - 3) / 2,
            std::sqrt(3.0 / 8) * std::cos(az) * c * (5 * s * s - 1),
            std::sqrt(15.0) / 2 * std::cos(2 * az) * s * c * c,
            std::sqrt(5.0 / 8) * std::cos(3 * az) * c * c * c};
}

} // namespace

// Every FuMa channel of orders 1-3: its ACN place and its factor to SN3D, as the exchange tables
// give them, and as maxN's definition (each harmonic scaled to a largest value of 1) gives them.
TEST(FumaConversion, EveryChannelAgainstKnownFactors) {
    struct Known {
        const char* name;
        int acn;
        double factor;
    } known[] = {
        {"W", 0, 1.41421356},  {"X", 3, 1.0},         {"Y", 1, 1.0},         {"Z", 2, 1.0},
        {"R", 6, 1.0},         {"S", 7, 0.86602540},  {"T", 5, 0.86602540},  {"U", 8, 0.86602540},
        {"V", 4, 0.86602540},  {"K", 12, 1.0},        {"L", 13, 0.84327404}, {"M", 11, 0.84327404},
        {"N", 14, 0.74535599}, {"O", 10, 0.74535599}, {"P", 15, 0.79056942}, {"Q", 9, 0.79056942}};
    std::vector<double> peak(16, 0.0);
    for (int a = 0; a < 720; ++a)
        for (int e = -180; e <= 180; ++e) {
            auto y = sn3d(a * pi / 360, e * pi / 360);
            for (int k = 0; k < 16; ++k)
                peak[std::size_t(k)] = std::max(peak[std::size_t(k)], std::fabs(y[std::size_t(k)]));
        }
    for (int i = 0; i < 16; ++i) {
        const field::FumaComponent& f = field::fumacomponents[i];
        EXPECT_STREQ(f.name, known[i].name);
        EXPECT_EQ(f.acn, known[i].acn) << f.name;
        EXPECT_NEAR(f.tosn3d, known[i].factor, 1e-8) << f.name;
        if (i > 0) {
            EXPECT_NEAR(f.tosn3d, peak[std::size_t(f.acn)], 1e-4) << f.name;
        }
    }
    // Mixed and horizontal orders hold subsets, in FuMa order.
    EXPECT_EQ(*field::fumalayout(5), (std::vector<int>{0, 1, 2, 7, 8}));
    EXPECT_EQ(*field::fumalayout(11), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 14, 15}));
    EXPECT_EQ(field::fumaorder(4), 1);
    EXPECT_EQ(field::fumaorder(9), 2);
    EXPECT_EQ(field::fumaorder(7), 3);
    EXPECT_EQ(field::fumalayout(10), nullptr);
}

TEST(FumaConversion, FirstOrderAmbixToTheSquareDecodersConvention) {
    float frame[4] = {1.0f, 0.25f, 0.5f, 0.75f}; // ACN: W Y Z X
    field::firstorderambixtofuma(frame, 1);
    EXPECT_FLOAT_EQ(frame[0], float(1 / std::sqrt(2.0)));
    EXPECT_EQ(frame[1], 0.75f); // X
    EXPECT_EQ(frame[2], 0.25f); // Y
    EXPECT_EQ(frame[3], 0.5f);  // Z
}

namespace {

constexpr int rate = 48000, block = 4096;

using fx::Ears;
using fx::leveldifference;

// A noise burst from one direction, encoded by formula at the given order as ambiX or FuMa,
// rendered block by block with two silent blocks for the tail.
Ears render(int order, bool ambix, double azdeg, double eldeg) {
    const int channels = (order + 1) * (order + 1);
    const auto y = sn3d(azdeg * pi / 180, eldeg * pi / 180);
    std::vector<float> gains(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        if (ambix) {
            gains[std::size_t(c)] = float(y[std::size_t(c)]);
        } else {
            const field::FumaComponent& f =
                field::fumacomponents[(*field::fumalayout(channels))[std::size_t(c)]];
            gains[std::size_t(c)] = float(y[std::size_t(f.acn)] / f.tosn3d);
        }
    }
    field::BinauralRenderer r;
    std::string why;
    EXPECT_TRUE(r.configure(channels, ambix, rate, field::defaulthrtf, block, &why)) << why;
    Ears ears;
    std::uint32_t x = 99;
    std::vector<float> in(std::size_t(block) * std::size_t(channels)), out(2 * std::size_t(block));
    for (int b = 0; b < 6; ++b) {
        for (int i = 0; i < block; ++i) {
            const float s = b < 4 ? float(int((x = x * 1664525u + 1013904223u) >> 9) - (1 << 22)) /
                                        float(1 << 23)
                                  : 0.0f;
            for (int c = 0; c < channels; ++c)
                in[std::size_t(i * channels + c)] = s * gains[std::size_t(c)];
        }
        r.render(in.data(), block, out.data());
        for (int i = 0; i < block; ++i) {
            ears.left.push_back(out[2 * std::size_t(i)]);
            ears.right.push_back(out[2 * std::size_t(i) + 1]);
        }
    }
    return ears;
}

double leftleadms(const Ears& e) { return fx::leftleadms(e, rate); }

} // namespace

// A source on one side is louder at that ear and reaches it first; front, back and above are
// heard alike at both ears. (How near each order comes to the set itself: binaural_test.cpp.)
TEST(BinauralRendering, DirectionsAtEveryOrderInBothConventions) {
    for (bool ambix : {true, false}) {
        for (int order = 1; order <= 3; ++order) {
            const std::string what =
                std::string(ambix ? "ambiX" : "FuMa") + " order " + std::to_string(order);
            Ears left = render(order, ambix, 90, 0), right = render(order, ambix, -90, 0);
            const double ild = leveldifference(left);
            EXPECT_GE(ild, 5.0) << what;
            EXPECT_GE(leftleadms(left), 0.05) << what;
            EXPECT_LE(leftleadms(left), 1.0) << what;
            EXPECT_LE(leveldifference(right), -5.0) << what;
            EXPECT_LE(leftleadms(right), -0.05) << what;
            EXPECT_GE(leftleadms(right), -1.0) << what;
            for (auto [az, el] : {std::pair{0.0, 0.0}, {180.0, 0.0}, {0.0, 45.0}}) {
                Ears e = render(order, ambix, az, el);
                EXPECT_NEAR(leveldifference(e), 0.0, 1.0) << what << " az " << az << " el " << el;
                EXPECT_LE(std::fabs(leftleadms(e)), 0.05) << what << " az " << az << " el " << el;
            }
        }
    }
}

TEST(BinauralRendering, FumaAndAmbixOfTheSameSceneSoundTheSame) {
    for (int order = 1; order <= 3; ++order) {
        Ears a = render(order, true, 30, 20), f = render(order, false, 30, 20);
        ASSERT_EQ(a.left.size(), f.left.size());
        float worst = 0;
        for (std::size_t i = 0; i < a.left.size(); ++i)
            worst = std::max(
                {worst, std::fabs(a.left[i] - f.left[i]), std::fabs(a.right[i] - f.right[i])});
        EXPECT_LE(worst, 1e-4f) << "order " << order;
    }
}

TEST(BinauralRendering, AMissingHeadRelatedSetSaysWhy) {
    field::BinauralRenderer r;
    std::string why;
    EXPECT_FALSE(r.configure(4, false, rate, "/nonexistent/x.sofa", block, &why));
    EXPECT_EQ(why, "No such file or directory");
    EXPECT_FALSE(r.configured());
    for (int other : {44100, 96000}) { // the set is resampled to the file's rate
        EXPECT_TRUE(r.configure(4, false, other, field::defaulthrtf, block, &why)) << other << why;
    }
}

// The headphone stream renders in periods of a quarter block: the same sound as whole blocks, to
// float rounding.
TEST(BinauralRendering, QuarterBlockPeriodsSoundAsWholeBlocks) {
    const int channels = 16;
    std::vector<float> in(std::size_t(channels) * 4 * block);
    std::uint32_t x = 5;
    for (float& s : in) s = float(int((x = x * 1664525u + 1013904223u) >> 9) - (1 << 22)) / 8e7f;
    std::vector<float> whole, parts;
    for (int size : {block, block / 4}) {
        field::BinauralRenderer r;
        std::string why;
        ASSERT_TRUE(r.configure(channels, false, rate, field::defaulthrtf, size, &why)) << why;
        std::vector<float> ears(2 * std::size_t(size));
        auto& out = size == block ? whole : parts;
        for (std::size_t f = 0; f < in.size(); f += std::size_t(size * channels)) {
            r.render(in.data() + f, size, ears.data());
            out.insert(out.end(), ears.begin(), ears.end());
        }
    }
    ASSERT_EQ(whole.size(), parts.size());
    float worst = 0, peak = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        worst = std::max(worst, std::fabs(whole[i] - parts[i]));
        peak = std::max(peak, std::fabs(whole[i]));
    }
    std::printf("largest difference %.3g against a peak of %.3g\n", worst, peak);
    EXPECT_LE(worst, peak * 1e-5f);
}
