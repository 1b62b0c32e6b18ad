// The Qt test programs' shared start: an offscreen QApplication, the test's own sound set-up, and
// the window's trace captured into traced (lock tracelock where another thread may trace).
#pragma once

#include <QStringList>

#include <mutex>
#include <ostream>

extern std::mutex tracelock;
extern QStringList traced;

// Failures show a QString as its text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
