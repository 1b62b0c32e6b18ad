// Loudness as BS.1770-4 and EBU R128 define it: the reference tone, the weights of surround
// channels, and the tone and gating cases of EBU Tech 3341 that can be built in code.
#include "field/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int rate = 48000;

// Stereo 1 kHz sine, both channels, in stretches of (dBFS, seconds).
std::vector<float> tones(const std::vector<std::pair<double, double>>& parts) {
    std::vector<float> out;
    std::size_t n = 0;
    for (auto [db, seconds] : parts) {
        const double a = std::pow(10, db / 20);
        for (long i = 0; i < long(seconds * rate); ++i, ++n) {
            const float v = float(a * std::sin(2 * M_PI * 1000.0 * double(n) / rate));
            out.push_back(v);
            out.push_back(v);
        }
    }
    return out;
}

double integrated(const std::vector<float>& stereo, bool live) {
    field::LoudnessMeter m;
    EXPECT_TRUE(m.configure(2, rate, {}, live));
    for (std::size_t at = 0; at < stereo.size(); at += 2 * 4096)
        m.add(stereo.data() + at, int(std::min<std::size_t>(4096, (stereo.size() - at) / 2)));
    return m.integrated();
}

} // namespace

// BS.1770's reference: a 0 dBFS 1 kHz sine in one channel reads -3.01 LUFS, and -20 dBFS in both
// channels -20.0; EBU Tech 3341's cases 1 to 5 (tones and gating) read as it says, within
// 0.1 LU, measured exactly and live (the histogram the audio thread's meter gates with).
TEST(Loudness, ReferenceToneAndTheGatingCases) {
    {
        field::LoudnessMeter m;
        ASSERT_TRUE(m.configure(2, rate));
        std::vector<float> one = tones({{0, 5}});
        for (std::size_t i = 1; i < one.size(); i += 2) one[i] = 0;
        m.add(one.data(), int(one.size() / 2));
        EXPECT_NEAR(m.integrated(), -3.01, 0.05);
    }
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> parts;
        double want;
    } cases[] = {
        {"-20 dBFS both channels", {{-20, 10}}, -20.0},
        {"3341 case 1", {{-23, 20}}, -23.0},
        {"3341 case 2", {{-33, 20}}, -33.0},
        {"3341 case 3", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0},
        {"3341 case 4", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0},
        {"3341 case 5", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0},
    };
    for (const Case& c : cases)
        for (bool live : {false, true})
            EXPECT_NEAR(integrated(tones(c.parts), live), c.want, 0.1)
                << c.name << (live ? ", live" : "");
}

// EBU Tech 3342's loudness range cases 1 to 4 (tones in 20 s stretches) read as it says, within
// its tolerance of 1 LU.
TEST(Loudness, TheRangeCasesOfTech3342) {
    const struct {
        std::vector<std::pair<double, double>> parts;
        double want;
    } cases[] = {
        {{{-20, 20}, {-30, 20}}, 10},
        {{{-20, 20}, {-15, 20}}, 5},
        {{{-40, 20}, {-20, 20}}, 20},
        {{{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 15},
    };
    for (const auto& c : cases) {
        field::LoudnessMeter m;
        ASSERT_TRUE(m.configure(2, rate));
        const std::vector<float> v = tones(c.parts);
        for (std::size_t at = 0; at < v.size(); at += 2 * 4096)
            m.add(v.data() + at, int(std::min<std::size_t>(4096, (v.size() - at) / 2)));
        EXPECT_NEAR(m.range(), c.want, 1.0) << c.want;
    }
}

// Momentary and short-term follow the last 400 ms and 3 s; the true peak of a sine at -6 dBFS is
// -6 dBTP; surround channels count 1.5 dB more and an LFE nothing.
TEST(Loudness, WindowsPeaksAndWeights) {
    field::LoudnessMeter m;
    ASSERT_TRUE(m.configure(2, rate));
    const auto loud = tones({{-23, 5}}), quiet = tones({{-33, 1}});
    m.add(loud.data(), int(loud.size() / 2));
    m.add(quiet.data(), int(quiet.size() / 2));
    EXPECT_NEAR(m.momentary(), -33.0, 0.1);
    EXPECT_GT(m.shortterm(), -33.0);
    EXPECT_LT(m.shortterm(), -23.0);
    EXPECT_NEAR(m.truepeak(), -23.0, 0.2);

    EXPECT_EQ(field::weightat(90, 0), field::LoudnessWeight::surround);
    EXPECT_EQ(field::weightat(-110, 10), field::LoudnessWeight::surround);
    EXPECT_EQ(field::weightat(30, 0), field::LoudnessWeight::normal);
    EXPECT_EQ(field::weightat(90, 45), field::LoudnessWeight::normal);
    EXPECT_EQ(field::weightat(180, 0), field::LoudnessWeight::normal);
    const auto one = tones({{-20, 5}});
    std::vector<float> mono(one.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = one[2 * i];
    double read[3];
    const field::LoudnessWeight kinds[3] = {field::LoudnessWeight::normal,
                                            field::LoudnessWeight::surround,
                                            field::LoudnessWeight::unused};
    for (int k = 0; k < 3; ++k) {
        field::LoudnessMeter w;
        ASSERT_TRUE(w.configure(1, rate, {kinds[k]}));
        w.add(mono.data(), int(mono.size()));
        read[k] = w.integrated();
    }
    EXPECT_NEAR(read[1] - read[0], 1.5, 0.05);
    EXPECT_EQ(read[2], -HUGE_VAL);
}
