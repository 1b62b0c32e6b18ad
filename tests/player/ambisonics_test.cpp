// The FuMa conversion against its known factors and against the definition of maxN.
#include "player/ambisonics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
        const FumaComponent& f = fumacomponents[i];
        EXPECT_STREQ(f.name, known[i].name);
        EXPECT_EQ(f.acn, known[i].acn) << f.name;
        EXPECT_NEAR(f.tosn3d, known[i].factor, 1e-8) << f.name;
        if (i > 0) {
            EXPECT_NEAR(f.tosn3d, peak[std::size_t(f.acn)], 1e-4) << f.name;
        }
    }
    // Mixed and horizontal orders hold subsets, in FuMa order.
    EXPECT_EQ(*fumalayout(5), (std::vector<int>{0, 1, 2, 7, 8}));
    EXPECT_EQ(*fumalayout(11), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 14, 15}));
    EXPECT_EQ(fumaorder(4), 1);
    EXPECT_EQ(fumaorder(9), 2);
    EXPECT_EQ(fumaorder(7), 3);
    EXPECT_EQ(fumalayout(10), nullptr);
}

TEST(FumaConversion, FirstOrderAmbixToTheSquareDecodersConvention) {
    float frame[4] = {1.0f, 0.25f, 0.5f, 0.75f}; // ACN: W Y Z X
    ambixtofuma1(frame, 1);
    EXPECT_FLOAT_EQ(frame[0], float(1 / std::sqrt(2.0)));
    EXPECT_EQ(frame[1], 0.75f); // X
    EXPECT_EQ(frame[2], 0.25f); // Y
    EXPECT_EQ(frame[3], 0.5f);  // Z
}
