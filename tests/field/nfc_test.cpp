// Near-field compensation against its analytic curves, and the bass management's crossover.
#include "capsules.h"
#include "field/ambdec.h"
#include "field/design.h"
#include "field/layout.h"
#include "field/nfc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

double db(std::complex<double> h) { return 20 * std::log10(std::abs(h)); }

// Every order to 7 at distances of 0.5 to 10 m and rates of 44.1 to 192 kHz, for plane waves and
// for a recording encoded for 1 m: within 0.1 dB of the analytic curve where that is above
// -20 dB and within 1 dB down to -60 dB, from 10 Hz to 20 kHz; every pole inside the unit circle.
TEST(NearField, SectionsFollowTheAnalyticCurvesAndAreStable) {
    for (int rate : {44100, 48000, 96000, 192000})
        for (double distance : {0.5, 2.0, 10.0})
            for (double reference : {0.0, 1.0})
                for (int order = 1; order <= field::maxnfcorder; ++order) {
                    const auto sections = field::nfcsections(order, distance, reference, rate);
                    const std::string where = std::to_string(order) + " at " +
                                              std::to_string(distance) + " m, reference " +
                                              std::to_string(reference) + ", " +
                                              std::to_string(rate) + " Hz";
                    EXPECT_EQ(int(sections.size()), (order + 1) / 2) << where;
                    for (auto p : field::sectionpoles(sections))
                        EXPECT_LT(std::abs(p), 1.0) << where;
                    for (double hz = 10; hz <= 20000; hz *= std::pow(2.0, 1 / 12.0)) {
                        const double want = db(field::nfcresponse(order, distance, reference, hz));
                        const double got = db(field::sectionsresponse(sections, hz, rate));
                        if (want > -60) {
                            EXPECT_NEAR(got, want, want > -20 ? 0.1 : 1.0)
                                << where << ", " << hz << " Hz";
                        }
                    }
                }
}

// The near field a third-order decode carries at 50 Hz to a rig of 1 to 2 m, which the
// compensation takes away: the analytic figures, for the record.
TEST(NearField, ThirdOrderBassAtFiftyHertz) {
    const double at1 = -db(field::nfcresponse(3, 1.0, 0, 50));
    const double at2 = -db(field::nfcresponse(3, 2.0, 0, 50));
    std::printf("third order at 50 Hz: +%.1f dB at 1 m, +%.1f dB at 2 m\n", at1, at2);
    EXPECT_GT(at1, at2);
    EXPECT_GT(at2, 10.0);
}

} // namespace

namespace {

// A preset of speakers at these distances on the horizon, one band, a coefficient of 1 from
// each column to every speaker (what is measured is each order's filter, not the decode).
field::AmbdecPreset ring(int order, const std::vector<double>& distances, const char* nfeff) {
    field::AmbdecPreset p;
    for (int acn = 0; acn < (order + 1) * (order + 1); ++acn) p.acns.push_back(acn);
    p.scale = field::CoeffScale::sn3d;
    p.nfeff = nfeff;
    p.nfc = true;
    p.ordergain[0].assign(std::size_t(order) + 1, 1.0);
    for (std::size_t s = 0; s < distances.size(); ++s) {
        field::AmbdecSpeaker sp;
        sp.id = std::to_string(s + 1);
        sp.distance = distances[s];
        sp.azimuth = 360.0 * double(s) / double(distances.size());
        p.speakers.push_back(sp);
        p.rows[0].push_back(std::vector<double>(p.acns.size(), 1.0));
    }
    return p;
}

// The impulse response of every feed to an impulse on one ACN, as spectra.
std::vector<std::vector<std::complex<double>>> feedspectra(field::AmbdecDecoder& d, int channels,
                                                           int acn, int frames) {
    std::vector<float> in(std::size_t(channels) * std::size_t(frames), 0.0f);
    in[std::size_t(acn)] = 1.0f;
    std::vector<float> out(std::size_t(d.feeds()) * std::size_t(frames));
    d.process(in.data(), frames, out.data());
    std::vector<std::vector<std::complex<double>>> spectra;
    for (int s = 0; s < d.feeds(); ++s) {
        std::vector<double> h(static_cast<std::size_t>(frames));
        for (int f = 0; f < frames; ++f) h[std::size_t(f)] = out[std::size_t(f * d.feeds() + s)];
        spectra.push_back(fx::tospectrum(h));
    }
    return spectra;
}

} // namespace

