// Loudspeaker decoders from AmbDec presets: the reader against presets written here and against
// Debian's, the decoding of plane waves against the matrix product, the crossover's flat sum, and
// the distances' delays and levels.
#include "field/ambdec.h"
#include "fixtures.h"
#include "fuzz/ambdec_seeds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace {

constexpr int rate = 48000;

// A preset: the header, then the speakers (azimuths on the horizon at 2 m) and the bands' rows.
std::string preset(const std::string& header, const std::vector<double>& azimuths,
                   const std::vector<std::string>& bands) {
    std::ostringstream s;
    s << "# written by a test\n/description a test preset\n/version 3\n" << header;
    s << "/dec/speakers " << azimuths.size() << "\n/speakers/{\n";
    for (std::size_t i = 0; i < azimuths.size(); ++i)
        s << "add_spkr " << i + 1 << " 2.0 " << azimuths[i] << " 0.0 system:playback_" << i + 1
          << "\n";
    s << "/}\n";
    for (const std::string& b : bands) s << b;
    s << "/end\n";
    return s.str();
}

// A band's block: the order gains and, per speaker, the coefficients.
std::string band(const char* name, const char* gains, const std::vector<std::string>& rows) {
    std::string s = std::string(name) + "/{\norder_gain " + gains + "\n";
    for (const auto& r : rows) s += "add_row " + r + "\n";
    return s + "/}\n";
}

// First order horizontal on a square, W Y X (mask b), FuMa scale: the plain sampling decoder.
const std::vector<double> square = {45, 135, -135, -45};
std::vector<std::string> squarerows() {
    std::vector<std::string> rows;
    for (double az : square) {
        std::ostringstream r;
        r << 0.25 * std::sqrt(2.0) << " " << 0.5 * std::sin(az * M_PI / 180) << " "
          << 0.5 * std::cos(az * M_PI / 180);
        rows.push_back(r.str());
    }
    return rows;
}

} // namespace

// Presets of each feature load, with their speakers, order, bands and options as written.
TEST(Ambdec, ReadsEachFeature) {
    const std::string onefuma =
        preset("/dec/chan_mask b\n/dec/freq_bands 1\n/dec/coeff_scale fuma\n", square,
               {band("/matrix", "1 1", squarerows())});
    const std::string twosn3d = preset(
        "/dec/chan_mask b\n/dec/freq_bands 2\n/dec/coeff_scale sn3d\n/opt/xover_freq 400\n"
        "/opt/xover_ratio 1.5\n/opt/delay_comp on\n/opt/level_comp on\n/opt/nfeff_comp input\n",
        square, {band("/lfmatrix", "1 1", squarerows()), band("/hfmatrix", "1.4 1", squarerows())});
    // Periphonic first order with a mask with a gap (W, Z: 0 and 2) in N3D.
    const std::string gaps = preset("/dec/chan_mask 5\n/dec/freq_bands 1\n/dec/coeff_scale n3d\n",
                                    {0, 180}, {band("/matrix", "1 1", {"0.5 0.5", "0.5 -0.5"})});
    struct Case {
        const char* what;
        std::string text;
        int speakers, order, bands, columns;
        field::CoeffScale scale;
    } cases[] = {{"one band, fuma", onefuma, 4, 1, 1, 3, field::CoeffScale::fuma},
                 {"two bands, sn3d", twosn3d, 4, 1, 2, 3, field::CoeffScale::sn3d},
                 {"mask with a gap, n3d", gaps, 2, 1, 1, 2, field::CoeffScale::n3d}};
    for (const auto& c : cases) {
        field::AmbdecPreset p;
        std::string why;
        ASSERT_TRUE(field::parseambdec(c.text, &p, &why)) << c.what << ": " << why;
        EXPECT_EQ(int(p.speakers.size()), c.speakers) << c.what;
        EXPECT_EQ(p.order(), c.order) << c.what;
        EXPECT_EQ(p.bands, c.bands) << c.what;
        EXPECT_EQ(p.columns(), c.columns) << c.what;
        EXPECT_EQ(p.scale, c.scale) << c.what;
        EXPECT_EQ(p.description, "a test preset");
        EXPECT_EQ(p.speakers[0].port, "system:playback_1");
    }
    field::AmbdecPreset p;
    std::string why;
    ASSERT_TRUE(field::parseambdec(twosn3d, &p, &why));
    EXPECT_EQ(p.xoverfreq, 400);
    EXPECT_EQ(p.xoverratio, 1.5);
    EXPECT_TRUE(p.delaycomp && p.levelcomp);
    EXPECT_EQ(p.ordergain[1], (std::vector<double>{1.4, 1}));
    ASSERT_TRUE(field::parseambdec(gaps, &p, &why));
    EXPECT_EQ(p.acns, (std::vector<int>{0, 2}));
}

