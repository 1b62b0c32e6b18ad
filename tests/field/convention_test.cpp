// The convention a field's levels say: right for plane waves, two sources and diffuse fields at
// orders 1 to 3 in each convention; no verdict for silence or W alone; a mismatch said in words.
#include "field/convention.h"
#include "fields.h"

#include <gtest/gtest.h>

using namespace field;

namespace {
const Convention conventions[] = {Convention::fuma, Convention::sn3d, Convention::n3d};
const fx::FieldKind kinds[] = {fx::FieldKind::planewave, fx::FieldKind::twosources,
                               fx::FieldKind::diffuse};

ConventionVerdict estimate(const std::vector<float>& frames, int channels, Layout layout) {
    ConventionEstimator e;
    EXPECT_TRUE(e.configure(channels, layout));
    e.add(frames.data(), int(frames.size()) / channels);
    return e.verdict();
}
} // namespace

TEST(Convention, EncodedFieldsAreNamedRight) {
    for (int order = 1; order <= 3; ++order)
        for (Convention truth : conventions)
            for (fx::FieldKind kind : kinds)
                for (std::uint32_t seed = 1; seed <= 3; ++seed) {
                    SCOPED_TRACE(std::string(conventionname(truth)) + ", order " +
                                 std::to_string(order) + ", field " + std::to_string(int(kind)) +
                                 ", seed " + std::to_string(seed));
                    const int channels = (order + 1) * (order + 1);
                    const auto frames = fx::encodedfield(kind, order, truth, 4800, seed);
                    const ConventionVerdict v = estimate(
                        frames, channels, truth == Convention::fuma ? Layout::fuma : Layout::ambix);
                    EXPECT_TRUE(v.known) << v.firstorder;
                    EXPECT_EQ(v.convention, truth) << v.firstorder;
                }
}

TEST(Convention, SilenceAndWAloneGiveNoVerdictAndAMismatchIsSaid) {
    std::vector<float> silence(4 * 4800, 0.0f), mono(4 * 4800, 0.0f);
    for (std::size_t i = 0; i < mono.size(); i += 4) mono[i] = float(std::sin(0.01 * double(i)));
    EXPECT_FALSE(estimate(silence, 4, Layout::ambix).known);
    EXPECT_FALSE(estimate(mono, 4, Layout::fuma).known);

    const ConventionVerdict sn3d = estimate(
        fx::encodedfield(fx::FieldKind::planewave, 1, Convention::sn3d, 4800, 7), 4, Layout::fuma);
    EXPECT_EQ(conventionwarning(sn3d, Convention::fuma),
              "The levels look like ambiX (SN3D): first order 1.00x W; FuMa gives 2x");
    EXPECT_EQ(conventionwarning(sn3d, Convention::sn3d), "");
    // The higher orders' own factors, for the record: FuMa's second order is not SN3D's.
    EXPECT_DOUBLE_EQ(orderratio(Convention::n3d, 2), 5.0);
    EXPECT_NEAR(orderratio(Convention::fuma, 2), 2 * (1 + 4 * 4.0 / 3) / 5, 1e-12);
}
