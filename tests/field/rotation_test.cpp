// Turning the sound field: the spherical-harmonic rotations against encoding the turned
// direction, and against the audio library's own rotation.
#include "field/rotation.h"

#include <gtest/gtest.h>

#include <spatialaudio/Ambisonics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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
    for (int order = 1; order <= field::maxorder; ++order) {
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
                    for (int k = 0; k < n; ++k)
                        got += m[std::size_t(i * field::maxacns + k)] * in[std::size_t(k)];
                    ASSERT_NEAR(got, want[std::size_t(i)], 1e-5)
                        << "order " << order << ", ypr " << o[0] << " " << o[1] << " " << o[2]
                        << ", direction " << d.az << " " << d.el << ", channel " << i;
                }
            }
        }
    }
}

// The encoding to seventh order: the closed forms of the first three orders, and at every order
// the addition theorem of SN3D (the squares of an order's harmonics add up to 1 everywhere).
TEST(Rotation, EncodingToSeventhOrder) {
    for (const Dir& d : directions) {
        const auto y = field::encodesn3d(d.az, d.el);
        const double a = d.az * M_PI / 180, e = d.el * M_PI / 180;
        const double x = std::cos(a) * std::cos(e), yy = std::sin(a) * std::cos(e), z = std::sin(e);
        const double closed[16] = {1,
                                   yy,
                                   z,
                                   x,
                                   std::sqrt(3.0) * x * yy,
                                   std::sqrt(3.0) * yy * z,
                                   (3 * z * z - 1) / 2,
                                   std::sqrt(3.0) * x * z,
                                   std::sqrt(3.0) / 2 * (x * x - yy * yy),
                                   std::sqrt(5.0 / 8) * (3 * x * x * yy - yy * yy * yy),
                                   std::sqrt(15.0) * x * yy * z,
                                   std::sqrt(3.0 / 8) * yy * (5 * z * z - 1),
                                   z * (5 * z * z - 3) / 2,
                                   std::sqrt(3.0 / 8) * x * (5 * z * z - 1),
                                   std::sqrt(15.0) / 2 * z * (x * x - yy * yy),
                                   std::sqrt(5.0 / 8) * (x * x * x - 3 * x * yy * yy)};
        for (int k = 0; k < 16; ++k) EXPECT_NEAR(y[std::size_t(k)], closed[k], 1e-12) << k;
        for (int l = 0; l <= field::maxorder; ++l) {
            double sum = 0;
            for (int k = l * l; k < (l + 1) * (l + 1); ++k)
                sum += y[std::size_t(k)] * y[std::size_t(k)];
            EXPECT_NEAR(sum, 1.0, 1e-12) << "order " << l << ", " << d.az << " " << d.el;
        }
    }
}

// At every order the rotation matrices are orthonormal, and a block turned and turned back is the
// block it was (the rest below -100 dB).
TEST(Rotation, HigherOrdersOrthonormalAndUndone) {
    for (int order = 4; order <= field::maxorder; ++order) {
        const int n = (order + 1) * (order + 1);
        for (const auto& o : orientations) {
            const field::Matrix3 r = field::scenematrix(o[0], o[1], o[2]);
            const field::SHMatrix m = field::shrotation(r, order);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    double dot = 0;
                    for (int k = 0; k < n; ++k)
                        dot += double(m[std::size_t(i * field::maxacns + k)]) *
                               m[std::size_t(j * field::maxacns + k)];
                    ASSERT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-5) << order << " " << i << " " << j;
                }
            field::Rotator there, back;
            ASSERT_TRUE(there.configure(n, field::Layout::ambix));
            ASSERT_TRUE(back.configure(n, field::Layout::ambix));
            std::vector<float> block(std::size_t(64 * n));
            std::uint32_t seed = 7;
            for (float& v : block)
                v = float(int((seed = seed * 1664525u + 1013904223u) >> 9) - (1 << 22)) / 8e6f;
            const std::vector<float> was = block;
            there.jump(r);
            back.jump(field::transpose(r));
            there.process(block.data(), 64, r);
            back.process(block.data(), 64, field::transpose(r));
            double energy = 0, left = 0;
            for (std::size_t i = 0; i < block.size(); ++i) {
                energy += double(was[i]) * was[i];
                left += (double(block[i]) - was[i]) * (double(block[i]) - was[i]);
            }
            EXPECT_LT(10 * std::log10(left / energy), -100) << "order " << order;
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
                for (int k = 0; k < 4; ++k)
                    ours += m[c * field::maxacns + unsigned(k)] * in[std::size_t(k)];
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
        for (int channels : {4, 9, 16, 25, 64}) {
            if (layout == field::Layout::fuma && channels > 16) continue;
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
