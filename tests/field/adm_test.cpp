// HOA described by ADM: the common definitions named in chna alone, packs in axml of each
// normalisation and in any channel order; what is not HOA, incomplete, malformed or hostile is
// refused with a reason, quickly.
#include "adm.h"
#include "field/adm.h"
#include "field/chain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace field;

// Each table row goes through admhoa with its own chna and axml. One FuMa pack is then applied to
// a real frame, and the last part adds a reference distance to a pack's axml and reads it back.
TEST(Adm, HoaPacksMapEachChannelToItsAcnInSn3d) {
    // An N3D component of order n is sqrt(2n + 1) times its SN3D one, so first order is scaled by
    // 1 / sqrt(3) = 0.577. FuMa holds W 3 dB low, so W is scaled by 1.414.
    const float third = float(1 / std::sqrt(3.0)), root2 = float(std::sqrt(2.0));
    const struct {
        const char* name;
        std::string chna, axml;
        int channels;
        // Both lists are indexed by the file's channel. ACN is n(n + 1) + m, so the pair {1, 1} in
        // channel 1 gives 1 x 2 + 1 = 3, and {1, -1} gives 1. A row with an empty list expects the
        // identity mapping instead.
        std::vector<int> acn;
        std::vector<float> gain;
        const char* normalization;
    } cases[] = {
        {"common definitions, first order",
         fx::chnabytes(fx::commontracks(1), "AP_00040001"),
         "",
         4,
         {0, 1, 2, 3},
         {1, 1, 1, 1},
         "SN3D"},
        {"common definitions, third order",
         fx::chnabytes(fx::commontracks(3), "AP_00040003"),
         "",
         16,
         {},
         {},
         "SN3D"},
        {"N3D in FuMa's channel order",
         fx::chnabytes(fx::customtracks(4), "AP_00041001"),
         fx::hoaaxml({{0, 0}, {1, 1}, {1, -1}, {1, 0}}, "N3D"),
         4,
         {0, 3, 1, 2},
         {1, third, third, third},
         "N3D"},
        {"FuMa",
         fx::chnabytes(fx::customtracks(4), "AP_00041001"),
         fx::hoaaxml({{0, 0}, {1, 1}, {1, -1}, {1, 0}}, "FuMa"),
         4,
         {0, 3, 1, 2},
         {root2, 1, 1, 1},
         "FuMa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdmHoa hoa;
        std::string why;
        ASSERT_TRUE(admhoa(c.chna, c.axml, c.channels, &hoa, &why)) << why;
        EXPECT_EQ(hoa.normalization, c.normalization);
        // A whole order N has (N + 1)^2 channels: 4 give order 1, 16 give order 3.
        EXPECT_EQ((hoa.order + 1) * (hoa.order + 1), c.channels);
        if (!c.acn.empty()) {
            EXPECT_EQ(hoa.acn, c.acn);
            for (std::size_t k = 0; k < c.gain.size(); ++k)
                EXPECT_NEAR(hoa.tosn3d[k], c.gain[k], 1e-6);
        } else {
            EXPECT_TRUE(hoa.identity());
        }
    }
    // The frames moved into ambiX: FuMa's X (channel 2) lands on ACN 3, W gains 3 dB.
    AdmHoa fuma;
    std::string why;
    ASSERT_TRUE(admhoa(fx::chnabytes(fx::customtracks(4), "AP_00041001"),
                       fx::hoaaxml({{0, 0}, {1, 1}, {1, -1}, {1, 0}}, "FuMa"), 4, &fuma, &why));
    // Four different powers of two, so each output value shows which input channel it came from,
    // with no rounding where the gain is 1.
    float frame[4] = {0.5f, 0.25f, 0.125f, 0.0625f};
    // The conversion works in place: channel 1 (0.25) ends in slot 3, while slots 1 and 2 take
    // channels 2 and 3.
    admtoambix(fuma, frame, 1);
    EXPECT_FLOAT_EQ(frame[0], 0.5f * root2);
    EXPECT_FLOAT_EQ(frame[1], 0.125f);
    EXPECT_FLOAT_EQ(frame[2], 0.0625f);
    EXPECT_FLOAT_EQ(frame[3], 0.25f);
    // Encoded with near-field compensation for 2 m: said by each channel's nfcRefDist.
    std::string axml = fx::hoaaxml({{0, 0}, {1, 1}, {1, -1}, {1, 0}}, "SN3D");
    const std::string close = "</normalization>", distance = "<nfcRefDist>2.0</nfcRefDist>";
    // The insertion goes behind the tag just found, so the next search must start past both the
    // tag and the new element.
    for (std::size_t at = axml.find(close); at != std::string::npos;
         at = axml.find(close, at + close.size() + distance.size()))
        axml.insert(at + close.size(), distance);
    AdmHoa near;
    ASSERT_TRUE(admhoa(fx::chnabytes(fx::customtracks(4), "AP_00041001"), axml, 4, &near, &why))
        << why;
    EXPECT_EQ(near.nfcrefdist, 2.0);
    // A pack that gives no nfcRefDist reads as 0.
    EXPECT_EQ(fuma.nfcrefdist, 0.0);
}

TEST(Adm, WhatIsNoWholeHoaPackIsLeftAloneWithAReason) {
    // 100,000 elements opened and none closed: the parser must give up with an ordinary error,
    // however deep the nesting.
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "<a>";
    // Entities that would grow to 10^11 characters if substituted.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"hahahahahahaha\">";
    // Each entity names the one before it ten times, so l2 already stands for 100 copies of l0
    // while its own text stays short.
    for (int i = 1; i < 12; ++i) {
        std::string r;
        for (int k = 0; k < 10; ++k) r += "&l" + std::to_string(i - 1) + ";";
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + r + "\">";
    }
    laughs += "]><ebuCoreMain>&l11;</ebuCoreMain>";
    // One small entity, used in 54,000 texts.
    std::string many = "<!DOCTYPE m [<!ENTITY e \"" + std::string(60, 'x') +
                       "\">]><ebuCoreMain><audioFormatExtended>";
    // The raw text is about 540 kB, well under the 4 MiB limit, so size is not what refuses it;
    // substituted, it would be 54,000 x 60 = 3.24 million characters.
    for (int i = 0; i < 54000; ++i) many += "<t>&e;</t>";
    many += "</audioFormatExtended></ebuCoreMain>";
    const std::string objects =
        "<audioFormatExtended><audioPackFormat audioPackFormatID=\"AP_00031001\" "
        "typeDefinition=\"Objects\"/></audioFormatExtended>";
    const struct {
        const char* name;
        std::string chna, axml;
        // The sound file's channel count, given apart from chna: four tracks against 5 channels
        // leave channel 5 without a pack.
        int channels;
        const char* said;
    } cases[] = {
        {"no chna", "", "", 4, "no chna chunk"},
        {"chna cut short", fx::chnabytes(fx::commontracks(1), "AP_00040001").substr(0, 60), "", 4,
         "chna shorter than its entries"},
        {"objects", fx::chnabytes(fx::customtracks(4), "AP_00031001"), objects, 4,
         "channel 1 is not part of an HOA pack"},
        {"a channel missing", fx::chnabytes(fx::commontracks(1), "AP_00040001"), "", 5,
         "channel 5 is not part of an HOA pack"},
        {"not a whole order", fx::chnabytes({"AT_00040001_01", "AT_00040002_01"}, "AP_00040001"),
         "", 2, "the channels are not one whole HOA order"},
        {"an ACN twice",
         fx::chnabytes({"AT_00040001_01", "AT_00040002_01", "AT_00040002_01", "AT_00040004_01"},
                       "AP_00040001"),
         "", 4, "ACN 1 given twice"},
        {"not XML", fx::chnabytes(fx::customtracks(4), "AP_00041001"), "<audioFormatExtended", 4,
         "axml is not well-formed XML"},
        {"nested deep", fx::chnabytes(fx::customtracks(4), "AP_00041001"), nested, 4,
         "axml is not well-formed XML"},
        {"entities", fx::chnabytes(fx::customtracks(4), "AP_00041001"), laughs, 4, ""},
        {"one entity in many texts", fx::chnabytes(fx::customtracks(4), "AP_00041001"), many, 4,
         "axml declares a DTD, which ADM does not use"},
        {"huge", fx::chnabytes(fx::customtracks(4), "AP_00041001"),
         std::string(largestaxml + 1, ' '), 4, "axml larger than 4 MiB"},
        {"an unknown normalisation", fx::chnabytes(fx::customtracks(4), "AP_00041001"),
         fx::hoaaxml({{0, 0}, {1, -1}, {1, 0}, {1, 1}}, "MaxN"), 4,
         "normalization MaxN is none of SN3D, N3D, FuMa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdmHoa hoa;
        std::string why;
        // The inputs were built before the loop, so only the call is timed, and each case has its
        // own two seconds.
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(admhoa(c.chna, c.axml, c.channels, &hoa, &why));
        // A case that gives no reason checks only the refusal and the time.
        if (*c.said) {
            EXPECT_EQ(why, c.said);
        }
        // Refused at once, not after expanding or walking what the file holds.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    }
}

// FuMa's W grows by root 2 into ambiX: a W near the largest float must not leave the chain as
// more than a float holds.
TEST(Adm, TheLargestFloatsStayFiniteThroughTheChain) {
    AdmHoa fuma;
    std::string why;
    ASSERT_TRUE(admhoa(fx::chnabytes(fx::customtracks(4), "AP_00041001"),
                       fx::hoaaxml({{0, 0}, {1, 1}, {1, -1}, {1, 0}}, "FuMa"), 4, &fuma, &why));
    for (Delivery delivery : {Delivery::plain, Delivery::square}) {
        ChainSetup setup;
        // FuMa's order and scale reach the chain through setup.adm; the layout itself says ambiX.
        setup.channels = 4, setup.rate = 48000, setup.layout = Layout::ambix;
        setup.delivery = delivery;
        setup.adm = fuma;
        // A new chain for each delivery, so nothing carries over from the one before.
        Chain chain;
        ASSERT_TRUE(chain.configure(setup, &why)) << why;
        // W times root 2 would be 4.24e38, above the largest float of about 3.40e38. X is as large
        // with the opposite sign, but its gain is 1.
        const float in[4] = {3.0e38f, -3.0e38f, 1.0f, 0.5f};
        float out[4] = {};
        chain.process(in, 1, out);
        // isfinite turns down NaN as well as both infinities, so an overflow that later cancels
        // against another is caught too.
        for (float v : out) EXPECT_TRUE(std::isfinite(v)) << v;
    }
}
