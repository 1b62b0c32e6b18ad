#include "sfsys/sfsys.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests re-run this binary, so every child starts from a fresh library state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sfstartup("kelvaton-tests");
    return RUN_ALL_TESTS();
}
