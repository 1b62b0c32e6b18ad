// kelvaton --loudness, from the command line as a user types it: the figures of what playback
// would deliver, against an independent meter (ebumeter's ebur128, which the test scripts
// install) reading the same sound rendered to a file by kelvaton --render.
#include "command.h"
#include "fields.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace fx;

namespace {

Outcome run(const std::string& command) { return runcommand(command, false); }

// The number after "label" in the output, or NaN.
double valueafter(const std::string& out, const std::string& label) {
    const auto at = out.find(label);
    return at == std::string::npos ? NAN : std::atof(out.c_str() + at + label.size());
}

Bytes floatwave(const std::vector<float>& samples, int channels, int rate, bool bformat = false) {
    Bytes data;
    for (float v : samples) data.f32le(v);
    const Bytes fmt =
        bformat ? fmtextbody(std::uint16_t(channels), std::uint32_t(rate), 32, 32, 0, guid_bfloat)
                : fmtbody(3, std::uint16_t(channels), std::uint32_t(rate), 32);
    return riff({chunk("fmt ", fmt), chunk("data", data)});
}

bool haveebumeter() { return std::system("command -v ebur128 >/dev/null 2>&1") == 0; }

} // namespace

// A -20 dBFS 1 kHz tone in both channels reads -20.0 LUFS, as the independent meter says too; a
// first-order source on headphones reads as the independent meter reads the same rendering
// written to a file (within 0.1 LU); W alone is given for B-format.
TEST(LoudnessCommand, AgreesWithAnIndependentMeter) {
    TempDir dir;
    const int rate = 48000;
    std::vector<float> tone;
    for (int i = 0; i < rate * 20; ++i) {
        const float v = float(0.1 * std::sin(2 * M_PI * 1000.0 * i / rate));
        tone.push_back(v);
        tone.push_back(v);
    }
    const std::string stereo = dir.write("tone.wav", floatwave(tone, 2, rate));
    const Outcome ours = run(std::string("'") + KELVATON_BINARY + "' --loudness '" + stereo + "'");
    ASSERT_EQ(ours.status, 0) << ours.out;
    EXPECT_NEAR(valueafter(ours.out, "integrated: "), -20.0, 0.05) << ours.out;
    EXPECT_NE(ours.out.find("as heard: the channels as they are\n"), std::string::npos);
    EXPECT_EQ(ours.out.find("W alone"), std::string::npos);

    // First-order noise from azimuth 50, FuMa.
    std::vector<float> source;
    std::uint32_t x = 5;
    const double a = 50 * M_PI / 180;
    for (int i = 0; i < rate * 20; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const double s = double(std::int32_t(x)) / 2147483648.0 * 0.2 * (1 + std::sin(i * 1e-4));
        for (double v : {s / std::sqrt(2.0), s * std::cos(a), s * std::sin(a), 0.0})
            source.push_back(float(v));
    }
    const std::string amb = dir.write("source.amb", floatwave(source, 4, rate, true));
    const Outcome phones =
        run(std::string("'") + KELVATON_BINARY + "' --loudness --headphones '" + amb + "'");
    ASSERT_EQ(phones.status, 0) << phones.out;
    EXPECT_NE(phones.out.find("as heard: headphones\n"), std::string::npos) << phones.out;
    EXPECT_FALSE(std::isnan(valueafter(phones.out, "W alone: "))) << phones.out;
    EXPECT_FALSE(std::isnan(valueafter(phones.out, "true peak: "))) << phones.out;

    if (!haveebumeter()) GTEST_SKIP() << "no ebur128 (Debian's ebumeter) here";
    const Outcome tonemeter = run("ebur128 --lufs '" + stereo + "'");
    EXPECT_NEAR(valueafter(tonemeter.out, "Integrated loudness:"), -20.0, 0.1) << tonemeter.out;
    // The same rendering, written by kelvaton --render, for the other meter.
    const std::string rendered = dir.file("rendered.wav");
    ASSERT_EQ(run(std::string("'") + KELVATON_BINARY + "' --render binaural --out '" + rendered +
                  "' '" + amb + "'")
                  .status,
              0);
    const Outcome meter = run("ebur128 --lufs '" + rendered + "'");
    const double theirs = valueafter(meter.out, "Integrated loudness:");
    std::printf("headphones: ours %.2f LUFS, ebumeter %.1f LUFS\n",
                valueafter(phones.out, "integrated: "), theirs);
    EXPECT_NEAR(valueafter(phones.out, "integrated: "), theirs, 0.1) << meter.out;
}

