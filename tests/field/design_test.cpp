// Decoders designed from layouts: symmetric where the layout is, the same shape from every method
// on regular solids and as Debian's presets for them, the speaker a plane wave comes from the
// loudest, quality figures within their bounds, presets written and read back, layouts read from
// JSON, AmbDec files and standard names, or refused with where and why.
#include "field/ambdec.h"
#include "field/design.h"
#include "field/layout.h"
#include "field/rotation.h"
#include "fixtures.h"
#include "layouts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace field;
using fx::dome;
using fx::fromdirections;

namespace {

SpeakerLayout named(const std::string& name) {
    SpeakerLayout l;
    EXPECT_TRUE(standardlayout(name, &l)) << name;
    return l;
}

SpeakerLayout dodecahedron() {
    // Its twenty vertices: (+-1, +-1, +-1), (0, +-1/phi, +-phi) and its cyclic turns.
    const double phi = (1 + std::sqrt(5.0)) / 2;
    std::vector<std::array<double, 3>> v;
    for (int x : {-1, 1})
        for (int y : {-1, 1})
            for (int z : {-1, 1}) v.push_back({double(x), double(y), double(z)});
    for (int a : {-1, 1})
        for (int b : {-1, 1}) {
            v.push_back({0, a / phi, b * phi});
            v.push_back({a / phi, b * phi, 0});
            v.push_back({b * phi, 0, a / phi});
        }
    std::vector<std::pair<double, double>> at;
    for (const auto& p : v) {
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        at.emplace_back(std::atan2(p[1], p[0]) * 180 / M_PI, std::asin(p[2] / r) * 180 / M_PI);
    }
    return fromdirections("dodecahedron", at);
}

// The coefficients for SN3D input of a band, order gains and the preset's scale applied:
// [speaker][acn].
std::vector<std::vector<double>> effective(const AmbdecPreset& p, int band) {
    std::vector<std::vector<double>> m(p.speakers.size(), std::vector<double>(maxacns, 0.0));
    for (std::size_t s = 0; s < p.speakers.size(); ++s)
        for (int c = 0; c < p.columns(); ++c) {
            const int acn = p.acns[std::size_t(c)], n = orderofacn(acn);
            double scale = 1;
            if (p.scale == CoeffScale::n3d) scale = std::sqrt(2.0 * n + 1);
            if (p.scale == CoeffScale::fuma)
                for (const FumaComponent& k : fumacomponents)
                    if (k.acn == acn) scale = 1 / k.tosn3d;
            m[s][std::size_t(acn)] =
                p.rows[band][s][std::size_t(c)] * p.ordergain[band][std::size_t(n)] * scale;
        }
    return m;
}

// Each order's block scaled to unit norm: what is left is the decoder's shape per order.
std::vector<std::vector<double>> pernorder(std::vector<std::vector<double>> m, int order) {
    for (int n = 0; n <= order; ++n) {
        double sum = 0;
        for (const auto& row : m)
            for (int k = n * n; k < (n + 1) * (n + 1); ++k)
                sum += row[std::size_t(k)] * row[std::size_t(k)];
        for (auto& row : m)
            for (int k = n * n; k < (n + 1) * (n + 1); ++k)
                row[std::size_t(k)] /= sum > 0 ? std::sqrt(sum) : 1;
    }
    return m;
}

double largestdifference(const std::vector<std::vector<double>>& a,
                         const std::vector<std::vector<double>>& b) {
    double d = 0;
    for (std::size_t s = 0; s < a.size(); ++s)
        for (std::size_t k = 0; k < a[s].size(); ++k) d = std::max(d, std::fabs(a[s][k] - b[s][k]));
    return d;
}

DecoderDesign designed(const SpeakerLayout& l, int order, DesignMethod method) {
    DecoderDesign d;
    std::string why;
    DesignOptions o;
    o.method = method;
    EXPECT_TRUE(designdecoder(l, order, o, &d, &why)) << why;
    return d;
}

const DesignMethod methods[] = {DesignMethod::allrad, DesignMethod::epad, DesignMethod::sad};

} // namespace