// Impulses through a preset's decoder in each mode (input: every speaker at the distance given;
// output: each at its own) and through a design compensated at its mean radius, measured by FFT
// against the analytic curves at three distances and three rates.
TEST(NearField, DecodersCompensateAsThePresetSays) {
    constexpr int order = 3, channels = 16, frames = 1 << 18;
    for (int rate : {44100, 48000, 96000}) {
        const auto check = [&](const std::vector<std::complex<double>>& s, int l, double distance,
                               const std::string& where) {
            for (double hz = 20; hz <= 20000; hz *= std::pow(2.0, 1 / 3.0)) {
                const std::size_t bin = std::size_t(std::lround(hz * frames / rate));
                const double want =
                    db(field::nfcresponse(l, distance, 0, double(bin) * rate / frames));
                if (want > -60) {
                    EXPECT_NEAR(db(s[bin]), want, want > -20 ? 0.1 : 1.0)
                        << where << ", order " << l << ", " << hz << " Hz, " << rate;
                }
            }
        };
        // The input: at the distance the preset's compensation is set to (the farthest speaker's).
        for (double distance : {0.5, 2.0, 10.0}) {
            field::AmbdecDecoder d;
            std::string why;
            ASSERT_TRUE(d.configure(ring(order, {distance, distance / 2}, "input"), channels,
                                    field::Layout::ambix, rate, &why))
                << why;
            EXPECT_EQ(d.nfcmode(), 1);
            EXPECT_EQ(d.nfcdistance(), distance);
            for (int l = 0; l <= order; ++l)
                check(feedspectra(d, channels, l * l, frames)[1], l, distance, "input");
        }
        // The output: each speaker at its own distance.
        field::AmbdecDecoder d;
        std::string why;
        const std::vector<double> distances = {0.5, 2.0, 10.0};
        ASSERT_TRUE(d.configure(ring(order, distances, "output"), channels, field::Layout::ambix,
                                rate, &why))
            << why;
        EXPECT_EQ(d.nfcmode(), 2);
        for (int l = 0; l <= order; ++l) {
            const auto s = feedspectra(d, channels, l * l, frames);
            for (std::size_t k = 0; k < distances.size(); ++k)
                check(s[k], l, distances[k], "output, speaker " + std::to_string(k + 1));
        }
    }
}

// A design from a layout compensated at the mean distance of the speakers it feeds.
TEST(NearField, ADesignIsCompensatedAtItsMeanRadius) {
    field::SpeakerLayout layout;
    std::string why;
    ASSERT_TRUE(field::parselayoutjson(
        R"({"LoudspeakerLayout": {"Loudspeakers": [
            {"Azimuth": 30, "Elevation": 0, "Radius": 1.5, "Channel": 1},
            {"Azimuth": -30, "Elevation": 0, "Radius": 1.5, "Channel": 2},
            {"Azimuth": 110, "Elevation": 0, "Radius": 2.5, "Channel": 3},
            {"Azimuth": -110, "Elevation": 0, "Radius": 2.5, "Channel": 4},
            {"Azimuth": 0, "Elevation": 0, "Radius": 1, "Channel": 5}]}})",
        &layout, &why))
        << why;
    field::DecoderDesign design;
    ASSERT_TRUE(field::designdecoder(layout, 1, {}, &design, &why)) << why;
    design.preset.nfc = true;
    field::compensateatmeanradius(&design.preset);
    EXPECT_EQ(design.preset.nfeff, "input");
    EXPECT_NEAR(design.preset.nfcdistance, 1.8, 1e-9);
    field::AmbdecDecoder d;
    ASSERT_TRUE(d.configure(design.preset, 4, field::Layout::ambix, 48000, &why)) << why;
    EXPECT_EQ(d.nfcmode(), 1);
    EXPECT_NEAR(d.nfcdistance(), 1.8, 1e-9);
}

// The crossover to the subwoofers: for a source in front, the speakers and the subwoofer summed
// (as at the centre of a rig of equal distances) keep the decode's response within 0.5 dB from
// 20 Hz to 500 Hz, the subwoofer carrying the bass alone; each speaker has little bass left.
TEST(Subwoofers, TheSumThroughTheCrossoverIsFlat) {
    constexpr int rate = 48000, frames = 1 << 16;
    field::AmbdecPreset p = ring(1, {2, 2, 2, 2}, "none");
    p.nfc = false;
    field::AmbdecSpeaker sub;
    sub.id = "LFE1";
    sub.distance = 2;
    p.speakers.push_back(sub);
    p.rows[0].push_back(std::vector<double>(4, 0.0));
    field::AmbdecDecoder plain, managed;
    std::string why;
    ASSERT_TRUE(plain.configure(p, 4, field::Layout::ambix, rate, &why)) << why;
    p.subcrossover = 80;
    ASSERT_TRUE(managed.configure(p, 4, field::Layout::ambix, rate, &why)) << why;
    EXPECT_EQ(managed.subwoofers(), 1);
    // W and X: a source in front.
    std::vector<float> in(4 * std::size_t(frames), 0.0f);
    in[0] = 1.0f, in[3] = 1.0f;
    std::vector<float> a(5 * std::size_t(frames)), b(a.size());
    plain.process(in.data(), frames, a.data());
    managed.process(in.data(), frames, b.data());
    auto summed = [&](const std::vector<float>& o, bool subonly) {
        std::vector<double> h(frames);
        for (int f = 0; f < frames; ++f)
            for (int s = subonly ? 4 : 0; s < 5; ++s)
                h[std::size_t(f)] += o[std::size_t(f * 5 + s)];
        return fx::tospectrum(h);
    };
    const auto want = summed(a, false), got = summed(b, false), low = summed(b, true);
    for (double hz = 20; hz <= 500; hz *= std::pow(2.0, 1 / 6.0)) {
        const std::size_t bin = std::size_t(std::lround(hz * frames / rate));
        EXPECT_NEAR(db(got[bin] / want[bin]), 0.0, 0.5) << hz << " Hz";
        if (hz < 40) {
            EXPECT_NEAR(db(low[bin] / want[bin]), 0.0, 0.5) << hz << " Hz";
        }
        if (hz > 320) {
            EXPECT_LT(db(low[bin] / want[bin]), -20.0) << hz << " Hz";
        }
    }
}

