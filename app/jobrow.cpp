/*
 * Shows a job's progress in a label and button made at the first report and dropped at the end.
 * progress and ended return true when the row appears or goes, and the caller must then place the
 * rows again, as new widgets have no geometry yet.
 */
#include "app/jobrow.h"

#include "app/dialogtemplate.h"

#include <QLabel>
#include <QPushButton>

#include <cmath>

JobRow::JobRow(QWidget* w, std::function<void()> c) : window(w), cancel(std::move(c)) {}

void JobRow::place(int y) {
    if (!text) return;
    text->setGeometry(dialogunits(window->font(), 7, y + 1, 340, 10));
    button->setGeometry(dialogunits(window->font(), 358, y, 52, 12));
}

bool JobRow::progress(const session::JobProgress& p) {
    // The percentage is cut, not rounded: 0.999 shows as 99%.
    QString line = QString("%1: %2%").arg(QString::fromStdString(p.label)).arg(int(p.done * 100));
    if (p.secondsleft >= 0) line += QString(", %1 s left").arg(std::lround(p.secondsleft));
    if (!text) {
        text = new QLabel(window);
        text->setProperty("kelvatonfield", true); // read as a field: a name, and its value
        text->setAccessibleName("Progress");
        button = new QPushButton("Cancel", window);
        button->setAccessibleName("Cancel the job");
        QObject::connect(button, &QPushButton::clicked, window, [this] { cancel(); });
    }
    text->setText(line);
    const bool changed = !shown;
    shown = true;
    text->show();
    button->show();
    return changed;
}

bool JobRow::ended() {
    const bool changed = shown;
    shown = false;
    if (text) {
        // Deleted later, from the event loop, so that an end reached from the button's own click
        // does not destroy it mid-signal.
        text->deleteLater();
        button->deleteLater();
        text = nullptr;
        button = nullptr;
    }
    return changed;
}
