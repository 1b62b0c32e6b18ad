#include "sfsys/osbind.h"
#include "sfsys/sfsys.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests re-run this binary, so every child starts from a fresh library state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A test that needs the shortcut service already started on this thread, as another library
    // might have done, asks for it here: the library then never follows shortcuts.
    if (std::getenv("KELVATON_TEST_SERVICE_FIRST")) oscominit();
    // No session bus: a window the tests start never hands its file to the user's own.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvaton-tests-have-no-bus", 1);
    sfstartup("kelvaton-tests");
    return RUN_ALL_TESTS();
}
