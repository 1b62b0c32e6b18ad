// Turning the sound field: the spherical-harmonic rotations against encoding the turned
// direction, and against the audio library's own rotation.
#include "field/rotation.h"

#include <gtest/gtest.h>

#include <spatialaudio/Ambisonics.h>

#include <algorithm>
#include <cmath>

namespace {
struct Dir {
    double az, el;
};

Dir turned(const field::Matrix3& r, Dir d) {
    const double a = d.az * M_PI / 180, e = d.el * M_PI / 180;
    const double v[3] = {std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)};
    double w[3] = {};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) w[i] += r[std::size_t(3 * i + k)] * v[k];
    return {std::atan2(w[1], w[0]) * 180 / M_PI,
            std::asin(std::clamp(w[2], -1.0, 1.0)) * 180 / M_PI};
}

const double orientations[][3] = {{0, 0, 0},  {90, 0, 0},    {-30, 0, 0},    {0, 45, 0},
                                  {0, 0, 60}, {30, -20, 10}, {170, 80, -45}, {-120, 33, 150}};
const Dir directions[] = {{0, 0}, {90, 0}, {45, 30}, {-135, -60}, {10, 89}, {200, 5}};
} // namespace

// For each order and orientation, the rotated encoding of a direction is the encoding of the
// rotated direction, and nothing leaks between orders.
TEST(Rotation, TurnsEncodingsAsTheDirectionsTurn) {
    for (int order = 1; order <= 3; ++order) {
        const int n = (order + 1) * (order + 1);
        for (const auto& o : orientations) {
            const field::Matrix3 r = field::scenematrix(o[0], o[1], o[2]);
            const field::SHMatrix m = field::shrotation(r, order);
            for (const Dir& d : directions) {
                const auto in = field::encodesn3d(d.az, d.el);
                const Dir t = turned(r, d);
                const auto want = field::encodesn3d(t.az, t.el);
                for (int i = 0; i < n; ++i) {
                    double got = 0;
                    for (int k = 0; k < 16; ++k)
                        got += m[std::size_t(i * 16 + k)] * in[std::size_t(k)];
                    ASSERT_NEAR(got, want[std::size_t(i)], 2e-6)
                        << "order " << order << ", ypr " << o[0] << " " << o[1] << " " << o[2]
                        << ", direction " << d.az << " " << d.el << ", channel " << i;
                }
            }
        }
    }
}

namespace {
// The library's rotation without its psychoacoustic shelf filters.
class PlainProcessor : public CAmbisonicProcessor {
  public:
    bool setup(unsigned order, unsigned block) {
        if (!Configure(order, true, block, 0)) return false;
        m_bOpt = false;
        return true;
    }
};
} // namespace

// The library's first-order rotation for Orientation(yaw, pitch, roll) in radians is our scene
// rotation by (-yaw, pitch, -roll) degrees: the same matrices. (Its second and third orders do
// not even leave a field alone at zero orientation, ACN 5 and 12 change: those orders are checked
// against the encoding of the turned direction above.)
TEST(Rotation, FirstOrderAsTheAudioLibraryTurns) {
    for (const auto& o : orientations) {
        PlainProcessor lib;
        ASSERT_TRUE(lib.setup(1, 16));
        lib.SetOrientation(Orientation(float(o[0] * M_PI / 180), float(o[1] * M_PI / 180),
                                       float(o[2] * M_PI / 180)));
        lib.Refresh();
        const field::SHMatrix m = field::shrotation(field::scenematrix(-o[0], o[1], -o[2]), 1);
        for (const Dir& d : directions) {
            const auto in = field::encodesn3d(d.az, d.el);
            CBFormat b;
            b.Configure(1, true, 16);
            for (unsigned c = 0; c < 4; ++c) {
                float s[16];
                std::fill(s, s + 16, float(in[c]));
                b.InsertStream(s, c, 16);
            }
            lib.Process(&b, 16);
            for (unsigned c = 0; c < 4; ++c) {
                float s[16];
                b.ExtractStream(s, c, 16);
                double ours = 0;
                for (int k = 0; k < 4; ++k) ours += m[c * 16 + unsigned(k)] * in[std::size_t(k)];
                EXPECT_NEAR(s[15], ours, 1e-5) << o[0] << " " << o[1] << " " << o[2] << ", " << c;
            }
        }
    }
}

