// A level meter's hold mark.
#include "app/meters.h"

#include "qtmain.h"

#include <gtest/gtest.h>

TEST(Meters, PeakHoldHoldsThenFalls) {
    ChannelMeter m("W", "W", QColor(), nullptr);
    m.setlevel(0.5f, 0); // -6.0 dBFS
    // 0.1 is only -20 dB, so the mark stays at the earlier peak, 20 * log10(0.5) = -6.02.
    m.setlevel(0.1f, 100);
    EXPECT_NEAR(m.hold(), -6.02, 0.01);
    m.fall(1500);
    EXPECT_NEAR(m.hold(), -6.02, 0.01); // still held
    m.fall(2000);
    // The two bounds catch the mark on its way down, between the old peak and the -20 dB of 0.1.
    EXPECT_LT(m.hold(), -6.5); // falling
    EXPECT_GT(m.hold(), -20.0);
    m.setlevel(0.9f, 2100);
    EXPECT_NEAR(m.hold(), leveldb(0.9f), 1e-9);
    m.silence();
    EXPECT_LT(m.hold(), meterfloor);
}