// The figures FFmpeg's ebur128 filter gives for the same files: a 5.1 file (mask 0x3F: its back
// pair counted as the surrounds, 1.5 dB up) within 0.1 LU, and the loudness range of pink noise
// in steps of -20, -45 and -30 dBFS within 0.5 LU (short-term values ten a second).
TEST(LoudnessCommand, AgreesWithFFmpeg) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg here";
    TempDir dir;
    const int rate = 48000;
    // Pink noise (Paul Kellet's filter of white noise), at about -3 dBFS RMS.
    std::uint32_t x = 77;
    double b[7] = {};
    auto pink = [&] {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const double w = double(std::int32_t(x)) / 2147483648.0;
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        const double v = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        return v * 0.11;
    };
    std::vector<float> surround;
    for (int i = 0; i < rate * 10; ++i)
        for (int c = 0; c < 6; ++c) surround.push_back(float(pink() * (c == 3 ? 1 : 0.5)));
    Bytes data;
    for (float v : surround) data.f32le(v);
    const std::string fiveone = dir.write(
        "five.wav",
        riff({chunk("fmt ", fmtextbody(6, rate, 32, 32, 0x3F, guid_float)), chunk("data", data)}));
    std::vector<float> steps;
    for (double db : {-20.0, -45.0, -30.0})
        for (int i = 0; i < rate * 10; ++i) {
            const float v = float(pink() * std::pow(10, (db + 3) / 20));
            steps.push_back(v);
            steps.push_back(v);
        }
    const std::string stepped = dir.write("steps.wav", floatwave(steps, 2, rate));
    const struct {
        std::string file, ours, theirs;
        double within;
    } cases[] = {
        {fiveone, "integrated: ", "I:", 0.1},
        {stepped, "loudness range: ", "LRA:", 0.5},
    };
    for (const auto& c : cases) {
        const Outcome ours =
            run(std::string("'") + KELVATON_BINARY + "' --loudness '" + c.file + "'");
        const Outcome theirs = runcommand(
            "ffmpeg -hide_banner -nostats -i '" + c.file + "' -af ebur128 -f null -", true);
        const auto summary = theirs.out.find("Summary:");
        ASSERT_NE(summary, std::string::npos) << theirs.out;
        const double a = valueafter(ours.out, c.ours),
                     f = valueafter(theirs.out.substr(summary), c.theirs);
        std::printf("%s: ours %.2f, FFmpeg %.1f\n", c.ours.c_str(), a, f);
        EXPECT_NEAR(a, f, c.within) << ours.out;
    }
}

// What cannot be measured says why and fails: no file named, a file that is not there.
TEST(LoudnessCommand, FailuresAreSaid) {
    EXPECT_EQ(run(std::string("'") + KELVATON_BINARY + "' --loudness").status, 2);
    EXPECT_EQ(run(std::string("'") + KELVATON_BINARY + "' --loudness /nonexistent/x.wav").status,
              1);
}

// kelvaton --convention reads the whole file's levels against the convention it would play in:
// a true .amb agrees, ambiX samples in a .amb are said to be ambiX in ACN's order, N3D in a file
// taken as ambiX is said to be N3D; a plain stereo file is not B-format.
TEST(ConventionCommand, SaysWhatTheLevelsSay) {
    TempDir dir;
    auto file = [&](const char* name, field::Convention c, int order, bool amb) {
        const auto samples = encodedat({{20, 0}}, order, c, 48000, 2);
        const int channels = (order + 1) * (order + 1);
        Bytes data;
        for (float v : samples) data.f32le(v);
        return dir.write(name,
                         riff({chunk("fmt ", amb ? fmtextbody(std::uint16_t(channels), 48000, 32,
                                                              32, 0, guid_bfloat)
                                                 : fmtbody(3, std::uint16_t(channels), 48000, 32)),
                               chunk("data", data)}));
    };
    const struct {
        std::string options, said;
        int status; // 1 when the levels disagree with how the file would play
    } cases[] = {
        {"'" + file("fuma.amb", field::Convention::fuma, 1, true) + "'",
         "The levels agree with FuMa: first order 2.00x W\n", 0},
        {"'" + file("acn.amb", field::Convention::sn3d, 1, true) + "'",
         "The levels look like ambiX (SN3D): first order 1.00x W; FuMa gives 2x. The channel "
         "order looks like ACN's: 88% of the first order on the channel taken as Z\n",
         1},
        {"--ambix '" + file("n3d.wav", field::Convention::n3d, 3, false) + "'",
         "The levels look like N3D: first order 3.00x W; ambiX (SN3D) gives 1x\n", 1},
    };
    for (const auto& c : cases) {
        const Outcome got = run(std::string("'") + KELVATON_BINARY + "' --convention " + c.options);
        EXPECT_EQ(got.status, c.status) << c.options;
        EXPECT_EQ(got.out, c.said);
    }
    // A plain file of a whole order's channels is read as ambiX: its levels say --ambix.
    const Outcome plain16 =
        runcommand(std::string("'") + KELVATON_BINARY + "' --convention '" +
                       file("plain16.wav", field::Convention::sn3d, 3, false) + "'",
                   true);
    EXPECT_EQ(plain16.status, 1);
    EXPECT_EQ(plain16.out,
              "Read as ambiX: The levels agree with ambiX (SN3D): first order 1.00x W. "
              "It plays as plain channels; --ambix plays it as ambiX(3rd)\n");
    std::vector<float> stereo(9600, 0.25f);
    const Outcome plain = runcommand(std::string("'") + KELVATON_BINARY + "' --convention '" +
                                         dir.write("stereo.wav", floatwave(stereo, 2, 48000)) + "'",
                                     true);
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.out.find("not B-format"), std::string::npos) << plain.out;
}
