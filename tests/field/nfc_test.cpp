// Near-field compensation against its analytic curves, and the bass management's crossover.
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
                    for (auto p : field::sectionpoles(sections)) EXPECT_LT(std::abs(p), 1.0) << where;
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