// Ten minutes of pink noise at 48 kHz through every order's compensation to 7, for speakers at
// 0.5 m and 10 m, of plane waves and of a recording encoded for 2 m: not one sample that is not a
// number, and no state that had to start afresh.
TEST(NearField, TenMinutesOfPinkNoiseStayFinite) {
    constexpr int rate = 48000;
    constexpr long frames = 10L * 60 * rate;
    std::vector<field::Cascade> cascades;
    for (double distance : {0.5, 10.0})
        for (double reference : {0.0, 2.0})
            for (int order = 1; order <= field::maxnfcorder; ++order) {
                cascades.emplace_back();
                cascades.back().configure(field::nfcsections(order, distance, reference, rate));
            }
    std::uint32_t x = 99;
    double b0 = 0, b1 = 0, b2 = 0; // pink by three first-order filters of the white noise
    long bad = 0;
    for (long f = 0; f < frames; ++f) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const double white = double(std::int32_t(x)) / 2147483648.0;
        b0 = 0.99765 * b0 + white * 0.0990460;
        b1 = 0.96300 * b1 + white * 0.2965164;
        b2 = 0.57000 * b2 + white * 1.0526913;
        const double pink = 0.2 * (b0 + b1 + b2 + white * 0.1848);
        for (field::Cascade& c : cascades) bad += !std::isfinite(c.process(pink));
    }
    EXPECT_EQ(bad, 0);
    for (field::Cascade& c : cascades) EXPECT_FALSE(c.restartifbroken());
}

// A 5.1 file to a rig of five speakers and a subwoofer, with the crossover: each channel to the
// speaker nearest where its mask puts it, the LFE to the subwoofer at +10 dB (exactly, when the
// speakers are silent); without the crossover a channel file is not taken.
TEST(Subwoofers, AChannelFilesLfeArrivesAtTenDecibels) {
    field::AmbdecPreset p;
    for (double az : {30.0, -30.0, 0.0, 110.0, -110.0}) {
        field::AmbdecSpeaker sp;
        sp.id = "M" + std::to_string(int(az));
        sp.azimuth = az;
        sp.distance = 2;
        p.speakers.push_back(sp);
    }
    field::AmbdecSpeaker sub;
    sub.id = "LFE1";
    sub.distance = 2;
    p.speakers.push_back(sub);
    field::AmbdecDecoder d;
    std::string why;
    EXPECT_FALSE(d.configurechannels(p, 6, 0x3F, 48000, &why));
    p.subcrossover = 80;
    ASSERT_TRUE(d.configurechannels(p, 6, 0x3F, 48000, &why)) << why;
    constexpr int frames = 4096;
    std::vector<float> in(6 * std::size_t(frames), 0.0f), out(in.size());
    std::uint32_t x = 5;
    for (int f = 0; f < frames; ++f) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        in[std::size_t(f * 6 + 3)] = float(std::int32_t(x)) / 2147483648.0f; // the LFE
    }
    d.process(in.data(), frames, out.data());
    double most = 0;
    for (int f = 0; f < frames; ++f) {
        EXPECT_NEAR(out[std::size_t(f * 6 + 5)], in[std::size_t(f * 6 + 3)] * std::sqrt(10.0f),
                    1e-6);
        for (int s = 0; s < 5; ++s)
            most = std::max(most, double(std::fabs(out[std::size_t(f * 6 + s)])));
    }
    EXPECT_EQ(most, 0.0);
    // The back left (BL, at 150 degrees) goes to the speaker at 110, its bass to the subwoofer.
    field::AmbdecDecoder e;
    ASSERT_TRUE(e.configurechannels(p, 6, 0x3F, 48000, &why)) << why;
    std::vector<float> one(in.size(), 0.0f), fed(in.size());
    one[4] = 1.0f;
    e.process(one.data(), frames, fed.data());
    double energy[6] = {};
    for (int f = 0; f < frames; ++f)
        for (int s = 0; s < 6; ++s)
            energy[s] += double(fed[std::size_t(f * 6 + s)]) * fed[std::size_t(f * 6 + s)];
    EXPECT_GT(energy[3], 0.5);
    EXPECT_GT(energy[5], 0.0);
    EXPECT_EQ(energy[0] + energy[1] + energy[2] + energy[4], 0.0);
}