// What is wrong is said with its line, and nothing is taken.
TEST(Ambdec, RefusesMalformedPresetsSayingWhere) {
    const std::string good = preset("/dec/chan_mask b\n/dec/freq_bands 1\n/dec/coeff_scale fuma\n",
                                    square, {band("/matrix", "1 1", squarerows())});
    auto edit = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {edit("/dec/freq_bands 1", "/dec/bands 1"), "line 5: unknown key: /dec/bands"},
        {edit("/dec/speakers 4", "/dec/speakers 5"), "4 speakers added, /dec/speakers says 5"},
        {edit("add_row 0.353553 0.353553 0.353553", "add_row 0.35 0.35"),
         "add_row has 2 coefficients for 3 columns"},
        {edit("/dec/chan_mask b", "/dec/chan_mask 1ffff"),
         "line 4: /dec/chan_mask names channels beyond third order"},
        {edit("/dec/chan_mask b", "/dec/chan_mask xyz"), "line 4: /dec/chan_mask: not hexadecimal"},
        {edit("add_spkr 1 2.0 45", "add_spkr 1 2.0 4five"),
         "add_spkr: a number that does not parse"},
        {edit("order_gain 1 1", "order_gain 1 nan"), "order_gain: a number that does not parse"},
        {edit("/end\n", ""), "no /end"},
        {edit("/version 3", "/version 4"), "line 3: version 4"},
        {edit("/version 3", "/version 3e40"), "line 3: version 3e40"}, // found by fuzzing
        {edit("/version 3", "/version 0x3"), "line 3: /version needs a number"},
        {edit("add_spkr 1 2.0 45", "add_spkr 1 0x1p1 45"),
         "add_spkr: a number that does not parse"},
        {edit("add_spkr 1 2.0 45", "add_spkr 1 +2.0 45"), "add_spkr: a number that does not parse"},
        {edit("/matrix/{", "/lfmatrix/{"), "one band needs one /matrix/ block"},
        {edit("/}\n/end", "/end"), "unknown key in a matrix block: /end"},
    };
    for (const auto& c : cases) {
        field::AmbdecPreset p;
        std::string why;
        EXPECT_FALSE(field::parseambdec(c.text, &p, &why)) << c.reason;
        EXPECT_NE(why.find(c.reason), std::string::npos) << "got: " << why;
        EXPECT_EQ(why.rfind("line ", 0), 0u) << why; // always the line
    }

    // A byte order mark before the first line is no part of it.
    field::AmbdecPreset marked;
    std::string why;
    EXPECT_TRUE(field::parseambdec("\xEF\xBB\xBF" + good, &marked, &why)) << why;
    EXPECT_EQ(marked.speakers.size(), 4u);

    fx::TempDir dir;
    field::AmbdecPreset p;
    const std::string big = dir.file("big.ambdec");
    {
        std::ofstream out(big);
        out << good << std::string(2 << 20, '#');
    }
    EXPECT_FALSE(field::loadambdec(big, &p, &why));
    EXPECT_EQ(why, "larger than 1 MiB, no preset is");
    const std::string fifo = dir.file("fifo.ambdec");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(field::loadambdec(fifo, &p, &why)); // at once: no writer is waited for
    EXPECT_EQ(why, "not a regular file");
    EXPECT_FALSE(field::loadambdec(dir.file("none.ambdec"), &p, &why));
    EXPECT_EQ(why, "No such file or directory");
}

