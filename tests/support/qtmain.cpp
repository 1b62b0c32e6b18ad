#include "qtmain.h"

#include "sfsys/osbind.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLoggingCategory>

std::mutex tracelock;
QStringList traced;

namespace {
void capture(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (!context.category || QString(context.category) != "kelvaton.trace") return;
    std::lock_guard<std::mutex> hold(tracelock);
    traced << text;
}
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ALSA_CONFIG_PATH", TEST_ALSA_CONFIG); // the test's own sound set-up, nothing else
    // No session bus: a window the tests start never hands its file to the user's own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvaton-tests-have-no-bus");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules("kelvaton.trace.debug=true");
    qInstallMessageHandler(capture);
    // Shortcut service already started on this thread: every dialog may start SFSYS again.
    oscominit();
    return RUN_ALL_TESTS();
}
