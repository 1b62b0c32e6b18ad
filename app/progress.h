// Work over a whole file on the window thread, under an application-modal progress dialog that
// shows at once and can be cancelled: nothing else of the window (Open, Play, a measurement) can
// start meanwhile, and the soundfile library's table of files is changed from one thread only.
#pragma once

#include <QString>

#include <functional>

class QWidget;

// The fraction done, heard now and then; false once the user cancelled.
using Progress = std::function<bool(double)>;

// Runs work with a progress of its own under a dialog saying label. True when it was cancelled
// (closing the dialog counts so), whatever work answered.
bool underprogress(QWidget* window, const QString& label,
                   const std::function<void(const Progress&)>& work);