// Every preset Debian's ambdec package ships loads, with as many speakers as it adds and the
// order its name gives ("-2h1v": 2; "ord1": 1).
TEST(Ambdec, ReadsEveryPresetDebianShips) {
    const char* env = std::getenv("KELVATON_AMBDEC_PRESETS");
    const std::string where = env ? env : "/usr/share/ambdec/presets";
    if (!std::filesystem::is_directory(where)) GTEST_SKIP() << "no presets in " << where;
    int loaded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(where)) {
        if (entry.path().extension() != ".ambdec") continue;
        const std::string name = entry.path().filename().string();
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        int added = 0;
        for (std::string line; std::getline(text, line);) added += line.rfind("add_spkr", 0) == 0;
        field::AmbdecPreset p;
        std::string why;
        ASSERT_TRUE(field::loadambdec(entry.path().string(), &p, &why)) << name << ": " << why;
        EXPECT_EQ(int(p.speakers.size()), added) << name;
        std::smatch m;
        if (std::regex_search(name, m, std::regex("-(\\d)h(\\d)v"))) {
            EXPECT_EQ(p.order(), std::max(std::stoi(m[1]), std::stoi(m[2]))) << name;
        }
        if (std::regex_search(name, m, std::regex("ord(\\d)"))) {
            EXPECT_EQ(p.order(), std::stoi(m[1])) << name;
        }
        ++loaded;
    }
    std::printf("%d presets loaded from %s\n", loaded, where.c_str());
    EXPECT_GE(loaded, 60);
}

namespace {
// Frames of a first-order plane wave of signal s from a direction on the horizon, as a file of
// that layout holds it: FuMa W X Y Z, or ambiX (SN3D) W Y Z X.
std::vector<float> planewave(const std::vector<float>& s, double azimuth, field::Layout layout) {
    const double a = azimuth * M_PI / 180, c = std::cos(a), n = std::sin(a);
    std::vector<float> out;
    for (float v : s) {
        const double w = layout == field::Layout::fuma ? v / std::sqrt(2.0) : v;
        const double f[4] = {w, layout == field::Layout::fuma ? v * c : v * n,
                             layout == field::Layout::fuma ? v * n : 0,
                             layout == field::Layout::fuma ? 0 : v * c};
        for (double x : f) out.push_back(float(x));
    }
    return out;
}

// The same wave in the preset's columns W, Y, X and scale, to multiply by a row.
std::array<double, 3> columns(double azimuth, field::CoeffScale scale) {
    const double a = azimuth * M_PI / 180;
    const double w = scale == field::CoeffScale::fuma ? 1 / std::sqrt(2.0) : 1,
                 o = scale == field::CoeffScale::n3d ? std::sqrt(3.0) : 1;
    return {w, o * std::sin(a), o * std::cos(a)};
}

double rowdot(const std::vector<double>& row, const std::vector<double>& gains,
              const std::array<double, 3>& x) {
    return row[0] * gains[0] * x[0] + (row[1] * x[1] + row[2] * x[2]) * gains[1];
}

// The amplitude of frequency f in v from frame from on (whole periods).
double amplitude(const std::vector<float>& v, std::size_t stride, std::size_t channel, double f,
                 std::size_t from) {
    double re = 0, im = 0;
    const std::size_t n =
        (v.size() / stride - from) / std::size_t(rate / f * 1) * std::size_t(rate / f);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = v[(from + i) * stride + channel],
                     ph = 2 * M_PI * f * double(from + i) / rate;
        re += x * std::cos(ph), im += x * std::sin(ph);
    }
    return 2 * std::hypot(re, im) / double(n);
}
} // namespace