// A layout that is its own mirror image (left for right) gets a mirrored decoder: the mirror
// speaker's row is the row with the harmonics odd in y turned over (m < 0), within 1e-6.
TEST(Design, SymmetricLayoutsGiveSymmetricMatrices) {
    for (const SpeakerLayout& l : {named("0+5+0"), named("4+7+0"), named("9+10+3"), dome()})
        for (DesignMethod method : methods) {
            SCOPED_TRACE(l.name + " " + designname(method));
            const DecoderDesign d = designed(l, 3, method);
            const auto m = effective(d.preset, 1);
            double largest = 0;
            for (const auto& row : m)
                for (double v : row) largest = std::max(largest, std::fabs(v));
            for (std::size_t s = 0; s < d.preset.speakers.size(); ++s) {
                const AmbdecSpeaker& a = d.preset.speakers[s];
                for (std::size_t t = 0; t < d.preset.speakers.size(); ++t) {
                    const AmbdecSpeaker& b = d.preset.speakers[t];
                    if (std::fabs(std::remainder(a.azimuth + b.azimuth, 360.0)) > 1e-9 ||
                        a.elevation != b.elevation || a.id.rfind("LFE", 0) == 0 ||
                        b.id.rfind("LFE", 0) == 0)
                        continue;
                    for (int k = 0; k < (d.order + 1) * (d.order + 1); ++k) {
                        const int mm = k - orderofacn(k) * orderofacn(k) - orderofacn(k);
                        EXPECT_NEAR(m[s][std::size_t(k)], (mm < 0 ? -1 : 1) * m[t][std::size_t(k)],
                                    1e-6 * largest)
                            << a.id << " and " << b.id << ", ACN " << k;
                    }
                }
            }
        }
}

// On regular solids every method gives the same decoder, order by order (where the solid's
// symmetry leaves one shape: first order on the octahedron and the cube, first and second on the
// dodecahedron), and its high band is that of Debian's preset for the shape.
TEST(Design, RegularSolidsAgreeAcrossMethodsAndWithDebiansPresets) {
    const std::string presets = "/usr/share/ambdec/presets/";
    struct Case {
        SpeakerLayout layout;
        int order;
        std::string preset; // Debian's, or none
    } cases[] = {
        {fromdirections("octahedron", {{0, 0}, {90, 0}, {180, 0}, {-90, 0}, {0, 90}, {0, -90}}), 1,
         ""},
        {SpeakerLayout{}, 1, "cube.ambdec"},
        {dodecahedron(), 1, ""},
        {SpeakerLayout{}, 2, "dodecahedron-2h2v.ambdec"},
    };
    for (Case& c : cases) {
        AmbdecPreset debian;
        if (!c.preset.empty()) {
            std::string why;
            if (!std::filesystem::exists(presets + c.preset)) continue; // no ambdec package
            ASSERT_TRUE(loadlayout(presets + c.preset, &c.layout, &why)) << why;
            ASSERT_TRUE(loadambdec(presets + c.preset, &debian, &why)) << why;
        }
        SCOPED_TRACE(c.layout.name + " order " + std::to_string(c.order));
        const auto allrad =
            pernorder(effective(designed(c.layout, c.order, methods[0]).preset, 1), c.order);
        for (DesignMethod method : {DesignMethod::epad, DesignMethod::sad}) {
            EXPECT_LT(
                largestdifference(
                    allrad,
                    pernorder(effective(designed(c.layout, c.order, method).preset, 1), c.order)),
                1e-3)
                << designname(method);
        }
        if (!c.preset.empty()) {
            EXPECT_LT(
                largestdifference(allrad, pernorder(effective(debian, debian.bands - 1), c.order)),
                1e-3)
                << c.preset;
        }
    }
}

// 4+7+0 at third order: a plane wave from each speaker's direction is loudest on that speaker;
// over the upper hemisphere AllRAD keeps the energy within 4 dB, rE at least 0.45 and its
// direction within 20 degrees. The bounds are the layout's: nothing is above 30 degrees, so at
// the zenith the nearest speakers are 60 degrees away (rE there cannot pass cos 60 = 0.5).
TEST(Design, PlaneWavesAreLoudestOnTheirSpeaker) {
    const DecoderDesign d = designed(named("4+7+0"), 3, DesignMethod::allrad);
    EXPECT_EQ(d.order, 3);
    const auto m = effective(d.preset, 1);
    for (std::size_t s = 0; s < d.preset.speakers.size(); ++s) {
        const AmbdecSpeaker& sp = d.preset.speakers[s];
        if (sp.id.rfind("LFE", 0) == 0) continue;
        const auto y = encodesn3d(sp.azimuth, sp.elevation);
        std::size_t loudest = 0;
        double top = -1;
        for (std::size_t t = 0; t < m.size(); ++t) {
            double g = 0;
            for (int k = 0; k < 16; ++k) g += m[t][std::size_t(k)] * y[std::size_t(k)];
            if (std::fabs(g) > top) top = std::fabs(g), loudest = t;
        }
        EXPECT_EQ(loudest, s) << sp.id;
    }
    const DecoderQuality q = decoderquality(d.preset);
    EXPECT_LT(q.upper.spreaddb, 4.0);
    EXPECT_LT(q.upper.maxerror, 20.0);
    EXPECT_GT(q.upper.minre, 0.45);
    std::printf("4+7+0, third order, AllRAD: %s\n",
                qualitytext(q.upper, "above the horizon").c_str());
}

