// The convention a field's levels say: right for plane waves, two sources and diffuse fields at
// orders 1 to 3 in each convention; no verdict for silence or W alone; a mismatch said in words.
#include "field/convention.h"
#include "fields.h"

#include <array>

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

// A channel order mixed up between FuMa's (W X Y Z) and ACN's (W Y Z X) shows as first-order
// energy on the channel taken as Z while the other order's Z is near silent; sound on the horizon
// in its right order, and a field from everywhere, say nothing of it.
TEST(Convention, AMixedUpChannelOrderIsSaid) {
    const auto fuma = Convention::fuma, sn3d = Convention::sn3d;
    const std::vector<std::array<double, 2>> diffuse = [] {
        std::vector<std::array<double, 2>> d;
        for (int a = 0; a < 360; a += 15) d.push_back({double(a), 0.0});
        return d;
    }();
    const struct {
        const char* name;
        std::vector<std::array<double, 2>> at;
        Convention truth;
        Layout played;
        bool said;
    } cases[] = {
        {"around, FuMa as ACN", diffuse, fuma, Layout::ambix, true},
        {"around, ACN as FuMa", diffuse, sn3d, Layout::fuma, true},
        {"left, FuMa as ACN", {{90, 0}}, fuma, Layout::ambix, true},
        {"front, ACN as FuMa", {{0, 0}}, sn3d, Layout::fuma, true},
        {"around, FuMa", diffuse, fuma, Layout::fuma, false},
        {"around, ACN", diffuse, sn3d, Layout::ambix, false},
        {"front and up 30, ACN", {{0, 30}, {60, 10}}, sn3d, Layout::ambix, false},
        // The front alone in FuMa's order puts nothing on ACN's Z: that mix-up cannot be heard.
        {"front, FuMa as ACN", {{0, 0}}, fuma, Layout::ambix, false},
    };
    for (const auto& c : cases)
        for (int order = 1; order <= 3; ++order) {
            SCOPED_TRACE(std::string(c.name) + ", order " + std::to_string(order));
            const int channels = (order + 1) * (order + 1);
            const ConventionVerdict v =
                estimate(fx::encodedat(c.at, order, c.truth, 4800, 3), channels, c.played);
            EXPECT_EQ(v.otherorder, c.said) << v.vertical;
        }
    for (const int order : {1, 3}) { // a diffuse field from everywhere
        const int channels = (order + 1) * (order + 1);
        for (Layout played : {Layout::fuma, Layout::ambix})
            EXPECT_FALSE(estimate(fx::encodedfield(fx::FieldKind::diffuse, order, fuma, 4800, 5),
                                  channels, played)
                             .otherorder);
    }
    ConventionVerdict v;
    v.otherorder = true, v.vertical = 0.71;
    EXPECT_EQ(conventionwarning(v, fuma),
              "The channel order looks like ACN's: 71% of the first order on the channel taken "
              "as Z");
    v.known = true, v.convention = sn3d, v.firstorder = 1.02;
    EXPECT_EQ(conventionwarning(v, fuma),
              "The levels look like ambiX (SN3D): first order 1.02x W; FuMa gives 2x. The channel "
              "order looks like ACN's: 71% of the first order on the channel taken as Z");
    v.otherorder = false;
    EXPECT_EQ(conventionsaying(v, sn3d), "The levels agree with ambiX (SN3D): first order 1.02x W");
    EXPECT_EQ(conventionsaying(ConventionVerdict{}, fuma),
              "The levels say nothing of the convention");
}

// A convention taken for a file reads it into ambiX: FuMa from its own channel order and weights,
// N3D from its weights, SN3D as it is; what the levels then say is ambiX. FuMa ends at third
// order and ambiX holds whole orders only.
TEST(Convention, ATakenConventionReadsTheFileIntoAmbix) {
    for (int order = 1; order <= 3; ++order)
        for (Convention c : conventions) {
            SCOPED_TRACE(std::string(conventionname(c)) + ", order " + std::to_string(order));
            const int channels = (order + 1) * (order + 1);
            const std::vector<std::array<double, 2>> at = {{50, 20}};
            std::vector<float> frames = fx::encodedat(at, order, c, 480, 9);
            const std::vector<float> want = fx::encodedat(at, order, Convention::sn3d, 480, 9);
            AdmHoa remap;
            ASSERT_TRUE(conventionremap(c, channels, &remap));
            EXPECT_EQ(remap.identity(), c == Convention::sn3d);
            admtoambix(remap, frames.data(), 480);
            for (std::size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(frames[i], want[i], 1e-6);
            EXPECT_EQ(estimate(frames, channels, Layout::ambix).convention, Convention::sn3d);
        }
    AdmHoa remap;
    EXPECT_FALSE(conventionremap(Convention::sn3d, 5, &remap));
    EXPECT_FALSE(conventionremap(Convention::fuma, 6, &remap));
    EXPECT_FALSE(conventionremap(Convention::fuma, 25, &remap));
    EXPECT_TRUE(conventionremap(Convention::n3d, 64, &remap));
}