// A plane wave from each speaker's direction: that speaker's feed is the loudest and equals the
// matrix product worked out here, for each coefficient scale and both file conventions; two bands
// give the low matrix's product well below the crossover and the high matrix's well above.
TEST(Ambdec, PlaneWavesDecodeAsTheMatrixSays) {
    for (field::CoeffScale scale :
         {field::CoeffScale::fuma, field::CoeffScale::sn3d, field::CoeffScale::n3d}) {
        for (field::Layout layout : {field::Layout::fuma, field::Layout::ambix}) {
            for (int bands : {1, 2}) {
                const char* scalename = scale == field::CoeffScale::fuma   ? "fuma"
                                        : scale == field::CoeffScale::sn3d ? "sn3d"
                                                                           : "n3d";
                SCOPED_TRACE(testing::Message()
                             << scalename << ", file "
                             << (layout == field::Layout::fuma ? "FuMa" : "ambiX") << ", " << bands
                             << " band(s)");
                const std::string header = std::string("/dec/chan_mask b\n/dec/freq_bands ") +
                                           char('0' + bands) + "\n/dec/coeff_scale " + scalename +
                                           "\n/opt/xover_freq 400\n";
                // The high band a different decoder: its W doubled.
                std::vector<std::string> hf;
                for (const auto& r : squarerows()) hf.push_back(r);
                const std::string text =
                    bands == 1 ? preset(header, square, {band("/matrix", "1 1", squarerows())})
                               : preset(header, square,
                                        {band("/lfmatrix", "1 1", squarerows()),
                                         band("/hfmatrix", "2 0.5", hf)});
                field::AmbdecPreset p;
                std::string why;
                ASSERT_TRUE(field::parseambdec(text, &p, &why)) << why;
                for (std::size_t k = 0; k < square.size(); ++k) {
                    for (double f :
                         bands == 1 ? std::vector<double>{0} : std::vector<double>{20, 16000}) {
                        field::AmbdecDecoder d;
                        ASSERT_TRUE(d.configure(p, 4, layout, rate, &why)) << why;
                        std::vector<float> s(static_cast<std::size_t>(rate));
                        for (std::size_t i = 0; i < s.size(); ++i)
                            s[i] = f == 0 ? 0.5f
                                          : float(0.5 * std::sin(2 * M_PI * f * double(i) / rate));
                        const auto in = planewave(s, square[k], layout);
                        std::vector<float> out(s.size() * 4);
                        d.process(in.data(), int(s.size()), out.data());
                        const int b = f > 1000 ? 1 : 0;
                        const auto x = columns(square[k], scale);
                        double loudest = 0;
                        std::size_t at = 0;
                        for (std::size_t spk = 0; spk < 4; ++spk) {
                            const double want =
                                0.5 * std::fabs(rowdot(p.rows[b][spk], p.ordergain[b], x));
                            const double got =
                                f == 0 ? std::fabs(out[(s.size() - 1) * 4 + spk])
                                       : amplitude(out, 4, spk, f, std::size_t(rate / 2));
                            EXPECT_NEAR(got, want, f == 0 ? 1e-5 : 0.01 * 0.5)
                                << "speaker " << spk << " at " << f << " Hz";
                            if (got > loudest) loudest = got, at = spk;
                        }
                        EXPECT_EQ(at, k) << "a wave from speaker " << k + 1;
                    }
                }
            }
        }
    }
}

// The two bands sum to an all-pass: an impulse through the same matrix in both comes out with a
// flat magnitude (within 0.1 dB) from 20 Hz to 20 kHz, whatever the crossover frequency.
TEST(Ambdec, TheCrossoverSumsFlat) {
    for (double xover : {200.0, 400.0, 700.0}) {
        const std::string text =
            preset("/dec/chan_mask 1\n/dec/freq_bands 2\n/dec/coeff_scale sn3d\n/opt/xover_freq " +
                       std::to_string(xover) + "\n",
                   {0}, {band("/lfmatrix", "1", {"1"}), band("/hfmatrix", "1", {"1"})});
        field::AmbdecPreset p;
        std::string why;
        ASSERT_TRUE(field::parseambdec(text, &p, &why)) << why;
        field::AmbdecDecoder d;
        ASSERT_TRUE(d.configure(p, 4, field::Layout::ambix, rate, &why)) << why;
        const std::size_t n = 1 << 16;
        std::vector<float> in(4 * n, 0.0f), out(n);
        in[0] = 1;
        d.process(in.data(), int(n), out.data());
        double worst = 0;
        for (double f = 20; f <= 20000; f *= 1.1) {
            double re = 0, im = 0;
            for (std::size_t i = 0; i < n; ++i)
                re += out[i] * std::cos(2 * M_PI * f * double(i) / rate),
                    im -= out[i] * std::sin(2 * M_PI * f * double(i) / rate);
            worst = std::max(worst, std::fabs(20 * std::log10(std::hypot(re, im))));
        }
        EXPECT_LE(worst, 0.1) << xover << " Hz";
    }
}

