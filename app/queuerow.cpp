/*
 * Shows the session's queue and passes clicks on: stepping, adding and playing go through the
 * window's QueueActions, while removing and moving go straight to the session. refresh copies the
 * queue into the controls and decides when the list and its three buttons are made and dropped;
 * after it, files is null exactly when listed is false. When it answers true the height has
 * changed between 14 and 76 units, and newly made controls have no position until place is called.
 */
#include "app/queuerow.h"

#include "app/dialogtemplate.h"
#include "app/formattext.h"

#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>

namespace {
QPushButton* button(const char* text, const char* tip, QWidget* window) {
    auto* b = new QPushButton(text, window);
    b->setToolTip(tip);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}
} // namespace

// The handlers hold this, so the row must outlive the clicks the window can deliver.
QueueRow::QueueRow(QWidget* w, session::Session& c, QueueActions a)
    : window(w), core(c), act(std::move(a)) {
    previous = button("Previous", "The file before this one in the queue (the media Previous key)",
                      window);
    next = button("Next", "The file after this one in the queue (the media Next key)", window);
    add = button("Add...",
                 "Add a file to the end of the queue; dropping several files or a "
                 "folder on the window makes them the queue",
                 window);
    QObject::connect(previous, &QPushButton::clicked, window, [this] { act.step(false); });
    QObject::connect(next, &QPushButton::clicked, window, [this] { act.step(true); });
    QObject::connect(add, &QPushButton::clicked, window, [this] { act.add(); });
    refresh();
}

void QueueRow::makelist() {
    remove = button("Remove", "Take the selected file out of the queue", window);
    up = button("Up", "Move the selected file up the queue", window);
    down = button("Down", "Move the selected file down the queue", window);
    files = new QListWidget(window);
    files->setAccessibleName("Queue");
    files->setToolTip("The files to play, in order; a double click plays one");
    // Played once the click is over: playing it refills the list that holds the item clicked.
    QObject::connect(files, &QListWidget::itemDoubleClicked, window, [this](QListWidgetItem* item) {
        // Only the row number crosses to the queued call: clear in refresh deletes the items, so
        // the pointer may be dead by then.
        const auto at = std::size_t(files->row(item));
        QMetaObject::invokeMethod(
            window, [this, at] { act.playat(at); }, Qt::QueuedConnection);
    });
    auto selected = [this] { return files->currentRow(); };
    QObject::connect(remove, &QPushButton::clicked, window, [this, selected] {
        // currentRow is -1 with nothing selected, which must not reach the conversion to size_t.
        if (selected() >= 0) core.unqueue(std::size_t(selected()));
    });
    QObject::connect(up, &QPushButton::clicked, window, [this, selected] {
        const int at = selected();
        if (at <= 0) return;
        core.movequeued(std::size_t(at), std::size_t(at - 1));
        // Selects the moved file at its new row, so another press moves the same file on; refresh
        // keeps this row number when it refills the list.
        files->setCurrentRow(at - 1);
    });
    QObject::connect(down, &QPushButton::clicked, window, [this, selected] {
        const int at = selected();
        if (at < 0 || at + 1 >= files->count()) return;
        core.movequeued(std::size_t(at), std::size_t(at + 1));
        files->setCurrentRow(at + 1);
    });
    // Children made after the window is on screen stay hidden until shown.
    for (QWidget* w : {static_cast<QWidget*>(files), static_cast<QWidget*>(remove),
                       static_cast<QWidget*>(up), static_cast<QWidget*>(down)})
        w->show();
}

void QueueRow::place(int y) {
    const QFont font = window->font();
    previous->setGeometry(dialogunits(font, 7, y + 1, 50, 12));
    next->setGeometry(dialogunits(font, 60, y + 1, 50, 12));
    add->setGeometry(dialogunits(font, 113, y + 1, 50, 12));
    if (!listed) return;
    files->setGeometry(dialogunits(font, 7, y + 15, 346, 58));
    remove->setGeometry(dialogunits(font, 358, y + 15, 52, 12));
    up->setGeometry(dialogunits(font, 358, y + 29, 52, 12));
    down->setGeometry(dialogunits(font, 358, y + 43, 52, 12));
}

bool QueueRow::refresh() {
    const session::Queue& q = core.queue();
    // The loop choice has a say in whether there is a previous or next file, so a change of it
    // needs a refresh too.
    const bool loop = core.choices().loop;
    previous->setEnabled(q.previous(loop).has_value());
    next->setEnabled(q.next(loop).has_value());
    const bool was = listed;
    listed = q.size() > 1;
    if (!listed) {
        // deleteLater, so that a button whose own click led here lives until its handler has
        // returned. The null pointers afterwards make the next longer queue build new controls.
        for (QWidget* w : {static_cast<QWidget*>(files), static_cast<QWidget*>(remove),
                           static_cast<QWidget*>(up), static_cast<QWidget*>(down)})
            if (w) w->deleteLater();
        files = nullptr;
        remove = up = down = nullptr;
        return was != listed;
    }
    if (!files) makelist();
    // The selection is kept by row, not by file. With the last of four rows selected and one file
    // gone, keep and count are both 3, so nothing is selected again.
    const int keep = files->currentRow();
    files->clear();
    for (std::size_t i = 0; i < q.size(); ++i) {
        const session::Queue::Entry& e = q.entries()[i];
        QString line = QFileInfo(QString::fromLocal8Bit(e.name)).fileName();
        // Marked by place, not by name, so a file queued twice is marked once.
        if (q.current() == i) line = QString::fromUtf8("\u25B6 ") + line; // the file open
        if (e.facts)
            line +=
                QString("  (%1, %2 Hz, %3 s)")
                    .arg(streamlabel(e.facts->channelformat, e.facts->channels, e.facts->layout))
                    .arg(e.facts->rate)
                    .arg(lengthtext(e.facts->seconds));
        if (!e.problem.empty())
            line += QString::fromUtf8(" \u2014 not played: ") + QString::fromLocal8Bit(e.problem);
        else if (!e.reopens.empty() && e.facts) // one with no facts says nothing yet
            line += QString::fromUtf8(" \u2014 the device opens again for it: ") +
                    QString::fromLocal8Bit(e.reopens);
        files->addItem(line);
    }
    if (keep >= 0 && keep < files->count()) files->setCurrentRow(keep);
    return was != listed;
}
