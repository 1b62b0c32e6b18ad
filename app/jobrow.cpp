#include "app/jobrow.h"

#include "app/dialogtemplate.h"

#include <QLabel>
#include <QPushButton>

#include <cmath>

JobRow::JobRow(QWidget* w, std::function<void()> cancel)
    : window(w), text(new QLabel(w)), button(new QPushButton("Cancel", w)) {
    text->setProperty("kelvatonfield", true); // read as a field: a name, and the text as its value
    text->setAccessibleName("Progress");
    button->setAccessibleName("Cancel the job");
    QObject::connect(button, &QPushButton::clicked, w, [cancel] { cancel(); });
    text->hide();
    button->hide();
}

void JobRow::place(int y) {
    text->setGeometry(dialogunits(window->font(), 7, y + 1, 340, 10));
    button->setGeometry(dialogunits(window->font(), 358, y, 52, 12));
}

bool JobRow::progress(const session::JobProgress& p) {
    QString line = QString("%1: %2%").arg(QString::fromStdString(p.label)).arg(int(p.done * 100));
    if (p.secondsleft >= 0) line += QString(", %1 s left").arg(std::lround(p.secondsleft));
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
    text->hide();
    button->hide();
    text->clear();
    return changed;
}
