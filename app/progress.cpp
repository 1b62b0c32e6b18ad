#include "app/progress.h"

#include "app/row.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QSocketNotifier>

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
    session::Runner runner;
    QEventLoop loop;
    bool over = false;
    // Cancelled is what the work heard: a cancel that came after it had finished changes nothing.
    bool stopped = false;
    runner.start(
        label.toStdString(),
        [&work, &stopped](const session::Progress& p, std::string*) {
            work([&p, &stopped](double done) {
                const bool go = p(done);
                stopped = stopped || !go;
                return go;
            });
            return true;
        },
        [&over, &loop](const session::JobEnd&) {
            over = true;
            loop.quit();
        });
    QSocketNotifier notifier(runner.descriptor(), QSocketNotifier::Read);
    // The dialog's Cancel (or Escape, or its close) is heard with the job's next progress.
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        if (progress.wasCanceled()) {
            runner.cancel();
            loop.quit();
        } else if (!runner.collect()) {
            progress.setValue(int(runner.progress().done * 100));
        }
    });
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&] {
        runner.cancel();
        loop.quit();
    });
    // A modal progress hears the window as it shows: a Cancel may already have come.
    if (progress.wasCanceled())
        runner.cancel();
    else if (!over)
        loop.exec();
    // Closing the progress counts as cancelling it.
    runner.cancel();
    progress.close();
    return stopped;
}