// The conventions the manual page gives, as directions: the scene's yaw, pitch and roll, and a
// head's, which the field is heard against.
TEST(Rotation, SignConventions) {
    const field::Matrix3 none = field::identity3();
    struct Case {
        const char* what;
        field::Matrix3 r;
        Dir from, to;
    } cases[] = {
        {"scene yaw +90: front to left", field::scenematrix(90, 0, 0), {0, 0}, {90, 0}},
        {"scene pitch +30: front up", field::scenematrix(0, 30, 0), {0, 0}, {0, 30}},
        {"scene roll +90: left up", field::scenematrix(0, 0, 90), {90, 0}, {0, 90}},
        {"head yaw +90: front heard right",
         field::heardmatrix(none, field::headmatrix(90, 0, 0)),
         {0, 0},
         {-90, 0}},
        {"head pitch +30: front heard below",
         field::heardmatrix(none, field::headmatrix(0, 30, 0)),
         {0, 0},
         {0, -30}},
        {"head roll +90: left heard below",
         field::heardmatrix(none, field::headmatrix(0, 0, 90)),
         {90, 0},
         {0, -90}},
        {"head as quaternion, yaw +90",
         field::heardmatrix(none, field::quaternionmatrix(std::sqrt(0.5), 0, 0, std::sqrt(0.5))),
         {0, 0},
         {-90, 0}},
        {"scene yaw +90 with head yaw +90: in front",
         field::heardmatrix(field::scenematrix(90, 0, 0), field::headmatrix(90, 0, 0)),
         {0, 0},
         {0, 0}},
    };
    for (const auto& c : cases) {
        const Dir t = turned(c.r, c.from);
        const double v[3] = {std::cos(t.az * M_PI / 180) * std::cos(t.el * M_PI / 180),
                             std::sin(t.az * M_PI / 180) * std::cos(t.el * M_PI / 180),
                             std::sin(t.el * M_PI / 180)};
        const double w[3] = {std::cos(c.to.az * M_PI / 180) * std::cos(c.to.el * M_PI / 180),
                             std::sin(c.to.az * M_PI / 180) * std::cos(c.to.el * M_PI / 180),
                             std::sin(c.to.el * M_PI / 180)};
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], w[i], 1e-9) << c.what;
    }
}

// A FuMa file and an ambiX file holding the same source turn alike; a change of orientation
// moves across the block, from the old rotation at its start to the new at its end.
TEST(Rotation, BlocksOfBothConventionsTurnAndMoveSmoothly) {
    for (field::Layout layout : {field::Layout::fuma, field::Layout::ambix}) {
        for (int channels : {4, 9, 16}) {
            field::Rotator rot;
            ASSERT_TRUE(rot.configure(channels, layout));
            const std::vector<int>* fuma = field::fumalayout(channels);
            auto frame = [&](Dir d) {
                const auto sn3d = field::encodesn3d(d.az, d.el);
                std::vector<float> f(static_cast<std::size_t>(channels));
                for (int c = 0; c < channels; ++c) {
                    if (layout == field::Layout::ambix) {
                        f[std::size_t(c)] = float(sn3d[std::size_t(c)]);
                    } else {
                        const field::FumaComponent& k =
                            field::fumacomponents[(*fuma)[std::size_t(c)]];
                        f[std::size_t(c)] = float(sn3d[std::size_t(k.acn)] / k.tosn3d);
                    }
                }
                return f;
            };
            const int count = 64;
            std::vector<float> block;
            for (int i = 0; i < count; ++i) {
                const auto f = frame({20, 10});
                block.insert(block.end(), f.begin(), f.end());
            }
            rot.jump(field::scenematrix(0, 0, 0));
            rot.process(block.data(), count, field::scenematrix(90, 0, 0));
            const auto start = frame({20, 10}), end = frame({110, 10});
            for (int c = 0; c < channels; ++c) {
                // The first frame has moved a 64th of the way; the last is there.
                EXPECT_NEAR(block[std::size_t(c)], start[std::size_t(c)], 0.1) << c;
                EXPECT_NEAR(block[std::size_t((count - 1) * channels + c)], end[std::size_t(c)],
                            1e-5)
                    << c;
            }
            for (int i = 0; i < count; ++i) {
                const auto f = frame({20, 10});
                std::copy(f.begin(), f.end(), block.begin() + i * channels);
            }
            rot.process(block.data(), count, field::scenematrix(90, 0, 0)); // steady now
            for (int c = 0; c < channels; ++c)
                EXPECT_NEAR(block[std::size_t(c)], end[std::size_t(c)], 1e-5) << c;
        }
    }
}