// EPAD on speakers that cannot carry the order (a ring at first order, a dome at third) says it
// is no longer energy-preserving; on a full sphere it says nothing of the kind.
TEST(Design, EpadSaysWhenItDropsDirections) {
    const struct {
        SpeakerLayout layout;
        int order;
        bool drops;
    } cases[] = {{named("0+5+0"), 1, true}, {dome(), 3, true}, {named("9+10+3"), 1, false}};
    for (const auto& c : cases) {
        DesignOptions o;
        o.method = DesignMethod::epad;
        DecoderDesign d;
        std::string why;
        ASSERT_TRUE(designdecoder(c.layout, c.order, o, &d, &why)) << why;
        bool said = false;
        for (const std::string& w : d.warnings)
            said |= w.find("not energy-preserving") != std::string::npos;
        EXPECT_EQ(said, c.drops) << c.layout.name << ", order " << c.order;
    }
}

// A layout with no speaker below the horizon has nothing there by its nature: said as a note, not
// as a hole; a hole where a layout could have speakers (behind a frontal arc) stays a warning.
TEST(Design, AFloorlessLayoutsEmptyBelowIsANote) {
    SpeakerLayout frontal;
    for (int i = 0; i < 5; ++i) {
        LayoutSpeaker sp;
        sp.azimuth = -60 + 30 * i;
        sp.elevation = i % 2 ? 30 : -30;
        sp.channel = i + 1;
        sp.name = std::to_string(i + 1);
        frontal.speakers.push_back(sp);
    }
    const struct {
        SpeakerLayout layout;
        bool note, hole;
    } cases[] = {{named("0+5+0"), true, false},
                 {named("4+7+0"), true, false},
                 {named("9+10+3"), false, true}, // below its back, where it could have speakers
                 {frontal, false, true}};
    for (const auto& c : cases) {
        const DecoderDesign d = designed(c.layout, 1, DesignMethod::allrad);
        bool hole = false;
        for (const std::string& w : d.warnings) hole |= w.rfind("a hole:", 0) == 0;
        EXPECT_EQ(!d.notes.empty(), c.note) << c.layout.name;
        EXPECT_EQ(hole, c.hole) << c.layout.name;
        if (c.note) {
            EXPECT_EQ(
                d.notes[0].rfind("no speaker below the horizon, as the layout has none there", 0),
                0u)
                << d.notes[0];
        }
    }
}

// Crafted layouts stay bounded: a ring of 120 imaginary speakers closing a square's ceiling (one
// hull face of 120 corners) designs, with a source overhead shared by the four real speakers
// alike (within 1 %); more than 128 speakers in all are refused, read from a file or handed over.
TEST(Design, ManyImaginarySpeakersStayBounded) {
    SpeakerLayout l;
    for (int i = 0; i < 4; ++i) {
        LayoutSpeaker sp;
        sp.azimuth = 45 + 90 * i;
        sp.channel = i + 1;
        sp.name = std::to_string(i + 1);
        l.speakers.push_back(sp);
    }
    for (int i = 0; i < 120; ++i) {
        LayoutSpeaker sp;
        sp.azimuth = 3 * i;
        sp.elevation = 60;
        sp.imaginary = true;
        sp.name = std::to_string(i + 5);
        l.speakers.push_back(sp);
    }
    DecoderDesign d;
    std::string why;
    ASSERT_TRUE(designdecoder(l, 1, DesignOptions{}, &d, &why)) << why;
    // A plane wave from overhead: W and Z (ACN 2) of 1.
    std::vector<double> feeds;
    for (const auto& row : d.preset.rows[0]) feeds.push_back(row[0] + row[2]);
    ASSERT_EQ(feeds.size(), 4u);
    // Within 1 %: a fanned face prefers its diagonals a little.
    for (double f : feeds) EXPECT_NEAR(f, feeds[0], 0.01 * feeds[0]);
    EXPECT_GT(feeds[0], 0);

    for (int i = 0; i < 5; ++i) l.speakers.push_back(l.speakers.back());
    EXPECT_FALSE(designdecoder(l, 1, DesignOptions{}, &d, &why));
    EXPECT_EQ(why, "more than 128 loudspeakers, imaginary ones included");
    fx::TempDir dir;
    std::string many = R"({"LoudspeakerLayout": {"Loudspeakers": [)";
    for (int i = 0; i < 1000; ++i)
        many += std::string(i ? "," : "") + R"({"Azimuth": )" + std::to_string(i % 360) +
                R"(, "Elevation": 60, "IsImaginary": true})";
    many += "]}}";
    EXPECT_FALSE(loadlayout(dir.write("many.json", fx::Bytes().text(many)), &l, &why));
    EXPECT_EQ(why, "more than 128 loudspeakers, imaginary ones included");
}

