#include "app/progress.h"

#include "app/row.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressDialog>

bool underprogress(QWidget* window, const QString& label,
                   const std::function<void(const Progress&)>& work) {
    QProgressDialog progress(label, "Cancel", 0, 100, window);
    progress.setWindowTitle(caption);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);
    progress.show(); // at once, however short the work
    QElapsedTimer since;
    bool first = true;
    since.start();
    work([&](double done) {
        // A block takes a millisecond or so: the window hears its clicks often enough, the
        // first time at once.
        if (first || since.elapsed() >= 30) {
            first = false;
            progress.setValue(int(done * 100));
            QCoreApplication::processEvents();
            since.restart();
        }
        return !progress.wasCanceled();
    });
    // Closing the progress counts as cancelling it: asked first.
    const bool cancelled = progress.wasCanceled();
    progress.close();
    return cancelled;
}
