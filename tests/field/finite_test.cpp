// Samples no filter, meter or device should get: NaN and infinities taken out of a block, and the
// map's covariance kept within float's range for samples as large as a float goes.
#include "field/binaural.h"
#include "field/finite.h"
#include "field/powermap.h"
#include "field/rotation.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

TEST(NonFinite, OnlyNaNAndInfinitiesBecomeZero) {
    std::vector<float> v = {0.5f,        NAN,     -INFINITY, 1e30f, -0.0f,
                            FLT_MIN / 4, FLT_MAX, INFINITY,  -NAN};
    const std::vector<float> want = {0.5f, 0, 0, 1e30f, -0.0f, FLT_MIN / 4, FLT_MAX, 0, 0};
    EXPECT_FALSE(field::allfinite(v.data(), v.size()));
    EXPECT_EQ(field::zerononfinite(v.data(), v.size()), 4u);
    EXPECT_EQ(v, want);
    EXPECT_TRUE(field::allfinite(v.data(), v.size()));
    EXPECT_EQ(field::zerononfinite(v.data(), v.size()), 0u);
}

// A first-order source at azimuth 60 whose W holds one sample of 1e30: every covariance entry and
// every power of the map stays finite, and the map still finds a direction.
TEST(NonFinite, HugeSamplesKeepTheMapFinite) {
    const int frames = 4096;
    const auto y = field::encodesn3d(60, 0);
    std::vector<float> f(4 * frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 4; ++c)
            f[std::size_t(4 * i + c)] = float(0.5 * std::sin(0.05 * i) * y[std::size_t(c)]);
    for (float huge : {1e30f, FLT_MAX, -FLT_MAX}) {
        std::vector<float> block = f;
        block[4 * 1000] = huge;
        field::CovarianceMaker cov;
        ASSERT_TRUE(cov.configure(4, field::Layout::ambix));
        field::Covariance c;
        cov.make(block.data(), frames, c.data());
        EXPECT_TRUE(field::allfinite(c.data(), std::size_t(cov.size()))) << huge;
        field::PowerMapper m;
        m.configure(1);
        std::vector<float> p;
        m.map(c.data(), &p);
        EXPECT_TRUE(field::allfinite(p.data(), p.size())) << huge;
    }
}

// A NaN in what the headphone renderer is given silences that block and no more: the next block
// sounds as a fresh renderer's does.
TEST(NonFinite, TheHeadphoneRendererStartsAfresh) {
    const int block = 1024;
    std::vector<float> good(4 * block);
    for (int i = 0; i < 4 * block; ++i) good[std::size_t(i)] = float(0.3 * std::sin(0.02 * i));
    std::vector<float> bad = good;
    bad[4 * 10] = NAN;
    field::BinauralRenderer hit, fresh;
    std::string why;
    ASSERT_TRUE(hit.configure(4, true, 48000, field::defaulthrtf, block, &why)) << why;
    ASSERT_TRUE(fresh.configure(4, true, 48000, field::defaulthrtf, block, &why)) << why;
    std::vector<float> out(2 * block), again(2 * block), want(2 * block);
    hit.render(bad.data(), block, out.data());
    EXPECT_TRUE(field::allfinite(out.data(), out.size()));
    hit.render(good.data(), block, again.data());
    fresh.render(good.data(), block, want.data());
    EXPECT_EQ(again, want);
}