// A written preset reads back as the design (1e-6), second and third order, one band and two,
// delays and levels from the radii; beyond third order the format is refused.
TEST(Design, WrittenPresetsReadBackAsDesigned) {
    SpeakerLayout l = named("4+7+0");
    l.speakers[0].radius = 2.5; // a nearer speaker: compensation on
    for (int order : {2, 3})
        for (bool two : {false, true}) {
            SCOPED_TRACE(std::to_string(order) + (two ? ", two bands" : ", one band"));
            DesignOptions o;
            o.twobands = two;
            DecoderDesign d;
            std::string why, text;
            ASSERT_TRUE(designdecoder(l, order, o, &d, &why)) << why;
            ASSERT_TRUE(ambdectext(d.preset, &text, &why)) << why;
            AmbdecPreset back;
            ASSERT_TRUE(parseambdec(text, &back, &why)) << why << "\n" << text;
            EXPECT_EQ(back.bands, d.preset.bands);
            EXPECT_TRUE(back.delaycomp && back.levelcomp);
            ASSERT_EQ(back.speakers.size(), 12u);
            EXPECT_EQ(back.speakers[0].distance, 2.5);
            for (int b = 0; b < back.bands; ++b)
                EXPECT_LT(largestdifference(effective(back, b), effective(d.preset, b)), 1e-6);
        }
    DecoderDesign fourth;
    std::string why, text;
    ASSERT_TRUE(designdecoder(dome(), 4, DesignOptions{}, &fourth, &why)) << why;
    EXPECT_FALSE(ambdectext(fourth.preset, &text, &why));
    EXPECT_EQ(why, "AmbDec presets hold third order at most");
    // A number too large to write fails the text; none of it is kept.
    DecoderDesign far;
    ASSERT_TRUE(designdecoder(l, 1, DesignOptions{}, &far, &why)) << why;
    far.preset.speakers[1].distance = 1e21;
    text.clear();
    EXPECT_FALSE(ambdectext(far.preset, &text, &why));
    EXPECT_EQ(why, "a number in it is too large to write");
    EXPECT_TRUE(text.empty());
}

