// The map of where the sound comes from, for plane waves encoded by formula.
#include "field/powermap.h"
#include "field/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {
// Frames of noise from each direction (degrees), encoded in the layout's convention at order n.
std::vector<float> waves(const std::vector<std::pair<double, double>>& dirs, int order,
                         field::Layout layout, int frames = 2048) {
    const int channels = (order + 1) * (order + 1);
    std::vector<float> out(std::size_t(channels * frames), 0.0f);
    std::uint32_t x = 1;
    for (const auto& [az, el] : dirs) {
        const auto y = field::encodesn3d(az, el);
        for (int i = 0; i < frames; ++i) {
            const float s = float(int((x = x * 1664525u + 1013904223u) >> 9) - (1 << 22)) / 8e6f;
            for (int c = 0; c < channels; ++c) {
                double v;
                if (layout == field::Layout::ambix) {
                    v = y[std::size_t(c)];
                } else {
                    const field::FumaComponent& k =
                        field::fumacomponents[(*field::fumalayout(channels))[std::size_t(c)]];
                    v = y[std::size_t(k.acn)] / k.tosn3d;
                }
                out[std::size_t(i * channels + c)] += float(s * v);
            }
        }
    }
    return out;
}

std::vector<float> powermap(const std::vector<float>& frames, int order, field::Layout layout) {
    const int channels = (order + 1) * (order + 1);
    field::CovarianceMaker cov;
    EXPECT_TRUE(cov.configure(channels, layout));
    field::Covariance c;
    cov.make(frames.data(), int(frames.size()) / channels, c.data());
    field::PowerMapper m;
    m.configure(order);
    std::vector<float> p;
    m.map(c.data(), &p);
    return p;
}

// The angle between two directions, degrees.
double apart(double a1, double e1, double a2, double e2) {
    const double r = M_PI / 180;
    const double c = std::sin(e1 * r) * std::sin(e2 * r) +
                     std::cos(e1 * r) * std::cos(e2 * r) * std::cos((a1 - a2) * r);
    return std::acos(std::clamp(c, -1.0, 1.0)) / r;
}
} // namespace

// One source: the map's maximum lies within a grid step of it, at every order, in both
// conventions (FuMa to third order, its limit), for directions all round.
TEST(PowerMap, OneSourceIsFoundWithinAGridStep) {
    const std::pair<double, double> table[] = {{0, 0},     {90, 0},    {-45, 10},
                                               {135, -30}, {-170, 60}, {12, 37}};
    for (field::Layout layout : {field::Layout::fuma, field::Layout::ambix})
        for (int order = 1; order <= field::maxorder; ++order)
            for (const auto& [az, el] : table) {
                if (layout == field::Layout::fuma && order > 3) continue;
                double a, e;
                field::PowerMapper::loudest(
                    powermap(waves({{az, el}}, order, layout), order, layout), &a, &e);
                EXPECT_LE(apart(a, e, az, el), field::MapGrid::step * 1.0)
                    << "order " << order << (layout == field::Layout::fuma ? " FuMa" : " ambiX")
                    << ": source " << az << "/" << el << ", map " << a << "/" << e;
            }
}

// Two sources 90 degrees apart show as two maxima, each near its source, with a dip between.
TEST(PowerMap, TwoSourcesShowTwoMaxima) {
    for (int order = 2; order <= 3; ++order) {
        const auto p = powermap(waves({{-45, 0}, {45, 0}}, order, field::Layout::ambix), order,
                                field::Layout::ambix);
        const int row = 90 / field::MapGrid::step; // the horizon
        auto at = [&](double az) {
            return p[std::size_t(row * field::MapGrid::columns +
                                 int((az + 180) / field::MapGrid::step))];
        };
        EXPECT_GT(at(-45), at(0)) << order; // a dip between
        EXPECT_GT(at(45), at(0)) << order;
        int peaks = 0;
        for (int col = 1; col + 1 < field::MapGrid::columns; ++col) {
            const float v = p[std::size_t(row * field::MapGrid::columns + col)];
            if (v > p[std::size_t(row * field::MapGrid::columns + col - 1)] &&
                v >= p[std::size_t(row * field::MapGrid::columns + col + 1)] && v > 0.5f * at(45))
                ++peaks;
        }
        EXPECT_EQ(peaks, 2) << order;
    }
}

// X and Y swapped, as a wrong channel order leaves them: the source shows mirrored about 45 degrees
// (at 90 - azimuth), which is what the map is for.
TEST(PowerMap, SwappedXAndYShowTheSourceMirrored) {
    auto frames = waves({{20, 0}}, 1, field::Layout::fuma);
    for (std::size_t i = 0; i < frames.size(); i += 4) std::swap(frames[i + 1], frames[i + 2]);
    double a, e;
    field::PowerMapper::loudest(powermap(frames, 1, field::Layout::fuma), &a, &e);
    EXPECT_LE(apart(a, e, 70, 0), field::MapGrid::step * 1.0) << a << "/" << e;
}