// With delay and level compensation on, a nearer speaker is delayed by the time sound takes over
// the difference and turned down by the ratio of the distances; off, neither.
TEST(Ambdec, DistancesDelayAndLevel) {
    for (bool on : {true, false}) {
        std::string text = "/version 3\n/dec/chan_mask 1\n/dec/freq_bands 1\n/dec/speakers 2\n"
                           "/dec/coeff_scale sn3d\n/opt/delay_comp " +
                           std::string(on ? "on" : "off") + "\n/opt/level_comp " +
                           (on ? "on" : "off") +
                           "\n/speakers/{\nadd_spkr a 3.43 0 0 p1\nadd_spkr b 1.715 180 0 p2\n/}\n"
                           "/matrix/{\norder_gain 1\nadd_row 1\nadd_row 1\n/}\n/end\n";
        field::AmbdecPreset p;
        std::string why;
        ASSERT_TRUE(field::parseambdec(text, &p, &why)) << why;
        field::AmbdecDecoder d;
        ASSERT_TRUE(d.configure(p, 4, field::Layout::ambix, rate, &why)) << why;
        std::vector<float> in(4 * 1000, 0.0f), out(2 * 1000);
        in[0] = 1;
        d.process(in.data(), 1000, out.data());
        EXPECT_EQ(out[0], 1.0f);               // the farthest: at once, as it is
        const std::size_t late = on ? 240 : 0; // 1.715 m at 343 m/s, at 48 kHz
        EXPECT_EQ(out[2 * late + 1], on ? 0.5f : 1.0f) << on;
        for (std::size_t i = 0; i < 1000; ++i)
            if (i != late) {
                EXPECT_EQ(out[2 * i + 1], 0.0f) << i;
            }
    }
}

// Distances far apart at a crafted file's rate of a gigahertz would need gigabytes of delay:
// refused with the reason, at any rate up to that, never an abort.
TEST(Ambdec, DelaysTooLongForTheRateAreRefused) {
    const std::string text = "/version 3\n/dec/chan_mask 1\n/dec/freq_bands 1\n/dec/speakers 2\n"
                             "/dec/coeff_scale sn3d\n/opt/delay_comp on\n"
                             "/speakers/{\nadd_spkr a 100 0 0 p1\nadd_spkr b 0 180 0 p2\n/}\n"
                             "/matrix/{\norder_gain 1\nadd_row 1\nadd_row 1\n/}\n/end\n";
    field::AmbdecPreset p;
    std::string why;
    ASSERT_TRUE(field::parseambdec(text, &p, &why)) << why;
    for (int r : {1000000000, 2147483647, 200000000}) {
        field::AmbdecDecoder d;
        why.clear();
        EXPECT_FALSE(d.configure(p, 4, field::Layout::ambix, r, &why)) << r;
        EXPECT_NE(why.find("delay lines too long"), std::string::npos) << why;
    }
    field::AmbdecDecoder d;
    EXPECT_TRUE(d.configure(p, 4, field::Layout::ambix, 192000, &why)) << why;
}

// The fuzzer's seeds are presets the reader takes, so that it starts from the inside.
TEST(Ambdec, FuzzSeedsRead) {
    for (const auto& [name, text] : ambdecseeds()) {
        field::AmbdecPreset p;
        std::string why;
        EXPECT_TRUE(field::parseambdec(text, &p, &why)) << name << ": " << why;
    }
}

// A NaN or an infinity reaching the decoder (past the player's own guard) costs at most the rest
// of its block: the feeds stay finite throughout, and from the next block the two-band decoder
// sounds as a fresh one does.
TEST(Ambdec, ANonFiniteSampleIsForgottenAfterItsBlock) {
    const std::string text =
        preset("/dec/chan_mask 1\n/dec/freq_bands 2\n/dec/coeff_scale sn3d\n", {0, 180},
               {band("/lfmatrix", "1", {"1", "1"}), band("/hfmatrix", "1", {"1", "-1"})});
    field::AmbdecPreset p;
    std::string why;
    ASSERT_TRUE(field::parseambdec(text, &p, &why)) << why;
    const int frames = 1024;
    std::vector<float> good(4 * frames);
    for (int i = 0; i < 4 * frames; ++i) good[std::size_t(i)] = float(std::sin(0.01 * i));
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        field::AmbdecDecoder hit, fresh;
        ASSERT_TRUE(hit.configure(p, 4, field::Layout::ambix, rate, &why)) << why;
        ASSERT_TRUE(fresh.configure(p, 4, field::Layout::ambix, rate, &why)) << why;
        std::vector<float> block = good, out(2 * frames), again(2 * frames), want(2 * frames);
        block[400] = bad; // W of frame 100
        hit.process(block.data(), frames, out.data());
        for (float v : out) ASSERT_TRUE(std::isfinite(v)) << bad;
        hit.process(good.data(), frames, again.data());
        fresh.process(good.data(), frames, want.data());
        EXPECT_EQ(again, want) << bad;
    }
}