// Layouts from the JSON files of the plug-in suites, from an AmbDec preset's speakers and by
// name; what is malformed is refused with where and why, and what is not a layout at all too.
TEST(Layouts, ReadFromFilesAndNamesOrRefusedWithWhereAndWhy) {
    fx::TempDir dir;
    const std::string good = dir.write("rig.json", fx::Bytes().text(R"({"Name": "rig",
      "LoudspeakerLayout": {"Loudspeakers": [
        {"Azimuth": 30, "Elevation": 0, "Radius": 2, "IsImaginary": false, "Channel": 1, "Gain": 1},
        {"Azimuth": -30, "Elevation": 0, "Radius": 2, "IsImaginary": false, "Channel": 2, "Gain": 1},
        {"Azimuth": 180, "Elevation": 0, "Radius": 2, "IsImaginary": false, "Channel": 4, "Gain": 0.5},
        {"Azimuth": 0, "Elevation": -90, "Radius": 1, "IsImaginary": true, "Channel": 0, "Gain": 0}]}})"));
    SpeakerLayout l;
    std::string why;
    ASSERT_TRUE(loadlayout(good, &l, &why)) << why;
    ASSERT_EQ(l.speakers.size(), 4u);
    EXPECT_EQ(l.outputs(), 4); // channel 3 left silent
    EXPECT_EQ(l.real(), 3);
    EXPECT_TRUE(l.speakers[3].imaginary);
    EXPECT_EQ(l.speakers[2].gain, 0.5);
    // Any azimuth is a direction, wrapped as a preset writes it.
    const std::string wide = dir.write("wide.json", fx::Bytes().text(R"({"LoudspeakerLayout": {
      "Loudspeakers": [{"Azimuth": 1e21, "Elevation": 0, "Channel": 1},
                       {"Azimuth": 390, "Elevation": 0, "Channel": 2}]}})"));
    ASSERT_TRUE(loadlayout(wide, &l, &why)) << why;
    EXPECT_LE(std::fabs(l.speakers[0].azimuth), 180);
    EXPECT_NEAR(l.speakers[1].azimuth, 30, 1e-9);
    ASSERT_TRUE(loadlayout(good, &l, &why)) << why;

    ASSERT_TRUE(loadlayout("9+10+3", &l, &why));
    EXPECT_EQ(l.outputs(), 24);
    EXPECT_EQ(l.real(), 22);
    const std::string hexagon = "/usr/share/ambdec/presets/hexagon-1h0v.ambdec";
    if (std::filesystem::exists(hexagon)) {
        ASSERT_TRUE(loadlayout(hexagon, &l, &why)) << why;
        EXPECT_EQ(l.real(), 6);
    }

    const struct {
        const char* text;
        const char* said;
    } bad[] = {
        {R"({"LoudspeakerLayout": {"Loudspeakers": [{"Azimuth": 30,)", "not JSON: at byte"},
        {R"({"Loudspeakers": []})", "no \"LoudspeakerLayout\" object"},
        {R"({"LoudspeakerLayout": {"Loudspeakers": [{"Azimuth": 30, "Elevation": 0, "Channel": 1},
            {"Azimuth": "left", "Elevation": 0, "Channel": 2}]}})",
         "loudspeaker 2: \"Azimuth\" is not a number"},
        {R"({"LoudspeakerLayout": {"Loudspeakers": [{"Azimuth": 30, "Elevation": 0, "Channel": 1},
            {"Azimuth": 40, "Elevation": 0, "Channel": 1}]}})",
         "loudspeaker 2: channel 1 given twice"},
        {R"({"LoudspeakerLayout": {"Loudspeakers": [{"Azimuth": 30, "Elevation": 95, "Channel": 1}]}})",
         "loudspeaker 1: elevation beyond +-90 degrees"},
        {R"({"LoudspeakerLayout": {"Loudspeakers": [{"Azimuth": 30, "Elevation": 0, "Channel": 0.5}]}})",
         "loudspeaker 1: \"Channel\" must be a whole number from 1 to 1024"},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]",
         "not a layout: nested deeper than a layout is"},
        {"/version 3\n/dec/chan_mask f\n", "line "},
        {R"({"LoudspeakerLayout": {"Loudspeakers": [{"Azimuth": 30, "Elevation": 0, "Channel": 1,
            "Gain": 1e21}]}})",
         "loudspeaker 1: \"Gain\" beyond +-100 (40 dB)"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        const std::string path = dir.write("bad.json", fx::Bytes().text(b.text));
        EXPECT_FALSE(loadlayout(path, &l, &why));
        EXPECT_EQ(why.rfind(b.said, 0), 0u) << why;
    }
    EXPECT_FALSE(loadlayout("7+7+7", &l, &why));
    EXPECT_EQ(why, "no such file, nor a standard layout (0+2+0, 0+5+0, 2+5+0, 4+5+0, 4+7+0, "
                   "9+10+3)");
    EXPECT_FALSE(loadlayout(dir.file(""), &l, &why));
    EXPECT_EQ(why, "not a regular file of at most 1 MiB");
}

// A dome has no floor: an imaginary speaker closes it. Dropped, a source from below loses most of
// its energy; spread to the lowest ring, it keeps more, and the ring plays it.
TEST(Design, ImaginarySpeakersDroppedOrSpread) {
    double below[2] = {};
    for (bool spread : {false, true}) {
        DesignOptions o;
        o.spreadimaginary = spread;
        DecoderDesign d;
        std::string why;
        ASSERT_TRUE(designdecoder(dome(), 3, o, &d, &why)) << why;
        const auto m = effective(d.preset, 1);
        const auto y = encodesn3d(0, -90);
        for (const auto& row : m) {
            double g = 0;
            for (int k = 0; k < 16; ++k) g += row[std::size_t(k)] * y[std::size_t(k)];
            below[spread] += g * g;
        }
    }
    EXPECT_GT(below[1], 2 * below[0]);
}
