// Whole-file work the user waits for (Export, the convention's levels): run as a job on a worker
// thread under an application-modal progress dialog that shows at once and can be cancelled. The
// window keeps answering; nothing else of it (Open, Play, a measurement) can start meanwhile.
#pragma once

#include "session/jobs.h"

#include <QString>

#include <functional>

class QWidget;

using Progress = session::Progress;

// Runs work on the worker with a progress of its own under a dialog saying label. True when it
// was cancelled (closing the dialog counts so), whatever work answered.
bool underprogress(QWidget* window, const QString& label,
                   const std::function<void(const Progress&)>& work);
